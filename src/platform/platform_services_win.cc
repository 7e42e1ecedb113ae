#include <windows.h>

#include <objbase.h>

#include "src/platform/core_audio_session_probe.h"
#include "src/platform/platform_services.h"
#include "src/platform/platform_timers.h"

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

void CALLBACK DispatchTimer(HWND, UINT, UINT_PTR timer_id, DWORD) {
  FirePlatformTimer(static_cast<PlatformTimerId>(timer_id));
}

}  // namespace

std::unique_ptr<CaptureSessionProbe> CreatePlatformProbe() {
  return std::make_unique<CoreAudioSessionProbe>();
}

std::unique_ptr<WorkerApartment> CreatePlatformApartment() {
  return std::make_unique<MultithreadedComApartment>();
}

PlatformTimerId ArmSystemTimer(unsigned period_ms) {
  return static_cast<PlatformTimerId>(
      SetTimer(nullptr, 0, period_ms, &DispatchTimer));
}

void KillSystemTimer(PlatformTimerId timer_id) {
  KillTimer(nullptr, static_cast<UINT_PTR>(timer_id));
}

}  // namespace corvane
