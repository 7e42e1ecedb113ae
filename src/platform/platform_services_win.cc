#include <windows.h>

#include <objbase.h>

#include "src/platform/consent_store_camera_probe.h"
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

}  // namespace

std::unique_ptr<CaptureSessionProbe> CreatePlatformProbe() {
  return std::make_unique<CoreAudioSessionProbe>();
}

std::unique_ptr<CameraProbe> CreatePlatformCameraProbe() {
  return std::make_unique<ConsentStoreCameraProbe>();
}

uint32_t HostProcessId() {
  return static_cast<uint32_t>(GetCurrentProcessId());
}

std::unique_ptr<WorkerApartment> CreatePlatformApartment() {
  return std::make_unique<MultithreadedComApartment>();
}

}  // namespace corvane
