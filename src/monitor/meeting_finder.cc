#include "src/monitor/meeting_finder.h"

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

// How a recording program could count.
enum class Candidate {
  kNever,
  kByRecording,  // a table app
  kIfPlaying,    // a browser under the call rule
  kIfTwoWay,     // any other program under the call rule
};

Candidate CandidateOf(const Utf16String& name,
                      const KnownAppMap& table,
                      const CallRule& rule) {
  if (!rule.ignored.empty() && rule.ignored.count(name) != 0) {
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
  return Candidate::kIfTwoWay;
}

}  // namespace

bool Counts(const CaptureSession& session) {
  return session.state == kAudioSessionStateActive &&
         (session.process_id != 0 || session.image_name.has_value());
}

std::vector<FoundMeeting> FindMeetings(
    std::vector<NamedSession> capture,
    const std::vector<NamedSession>& playback,
    const KnownAppMap& table,
    const CallRule& rule) {
  const auto plays = [&playback](const Utf16String& name) {
    return std::any_of(
        playback.begin(), playback.end(), [&name](const NamedSession& named) {
          return Counts(named.session) && named.image_name == name;
        });
  };
  std::vector<FoundMeeting> found;
  for (NamedSession& named : capture) {
    if (!Counts(named.session)) {
      continue;
    }
    Utf16String& name = named.image_name;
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
        (candidate != Candidate::kByRecording && !plays(name))) {
      continue;
    }
    found.push_back(
        FoundMeeting{std::move(name), candidate == Candidate::kIfTwoWay
                                          ? MeetingSource::kTwoWayAudio
                                          : MeetingSource::kKnownApp});
  }
  return found;
}

bool PlaybackMatters(const std::vector<NamedSession>& capture,
                     const KnownAppMap& table,
                     const CallRule& rule) {
  return std::any_of(
      capture.begin(), capture.end(), [&](const NamedSession& named) {
        if (!Counts(named.session)) {
          return false;
        }
        const Candidate candidate = CandidateOf(named.image_name, table, rule);
        return candidate == Candidate::kIfPlaying ||
               candidate == Candidate::kIfTwoWay;
      });
}

}  // namespace corvane
