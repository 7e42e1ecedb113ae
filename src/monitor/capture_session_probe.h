#ifndef CORVANE_SRC_MONITOR_CAPTURE_SESSION_PROBE_H_
#define CORVANE_SRC_MONITOR_CAPTURE_SESSION_PROBE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "src/catalogue/utf16_string.h"

namespace corvane {

// The values of Windows' AudioSessionState.
inline constexpr int32_t kAudioSessionStateInactive = 0;
inline constexpr int32_t kAudioSessionStateActive = 1;
inline constexpr int32_t kAudioSessionStateExpired = 2;

struct CaptureSession {
  int32_t state = kAudioSessionStateInactive;
  uint32_t process_id = 0;  // 0 when it cannot be told
};

// The detection pass's only view of the operating system's audio and
// process services. Implementations keep nothing between calls and report
// failures only through their answers:
//  - ListCaptureSessions answers std::nullopt ("unreachable") only when the
//    audio service cannot be reached at all; every other failure gives an
//    empty or shorter list.
//  - GetProcessName answers the image base name ("Zoom.exe"), or an empty
//    string on any failure.
class CaptureSessionProbe {
 public:
  virtual ~CaptureSessionProbe() = default;

  // The sessions of the default capture endpoint, in enumeration order.
  virtual std::optional<std::vector<CaptureSession>> ListCaptureSessions() = 0;

  virtual Utf16String GetProcessName(uint32_t process_id) = 0;
};

using ProbeFactory = std::function<std::unique_ptr<CaptureSessionProbe>()>;

}  // namespace corvane

#endif  // CORVANE_SRC_MONITOR_CAPTURE_SESSION_PROBE_H_
