#include "src/platform/platform_timers.h"

#include <map>
#include <mutex>

namespace corvane {

namespace {

struct ArmedTimer {
  PlatformTimerProc proc;
  void* context;
};

// A system timer procedure receives no user data, so what each timer runs
// is looked up by the id the system chose. The lock keeps the table sound
// should two threads each run their own timers; it is never held while a
// procedure runs.
struct TimerTable {
  std::mutex mutex;
  std::map<PlatformTimerId, ArmedTimer> timers;
};

// Never destroyed: a plugin torn down during process exit may still kill its
// timer after static destructors have begun.
TimerTable& Timers() {
  static TimerTable* const table = new TimerTable();
  return *table;
}

}  // namespace

PlatformTimerId ArmPlatformTimer(unsigned period_ms,
                                 PlatformTimerProc proc,
                                 void* context) {
  if (proc == nullptr) {
    return 0;
  }
  // Running out of memory here counts as a refused timer. The timer fires
  // only from this thread's message loop, and this thread is busy here, so
  // recording it after arming cannot miss a tick.
  PlatformTimerId timer_id = 0;
  try {
    timer_id = ArmSystemTimer(period_ms);
    if (timer_id == 0) {
      return 0;
    }
    TimerTable& table = Timers();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.timers[timer_id] = ArmedTimer{proc, context};
  } catch (...) {
    // A timer whose procedure cannot be recorded would tick for nothing.
    if (timer_id != 0) {
      KillSystemTimer(timer_id);
    }
    return 0;
  }
  return timer_id;
}

void KillPlatformTimer(PlatformTimerId timer_id) {
  KillSystemTimer(timer_id);
  TimerTable& table = Timers();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.timers.erase(timer_id);
}

void FirePlatformTimer(PlatformTimerId timer_id) {
  ArmedTimer timer{};
  {
    TimerTable& table = Timers();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = table.timers.find(timer_id);
    if (it == table.timers.end()) {
      return;
    }
    timer = it->second;
  }
  timer.proc(timer.context);
}

}  // namespace corvane
