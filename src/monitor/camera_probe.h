#ifndef CORVANE_SRC_MONITOR_CAMERA_PROBE_H_
#define CORVANE_SRC_MONITOR_CAMERA_PROBE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/catalogue/utf16_string.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/wake_handle.h"

namespace corvane {

// One process that holds a camera now.
struct CameraSession {
  // 0 when the system does not say (Windows' store names apps, not
  // processes).
  uint32_t process_id = 0;
  // The name the table uses for the process's program (as a capture
  // session's image name: "Zoom.exe" on Windows, "zoom" on Linux); empty
  // when it cannot be read (another user's process), in which case the
  // holder is listed but never reported.
  Utf16String image_name;
  // UTF-8: the device the process holds ("/dev/video0" on Linux); empty
  // where the system does not say which camera (Windows).
  std::string device;
};

// The monitor's only view of who holds a camera. Like the audio probe, it
// reports failures only through its answers: ListCameraSessions answers
// std::nullopt whenever it cannot tell who holds a camera (the system's
// record cannot be read); a system with no camera, or a record that does
// not exist, is an empty list.
class CameraProbe {
 public:
  virtual ~CameraProbe() = default;

  // Every process that holds a camera now, each once per device it holds,
  // in no particular order.
  virtual std::optional<std::vector<CameraSession>> ListCameraSessions() = 0;

  // Asks the system to report a camera that is opened or closed, and
  // cameras that come and go; each report calls `wake->Wake()`, from
  // whatever thread the system uses. Null when the probe cannot subscribe,
  // in which case polling alone serves. Called, kept and destroyed on the
  // thread that runs the passes.
  virtual std::unique_ptr<CaptureChangeSubscription> SubscribeToCameraChanges(
      std::shared_ptr<WakeHandle> /*wake*/) {
    return nullptr;
  }
};

using CameraProbeFactory = std::function<std::unique_ptr<CameraProbe>()>;

}  // namespace corvane

#endif  // CORVANE_SRC_MONITOR_CAMERA_PROBE_H_
