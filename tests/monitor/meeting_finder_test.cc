// Which programs a pass finds in a meeting, from the named capture and
// playback sessions, the table and the call rule, as a table of cases.

#include "src/monitor/meeting_finder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "src/catalogue/known_apps.h"
#include "src/catalogue/text_conversion.h"

namespace corvane {

// Printed by name, so that a failing case shows what it found.
void PrintTo(const FoundMeeting& found, std::ostream* out) {
  *out << Utf8FromUtf16(found.name)
       << (found.source == MeetingSource::kTwoWayAudio ? " (two-way)" : "");
}

// EXPECT_EQ compares whole vectors of FoundMeeting, and the comparison inside std::vector finds
// this operator only through the namespace of its arguments. It must therefore stay in corvane.
bool operator==(const FoundMeeting& a, const FoundMeeting& b) {
  return a.name == b.name && a.source == b.source;
}

}  // namespace corvane

namespace corvane_test {
namespace {

using corvane::CallRule;
using corvane::CaptureSession;
using corvane::FoundMeeting;
using corvane::KnownAppMap;
using corvane::MeetingSource;
using corvane::NamedSession;
using corvane::Utf16String;

// Any id but 0 would do, since 0 stands for a session without a known process.
constexpr uint32_t kPid = 40;

// The name is passed in ready-made: the functions under test receive sessions whose names have
// already been looked up, so no probe is needed here.
NamedSession Active(Utf16String name, uint32_t pid = kPid) {
  return NamedSession{CaptureSession(corvane::kAudioSessionStateActive, pid),
                      std::move(name)};
}

NamedSession Inactive(Utf16String name) {
  return NamedSession{CaptureSession(corvane::kAudioSessionStateInactive, kPid),
                      std::move(name)};
}

// A session whose process cannot be told and that carries no name of its
// own: it counts for nothing.
NamedSession Unknown(Utf16String name) {
  // The name sits only beside the session, not in its image_name. With process id 0 that is not
  // enough, and a two-way match on the name must not happen.
  return NamedSession{CaptureSession(corvane::kAudioSessionStateActive, 0),
                      std::move(name)};
}

// A sandboxed client, named by the binary it reports, with no process id.
NamedSession Sandboxed(Utf16String name) {
  CaptureSession session(corvane::kAudioSessionStateActive, 0);
  // Copied here and moved in the next statement; moving it already at this point would leave the
  // outer name empty.
  session.image_name = name;
  return NamedSession{session, std::move(name)};
}

FoundMeeting Known(Utf16String name) {
  return FoundMeeting{std::move(name), MeetingSource::kKnownApp};
}

// Expected for a program that counts because it records and plays at once, without an entry in the
// table.
FoundMeeting TwoWay(Utf16String name) {
  return FoundMeeting{std::move(name), MeetingSource::kTwoWayAudio};
}

// The Linux table has image names without an extension, such as zoom or chrome, unlike the names
// in the detection pass tests.
KnownAppMap LinuxTable() {
  KnownAppMap table;
  corvane::AddLinuxDefaultKnownApps(table);
  return table;
}

// The rule switched on, with the default browsers and a host named corvane-watch. What a case
// passes as ignored is dropped even when the table knows it.
CallRule Calls(std::vector<Utf16String> ignored = {}) {
  CallRule rule;
  rule.detect_calls = true;
  rule.browsers = corvane::LinuxDefaultBrowsers();
  rule.ignored = corvane::ActiveAppSet(ignored.begin(), ignored.end());
  rule.host_image_name = u"corvane-watch";
  return rule;
}

// Differs from Calls in the one flag, so that a pair of cases shows the effect of the flag alone.
// The ignored names still apply: zoom stays out here too.
CallRule NoCalls(std::vector<Utf16String> ignored = {}) {
  CallRule rule = Calls(std::move(ignored));
  rule.detect_calls = false;
  return rule;
}

// The expected programs are listed in order, because the vectors are compared element by element.
struct FinderCase {
  const char* name;
  std::vector<NamedSession> capture;
  std::vector<NamedSession> playback;
  CallRule rule;
  std::vector<FoundMeeting> found;
};

// Recording and playback are matched by program name, not by process: signal-desktop recording as
// 41 and playing as 42 is one two-way call. In the last case the recordings arrive as
// signal-desktop, zoom, signal-desktop, zoom; the first two fix the order and the later two add
// nothing, which leaves two entries.
TEST(MeetingFinderTest, FindsTheProgramsInAMeeting) {
  const std::vector<FinderCase> cases = {
      {"a table app by its recording alone, with or without the rule",
       {Active(u"zoom")},
       {},
       Calls(),
       {Known(u"zoom")}},
      {"the same without the rule",
       {Active(u"zoom")},
       {},
       NoCalls(),
       {Known(u"zoom")}},
      {"a program the table lacks that records and plays",
       {Active(u"signal-desktop", 41)},
       {Active(u"signal-desktop", 42)},
       Calls(),
       {TwoWay(u"signal-desktop")}},
      {"recording alone is no call",
       {Active(u"signal-desktop")},
       {},
       Calls(),
       {}},
      {"playing alone is no call",
       {},
       {Active(u"signal-desktop")},
       Calls(),
       {}},
      {"another program's playback does not count",
       {Active(u"signal-desktop")},
       {Active(u"vlc")},
       Calls(),
       {}},
      {"paused playback is not playing",
       {Active(u"signal-desktop")},
       {Inactive(u"signal-desktop")},
       Calls(),
       {}},
      {"inactive recording is not recording",
       {Inactive(u"signal-desktop")},
       {Active(u"signal-desktop")},
       Calls(),
       {}},
      {"without the rule a two-way program is nothing",
       {Active(u"signal-desktop")},
       {Active(u"signal-desktop")},
       NoCalls(),
       {}},
      {"a browser that only records: nothing under the rule",
       {Active(u"chrome")},
       {},
       Calls(),
       {}},
      {"a browser that only records: Google Meet without it",
       {Active(u"chrome")},
       {},
       NoCalls(),
       {Known(u"chrome")}},
      {"a browser that records and plays: Google Meet",
       {Active(u"firefox-esr")},
       {Active(u"firefox-esr", 77)},
       Calls(),
       {Known(u"firefox-esr")}},
      {"the host itself never counts as a two-way call",
       {Active(u"corvane-watch")},
       {Active(u"corvane-watch")},
       Calls(),
       {}},
      {"an ignored two-way program",
       {Active(u"obs")},
       {Active(u"obs")},
       Calls({u"obs"}),
       {}},
      {"an ignored table app, with the rule",
       {Active(u"zoom"), Active(u"slack")},
       {},
       Calls({u"zoom"}),
       {Known(u"slack")}},
      {"an ignored table app, without it",
       {Active(u"zoom")},
       {},
       NoCalls({u"zoom"}),
       {}},
      {"a program whose name cannot be read is never a two-way call",
       {Active(u"")},
       {Active(u"")},
       Calls(),
       {}},
      {"sessions without a process or a name of their own count for nothing",
       {Unknown(u"signal-desktop")},
       {Active(u"signal-desktop")},
       Calls(),
       {}},
      {"sandboxed clients count by the name they report",
       {Sandboxed(u"element-desktop")},
       {Sandboxed(u"element-desktop")},
       Calls(),
       {TwoWay(u"element-desktop")}},
      {"each program once, in the order of its first recording",
       {Active(u"signal-desktop", 1), Active(u"zoom", 2),
        Active(u"signal-desktop", 3), Active(u"zoom", 4)},
       {Active(u"signal-desktop", 5)},
       Calls(),
       {TwoWay(u"signal-desktop"), Known(u"zoom")}},
  };
  // Shared by all cases and constant, so no case can depend on the one before it.
  const KnownAppMap table = LinuxTable();
  for (const FinderCase& c : cases) {
    // EXPECT lets the loop go on after a failure, and the case name tells which row failed.
    EXPECT_EQ(corvane::FindMeetings(c.capture, c.playback, table, c.rule),
              c.found)
        << c.name;
  }
}

// PlaybackMatters sees only the capture side and tells whether playback could still change the
// result. For zoom it cannot, since recording alone is enough; for chrome or an unlisted program
// it can, because under the rule both count only while they also play. Ignored programs, the host
// and inactive sessions are out either way.
TEST(MeetingFinderTest, PlaybackMattersOnlyForWhatCountsWhilePlaying) {
  const KnownAppMap table = LinuxTable();
  const struct {
    const char* name;
    std::vector<NamedSession> capture;
    CallRule rule;
    bool matters;
  } cases[] = {
      {"nothing records", {}, Calls(), false},
      {"a table app that is no browser", {Active(u"zoom")}, Calls(), false},
      {"a browser", {Active(u"chrome")}, Calls(), true},
      {"a program the table lacks", {Active(u"signal-desktop")}, Calls(), true},
      {"that program, inactive", {Inactive(u"signal-desktop")}, Calls(), false},
      {"that program, ignored",
       {Active(u"signal-desktop")},
       Calls({u"signal-desktop"}),
       false},
      {"the host", {Active(u"corvane-watch")}, Calls(), false},
      {"anything, without the rule",
       {Active(u"chrome"), Active(u"signal-desktop")},
       NoCalls(),
       false},
  };
  // The expected values have to agree with FindMeetings: a false for a program that needs playback
  // would mean its call goes unfound.
  for (const auto& c : cases) {
    EXPECT_EQ(corvane::PlaybackMatters(c.capture, table, c.rule), c.matters)
        << c.name;
  }
}

// A user may add a browser's name back with a display name of their own:
// it is still a browser.
TEST(MeetingFinderTest, ABrowserRenamedInTheTableIsStillABrowser) {
  KnownAppMap table = LinuxTable();
  // Overwrites the display name under the existing key. What makes chrome a browser is the list in
  // the rule, not this entry.
  table[u"chrome"] = u"Chrome call";
  // Recording alone yields nothing, as for an unchanged browser entry.
  EXPECT_EQ(corvane::FindMeetings({Active(u"chrome")}, {}, table, Calls()),
            std::vector<FoundMeeting>());
  // With playback it is found as a known app and not as a two-way program, because the table still
  // has its name.
  EXPECT_EQ(corvane::FindMeetings({Active(u"chrome")}, {Active(u"chrome")},
                                  table, Calls()),
            std::vector<FoundMeeting>{Known(u"chrome")});
}

// Windows' names, which compare without case (folding ASCII here, as the
// native build's stand-in for the system's comparison does).
bool SameWithoutCase(const Utf16String& a, const Utf16String& b) {
  const auto fold = [](char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  };
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) {
      return false;
    }
  }
  return true;
}

