#include "tools/corvane_watch/tool_platform.h"

#include <glib-unix.h>
#include <glib.h>
#include <pulse/pulseaudio.h>
#include <signal.h>

#include <new>
#include <string>
#include <utility>

#include "src/platform/pulse_audio_change_subscription_native.h"
#include "src/platform/pulse_audio_session_probe.h"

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

const char* AudioServiceHint() {
  // Most often a machine without a desktop session, which runs no server.
  return "no PulseAudio or PipeWire server answers; without a desktop "
         "session, start one with `bash scripts/pulse-test-server.sh start "
         "DIR` and export the PULSE_SERVER it prints (README: \"Trying it "
         "without a desktop session\")";
}

}  // namespace watch
}  // namespace corvane
