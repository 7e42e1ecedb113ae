#include "tools/corvane_watch/tool_platform.h"

#include <standin/run_loop.h>

#include <csignal>

namespace corvane {
namespace watch {

namespace {

volatile std::sig_atomic_t g_stop_requested = 0;

void OnStopSignal(int /*signal*/) {
  g_stop_requested = 1;
}

}  // namespace

bool UsesLinuxImageNames() {
  return true;
}

void PrepareConsole() {}

void RestoreConsole() {}

bool InstallStopHandlers() {
  struct sigaction action = {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  // A shell without job control starts background commands with SIGINT
  // ignored, so that a Ctrl-C meant for the script leaves them running; as
  // other programs do, the tool keeps it that way.
  struct sigaction inherited = {};
  if (sigaction(SIGINT, nullptr, &inherited) != 0) {
    return false;
  }
  if (inherited.sa_handler != SIG_IGN &&
      sigaction(SIGINT, &action, nullptr) != 0) {
    return false;
  }
  return sigaction(SIGTERM, &action, nullptr) == 0;
}

bool StopRequested() {
  return g_stop_requested != 0;
}

void StopHandled() {}

bool PumpPlatformThread(std::chrono::milliseconds slice) {
  standin::PumpFor(slice);
  return true;
}

}  // namespace watch
}  // namespace corvane
