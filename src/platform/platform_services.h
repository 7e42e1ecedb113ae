#ifndef CORVANE_SRC_PLATFORM_PLATFORM_SERVICES_H_
#define CORVANE_SRC_PLATFORM_PLATFORM_SERVICES_H_

#include <cstdint>
#include <memory>

#include "src/monitor/camera_probe.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/worker_apartment.h"

namespace corvane {

// The platform's own probe: CoreAudioSessionProbe on Windows,
// PulseAudioSessionProbe on the native build.
std::unique_ptr<CaptureSessionProbe> CreatePlatformProbe();

// The platform's own camera probe: ConsentStoreCameraProbe on Windows,
// VideoDeviceCameraProbe on the native build.
std::unique_ptr<CameraProbe> CreatePlatformCameraProbe();

// The id of the process that hosts the plugin (the app itself).
uint32_t HostProcessId();

// The worker's apartment: COM's multithreaded apartment on Windows
// (CoInitializeEx / CoUninitialize); on the native build joining always
// succeeds.
std::unique_ptr<WorkerApartment> CreatePlatformApartment();

}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_PLATFORM_SERVICES_H_
