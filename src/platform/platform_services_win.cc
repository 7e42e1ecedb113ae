#include <windows.h>

#include <objbase.h>

#include <map>
#include <mutex>

#include "src/platform/core_audio_session_probe.h"
#include "src/platform/platform_services.h"

namespace corvane {

namespace {

// The multithreaded apartment, which the Core Audio probe needs on the
// worker thread. S_FALSE (the thread had already joined it) is a success
// too and, like S_OK, is balanced by one CoUninitialize.
class MultithreadedComApartment : public WorkerApartment {
 public:
  bool Join() override {
    return SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  }

  void Leave() override { CoUninitialize(); }
};

// A timer procedure receives no user data, so the procedure armed for each
// timer is looked up by the id the system chose. The map also makes a
// WM_TIMER that was already queued when its timer was killed a no-op. The
// lock keeps the map sound should two threads each run their own timers;
// it is never held while a procedure runs.
struct TimerRegistry {
  std::mutex mutex;
  std::map<UINT_PTR, PlatformTimerProc> procs;
};

// Never destroyed: a plugin torn down during process exit may still kill its
// timer after static destructors have begun.
TimerRegistry& Timers() {
  static TimerRegistry* const registry = new TimerRegistry();
  return *registry;
}

void CALLBACK DispatchTimer(HWND, UINT, UINT_PTR timer_id, DWORD) {
  PlatformTimerProc proc = nullptr;
  {
    TimerRegistry& timers = Timers();
    std::lock_guard<std::mutex> lock(timers.mutex);
    const auto it = timers.procs.find(timer_id);
    if (it == timers.procs.end()) {
      return;
    }
    proc = it->second;
  }
  proc(static_cast<PlatformTimerId>(timer_id));
}

}  // namespace

std::unique_ptr<CaptureSessionProbe> CreatePlatformProbe() {
  return std::make_unique<CoreAudioSessionProbe>();
}

std::unique_ptr<WorkerApartment> CreatePlatformApartment() {
  return std::make_unique<MultithreadedComApartment>();
}

// A null procedure is refused like a timer the system refuses.
PlatformTimerId ArmPlatformTimer(unsigned period_ms, PlatformTimerProc proc) {
  if (proc == nullptr) {
    return 0;
  }
  // The timer fires only from this thread's message loop, and this thread
  // is busy here, so registering after SetTimer cannot miss a tick.
  const UINT_PTR timer_id = SetTimer(nullptr, 0, period_ms, &DispatchTimer);
  if (timer_id == 0) {
    return 0;
  }
  try {
    TimerRegistry& timers = Timers();
    std::lock_guard<std::mutex> lock(timers.mutex);
    timers.procs[timer_id] = proc;
  } catch (...) {
    // A timer whose procedure cannot be recorded would tick for nothing.
    KillTimer(nullptr, timer_id);
    return 0;
  }
  return static_cast<PlatformTimerId>(timer_id);
}

void KillPlatformTimer(PlatformTimerId timer_id) {
  KillTimer(nullptr, static_cast<UINT_PTR>(timer_id));
  TimerRegistry& timers = Timers();
  std::lock_guard<std::mutex> lock(timers.mutex);
  timers.procs.erase(static_cast<UINT_PTR>(timer_id));
}

}  // namespace corvane