CallRule WindowsCalls(std::vector<Utf16String> ignored = {}) {
  CallRule rule;
  rule.detect_calls = true;
  rule.browsers = corvane::DefaultBrowsers();
  rule.ignored = corvane::ActiveAppSet(ignored.begin(), ignored.end());
  rule.host_image_name = u"Notes.exe";
  rule.same_name = &SameWithoutCase;
  return rule;
}

// The reproduction: "ZOOM.EXE" recording was no meeting, "zoom.EXE" in
// ignoredApps silenced nobody, and a program that records as "signal.exe"
// and plays as "Signal.exe" was two programs.
TEST(MeetingFinderTest, WindowsNamesCompareWithoutCase) {
  KnownAppMap table;
  corvane::AddDefaultKnownApps(table);
  const std::vector<FinderCase> cases = {
      {"a table app, named as the table spells it",
       {Active(u"TEAMS.EXE")},
       {},
       WindowsCalls(),
       {Known(u"Teams.exe")}},
      {"of two spellings in the table, the exact one",
       {Active(u"zoom.exe")},
       {},
       WindowsCalls(),
       {Known(u"zoom.exe")}},
      {"of two spellings in the table, the lowest for a third",
       {Active(u"ZOOM.EXE")},
       {},
       WindowsCalls(),
       {Known(u"Zoom.exe")}},
      {"one meeting for a program whose processes differ in case",
       {Active(u"zoom.exe", 1), Active(u"ZOOM.EXE", 2)},
       {},
       WindowsCalls(),
       {Known(u"zoom.exe")}},
      {"an ignored name in another case",
       {Active(u"Zoom.exe"), Active(u"slack.exe")},
       {},
       WindowsCalls({u"zoom.EXE"}),
       {Known(u"slack.exe")}},
      {"a browser in another case still counts only while it plays",
       {Active(u"CHROME.EXE")},
       {},
       WindowsCalls(),
       {}},
      {"one program on both sides whatever the case",
       {Active(u"signal.exe", 41)},
       {Active(u"Signal.exe", 42)},
       WindowsCalls(),
       {TwoWay(u"signal.exe")}},
      {"the host in another case",
       {Active(u"notes.EXE")},
       {Active(u"NOTES.exe")},
       WindowsCalls(),
       {}},
  };
  for (const FinderCase& c : cases) {
    EXPECT_EQ(corvane::FindMeetings(c.capture, c.playback, table, c.rule),
              c.found)
        << c.name;
  }
  // Linux's names keep their case.
  EXPECT_EQ(
      corvane::FindMeetings({Active(u"Zoom")}, {}, LinuxTable(), NoCalls()),
      std::vector<FoundMeeting>());
}

}  // namespace
}  // namespace corvane_test
