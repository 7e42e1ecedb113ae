#ifndef CORVANE_HOST_INCLUDE_STANDIN_RUN_LOOP_H_
#define CORVANE_HOST_INCLUDE_STANDIN_RUN_LOOP_H_

// Native build only: the stand-in for the Windows message loop of the
// platform thread and its thread timers (SetTimer with no window). A timer
// belongs to the thread that arms it and fires only on that thread, while
// that thread pumps.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace standin {

using TimerId = std::uintptr_t;
using TimerProc = void (*)(TimerId timer_id);

// Arms a periodic timer on the calling thread. Returns a non-zero id, never
// one of a timer that is still armed, or 0 when timers are refused.
TimerId SetThreadTimer(unsigned period_ms, TimerProc proc);

// Disarms a timer of the calling thread; false when the id is not armed.
bool KillThreadTimer(TimerId timer_id);

// Fires every timer armed on the calling thread once, now, whether or not
// its period has elapsed, in the order they were armed. A timer killed by an
// earlier procedure of the same round does not fire. Returns how many fired.
std::size_t FireAllTimers();

// Fires the timers of the calling thread whose period has elapsed.
std::size_t PumpDueTimers();

// Runs the calling thread's loop for `duration`, firing timers as they fall
// due, as a message loop would.
void PumpFor(std::chrono::milliseconds duration);

// Timers armed on the calling thread.
std::size_t ArmedTimerCount();

// Makes SetThreadTimer refuse (answer 0) on every thread while true.
void RefuseTimers(bool refuse);

}  // namespace standin

#endif  // CORVANE_HOST_INCLUDE_STANDIN_RUN_LOOP_H_
