#include "tools/corvane_watch/tool_platform.h"

#include <glib-unix.h>
#include <glib.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "src/platform/pulse_audio_change_subscription_native.h"
#include "src/platform/pulse_audio_session_probe.h"
#include "tools/corvane_watch/watch_text.h"

namespace corvane {
namespace watch {

namespace {

// The platform thread's state; signals reach it as sources of its main
// context, not in a signal handler.
GMainLoop* g_loop = nullptr;
bool g_stop_requested = false;

gboolean OnStopSignal(gpointer /*user_data*/) {
  g_stop_requested = true;
  if (g_loop != nullptr) {
    g_main_loop_quit(g_loop);
  }
  return G_SOURCE_CONTINUE;
}

// The repository's script that starts a private server, where this build
// came from.
constexpr char kServerScript[] = CORVANE_WATCH_SERVER_SCRIPT;

// `text` as one word for a shell, quoted when it has to be.
std::string ShellWord(const std::string& text) {
  if (!text.empty() &&
      text.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                             "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-") ==
          std::string::npos) {
    return text;
  }
  std::string quoted = "'";
  for (char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// The unix socket that libpulse tries first: the first server that
// PULSE_SERVER names, when it is a socket ("unix:/path" or "/path",
// after an optional "{machine id}"), or without PULSE_SERVER the session's
// own in XDG_RUNTIME_DIR. Empty when it cannot be told (a TCP server, no
// runtime folder).
std::string ServerSocketPath() {
  const char* server = std::getenv("PULSE_SERVER");
  if (server == nullptr || *server == '\0') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && *runtime == '/'
               ? std::string(runtime) + "/pulse/native"
               : std::string();
  }
  std::string first(server);
  first.erase(0, first.find_first_not_of(" "));
  first.erase(std::min(first.find(' '), first.size()));
  if (!first.empty() && first[0] == '{') {
    const std::size_t close = first.find('}');
    first.erase(0, close == std::string::npos ? first.size() : close + 1);
  }
  if (first.rfind("unix:", 0) == 0) {
    first.erase(0, 5);
  }
  return !first.empty() && first[0] == '/' ? first : std::string();
}

// Whether a server listens at `path`: a connection that the kernel accepts
// or queues, though nobody may take it up. Nothing is sent on it.
bool Listens(const std::string& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return false;
  }
  const bool listens = connect(fd, reinterpret_cast<const sockaddr*>(&address),
                               sizeof(address)) == 0 ||
                       errno == EAGAIN || errno == EINPROGRESS;
  close(fd);
  return listens;
}

}  // namespace

void PrepareConsole() {}

void RestoreConsole() {}

bool InstallStopHandlers() {
  // A shell without job control starts background commands with SIGINT
  // ignored, so that a Ctrl-C meant for the script leaves them running; as
  // other programs do, the tool keeps it that way.
  struct sigaction inherited = {};
  if (sigaction(SIGINT, nullptr, &inherited) != 0) {
    return false;
  }
  if (inherited.sa_handler != SIG_IGN &&
      g_unix_signal_add(SIGINT, &OnStopSignal, nullptr) == 0) {
    return false;
  }
  return g_unix_signal_add(SIGTERM, &OnStopSignal, nullptr) != 0;
}

void StopHandled() {}

void RunPlatformThread() {
  if (g_stop_requested) {
    return;
  }
  g_loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(g_loop);
  g_main_loop_unref(g_loop);
  g_loop = nullptr;
}

std::unique_ptr<CaptureChangeSubscription> SubscribeToServiceChanges(
    CaptureSessionProbe& /*probe*/,
    CaptureDevices /*devices*/,
    std::shared_ptr<WakeHandle> wake) {
  try {
    return PulseAudioChangeSubscription::Start(
        std::string(), PulseAudioSessionProbe::kDefaultTimeout, std::move(wake),
        PA_SUBSCRIPTION_MASK_SERVER);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::string AudioServiceHint() {
  const std::string socket = ServerSocketPath();
  if (!socket.empty() && Listens(socket)) {
    return "a PulseAudio or PipeWire server listens at " +
           PrintableText(socket) +
           " but does not answer in time: it may be stopped (SIGSTOP, "
           "Ctrl-Z) or overloaded";
  }
  // Most often a machine without a desktop session, which runs no server.
  std::error_code error;
  const std::string script =
      std::filesystem::exists(kServerScript, error)
          ? "bash " + ShellWord(kServerScript)
          : "bash scripts/pulse-test-server.sh (in Corvane's repository)";
  return "no PulseAudio or PipeWire server answers; without a desktop "
         "session, start one with `" +
         script +
         " start DIR` and export the PULSE_SERVER it prints (README: "
         "\"Trying it without a desktop session\")";
}

ActiveAppSet TableBrowsers() {
  return LinuxDefaultBrowsers();
}

SameNameFunction PlatformSameName() {
  return &SameNameExactly;
}

}  // namespace watch
}  // namespace corvane
