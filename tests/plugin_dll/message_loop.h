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

// Runs the calling thread's message loop as an app's runner does, for at
// most `limit`, and returns early once `done` holds for the ticks seen so
// far.
TimerTicks RunMessageLoop(
    std::chrono::milliseconds limit,
    const std::function<bool(const TimerTicks&)>& done = nullptr);

// Runs the message loop until a thread timer has fired `count` times, or at
// most `limit`.
TimerTicks RunUntilTicks(std::size_t count, std::chrono::milliseconds limit);

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PLUGIN_DLL_MESSAGE_LOOP_H_
