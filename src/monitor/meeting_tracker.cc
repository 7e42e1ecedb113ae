/*
 * Folds the findings of successive passes into one table of states keyed by app name, and emits an
 * event once a state has lasted long enough. Update first creates or refreshes an entry for what
 * was found, then sweeps the table for entries that this pass did not mark; the pass number links
 * the two loops. NextDeadline reads the same table, so its answer reflects the latest Update. No
 * lock is taken here, so calls must not overlap.
 */
#include "src/monitor/meeting_tracker.h"

#include <algorithm>
#include <utility>

#include "src/catalogue/text_conversion.h"

namespace corvane {

namespace {

MeetingEvent MakeEvent(MeetingEventType type,
                       const Utf16String& name,
                       const Utf16String& display_name,
                       double timestamp,
                       MeetingSource source) {
  MeetingEvent event;
  event.type = type;
  event.app_bundle_id = Utf8FromUtf16(name);
  event.app_display_name = Utf8FromUtf16(display_name);
  event.timestamp = timestamp;
  event.source = source;
  return event;
}

}  // namespace

MeetingTracker::MeetingTracker(std::chrono::nanoseconds start_delay,
                               std::chrono::nanoseconds end_grace)
    : start_delay_(start_delay), end_grace_(end_grace) {}

std::vector<MeetingEvent> MeetingTracker::Update(
    const std::vector<FoundMeeting>& found,
    const KnownAppMap& known_apps,
    const PassTime& now) {
  std::vector<MeetingEvent> events;
  ++pass_;

  for (const FoundMeeting& meeting : found) {
    const auto known = known_apps.find(meeting.name);
    // A table app that the table lacks stays unmarked, so the sweep below treats it as missing.
    // Skipping it also guarantees that the lookup of the display name further down has an entry to
    // read.
    if (meeting.source == MeetingSource::kKnownApp &&
        known == known_apps.end()) {
      continue;
    }
    auto [entry, inserted] = apps_.try_emplace(meeting.name);
    AppState& app = entry->second;
    if (inserted) {
      app.first_found = now;
    }
    app.seen_in_pass = pass_;
    // A sighting cancels a running grace, so a later absence counts from its own first miss. With
    // a grace of 10 s, an app missed at 0 s, found at 5 s and missed again at 8 s ends at 18 s at
    // the earliest.
    app.first_missed.reset();
    // With a delay of 10 s and passes at 0, 5 and 10 s, the third pass reports the start, stamped
    // with the wall time of the first.
    if (!app.reported && now.steady - app.first_found.steady >= start_delay_) {
      const Utf16String& display_name =
          meeting.source == MeetingSource::kKnownApp ? known->second
                                                     : meeting.name;
      app.reported = true;
      app.reported_display_name = display_name;
      app.reported_source = meeting.source;
      events.push_back(MakeEvent(MeetingEventType::kStarted, meeting.name,
                                 display_name, app.first_found.wall_seconds,
                                 meeting.source));
    }
  }

  for (auto entry = apps_.begin(); entry != apps_.end();) {
    const Utf16String& name = entry->first;
    AppState& app = entry->second;
    if (app.seen_in_pass == pass_) {
      ++entry;
      continue;
    }
    // A start that did not last through its delay is forgotten unsent.
    if (!app.reported) {
      entry = apps_.erase(entry);
      continue;
    }
    // Set by the first miss alone, so later misses do not push the end back. With a grace of zero
    // the difference below is zero and the end goes out in this same pass.
    if (!app.first_missed) {
      app.first_missed = now;
    }
    const auto known = known_apps.find(name);
    const bool by_table = app.reported_source == MeetingSource::kKnownApp;
    if (by_table && known == known_apps.end()) {
      // Removed from the table: nobody is waiting for it to come back.
      events.push_back(
          MakeEvent(MeetingEventType::kEnded, name, app.reported_display_name,
                    app.first_missed->wall_seconds, app.reported_source));
      entry = apps_.erase(entry);
      continue;
    }
    if (now.steady - app.first_missed->steady >= end_grace_) {
      events.push_back(
          MakeEvent(MeetingEventType::kEnded, name,
                    by_table ? known->second : app.reported_display_name,
                    app.first_missed->wall_seconds, app.reported_source));
      // The name and the state are references into this entry, so the event has to be built before
      // the erase.
      entry = apps_.erase(entry);
      continue;
    }
    ++entry;
  }
  return events;
}

std::optional<std::chrono::steady_clock::time_point>
MeetingTracker::NextDeadline() const {
  std::optional<std::chrono::steady_clock::time_point> earliest;
  for (const auto& [name, app] : apps_) {
    std::optional<std::chrono::steady_clock::time_point> due;
    // A reported app that is not being missed has nothing pending and leaves the due time empty.
    if (!app.reported) {
      due = app.first_found.steady + start_delay_;
    } else if (app.first_missed) {
      due = app.first_missed->steady + end_grace_;
    }
    if (due && (!earliest || *due < *earliest)) {
      earliest = due;
    }
  }
  return earliest;
}

void MeetingTracker::Clear() {
  apps_.clear();
}

}  // namespace corvane
