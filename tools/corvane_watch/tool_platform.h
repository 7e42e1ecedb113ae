#ifndef CORVANE_TOOLS_CORVANE_WATCH_TOOL_PLATFORM_H_
#define CORVANE_TOOLS_CORVANE_WATCH_TOOL_PLATFORM_H_

// What corvane-watch does differently on Windows and on Linux: the platform
// thread's loop, the stop request, the console and the audio service.

#include <memory>
#include <string>

#include "src/catalogue/known_apps.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/wake_handle.h"

namespace corvane {
namespace watch {

// Windows: the console shows the UTF-8 that the tool prints, until
// RestoreConsole.
void PrepareConsole();
void RestoreConsole();

// Ctrl-C and SIGTERM (Windows: every console control event) end
// RunPlatformThread, so that the tool shuts the plugin down on its own
// thread. False when the handlers cannot be installed.
bool InstallStopHandlers();

// Windows: a console that is being closed waits in the handler, until this
// is called or a few seconds have passed, so that the shutdown can finish
// before the system ends the process.
void StopHandled();

// Runs the platform thread's loop as an app's runner does until a stop is
// requested: Windows' message loop (also ended by WM_QUIT), which dispatches
// the messages the plugin's worker posts to the plugin's window; on Linux
// GLib's main loop on the default context, to which the plugin hands its
// events.
void RunPlatformThread();

// The change notifications that the audio service watch wakes for: those
// that can tell that the service went or came back. Linux: a PulseAudio
// connection of its own subscribed to the server's own changes alone, which
// wakes when it is lost and when it takes hold again, and which a client's
// volume storm on a source never reaches; Windows: `probe`'s own, whose
// volume callbacks wake nothing.
std::unique_ptr<CaptureChangeSubscription> SubscribeToServiceChanges(
    CaptureSessionProbe& probe,
    CaptureDevices devices,
    std::shared_ptr<WakeHandle> wake);

// One line on why the audio service cannot be reached and what to do, or
// empty when the platform has nothing to say. Linux: a server that listens
// where clients look for it but does not answer (stopped, or swamped) is
// told apart from none, for which it says how to start a private one.
std::string AudioServiceHint();

// The table's browsers as the platform's plugin has them, which the call
// rule counts only while they also play.
ActiveAppSet TableBrowsers();

// How the platform's plugin compares image names: exactly on Linux, without
// case on Windows.
SameNameFunction PlatformSameName();

}  // namespace watch
}  // namespace corvane

#endif  // CORVANE_TOOLS_CORVANE_WATCH_TOOL_PLATFORM_H_
