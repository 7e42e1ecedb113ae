#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/catalogue/known_apps.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/meeting_event.h"
#include "src/monitor/meeting_monitor.h"
#include "tests/monitor/event_recorder.h"
#include "tests/support/scripted_probe.h"

namespace corvane {

// GoogleTest finds a printer by argument-dependent lookup, so this one has to stand in the
// namespace of MeetingEvent. Elsewhere it would be passed over and a failure would show the event
// as raw bytes.
void PrintTo(const MeetingEvent& event, std::ostream* os) {
  *os << (event.type == MeetingEventType::kStarted ? "started" : "ended")
      << "(\"" << event.app_bundle_id << "\", \"" << event.app_display_name
      << "\", " << event.timestamp << ")";
}

}  // namespace corvane

namespace corvane_test {
namespace {

using corvane::kAudioSessionStateActive;
using corvane::kAudioSessionStateExpired;
using corvane::kAudioSessionStateInactive;
using corvane::KnownAppMap;
using corvane::MeetingEvent;
using corvane::MeetingEventType;
using corvane::MeetingMonitor;
using corvane::Utf16String;

// Process ids of the scripted system and the image names they report. An id
// missing here is a process whose name cannot be read.
constexpr uint32_t kZoom = 10;
constexpr uint32_t kChrome = 11;
// Reports the same image name as kChrome, so that two process ids stand for one application.
constexpr uint32_t kOtherChrome = 12;
// The name set for this id is all lower case, and the scenario that uses it expects no match in
// the default table.
constexpr uint32_t kLowerCaseTeams = 13;
constexpr uint32_t kSlack = 14;
// Left out of NameProcesses on purpose: the monitor then sees an empty name, which only a table
// with an empty key turns into an event.
constexpr uint32_t kUnnamed = 15;
constexpr uint32_t kNotepad = 16;

void NameProcesses(ProbeScript& script) {
  script.SetProcessName(kZoom, u"Zoom.exe");
  script.SetProcessName(kChrome, u"chrome.exe");
  script.SetProcessName(kOtherChrome, u"chrome.exe");
  script.SetProcessName(kLowerCaseTeams, u"teams.exe");
  script.SetProcessName(kSlack, u"slack.exe");
  script.SetProcessName(kNotepad, u"notepad.exe");
  // Would qualify as Zoom if process id 0 were not skipped.
  script.SetProcessName(0, u"Zoom.exe");
}

// Builds a new table on each call, so a scenario that adds or removes an entry cannot affect
// another one.
KnownAppMap DefaultTable() {
  KnownAppMap table;
  corvane::AddDefaultKnownApps(table);
  return table;
}

// Serves both to add and to overwrite: notepad.exe becomes a new entry, while Zoom.exe keeps its
// key and gets another display name.
KnownAppMap DefaultTableWith(const Utf16String& name,
                             const Utf16String& display_name) {
  KnownAppMap table = DefaultTable();
  table[name] = display_name;
  return table;
}

KnownAppMap DefaultTableWithout(const Utf16String& name) {
  KnownAppMap table = DefaultTable();
  table.erase(name);
  return table;
}

// The parts of a MeetingEvent that a scenario can know in advance. The timestamp is left out
// because it depends on the clock; the test checks it separately.
struct Expected {
  MeetingEventType type;
  std::string app_bundle_id;
  std::string app_display_name;

  // The element matchers compare through this operator, so type, id and display name must all
  // agree for an event to count as the expected one.
  bool operator==(const Expected& other) const {
    return std::tie(type, app_bundle_id, app_display_name) ==
           std::tie(other.type, other.app_bundle_id, other.app_display_name);
  }
  bool operator<(const Expected& other) const {
    return std::tie(type, app_bundle_id, app_display_name) <
           std::tie(other.type, other.app_bundle_id, other.app_display_name);
  }
};

void PrintTo(const Expected& event, std::ostream* os) {
  *os << (event.type == MeetingEventType::kStarted ? "started" : "ended")
      << "(\"" << event.app_bundle_id << "\", \"" << event.app_display_name
      << "\")";
}

Expected Started(std::string id, std::string display_name) {
  return {MeetingEventType::kStarted, std::move(id), std::move(display_name)};
}

Expected Ended(std::string id, std::string display_name) {
  return {MeetingEventType::kEnded, std::move(id), std::move(display_name)};
}

// One scan: what the probe answers, what must come out, and optionally a new table. The
// constructor lets a scenario write two or three braced values; with two, the table stays empty
// and the monitor keeps the one it already has. In the initialiser list the inner name is the
// parameter and the outer one the member.
struct Pass {
  Pass(ProbeAnswer answer,
       std::vector<Expected> events,
       std::optional<KnownAppMap> table = std::nullopt)
      : answer(std::move(answer)),
        events(std::move(events)),
        table(std::move(table)) {}

