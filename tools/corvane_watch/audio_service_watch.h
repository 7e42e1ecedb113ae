#ifndef CORVANE_TOOLS_CORVANE_WATCH_AUDIO_SERVICE_WATCH_H_
#define CORVANE_TOOLS_CORVANE_WATCH_AUDIO_SERVICE_WATCH_H_

#include <functional>
#include <memory>

#include "src/monitor/capture_session_probe.h"

namespace corvane {

class MeetingMonitor;

namespace watch {

// Tells whether the audio service can be reached. The plugin keeps that to
// itself (an unreachable service only keeps the monitor's last set), so the
// tool runs a monitor of its own beside the plugin's, with the same
// interval, microphones and wake, and no app to find: its passes come when
// the plugin's do (each interval, each wake, and the retries after a pass
// that could not reach the service, 1 s, 2 s, 4 s, ...), so a change is
// told at the pass that finds it, also a short outage between two of the
// interval's passes. Its wakes are those that can tell that the service
// went or came back (see SubscribeToServiceChanges), not every stream's.
class AudioServiceWatch {
 public:
  enum class Change {
    kLost,          // cannot be reached (also when it never could be)
    kReached,       // reached for the first time, after a pass that failed
    kReachedAgain,  // reached after it had been reached and lost
  };

  // Called on the watch's worker whenever the answer changes, the first
  // time when the service is unreachable from the start.
  using ChangeHandler = std::function<void(Change change)>;

  AudioServiceWatch(int interval_seconds,
                    CaptureDevices devices,
                    bool wake_on_change,
                    ChangeHandler on_change);
  ~AudioServiceWatch();

  AudioServiceWatch(const AudioServiceWatch&) = delete;
  AudioServiceWatch& operator=(const AudioServiceWatch&) = delete;

  // False when the worker cannot be created or cannot join its apartment.
  bool Start();

  // Returns once the worker has ended; a pass in progress is finished.
  void Stop();

 private:
  std::unique_ptr<MeetingMonitor> monitor_;
};

// The platform probe, with every capture listing's answer told to
// `on_change` as the watch above tells it. A listing that answers hands
// back no sessions: nothing is named or looked up for them.
std::unique_ptr<CaptureSessionProbe> ReachabilityProbe(
    std::unique_ptr<CaptureSessionProbe> probe,
    AudioServiceWatch::ChangeHandler on_change);

}  // namespace watch
}  // namespace corvane

#endif  // CORVANE_TOOLS_CORVANE_WATCH_AUDIO_SERVICE_WATCH_H_
