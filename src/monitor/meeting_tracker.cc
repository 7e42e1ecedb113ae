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

void MeetingTracker::SetDelays(std::chrono::nanoseconds start_delay,
                               std::chrono::nanoseconds end_grace) {
  start_delay_ = start_delay;
  end_grace_ = end_grace;
}

std::vector<MeetingEvent> MeetingTracker::Update(
    const std::vector<FoundMeeting>& found,
    const KnownAppMap& known_apps,
    const PassTime& now,
    bool options_changed) {
  std::vector<MeetingEvent> switched;
  std::vector<MeetingEvent> events;
  const uint64_t previous_pass = pass_++;

  for (const FoundMeeting& meeting : found) {
    const auto known = FindKnownApp(known_apps, meeting.name, same_name_);
    if (meeting.source == MeetingSource::kKnownApp &&
        known == known_apps.end()) {
      continue;
    }
    auto entry = FindApp(meeting.name);
    if (entry != apps_.end() && entry->second.source != meeting.source) {
      // Found in the other way now: the meeting it was is over, and this
      // one waits for its own start.
      AppState& old = entry->second;
      if (old.reported) {
        switched.push_back(MakeEvent(MeetingEventType::kEnded, entry->first,
                                     old.reported_display_name,
                                     now.wall_seconds, old.source));
      }
      apps_.erase(entry);
      entry = apps_.end();
    }
    if (entry == apps_.end()) {
      AppState fresh;
      fresh.source = meeting.source;
      fresh.first_found = now;
      fresh.due = now.steady + start_delay_;
      if (meeting.source == MeetingSource::kTwoWayAudio) {
        fresh.due += kTwoWayAudioSettle;
      }
      entry = apps_.emplace(meeting.name, std::move(fresh)).first;
    } else if (!entry->second.reported && entry->first != meeting.name) {
      // Not reported yet, and the table now spells it otherwise: its start
      // goes out under the table's spelling of the moment.
      AppState kept = std::move(entry->second);
      apps_.erase(entry);
      entry = apps_.emplace(meeting.name, std::move(kept)).first;
    }
    // A reported app's events keep the name it was reported under, where
    // names compare without case and two spellings find it.
    const Utf16String& name = entry->first;
    AppState& app = entry->second;
    app.seen_in_pass = pass_;
    app.first_missed.reset();
    if (!app.reported && now.steady >= app.due) {
      const auto entry_known = FindKnownApp(known_apps, name, same_name_);
      const Utf16String& display_name =
          entry_known != known_apps.end() &&
                  (meeting.source == MeetingSource::kKnownApp ||
                   meeting.source == MeetingSource::kCamera)
              ? entry_known->second
              : name;
      app.reported = true;
      app.reported_display_name = display_name;
      events.push_back(MakeEvent(MeetingEventType::kStarted, name, display_name,
                                 app.first_found.wall_seconds, meeting.source));
    }
  }

  for (auto entry = apps_.begin(); entry != apps_.end();) {
    const Utf16String& name = entry->first;
    AppState& app = entry->second;
    if (app.seen_in_pass == pass_) {
      ++entry;
      continue;
    }
    // A start that did not last until it fell due is forgotten unsent.
    if (!app.reported) {
      entry = apps_.erase(entry);
      continue;
    }
    const bool found_by_the_pass_before = app.seen_in_pass == previous_pass;
    if (!app.first_missed) {
      app.first_missed = now;
      app.due = now.steady + end_grace_;
    }
    const auto known = FindKnownApp(known_apps, name, same_name_);
    const bool by_table = app.source == MeetingSource::kKnownApp;
    // Removed from the table, or no longer found by the options now in
    // force: nobody is waiting for it to come back.
    const bool over_at_once = (by_table && known == known_apps.end()) ||
                              (options_changed && found_by_the_pass_before);
    if (over_at_once || now.steady >= app.due) {
      events.push_back(MakeEvent(MeetingEventType::kEnded, name,
                                 by_table && known != known_apps.end()
                                     ? known->second
                                     : app.reported_display_name,
                                 app.first_missed->wall_seconds, app.source));
      entry = apps_.erase(entry);
      continue;
    }
    ++entry;
  }
  if (!switched.empty()) {
    events.insert(events.begin(), switched.begin(), switched.end());
  }
  return events;
}

std::unordered_map<Utf16String, MeetingTracker::AppState>::iterator
MeetingTracker::FindApp(const Utf16String& name) {
  auto entry = apps_.find(name);
  if (entry != apps_.end() || same_name_ == &SameNameExactly) {
    return entry;
  }
  return std::find_if(apps_.begin(), apps_.end(), [&](const auto& app) {
    return same_name_(app.first, name);
  });
}

bool MeetingTracker::IsReported(const FoundMeeting& meeting) const {
  return std::any_of(apps_.begin(), apps_.end(), [&](const auto& app) {
    return app.second.reported && app.second.source == meeting.source &&
           same_name_(app.first, meeting.name);
  });
}

bool MeetingTracker::MissesAReportedMeeting(
    const std::vector<FoundMeeting>& found) const {
  for (const auto& entry : apps_) {
    const Utf16String& name = entry.first;
    const AppState& app = entry.second;
    if (!app.reported) {
      continue;
    }
    const bool present = std::any_of(
        found.begin(), found.end(), [&](const FoundMeeting& meeting) {
          return meeting.source == app.source && same_name_(meeting.name, name);
        });
    if (!present) {
      return true;
    }
  }
  return false;
}

std::optional<std::chrono::steady_clock::time_point>
MeetingTracker::NextDeadline() const {
  std::optional<std::chrono::steady_clock::time_point> earliest;
  for (const auto& [name, app] : apps_) {
    if (app.reported && !app.first_missed) {
      continue;
    }
    if (!earliest || app.due < *earliest) {
      earliest = app.due;
    }
  }
  return earliest;
}

void MeetingTracker::Clear() {
  apps_.clear();
}

}  // namespace corvane
