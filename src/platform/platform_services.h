#ifndef CORVANE_SRC_PLATFORM_PLATFORM_SERVICES_H_
#define CORVANE_SRC_PLATFORM_PLATFORM_SERVICES_H_

#include <cstdint>
#include <memory>

#include "src/monitor/capture_session_probe.h"
#include "src/monitor/worker_apartment.h"

namespace corvane {

// The platform's own probe: CoreAudioSessionProbe on Windows,
// PulseAudioSessionProbe on the native build.
std::unique_ptr<CaptureSessionProbe> CreatePlatformProbe();

// The worker's apartment: COM's multithreaded apartment on Windows
// (CoInitializeEx / CoUninitialize); on the native build joining always
// succeeds.
std::unique_ptr<WorkerApartment> CreatePlatformApartment();

// The platform thread's periodic timer: SetTimer / KillTimer with no window
// on Windows, the stand-in run loop on the native build. It fires only while
// the thread that armed it dispatches its messages, and on that thread, and
// calls its procedure with the context it was armed with.
using PlatformTimerId = std::uintptr_t;
using PlatformTimerProc = void (*)(void* context);

// Returns the timer's id, or 0 when the system refuses one (or `proc` is
// null).
PlatformTimerId ArmPlatformTimer(unsigned period_ms,
                                 PlatformTimerProc proc,
                                 void* context);
void KillPlatformTimer(PlatformTimerId timer_id);

}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_PLATFORM_SERVICES_H_
