/*
 * Runs the timers on SetTimer, with one shared procedure for every tick.
 */
#include <windows.h>

#include "src/platform/platform_timers.h"

namespace corvane {

namespace {

void CALLBACK DispatchTimer(HWND, UINT, UINT_PTR timer_id, DWORD) {
  FirePlatformTimer(static_cast<PlatformTimerId>(timer_id));
}

}  // namespace

PlatformTimerId ArmSystemTimer(unsigned period_ms) {
  // Without a window, SetTimer ignores the 0 and picks the id itself.
  return static_cast<PlatformTimerId>(
      SetTimer(nullptr, 0, period_ms, &DispatchTimer));
}

void KillSystemTimer(PlatformTimerId timer_id) {
  KillTimer(nullptr, static_cast<UINT_PTR>(timer_id));
}

}  // namespace corvane
