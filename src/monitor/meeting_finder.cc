#include "src/monitor/meeting_finder.h"

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

// How a recording program could count.
enum class Candidate {
  kNever,
  kByRecording,  // a table app
  kIfPlaying,    // a browser under the call rule, or any other program
};

Candidate CandidateOf(const Utf16String& name,
                      const KnownAppMap& table,
                      const CallRule& rule) {
  if (rule.ignored.count(name) != 0) {
    return Candidate::kNever;
  }
  if (table.count(name) != 0) {
    return rule.detect_calls && rule.browsers.count(name) != 0
               ? Candidate::kIfPlaying
               : Candidate::kByRecording;
  }
  // A program whose name cannot be read cannot be matched with its own
  // playback, nor named in an event.
  if (!rule.detect_calls || name.empty() || name == rule.host_image_name) {
    return Candidate::kNever;
  }
  return Candidate::kIfPlaying;
}

}  // namespace

bool Counts(const CaptureSession& session) {
  return session.state == kAudioSessionStateActive &&
         (session.process_id != 0 || session.image_name.has_value());
}

std::vector<FoundMeeting> FindMeetings(const std::vector<NamedSession>& capture,
                                       const std::vector<NamedSession>& playback,
                                       const KnownAppMap& table,
                                       const CallRule& rule) {
  const auto plays = [&playback](const Utf16String& name) {
    return std::any_of(playback.begin(), playback.end(),
                       [&name](const NamedSession& named) {
                         return Counts(named.session) &&
                                named.image_name == name;
                       });
  };
  std::vector<FoundMeeting> found;
  for (const NamedSession& named : capture) {
    if (!Counts(named.session)) {
      continue;
    }
    const Utf16String& name = named.image_name;
    // A browser or a meeting client often holds several capture sessions:
    // the app is found once, and listeners pair each started event with one
    // ended event.
    if (std::any_of(found.begin(), found.end(),
                    [&name](const FoundMeeting& meeting) {
                      return meeting.name == name;
                    })) {
      continue;
    }
    const Candidate candidate = CandidateOf(name, table, rule);
    if (candidate == Candidate::kNever ||
        (candidate == Candidate::kIfPlaying && !plays(name))) {
      continue;
    }
    const auto known = table.find(name);
    if (known != table.end()) {
      found.push_back(FoundMeeting{name, known->second, MeetingSource::kKnownApp});
    } else {
      found.push_back(FoundMeeting{name, name, MeetingSource::kTwoWayAudio});
    }
  }
  return found;
}

bool PlaybackMatters(const std::vector<NamedSession>& capture,
                     const KnownAppMap& table,
                     const CallRule& rule) {
  return std::any_of(capture.begin(), capture.end(),
                     [&](const NamedSession& named) {
                       return Counts(named.session) &&
                              CandidateOf(named.image_name, table, rule) ==
                                  Candidate::kIfPlaying;
                     });
}

}  // namespace corvane
