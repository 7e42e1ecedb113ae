#include "src/platform/platform_services.h"

#include <standin/run_loop.h>

#include "src/platform/platform_timers.h"
#include "src/platform/pulse_audio_session_probe.h"

namespace corvane {

namespace {

// Nothing to join on Linux: libpulse needs no per-thread setup.
class NoApartment : public WorkerApartment {
 public:
  bool Join() override { return true; }
  void Leave() override {}
};

void DispatchTimer(standin::TimerId timer_id) {
  FirePlatformTimer(timer_id);
}

}  // namespace

std::unique_ptr<CaptureSessionProbe> CreatePlatformProbe() {
  return std::make_unique<PulseAudioSessionProbe>();
}

std::unique_ptr<WorkerApartment> CreatePlatformApartment() {
  return std::make_unique<NoApartment>();
}

PlatformTimerId ArmSystemTimer(unsigned period_ms) {
  return standin::SetThreadTimer(period_ms, &DispatchTimer);
}

void KillSystemTimer(PlatformTimerId timer_id) {
  standin::KillThreadTimer(timer_id);
}

}  // namespace corvane
