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

struct Candidacy {
  Candidate candidate = Candidate::kNever;
  // The name the program is found under: the table's spelling for a table
  // app, its own otherwise.
  const Utf16String* name = nullptr;
};

Candidacy CandidacyOf(const Utf16String& name,
                      const KnownAppMap& table,
                      const CallRule& rule) {
  if (!rule.ignored.empty() && HoldsName(rule.ignored, name, rule.same_name)) {
    return {};
  }
  const auto known = FindKnownApp(table, name, rule.same_name);
  if (known != table.end()) {
    const bool browser = rule.detect_calls &&
                         HoldsName(rule.browsers, known->first, rule.same_name);
    return {browser ? Candidate::kIfPlaying : Candidate::kByRecording,
            &known->first};
  }
  // A program whose name cannot be read cannot be matched with its own
  // playback, nor named in an event.
  if (!rule.detect_calls || name.empty() ||
      rule.same_name(name, rule.host_image_name)) {
    return {};
  }
  return {Candidate::kIfTwoWay, &name};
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
  const auto plays = [&](const Utf16String& name) {
    return std::any_of(playback.begin(), playback.end(),
                       [&](const NamedSession& named) {
                         return Counts(named.session) &&
                                rule.same_name(named.image_name, name);
                       });
  };
  std::vector<FoundMeeting> found;
  for (NamedSession& named : capture) {
    if (!Counts(named.session)) {
      continue;
    }
    const Candidacy candidacy = CandidacyOf(named.image_name, table, rule);
    if (candidacy.candidate == Candidate::kNever) {
      continue;
    }
    const Utf16String& name = *candidacy.name;
    // A browser or a meeting client often holds several capture sessions:
    // the app is found once, and listeners pair each started event with one
    // ended event.
    if (std::any_of(found.begin(), found.end(),
                    [&](const FoundMeeting& meeting) {
                      return rule.same_name(meeting.name, name);
                    })) {
      continue;
    }
    if (candidacy.candidate != Candidate::kByRecording &&
        !plays(named.image_name)) {
      continue;
    }
    found.push_back(
        FoundMeeting{name, candidacy.candidate == Candidate::kIfTwoWay
                               ? MeetingSource::kTwoWayAudio
                               : MeetingSource::kKnownApp});
  }
  return found;
}

bool PlaybackMatters(const std::vector<NamedSession>& capture,
                     const KnownAppMap& table,
                     const CallRule& rule) {
  return std::any_of(capture.begin(), capture.end(),
                     [&](const NamedSession& named) {
                       if (!Counts(named.session)) {
                         return false;
                       }
                       const Candidate candidate =
                           CandidacyOf(named.image_name, table, rule).candidate;
                       return candidate == Candidate::kIfPlaying ||
                              candidate == Candidate::kIfTwoWay;
                     });
}

}  // namespace corvane
