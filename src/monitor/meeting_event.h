#ifndef CORVANE_SRC_MONITOR_MEETING_EVENT_H_
#define CORVANE_SRC_MONITOR_MEETING_EVENT_H_

#include <cstdint>
#include <functional>
#include <string>

namespace corvane {

enum class MeetingEventType : int32_t {
  kStarted = 0,
  kEnded = 1,
};

// How a meeting was found: its program is in the table of meeting apps, or
// it both records and plays (only with the call rule on); or, for the
// camera's events, that its program holds a camera (any program; the table
// gives only its display name).
enum class MeetingSource : int32_t {
  kKnownApp = 0,
  kTwoWayAudio = 1,
  kCamera = 2,
};

// One start or end of a meeting application, or of an app's use of a
// camera (source kCamera), copied by value from the worker thread to the
// platform thread.
struct MeetingEvent {
  MeetingEventType type = MeetingEventType::kStarted;
  std::string app_bundle_id;     // UTF-8 process image base name
  std::string app_display_name;  // UTF-8
  double timestamp = 0;          // whole seconds since 1970-01-01 UTC
  MeetingSource source = MeetingSource::kKnownApp;
};

// Receives every event of a monitor, on its worker thread.
using EventCallback = std::function<void(const MeetingEvent&)>;

}  // namespace corvane

#endif  // CORVANE_SRC_MONITOR_MEETING_EVENT_H_
