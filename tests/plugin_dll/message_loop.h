#ifndef CORVANE_TESTS_PLUGIN_DLL_MESSAGE_LOOP_H_
#define CORVANE_TESTS_PLUGIN_DLL_MESSAGE_LOOP_H_

#include <windows.h>

#include <chrono>
#include <functional>
#include <vector>

namespace corvane_test {

// The ids of the thread timers (timers set with no window) whose messages a
// loop dispatched, in the order dispatched.
using TimerTicks = std::vector<UINT_PTR>;

// Runs the calling thread's message loop as an app's runner does (every
// message of the thread, no window filter), for at most `limit`, and
// returns early once `done` holds for the ticks seen so far. `done` is
// asked after each round of dispatching, and at least every few
// milliseconds, so it may also wait for what happens off the queue (a pass
// of the plugin's worker).
TimerTicks RunMessageLoop(
    std::chrono::milliseconds limit,
    const std::function<bool(const TimerTicks&)>& done = nullptr);

// The message-only windows of the calling thread whose class `module`
// registered.
std::vector<HWND> MessageWindowsOf(HMODULE module);

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PLUGIN_DLL_MESSAGE_LOOP_H_
