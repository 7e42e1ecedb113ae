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
// keeps, per app, what it needs to decide: whether its start was reported,
// how and under which display name, when it was first found and when it was
// first missed, and when its pending start or end falls due. Every decision
// is a function of the pass's findings, the table, that state and the
// pass's time, so tables of passes test it without a clock.
//
// A start is reported once the app has been found on every pass until its
// start falls due, with the time of the pass that first found it; an end
// once a reported app has been missing until its end falls due, with the
// time of the first pass that missed it. An app found again before its end
// falls due goes on as if it had never gone. A start falls due the start
// delay after the app was first found, and for a program found by its
// two-way audio kTwoWayAudioSettle later still (a beep played while the
// microphone is open is no call); an end falls due the end grace after the
// first miss. Each deadline is fixed when its wait begins, so a delay or
// grace changed meanwhile (SetDelays) applies to the waits that begin after
// it. With both at zero, every change of a table app is reported by the
// pass that sees it.
//
// The camera's uses are followed by a tracker of their own, from programs
// found with MeetingSource::kCamera: any program counts, under the table's
// display name when the table holds it and under its own otherwise, and it
// ends under the name it started with.
class MeetingTracker {
 public:
  static constexpr std::chrono::seconds kTwoWayAudioSettle{2};

  MeetingTracker(std::chrono::nanoseconds start_delay,
                 std::chrono::nanoseconds end_grace);

  // One pass that reached the audio system. `found` holds the programs
  // found in a meeting, each once, in the order of their first session (see
  // FindMeetings); `known_apps` is the table the pass looked them up in.
  // Returns the pass's events: first the end of every reported meeting
  // whose program is now found in the other way (a table app that the table
  // lost while it still both records and plays, or a call whose program the
  // table gained), each of which then waits for its start as a new one;
  // then every started event, in the order of `found`; then every other
  // ended event. A table app starts under the table's display name, a
  // program found by its two-way audio under its own name.
  //
  // A reported table app that the table no longer holds (the Dart side
  // removed it) ends at once, under the display name it was reported with.
  // One the table still holds ends under the table's display name of that
  // pass; a program found by its two-way audio, under the name it was
  // reported with. An end carries the source of its start.
  //
  // `options_changed` says that the monitor's options changed since the
  // pass before: a reported meeting that the pass before found and this one
  // does not is then one that the new options no longer find (its app is
  // now ignored, calls are no longer detected, its microphone is no longer
  // watched), and it ends at once rather than after the grace. A meeting
  // that was already missing keeps its deadline.
  std::vector<MeetingEvent> Update(const std::vector<FoundMeeting>& found,
                                   const KnownAppMap& known_apps,
                                   const PassTime& now,
                                   bool options_changed = false);

  // Whether some reported meeting is not among `found` in the way it was
  // reported: a pass that watches one microphone may then look at the
  // others, where the meeting may go on.
  bool MissesAReportedMeeting(const std::vector<FoundMeeting>& found) const;

  // Whether `meeting` is reported, in the way it is found now.
  bool IsReported(const FoundMeeting& meeting) const;

  // The earliest moment at which a pending start or end falls due, if any.
  std::optional<std::chrono::steady_clock::time_point> NextDeadline() const;

  // The delay and grace of the waits that begin from now on.
  void SetDelays(std::chrono::nanoseconds start_delay,
                 std::chrono::nanoseconds end_grace);

  // How names compare (see CallRule::same_name); exactly unless set.
  void SetSameName(SameNameFunction same_name) { same_name_ = same_name; }

  // Forgets every app, reported or pending; no event is sent for any.
  void Clear();

 private:
  struct AppState {
    bool reported = false;
    Utf16String reported_display_name;
    // How it was found: while pending, how it is to be reported.
    MeetingSource source = MeetingSource::kKnownApp;
    PassTime first_found;
    std::optional<PassTime> first_missed;
    // When the pending start (not reported) or end (first_missed) falls
    // due.
    std::chrono::steady_clock::time_point due;
    // The number of the last pass that found it.
    uint64_t seen_in_pass = 0;
  };

  // The app `name` is, if any: its own entry, else one of a name equal to
  // it.
  std::unordered_map<Utf16String, AppState>::iterator FindApp(
      const Utf16String& name);

  std::chrono::nanoseconds start_delay_;
  std::chrono::nanoseconds end_grace_;
  SameNameFunction same_name_ = &SameNameExactly;
  std::unordered_map<Utf16String, AppState> apps_;
  uint64_t pass_ = 0;
};

}  // namespace corvane

#endif  // CORVANE_SRC_MONITOR_MEETING_TRACKER_H_
