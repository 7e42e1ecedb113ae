#ifndef CORVANE_SRC_MONITOR_MEETING_FINDER_H_
#define CORVANE_SRC_MONITOR_MEETING_FINDER_H_

#include <vector>

#include "src/catalogue/known_apps.h"
#include "src/catalogue/utf16_string.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/meeting_event.h"

namespace corvane {

// A session with the image name of its program (ImageNameOf).
struct NamedSession {
  CaptureSession session;
  Utf16String image_name;
};

// What decides, besides the table, which programs are in a meeting.
struct CallRule {
  // Also count a program that is not in the table while, under one name,
  // it both records and plays (a call plays the other side), and count the
  // table's browsers only while they also play.
  bool detect_calls = false;
  // The table's names that are browsers (see AppKind).
  ActiveAppSet browsers;
  // Never reported, by either rule.
  ActiveAppSet ignored;
  // The program that hosts the plugin (the app itself), which the two-way
  // rule never counts.
  Utf16String host_image_name;
  // How names compare: the table's, the ignored ones, the host's and those
  // of one program on both sides (Windows' file names have no case).
  SameNameFunction same_name = &SameNameExactly;
};

// A program that a pass found in a meeting: a table app (shown under the
// table's display name, and named as the table spells it) or, by its
// two-way audio, another program (shown under its own name).
struct FoundMeeting {
  Utf16String name;
  MeetingSource source = MeetingSource::kKnownApp;
};

// The programs in a meeting, each once, in the order of their first active
// capture session, from what the probe found: the capture sessions of the
// watched microphones (whose names it takes) and the playback sessions of
// every output, named. A session counts while it is active and has a
// process or a name of its own. A table app is found by its recording alone
// (under detect_calls a browser only while it also plays); any other
// program, with detect_calls, while it also plays. Nothing else is read, so
// tables of cases test every decision.
std::vector<FoundMeeting> FindMeetings(
    std::vector<NamedSession> capture,
    const std::vector<NamedSession>& playback,
    const KnownAppMap& table,
    const CallRule& rule);

// Whether the playback sessions could change what FindMeetings finds in
// `capture`: some program records that counts only while it plays. When
// not, a pass need not list them.
bool PlaybackMatters(const std::vector<NamedSession>& capture,
                     const KnownAppMap& table,
                     const CallRule& rule);

// Whether `session` counts: active, with a process or a name of its own.
bool Counts(const CaptureSession& session);

}  // namespace corvane

#endif  // CORVANE_SRC_MONITOR_MEETING_FINDER_H_
