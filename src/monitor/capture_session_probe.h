#ifndef CORVANE_SRC_MONITOR_CAPTURE_SESSION_PROBE_H_
#define CORVANE_SRC_MONITOR_CAPTURE_SESSION_PROBE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "src/catalogue/utf16_string.h"
#include "src/monitor/wake_handle.h"

namespace corvane {

// Which capture endpoints a probe reads.
enum class CaptureDevices {
  // The default capture endpoint for the console role (the system's default
  // microphone).
  kDefault,
  // Every capture endpoint in the active state.
  kAll,
};

// The values of Windows' AudioSessionState.
inline constexpr int32_t kAudioSessionStateInactive = 0;
inline constexpr int32_t kAudioSessionStateActive = 1;
inline constexpr int32_t kAudioSessionStateExpired = 2;

struct CaptureSession {
  // So that CaptureSession{state, process_id} needs no image_name
  // initializer (-Wmissing-field-initializers).
  CaptureSession() = default;
  CaptureSession(int32_t session_state, uint32_t session_process_id)
      : state(session_state), process_id(session_process_id) {}

  int32_t state = kAudioSessionStateInactive;
  uint32_t process_id = 0;  // 0 when it cannot be told
  // The image name, when the probe learns it with the session rather than
  // from the process id (which may then be 0); unset, GetProcessName(pid)
  // tells it.
  std::optional<Utf16String> image_name;
};

// A probe's notifications of changes to the capture sessions, open while
// this object lives. It is created, renewed and destroyed on one thread
// (the monitor's worker, inside its apartment); the notifications
// themselves may arrive on any thread and do nothing but wake.
class CaptureChangeSubscription {
 public:
  // Ends every registration the subscription made.
  virtual ~CaptureChangeSubscription() = default;

  // Called after each detection pass: follows what changed since (sessions
  // that came and went, endpoints added or removed, a connection that was
  // lost and can be made again). A failure leaves that part to polling.
  virtual void Renew() = 0;
};

// The detection pass's only view of the operating system's audio and
// process services. Implementations keep nothing between calls (apart
// from an open subscription, and what one documents that it keeps of its
// last listing) and report failures only through their answers:
//  - ListCaptureSessions, ListAllCaptureSessions and ListPlaybackSessions
//    answer std::nullopt ("unreachable") whenever they cannot tell what
//    there is: the audio service cannot be reached, or a call or query of
//    the listing fails, is cancelled or runs out of time. A session that
//    cannot be read is not a session that has gone, so only the system's
//    answers may say that nothing records: no microphone at all, an object
//    that does not offer the call (each probe documents which), no stream.
//  - GetProcessName answers the image base name ("Zoom.exe"), or an empty
//    string on any failure. Callers name a session with ImageNameOf, which
//    asks it only for sessions without an image_name.
class CaptureSessionProbe {
 public:
  virtual ~CaptureSessionProbe() = default;

  // The sessions of the default capture endpoint, in enumeration order.
  virtual std::optional<std::vector<CaptureSession>> ListCaptureSessions() = 0;

  // The sessions of every active capture endpoint, one endpoint after the
  // other in the order the system lists them. A probe that knows a single
  // endpoint answers its sessions.
  virtual std::optional<std::vector<CaptureSession>> ListAllCaptureSessions() {
    return ListCaptureSessions();
  }

  // The playback sessions of every active output (Windows' render
  // endpoints, PulseAudio's sink inputs), named as capture sessions are. A
  // session is kAudioSessionStateActive only while it plays: a paused (on
  // PulseAudio, corked) stream is inactive. Unreachable under the same rule
  // as the capture listings. A probe that knows no outputs answers none.
  virtual std::optional<std::vector<CaptureSession>> ListPlaybackSessions() {
    return std::vector<CaptureSession>();
  }

  virtual Utf16String GetProcessName(uint32_t process_id) = 0;

  // Asks the system to report changes of the sessions on the endpoints that
  // `devices` chooses; each report calls `wake->Wake()`, from whatever
  // thread the system uses. Null when the probe cannot subscribe at all, in
  // which case polling alone serves. Called on the thread that runs the
  // passes, which keeps the subscription and destroys it.
  virtual std::unique_ptr<CaptureChangeSubscription> SubscribeToChanges(
      CaptureDevices /*devices*/,
      std::shared_ptr<WakeHandle> /*wake*/) {
    return nullptr;
  }

  // The same for the playback sessions of every output: a stream that
  // starts, stops, is paused or resumed, or moves, and outputs that come
  // and go, each call `wake->Wake()`. An output's own volume changes do
  // not (a stream's may, where the system reports them as it reports a
  // pause). Null when the probe cannot subscribe to them.
  virtual std::unique_ptr<CaptureChangeSubscription> SubscribeToPlaybackChanges(
      std::shared_ptr<WakeHandle> /*wake*/) {
    return nullptr;
  }
};

// The image name of `session`'s program: the one it came with, else that of
// its process, else (no process) an empty string.
inline Utf16String ImageNameOf(CaptureSessionProbe& probe,
                               const CaptureSession& session) {
  if (session.image_name) {
    return *session.image_name;
  }
  return session.process_id == 0 ? Utf16String()
                                 : probe.GetProcessName(session.process_id);
}

// ListCaptureSessions or ListAllCaptureSessions, as `devices` chooses.
inline std::optional<std::vector<CaptureSession>> ListSessionsOf(
    CaptureSessionProbe& probe,
    CaptureDevices devices) {
  return devices == CaptureDevices::kAll ? probe.ListAllCaptureSessions()
                                         : probe.ListCaptureSessions();
}

using ProbeFactory = std::function<std::unique_ptr<CaptureSessionProbe>()>;

}  // namespace corvane

#endif  // CORVANE_SRC_MONITOR_CAPTURE_SESSION_PROBE_H_
