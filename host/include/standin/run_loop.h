#ifndef CORVANE_HOST_INCLUDE_STANDIN_RUN_LOOP_H_
#define CORVANE_HOST_INCLUDE_STANDIN_RUN_LOOP_H_

// Native build only: the stand-in for the Windows message loop of the
// platform thread, its thread timers (SetTimer with no window) and its
// message-only windows (CreateWindowExW with HWND_MESSAGE) with the
// messages posted to them (PostMessageW). A timer or a window belongs to the
// thread that made it, and its procedure runs only on that thread, while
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
// due and dispatching messages as they are posted, as a message loop would.
void PumpFor(std::chrono::milliseconds duration);

// Timers armed on the calling thread.
std::size_t ArmedTimerCount();

// Makes SetThreadTimer refuse (answer 0) on every thread while true.
void RefuseTimers(bool refuse);

using WindowId = std::uintptr_t;
using WindowProc = void (*)(void* user_data);

// How many posted messages a thread's queue holds at most, as Windows'
// default quota: a post beyond it fails.
inline constexpr std::size_t kPostedMessageLimit = 10000;

// Makes a message-only window of the calling thread whose procedure is
// `proc(user_data)`, run once for each message posted to it. Returns a
// non-zero id, never one of a window made before, or 0 when windows are
// refused (or `proc` is null, or memory runs out).
WindowId CreateMessageWindow(WindowProc proc, void* user_data);

// Destroys a window of the calling thread; false when the id names no
// window, or one of another thread (as DestroyWindow fails there). The
// messages still waiting for it leave the queue undispatched.
bool DestroyMessageWindow(WindowId window);

// From any thread: queues one message for the window, in its thread's
// queue. False when the window does not exist (any more), or when its
// thread's queue already holds kPostedMessageLimit messages.
bool PostWindowMessage(WindowId window);

// Dispatches the messages waiting in the calling thread's queue, oldest
// first, until it is empty (so also those posted meanwhile), as a
// PeekMessage loop with no window filter does. Returns how many reached a
// window.
std::size_t DispatchPostedMessages();

// Messages waiting in the calling thread's queue.
std::size_t PostedMessageCount();

// Windows of the calling thread.
std::size_t MessageWindowCount();

// Makes CreateMessageWindow refuse (answer 0) on every thread while true.
void RefuseWindows(bool refuse);

}  // namespace standin

#endif  // CORVANE_HOST_INCLUDE_STANDIN_RUN_LOOP_H_
