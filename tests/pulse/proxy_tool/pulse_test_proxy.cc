// The stalling proxy as a program of its own, for the scripts that run
// corvane-watch against a private server (tests/watch/watch_e2e.sh,
// scripts/wake-latency.sh):
//
//   pulse_test_proxy LISTEN_PATH TARGET_PATH HOLD_MS
//
// relays every client of LISTEN_PATH to the server at TARGET_PATH and prints
// one line per client once it has given its name in the handshake: the
// monotonic clock in microseconds and the client's "application.name"
// ("Corvane" for the probe's listings, "Corvane changes" for its change
// subscription). Each SIGUSR1 holds every request made after a handshake
// for HOLD_MS milliseconds from then on; SIGTERM or SIGINT ends it. It
// prints "ready" once it listens.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tests/pulse/stalling_proxy.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s LISTEN_PATH TARGET_PATH HOLD_MS\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  const long hold_ms = strtol(argv[3], &end, 10);
  if (*argv[3] == '\0' || *end != '\0' || hold_ms < 0) {
    fprintf(stderr, "%s: HOLD_MS must be a number of milliseconds\n", argv[0]);
    return 2;
  }

  // Blocked before any thread starts, so that every thread inherits the
  // mask and only sigwait below takes them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::mutex output_mutex;
  std::string error;
  std::unique_ptr<corvane_test::StallingProxy> proxy =
      corvane_test::StallingProxy::Start(
          argv[1], argv[2], std::nullopt, &error,
          [&output_mutex](const std::string& name) {
            const auto now =
                std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now().time_since_epoch());
            std::lock_guard<std::mutex> lock(output_mutex);
            printf("%lld %s\n", static_cast<long long>(now.count()),
                   name.c_str());
            fflush(stdout);
          });
  if (!proxy) {
    fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  {
    std::lock_guard<std::mutex> lock(output_mutex);
    printf("ready\n");
    fflush(stdout);
  }
  for (;;) {
    int received = 0;
    if (sigwait(&signals, &received) != 0) {
      return 1;
    }
    if (received != SIGUSR1) {
      return 0;
    }
    proxy->HoldFor(std::chrono::milliseconds(hold_ms));
  }
}
