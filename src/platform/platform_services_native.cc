#include "src/platform/platform_services.h"

#include <unistd.h>

#include "src/platform/pulse_audio_session_probe.h"
#include "src/platform/video_device_camera_probe.h"

namespace corvane {

namespace {

// Nothing to join on Linux: libpulse needs no per-thread setup.
class NoApartment : public WorkerApartment {
 public:
  bool Join() override { return true; }
  void Leave() override {}
};

}  // namespace

std::unique_ptr<CaptureSessionProbe> CreatePlatformProbe() {
  return std::make_unique<PulseAudioSessionProbe>();
}

std::unique_ptr<CameraProbe> CreatePlatformCameraProbe() {
  return std::make_unique<VideoDeviceCameraProbe>();
}

uint32_t HostProcessId() {
  return static_cast<uint32_t>(getpid());
}

std::unique_ptr<WorkerApartment> CreatePlatformApartment() {
  return std::make_unique<NoApartment>();
}

}  // namespace corvane
