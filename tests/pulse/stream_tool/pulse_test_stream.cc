// One record or playback stream that can be paused and resumed on cue, for
// the scripts that run corvane-watch against a private server
// (tests/watch/watch_e2e.sh), where parecord and paplay cannot cork:
//
//   pulse_test_stream record|play DEVICE [--corked]
//
// connects to the server that PULSE_SERVER names, opens the stream on DEVICE
// (corked from the start with --corked) under the base name of its own
// program, as libpulse names a client's stream, and prints "ready" once the
// server has it. Each SIGUSR1 corks it and each SIGUSR2 uncorks it, and it
// prints "corked" or "uncorked" once the server has done so; SIGTERM or
// SIGINT ends it.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "tests/pulse/test_pulse_client.h"

int main(int argc, char** argv) {
  const bool corked = argc == 4 && std::strcmp(argv[3], "--corked") == 0;
  if ((argc != 3 && !corked) || (std::strcmp(argv[1], "record") != 0 &&
                                 std::strcmp(argv[1], "play") != 0)) {
    fprintf(stderr, "usage: %s record|play DEVICE [--corked]\n", argv[0]);
    return 2;
  }
  const char* server = getenv("PULSE_SERVER");
  if (server == nullptr || *server == '\0') {
    fprintf(stderr, "%s: PULSE_SERVER must name the server\n", argv[0]);
    return 2;
  }
  std::error_code failed;
  const std::string program =
      std::filesystem::read_symlink("/proc/self/exe", failed)
          .filename()
          .string();
  if (failed || program.empty()) {
    fprintf(stderr, "%s: cannot read /proc/self/exe\n", argv[0]);
    return 1;
  }

  // Blocked before anything else runs, so that only sigwait below takes
  // them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, nullptr);

  std::string error;
  std::unique_ptr<corvane_test::TestPulseClient> client =
      corvane_test::TestPulseClient::Connect(server, &error);
  if (!client) {
    fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  corvane_test::TestPulseClient::StreamOptions options;
  options.device = argv[2];
  options.start_corked = corked;
  pa_stream* stream = std::strcmp(argv[1], "play") == 0
                          ? client->Play(options, program)
                          : client->Record(options, program);
  if (stream == nullptr) {
    fprintf(stderr, "%s: the stream did not open on %s\n", argv[0], argv[2]);
    return 1;
  }
  printf("ready\n");
  fflush(stdout);

  for (;;) {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) != 0) {
      return 1;
    }
    if (signal_number == SIGTERM || signal_number == SIGINT) {
      return 0;
    }
    const bool cork = signal_number == SIGUSR1;
    if (!client->Cork(stream, cork)) {
      fprintf(stderr, "%s: the server did not %s the stream\n", argv[0],
              cork ? "cork" : "uncork");
      return 1;
    }
    printf("%s\n", cork ? "corked" : "uncorked");
    fflush(stdout);
  }
}
