#include <standin/run_loop.h>

#include "src/platform/platform_timers.h"

namespace corvane {

namespace {

void DispatchTimer(standin::TimerId timer_id) {
  FirePlatformTimer(timer_id);
}

}  // namespace

PlatformTimerId ArmSystemTimer(unsigned period_ms) {
  return standin::SetThreadTimer(period_ms, &DispatchTimer);
}

void KillSystemTimer(PlatformTimerId timer_id) {
  standin::KillThreadTimer(timer_id);
}

}  // namespace corvane
