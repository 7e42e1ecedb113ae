#ifndef CORVANE_TOOLS_CORVANE_WATCH_TOOL_PLATFORM_H_
#define CORVANE_TOOLS_CORVANE_WATCH_TOOL_PLATFORM_H_

// What corvane-watch does differently on Windows and on the native build:
// the platform thread's loop, the stop request and the console.

#include <chrono>

namespace corvane {
namespace watch {

// Whether the plugin's Windows image names need their Linux counterparts.
bool UsesLinuxImageNames();

// Windows: the console shows the UTF-8 that the tool prints, until
// RestoreConsole.
void PrepareConsole();
void RestoreConsole();

// Ctrl-C and SIGTERM (Windows: every console control event) only set a
// flag that StopRequested reads, so the loop ends between two slices and
// the tool shuts the plugin down on its own thread. False when the handlers
// cannot be installed.
bool InstallStopHandlers();
bool StopRequested();

// Windows: a console that is being closed waits in the handler, until this
// is called or a few seconds have passed, so that the shutdown can finish
// before the system ends the process.
void StopHandled();

// Runs the platform thread's loop for about `slice`, dispatching due timers
// (Windows: every message). False when the loop was told to quit (WM_QUIT).
bool PumpPlatformThread(std::chrono::milliseconds slice);

}  // namespace watch
}  // namespace corvane

#endif  // CORVANE_TOOLS_CORVANE_WATCH_TOOL_PLATFORM_H_
