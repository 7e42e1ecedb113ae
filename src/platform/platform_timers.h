#ifndef CORVANE_SRC_PLATFORM_PLATFORM_TIMERS_H_
#define CORVANE_SRC_PLATFORM_PLATFORM_TIMERS_H_

#include <cstdint>

namespace corvane {

// The platform thread's periodic timer: SetTimer / KillTimer with no window
// on Windows, the stand-in run loop on the native build. It fires only while
// the thread that armed it dispatches its messages, and on that thread, and
// calls its procedure with the context it was armed with. The Windows
// plugin falls back on it only when it has no message window
// (platform_message_window.h).
using PlatformTimerId = std::uintptr_t;
using PlatformTimerProc = void (*)(void* context);

// Returns the timer's id, or 0 when the system refuses one (or `proc` is
// null).
PlatformTimerId ArmPlatformTimer(unsigned period_ms,
                                 PlatformTimerProc proc,
                                 void* context);
void KillPlatformTimer(PlatformTimerId timer_id);

// The system's own thread timer, behind ArmPlatformTimer: SetTimer with no
// window on Windows, the stand-in run loop natively. Its procedure, which
// receives only the timer's id, must call FirePlatformTimer with that id.
// Returns 0 when the system refuses a timer.
PlatformTimerId ArmSystemTimer(unsigned period_ms);
void KillSystemTimer(PlatformTimerId timer_id);

// Runs the procedure armed for `timer_id`, if that timer is still armed: a
// tick that was already queued when its timer was killed does nothing.
void FirePlatformTimer(PlatformTimerId timer_id);

}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_PLATFORM_TIMERS_H_
