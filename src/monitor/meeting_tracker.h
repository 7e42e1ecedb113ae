#ifndef CORVANE_SRC_MONITOR_MEETING_TRACKER_H_
#define CORVANE_SRC_MONITOR_MEETING_TRACKER_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "src/catalogue/known_apps.h"
#include "src/catalogue/utf16_string.h"
#include "src/monitor/meeting_event.h"
#include "src/monitor/meeting_finder.h"

namespace corvane {

// When a detection pass looked: the steady clock for delays and graces, the
// wall clock (whole seconds since 1970-01-01 UTC) for event time stamps.
struct PassTime {
  std::chrono::steady_clock::time_point steady;
  double wall_seconds = 0;
};

// Turns what each detection pass found into started and ended events. It
// keeps, per known app, what it needs to decide: whether its start was
// reported, the display name it was reported with, when it was first found
// and when it was first missed. Every decision is a function of the pass's
// findings, the table, that state and the pass's time, so tables of passes
// test it without a clock.
//
// A start is reported once the app has been found on every pass for at
// least the start delay, with the time of the pass that first found it; an
// end once a reported app has been missing for at least the end grace, with
// the time of the first pass that missed it. An app found again within its
// grace goes on as if it had never gone. With both at zero, every change is
// reported by the pass that sees it.
class MeetingTracker {
 public:
  MeetingTracker(std::chrono::nanoseconds start_delay,
                 std::chrono::nanoseconds end_grace);

  // One pass that reached the audio system. `found` holds the programs
  // found in a meeting, each once, in the order of their first session (see
  // FindMeetings); `known_apps` is the table the pass looked them up in.
  // Returns the pass's events: every started event, in the order of
  // `found`, before every ended event. A table app starts under the table's
  // display name, a program found by its two-way audio under its own name.
  //
  // A reported table app that the table no longer holds (the Dart side
  // removed it) ends at once, under the display name it was reported with.
  // One the table still holds ends under the table's display name of that
  // pass; a program found by its two-way audio, under the name it was
  // reported with. An end carries the source of its start.
  std::vector<MeetingEvent> Update(const std::vector<FoundMeeting>& found,
                                   const KnownAppMap& known_apps,
                                   const PassTime& now);

  // The earliest moment at which a pending start or end falls due, if any.
  std::optional<std::chrono::steady_clock::time_point> NextDeadline() const;

  // Forgets every app, reported or pending; no event is sent for any.
  void Clear();

 private:
  struct AppState {
    bool reported = false;
    Utf16String reported_display_name;
    MeetingSource reported_source = MeetingSource::kKnownApp;
    PassTime first_found;
    std::optional<PassTime> first_missed;
    // The number of the last pass that found it.
    uint64_t seen_in_pass = 0;
  };

  const std::chrono::nanoseconds start_delay_;
  const std::chrono::nanoseconds end_grace_;
  std::unordered_map<Utf16String, AppState> apps_;
  uint64_t pass_ = 0;
};

}  // namespace corvane

#endif  // CORVANE_SRC_MONITOR_MEETING_TRACKER_H_