  // Either a list of sessions, possibly empty, or Unreachable(). The two must not be mixed up: an
  // empty list ends what was running, an unreachable system leaves it as it was.
  ProbeAnswer answer;
  // Started events in this order, then ended events in any order.
  std::vector<Expected> events;
  // Given to UpdateKnownApps before the pass, when set.
  std::optional<KnownAppMap> table;
};

struct Scenario {
  const char* name;
  // Run in order on the same monitor, so a pass can only be understood together with those before
  // it.
  std::vector<Pass> passes;
  // Comes last with a default, so that scenarios content with the default table can leave it out.
  KnownAppMap table = DefaultTable();
};

void PrintTo(const Scenario& scenario, std::ostream* os) {
  *os << scenario.name;
}

// Keeps the relative order of the events it selects. The check of started events depends on that,
// since it compares them in sequence.
std::vector<Expected> OfType(const std::vector<Expected>& events,
                             MeetingEventType type) {
  std::vector<Expected> selected;
  std::copy_if(events.begin(), events.end(), std::back_inserter(selected),
               [type](const Expected& event) { return event.type == type; });
  return selected;
}

// Cuts off the fraction, as the event timestamps are whole seconds. At 12.9 s this gives 12; an
// uncut 12.9 as lower bound would reject an event stamped 12 in that same second.
int64_t NowInSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class DetectionPassTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(DetectionPassTest, EmitsTheExpectedEvents) {
  const Scenario& scenario = GetParam();
  // Shared with the probe, so the test can change the answer between passes although the monitor
  // holds the probe.
  auto script = std::make_shared<ProbeScript>();
  NameProcesses(*script);
  // Declared before the monitor and therefore destroyed after it, because the callback holds a
  // pointer to the recorder.
  EventRecorder recorder;
  // Start is not called in this test, so the interval of 5 plays no part and no worker thread
  // delivers events.
  MeetingMonitor monitor(scenario.table, recorder.Callback(), 5,
                         MakeScriptedProbe(script));

  for (size_t i = 0; i < scenario.passes.size(); ++i) {
    // Puts the pass number, counted from one, into each failure message of this round.
    SCOPED_TRACE(::testing::Message() << "pass " << i + 1);
    const Pass& pass = scenario.passes[i];
    // The table has to be in place before the scan, since the scenario expects this very pass to
    // use it.
    if (pass.table) {
      monitor.UpdateKnownApps(*pass.table);
    }
    script->SetAnswer(pass.answer);
    // The two clock readings enclose the scan, which gives the range its timestamps must lie in.
    const int64_t before = NowInSeconds();
    monitor.ScanOnce();
    const int64_t after = NowInSeconds();

    std::vector<Expected> got;
    // Take empties the recorder, so the next round sees only its own events.
    for (const MeetingEvent& event : recorder.Take()) {
      got.push_back({event.type, event.app_bundle_id, event.app_display_name});
      EXPECT_EQ(event.timestamp, std::trunc(event.timestamp));
      // The bounds are inclusive because a scan usually begins and ends within one second, where
      // before, timestamp and after are equal.
      EXPECT_GE(event.timestamp, static_cast<double>(before));
      EXPECT_LE(event.timestamp, static_cast<double>(after));
    }
    // Without an ended event this is the end of the list, and the check below passes on the empty
    // range. With started, ended, started it points at the second event, and the third makes the
    // check fail.
    const auto first_ended =
        std::find_if(got.begin(), got.end(), [](const Expected& event) {
          return event.type == MeetingEventType::kEnded;
        });
    EXPECT_TRUE(std::all_of(first_ended, got.end(), [](const Expected& e) {
      return e.type == MeetingEventType::kEnded;
    })) << "a started event follows an ended one";
    // Started events must come in the order of the sessions. The matcher also compares the number
    // of elements, so a missing or surplus event fails as well.
    EXPECT_THAT(OfType(got, MeetingEventType::kStarted),
                ::testing::ElementsAreArray(
                    OfType(pass.events, MeetingEventType::kStarted)));
    // The order among ended events is left open; only the set of them and how often each occurs is
    // compared.
    EXPECT_THAT(OfType(got, MeetingEventType::kEnded),
                ::testing::UnorderedElementsAreArray(
                    OfType(pass.events, MeetingEventType::kEnded)));
  }
}

// An answer that was obtained and holds no session, which is how the scenarios express that nobody
// records any more.
const std::vector<corvane::CaptureSession> kNoSessions;

// Most scenarios start an application and then vary one thing. Two of them differ only in the last
// pass and fix the rule for names: Zoom starts as "Zoom" and the table then renames it to "Zoom
// Workplace" without an event. If its session goes away while the entry is still there, it ends as
// "Zoom Workplace"; if the entry itself is removed, it ends as "Zoom", the name it started with.
INSTANTIATE_TEST_SUITE_P(
    Passes,
    DetectionPassTest,
    ::testing::Values(
        Scenario{"FirstPassStillActiveThenGone",
                 {
                     {{{ActiveSession(kZoom)}}, {Started("Zoom.exe", "Zoom")}},
                     {{{ActiveSession(kZoom)}}, {}},
                     {kNoSessions, {Ended("Zoom.exe", "Zoom")}},
                     {kNoSessions, {}},
                 }},
        Scenario{"SessionTurnsInactive",
                 {
                     {{{ActiveSession(kZoom)}}, {Started("Zoom.exe", "Zoom")}},
                     {{{SessionIn(kAudioSessionStateInactive, kZoom)}},
                      {Ended("Zoom.exe", "Zoom")}},
                 }},
        Scenario{"SessionExpires",
                 {
                     {{{ActiveSession(kZoom)}}, {Started("Zoom.exe", "Zoom")}},
                     {{{SessionIn(kAudioSessionStateExpired, kZoom)}},
                      {Ended("Zoom.exe", "Zoom")}},
                 }},
        Scenario{"NamesCompareWithCase",
                 {
                     {{{ActiveSession(kLowerCaseTeams)}}, {}},
                 }},
        Scenario{"InactiveExpiredAndProcessIdZeroDoNotQualify",
                 {
                     {{{SessionIn(kAudioSessionStateInactive, kZoom),
                        SessionIn(kAudioSessionStateExpired, kSlack),
                        ActiveSession(0)}},
                      {}},
                     // Nothing was inserted, so nothing ends.
                     {kNoSessions, {}},
                 }},
        Scenario{"EmptyKeyTakesUnnamedProcesses",
                 {
                     {{{ActiveSession(kUnnamed), ActiveSession(0)}},
                      {Started("", "Unnamed")}},
                     {kNoSessions, {Ended("", "Unnamed")}},
                 },
                 DefaultTableWith(u"", u"Unnamed")},
        Scenario{"UnnamedProcessWithoutEmptyKey",
                 {
                     {{{ActiveSession(kUnnamed)}}, {}},
                 }},
        // Found by the name each carries, with no process id or with one
        // whose program would say otherwise.
        Scenario{"SessionsThatCarryANameAreFoundByIt",
                 {
                     {{{ActiveSessionNamed(u"Zoom.exe"),
                        ActiveSessionNamed(u"slack.exe", kNotepad)}},
                      {Started("Zoom.exe", "Zoom"),
                       Started("slack.exe", "Slack Huddle")}},
                     {{{ActiveSessionNamed(u"Zoom.exe", kZoom)}},
                      {Ended("slack.exe", "Slack Huddle")}},
                     {kNoSessions, {Ended("Zoom.exe", "Zoom")}},
                 }},
        Scenario{"UnreachableKeepsTheSet",
                 {
                     {{{ActiveSession(kZoom)}}, {Started("Zoom.exe", "Zoom")}},
                     {Unreachable(), {}},
                     {{{ActiveSession(kZoom)}}, {}},
                     {Unreachable(), {}},
                     {kNoSessions, {Ended("Zoom.exe", "Zoom")}},
                 }},
        Scenario{"NoMicrophoneEndsAll",
                 {
                     {{{ActiveSession(kZoom), ActiveSession(kSlack)}},
                      {Started("Zoom.exe", "Zoom"),
                       Started("slack.exe", "Slack Huddle")}},
                     {kNoSessions,
                      {Ended("Zoom.exe", "Zoom"),
                       Ended("slack.exe", "Slack Huddle")}},
                 }},
        Scenario{"StartedInSessionOrderBeforeEnded",
                 {
                     {{{ActiveSession(kZoom)}}, {Started("Zoom.exe", "Zoom")}},
                     {{{ActiveSession(kSlack), ActiveSession(kChrome)}},
                      {Started("slack.exe", "Slack Huddle"),
                       Started("chrome.exe", "Google Meet"),
                       Ended("Zoom.exe", "Zoom")}},
                     {{{ActiveSession(kChrome), ActiveSession(kSlack)}}, {}},
                 }},
        Scenario{"AppAddedWhileItsSessionIsActive",
                 {
                     {{{ActiveSession(kNotepad)}}, {}},
                     {{{ActiveSession(kNotepad)}},
                      {Started("notepad.exe", "Notepad Call")},
                      DefaultTableWith(u"notepad.exe", u"Notepad Call")},
                 }},
        // An app that leaves the table (the Dart side removed it) ends
        // under the name it started with, whether or not it still records.
        Scenario{"AppTheTableLosesEndsUnderItsStartedName",
                 {
                     {{{ActiveSession(kZoom)}}, {Started("Zoom.exe", "Zoom")}},
                     {kNoSessions,
                      {Ended("Zoom.exe", "Zoom")},
                      DefaultTableWithout(u"Zoom.exe")},
                     {kNoSessions, {}, DefaultTable()},
                 }},
        Scenario{"ActiveAppTheTableLosesEndsAndStartsAgainWhenBack",
                 {
                     {{{ActiveSession(kZoom)}}, {Started("Zoom.exe", "Zoom")}},
                     {{{ActiveSession(kZoom)}},
                      {Ended("Zoom.exe", "Zoom")},
                      DefaultTableWithout(u"Zoom.exe")},
                     {{{ActiveSession(kZoom)}}, {}},
                     {{{ActiveSession(kZoom)}},
                      {Started("Zoom.exe", "Zoom")},
                      DefaultTable()},
                 }},
        Scenario{"RemovedAppEndsUnderItsStartedNameNotALaterOne",
                 {
                     {{{ActiveSession(kZoom)}}, {Started("Zoom.exe", "Zoom")}},
                     {{{ActiveSession(kZoom)}},
                      {},
                      DefaultTableWith(u"Zoom.exe", u"Zoom Workplace")},
                     {{{ActiveSession(kZoom)}},
                      {Ended("Zoom.exe", "Zoom")},
                      DefaultTableWithout(u"Zoom.exe")},
                 }},
        Scenario{"EndedEventCarriesTheOverwrittenDisplayName",
                 {
                     {{{ActiveSession(kZoom)}}, {Started("Zoom.exe", "Zoom")}},
                     {{{ActiveSession(kZoom)}},
                      {},
                      DefaultTableWith(u"Zoom.exe", u"Zoom Workplace")},
                     {kNoSessions, {Ended("Zoom.exe", "Zoom Workplace")}},
                 }},
        Scenario{
            "DisplayNamesAreConvertedToUtf8",
            {
                {{{ActiveSession(kNotepad)}},
                 {Started("notepad.exe", "R\xC3\xA9union \xF0\x9F\x8E\xA7")}},
            },
            DefaultTableWith(u"notepad.exe", u"R\u00E9union \U0001F3A7")},
        // Two processes with one image name, and one process holding two
        // sessions: each application starts and ends once.
        Scenario{
            "SeveralSessionsOfOneAppStartAndEndOnce",
            {
                {{{ActiveSession(kChrome), ActiveSession(kOtherChrome),
                   ActiveSession(kChrome)}},
                 {Started("chrome.exe", "Google Meet")}},
                {{{ActiveSession(kChrome), ActiveSession(kOtherChrome)}}, {}},
                {{{ActiveSession(kOtherChrome)}}, {}},
                {kNoSessions, {Ended("chrome.exe", "Google Meet")}},
                {{{ActiveSession(kOtherChrome), ActiveSession(kChrome)}},
                 {Started("chrome.exe", "Google Meet")}},
            }}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
      // The scenario name becomes part of the test name, so it must be unique in the suite and
      // contain neither spaces nor punctuation.
      return std::string(info.param.name);
    });

// Six sessions, two queries: the inactive one, the expired one, the one with process id 0 and the
// one in state 3 are dropped before a name is looked up. The remaining two are asked for in
// session order.
TEST(DetectionPassProbeUseTest, AsksNamesOnlyOfActiveSessionsWithAProcess) {
  auto script = std::make_shared<ProbeScript>();
  script->SetAnswer(
      {{SessionIn(kAudioSessionStateInactive, kZoom),
        SessionIn(kAudioSessionStateExpired, kSlack), ActiveSession(0),
        ActiveSession(kLowerCaseTeams),
        SessionIn(kAudioSessionStateActive, kChrome), SessionIn(3, kNotepad)}});
  // A null callback is enough here, as the test looks only at the calls that reach the probe.
  MeetingMonitor monitor(DefaultTable(), nullptr, 5, MakeScriptedProbe(script));

  monitor.ScanOnce();

  // One pass lists the sessions once, however many it finds.
  EXPECT_EQ(script->list_calls(), 1u);
  EXPECT_THAT(script->name_queries(),
              ::testing::ElementsAre(kLowerCaseTeams, kChrome));
}

TEST(DetectionPassProbeUseTest, AsksNoNameOfASessionThatCarriesOne) {
  auto script = std::make_shared<ProbeScript>();
  // The first session has both a name and a process id. The name wins, so kChrome must not show up
  // among the queries; only the session without a name leads to one.
  script->SetAnswer(
      {{ActiveSessionNamed(u"Zoom.exe", kChrome),
        ActiveSessionNamed(u"slack.exe"), ActiveSession(kLowerCaseTeams)}});
  MeetingMonitor monitor(DefaultTable(), nullptr, 5, MakeScriptedProbe(script));

  monitor.ScanOnce();

  EXPECT_THAT(script->name_queries(), ::testing::ElementsAre(kLowerCaseTeams));
}

TEST(DetectionPassProbeUseTest, RunsWithoutACallback) {
  auto script = std::make_shared<ProbeScript>();
  NameProcesses(*script);
  script->Script({{{ActiveSession(kZoom), ActiveSession(kChrome)}},
                  {{ActiveSession(kChrome)}},
                  kNoSessions});
  MeetingMonitor monitor(DefaultTable(), corvane::EventCallback(), 5,
                         MakeScriptedProbe(script));

  for (int i = 0; i < 3; ++i) {
    monitor.ScanOnce();
  }

  // Each pass that misses a reported app looks at every microphone too.
  const std::vector<corvane::CaptureDevices> listed = script->listed_devices();
  EXPECT_EQ(std::count(listed.begin(), listed.end(),
                       corvane::CaptureDevices::kDefault),
            3);
}

TEST(DetectionPassProbeUseTest, PassWithoutAProbeFindsNothing) {
  EventRecorder recorder;
  // A null probe has to be treated as finding nothing, not be called. The recorder is real, so an
  // event made up in that case would be noticed.
  MeetingMonitor monitor(DefaultTable(), recorder.Callback(), 5, nullptr);

  monitor.ScanOnce();

  EXPECT_TRUE(recorder.events().empty());
}

}  // namespace
}  // namespace corvane_test
