#ifndef CORVANE_SRC_PLATFORM_PLATFORM_TIMERS_H_
#define CORVANE_SRC_PLATFORM_PLATFORM_TIMERS_H_

#include "src/platform/platform_services.h"

namespace corvane {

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
