// Start delays and end graces, as tables of passes at given times: the
// monitor's passes are run by hand with a clock that the test sets, so no
// test here sleeps.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/catalogue/known_apps.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/meeting_event.h"
#include "src/monitor/meeting_monitor.h"
#include "src/monitor/meeting_tracker.h"
#include "tests/monitor/event_recorder.h"
#include "tests/support/scripted_probe.h"

namespace corvane_test {
namespace {

using corvane::KnownAppMap;
using corvane::MeetingEvent;
using corvane::MeetingEventType;
using corvane::MeetingMonitor;
using corvane::MeetingTracker;
using corvane::MonitorOptions;
using corvane::PassTime;
using corvane::Utf16String;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Process ids that the probe's sessions carry. The test maps them to executable names through the
// script, and the table supplies the display name: 14 becomes slack.exe, then Slack Huddle.
constexpr uint32_t kZoom = 10;
constexpr uint32_t kSlack = 14;

// Wall-clock seconds of the scenario's start; every time below counts from
// it, on both clocks.
constexpr double kWallStart = 1'800'000'000;

KnownAppMap DefaultTable() {
  KnownAppMap table;
  corvane::AddDefaultKnownApps(table);
  return table;
}

KnownAppMap DefaultTableWithout(const Utf16String& name) {
  KnownAppMap table = DefaultTable();
  table.erase(name);
  return table;
}

// An expected event, its time stamp as seconds after the start.
struct Timed {
  MeetingEventType type;
  std::string app_bundle_id;
  std::string app_display_name;
  double at;

  // Times are compared exactly, which works for whole seconds: 1'800'000'004 minus kWallStart is
  // exactly 4 in a double. A fraction such as 2.999 can lose digits when added to so large a
  // number, so keep expected event times whole.
  bool operator==(const Timed& other) const {
    return type == other.type && app_bundle_id == other.app_bundle_id &&
           app_display_name == other.app_display_name && at == other.at;
  }
};

void PrintTo(const Timed& event, std::ostream* os) {
  *os << (event.type == MeetingEventType::kStarted ? "started" : "ended")
      << "(\"" << event.app_bundle_id << "\", \"" << event.app_display_name
      << "\", +" << event.at << " s)";
}

Timed Started(std::string id, std::string display_name, double at) {
  return {MeetingEventType::kStarted, std::move(id), std::move(display_name),
          at};
}

Timed Ended(std::string id, std::string display_name, double at) {
  return {MeetingEventType::kEnded, std::move(id), std::move(display_name), at};
}

// A listing that succeeded and found nothing, so a reported meeting begins its grace.
// Unreachable() is different: that pass could not look, and pending changes stay as they were.
const std::vector<corvane::CaptureSession> kNoSessions;
const ProbeAnswer kZoomRecords{{ActiveSession(kZoom)}};

struct Step {
  enum class Action { kPass, kStop };

  // Not explicit, so that a row of a scenario can be a plain brace list, with the table left out
  // where it does not change.
  Step(double step_at,
       ProbeAnswer step_answer,
       std::vector<Timed> step_events,
       std::optional<KnownAppMap> step_table = std::nullopt)
      : at(step_at),
        answer(std::move(step_answer)),
        events(std::move(step_events)),
        table(std::move(step_table)) {}

  // The time, answer and events have no effect on a stop, because the loop continues before it
  // reads them.
  static Step Stop() {
    Step step(0, kNoSessions, {});
    step.action = Action::kStop;
    return step;
  }

  double at;  // seconds after the start
  ProbeAnswer answer;
  std::vector<Timed> events;  // exactly these, in this order
  // When set, replaces the monitor's table just before the pass. The new table stays for later
  // steps, so a scenario that removes a name must pass the full table to bring it back.
  std::optional<KnownAppMap> table;
  Action action = Action::kPass;
};

struct Scenario {
  // Also becomes the last part of the test's name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  double start_delay;  // seconds
  double end_grace;    // seconds
  std::vector<Step> steps;
};

void PrintTo(const Scenario& scenario, std::ostream* os) {
  *os << scenario.name;
}

// The cast is explicit because chrono does not turn fractional seconds into whole nanoseconds by
// itself. It truncates, so 2.999 stays short of a 3 s deadline.
std::chrono::nanoseconds Seconds(double value) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(value));
}

class DebounceTest : public ::testing::TestWithParam<Scenario> {};

// Each pass step sets the time and the probe's answer, runs one pass and compares what was
// reported. The monitor is never started, so passes happen only where the loop asks for them. One
// monitor serves all the steps of a scenario, so that pending changes carry over from row to row.
TEST_P(DebounceTest, ReportsWhenDelaysAndGracesHaveRunOut) {
  const Scenario& scenario = GetParam();
  auto script = std::make_shared<ProbeScript>();
  script->SetProcessName(kZoom, u"Zoom.exe");
  script->SetProcessName(kSlack, u"slack.exe");
  // Both clocks advance by the same offset from different origins: for a pass at +4 the steady
  // clock stands at 1004 s and the wall clock at 1'800'000'004. Events are stamped in wall time.
  const auto start = std::chrono::steady_clock::time_point() + seconds(1000);
  double now = 0;
  MonitorOptions options;
  options.start_delay = Seconds(scenario.start_delay);
  options.end_grace = Seconds(scenario.end_grace);
  // Captures now by reference, so that setting it moves the monitor's clock. The captured
  // variables are declared before the monitor and therefore outlive it.
  options.clock = [&] {
    return PassTime{start + Seconds(now), kWallStart + now};
  };
  EventRecorder recorder;
  MeetingMonitor monitor(DefaultTable(), recorder.Callback(), options,
                         MakeScriptedProbe(script));

  for (size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    if (step.action == Step::Action::kStop) {
      // Nothing is compared here, but an event sent by the stop would stay in the recorder and
      // fail the comparison of the next pass.
      monitor.Stop();
      continue;
    }
    SCOPED_TRACE(::testing::Message() << "pass at +" << step.at << " s");
    if (step.table) {
      monitor.UpdateKnownApps(*step.table);
    }
    now = step.at;
    script->SetAnswer(step.answer);
    monitor.ScanOnce();
    std::vector<Timed> got;
    for (const MeetingEvent& event : recorder.Take()) {
      got.push_back({event.type, event.app_bundle_id, event.app_display_name,
                     event.timestamp - kWallStart});
    }
    // Order and number must both match. An empty list demands that the pass reported nothing,
    // which is how the waiting is checked.
    EXPECT_THAT(got, ::testing::ElementsAreArray(step.events));
  }
}

// A change is reported by the first pass at or after its deadline, stamped with the time it was
// first seen. With a 3 s delay, a start seen at 0 is silent at 2.999 and reported at 3 with time
// 0. With a 20 s grace, an end first missed at 5 is due at 25, so the pass at 26 reports it with
// time 5. Removal from the table skips the grace: an app missed at 5 and removed at 8 ends in the
// pass at 8, still with time 5.
INSTANTIATE_TEST_SUITE_P(
    Passes,
    DebounceTest,
    ::testing::Values(
        Scenario{"ZeroDelayAndGraceReportEachChangeAtOnce",
                 0,
                 0,
                 {
                     {0, kZoomRecords, {Started("Zoom.exe", "Zoom", 0)}},
                     {5, kZoomRecords, {}},
                     {10, kNoSessions, {Ended("Zoom.exe", "Zoom", 10)}},
                     {15, kZoomRecords, {Started("Zoom.exe", "Zoom", 15)}},
                 }},
        Scenario{"StartThatVanishesInsideTheDelayIsNeverSent",
                 3,
                 0,
                 {
                     {0, kZoomRecords, {}},
                     {2, kNoSessions, {}},
                     // Found again: the delay starts over.
                     {4, kZoomRecords, {}},
                     {6, kZoomRecords, {}},
                     {7, kZoomRecords, {Started("Zoom.exe", "Zoom", 4)}},
                 }},
        Scenario{"StartConfirmedAtTheDeadlineCarriesTheFirstSeenTime",
                 3,
                 0,
                 {
                     {0, kZoomRecords, {}},
                     {2.999, kZoomRecords, {}},
                     {3, kZoomRecords, {Started("Zoom.exe", "Zoom", 0)}},
                     {5, kZoomRecords, {}},
                 }},
        Scenario{"EndThatComesBackInsideTheGraceIsNeverSent",
                 0,
                 20,
                 {
                     {0, kZoomRecords, {Started("Zoom.exe", "Zoom", 0)}},
                     {5, kNoSessions, {}},
                     {19, kNoSessions, {}},
                     {24, kZoomRecords, {}},
                     // The grace starts over from the next miss.
                     {30, kNoSessions, {}},
                     {45, kNoSessions, {}},
                     {50, kNoSessions, {Ended("Zoom.exe", "Zoom", 30)}},
                 }},
        Scenario{"EndConfirmedAfterTheGraceCarriesTheFirstMissedTime",
                 0,
                 20,
                 {
                     {0, kZoomRecords, {Started("Zoom.exe", "Zoom", 0)}},
                     {5,
                      {{SessionIn(corvane::kAudioSessionStateInactive, kZoom)}},
                      {}},
                     {26, kNoSessions, {Ended("Zoom.exe", "Zoom", 5)}},
                     {30, kNoSessions, {}},
                 }},
        Scenario{"UnreachablePassesHoldEveryPendingDeadline",
                 3,
                 20,
                 {
                     {0, {{ActiveSession(kSlack)}}, {}},
                     {3,
                      {{ActiveSession(kSlack)}},
                      {Started("slack.exe", "Slack Huddle", 0)}},
                     {4, kZoomRecords, {}},
                     // Zoom's start and Slack's end are both due by now, but
                     // a pass that cannot look decides nothing and forgets
                     // nothing.
                     {40, Unreachable(), {}},
                     {41,
                      kZoomRecords,
                      {Started("Zoom.exe", "Zoom", 4),
                       Ended("slack.exe", "Slack Huddle", 4)}},
                 }},
        Scenario{
            "NoMicrophoneCountsAsGoneWithinTheGrace",
            0,
            20,
            {
                {0,
                 {{ActiveSession(kZoom), ActiveSession(kSlack)}},
                 {Started("Zoom.exe", "Zoom", 0),
                  Started("slack.exe", "Slack Huddle", 0)}},
                {5, kNoSessions, {}},
                {10, kZoomRecords, {}},
                {25, kZoomRecords, {Ended("slack.exe", "Slack Huddle", 5)}},
            }},
        Scenario{"StopForgetsWhatIsPending",
                 3,
                 20,
                 {
                     {0, {{ActiveSession(kSlack)}}, {}},
                     {3,
                      {{ActiveSession(kSlack), ActiveSession(kZoom)}},
                      {Started("slack.exe", "Slack Huddle", 0)}},
                     {4, kZoomRecords, {}},
                     Step::Stop(),
                     // Neither Zoom's start nor Slack's end is sent; Zoom
                     // starts its delay afresh.
                     {30, kZoomRecords, {}},
                     {33, kZoomRecords, {Started("Zoom.exe", "Zoom", 30)}},
                 }},
        Scenario{"RemovedActiveAppEndsAtTheNextPassWithoutGrace",
                 0,
                 20,
                 {
                     {0, kZoomRecords, {Started("Zoom.exe", "Zoom", 0)}},
                     {5,
                      kZoomRecords,
                      {Ended("Zoom.exe", "Zoom", 5)},
                      DefaultTableWithout(u"Zoom.exe")},
                     // Back in the table: a new meeting.
                     {10,
                      kZoomRecords,
                      {Started("Zoom.exe", "Zoom", 10)},
                      DefaultTable()},
                 }},
        Scenario{"RemovedAppInsideItsGraceEndsAtOnce",
                 0,
                 20,
                 {
                     {0, kZoomRecords, {Started("Zoom.exe", "Zoom", 0)}},
                     {5, kNoSessions, {}},
                     {8,
                      kNoSessions,
                      {Ended("Zoom.exe", "Zoom", 5)},
                      DefaultTableWithout(u"Zoom.exe")},
                 }},
        Scenario{"StartedBeforeEndedWithinOnePass",
                 2,
                 2,
                 {
                     {0, kZoomRecords, {}},
                     {2, kZoomRecords, {Started("Zoom.exe", "Zoom", 0)}},
                     {3, {{ActiveSession(kSlack)}}, {}},
                     {5,
                      {{ActiveSession(kSlack)}},
                      {Started("slack.exe", "Slack Huddle", 3),
                       Ended("Zoom.exe", "Zoom", 3)}},
                 }}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
      return std::string(info.param.name);
    });

// A name removed and added back between two passes: that pass sees it in
// the table, and the meeting goes on.
TEST(DebounceTest, RemovalAndReadditionBetweenPassesKeepTheMeeting) {
  auto script = std::make_shared<ProbeScript>();
  script->SetProcessName(kZoom, u"Zoom.exe");
  script->SetAnswer(kZoomRecords);
  MonitorOptions options;
  // The grace cannot hide a removal, because a pass that finds the name gone from the table ends
  // the meeting at once. Silence after the second pass therefore means that the removal was not
  // seen.
  options.end_grace = seconds(20);
  EventRecorder recorder;
  MeetingMonitor monitor(DefaultTable(), recorder.Callback(), options,
                         MakeScriptedProbe(script));
  monitor.ScanOnce();
  // The meeting must have been reported before the table changes, or the silence below would prove
  // nothing. Take also empties the recorder, leaving it to the second pass.
  ASSERT_EQ(recorder.Take().size(), 1u);

  monitor.UpdateKnownApps(DefaultTableWithout(u"Zoom.exe"));
  monitor.UpdateKnownApps(DefaultTable());
  monitor.ScanOnce();

  EXPECT_TRUE(recorder.events().empty());
}

// Drives the tracker directly, without a monitor or probe. Deadlines are points on the steady
// clock, and nullopt means that nothing is pending.
TEST(MeetingTrackerTest, NextDeadlineIsThatOfTheEarliestPendingChange) {
  const auto start = std::chrono::steady_clock::time_point() + seconds(1000);
  const auto at = [&](double offset) {
    return PassTime{start + Seconds(offset), kWallStart + offset};
  };
  // The start delay comes first, then the end grace; both are given in seconds, so swapping them
  // would still compile.
  MeetingTracker tracker(seconds(3), seconds(20));
  const KnownAppMap table = DefaultTable();
  EXPECT_EQ(tracker.NextDeadline(), std::nullopt);

  const std::vector<corvane::FoundMeeting> zoom = {
      {u"Zoom.exe", corvane::MeetingSource::kKnownApp}};
  const std::vector<corvane::FoundMeeting> slack = {
      {u"slack.exe", corvane::MeetingSource::kKnownApp}};
  tracker.Update(zoom, table, at(0));
  EXPECT_EQ(tracker.NextDeadline(), start + seconds(3));

  tracker.Update(zoom, table, at(3));  // reported
  EXPECT_EQ(tracker.NextDeadline(), std::nullopt);

  tracker.Update(slack, table, at(4));  // Zoom missed, Slack found
  // Two changes are pending: Slack's start is due at 4 + 3 = 7 and Zoom's end at 4 + 20 = 24. The
  // earlier one is returned.
  EXPECT_EQ(tracker.NextDeadline(), start + seconds(7));

  tracker.Update({}, table, at(5));  // Slack's start vanished
  // The vanished start takes its deadline with it, which leaves Zoom's end. That is still due at
  // 24 and not 25, because the grace counts from the first miss at 4.
  EXPECT_EQ(tracker.NextDeadline(), start + seconds(24));

  tracker.Clear();
  EXPECT_EQ(tracker.NextDeadline(), std::nullopt);
}

// Names that are one without case, as on Windows (ASCII is enough here).
bool SameAsciiWithoutCase(const Utf16String& a, const Utf16String& b) {
  const auto fold = [](char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
  };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

// The table's spelling changes while a start waits for its delay: the start
// goes out under the spelling of the table that reports it, and a reported
// meeting keeps its spelling until it ends (with the display name that the
// table gives it then).
TEST(MeetingTrackerTest, AStartTakesTheTableSpellingOfWhenItIsReported) {
  const auto start = std::chrono::steady_clock::time_point() + seconds(1000);
  const auto at = [&](double offset) {
    return PassTime{start + Seconds(offset), kWallStart + offset};
  };
  MeetingTracker tracker(seconds(3), seconds(0));
  tracker.SetSameName(&SameAsciiWithoutCase);
  KnownAppMap upper = {{u"Teams.exe", u"Microsoft Teams"}};
  KnownAppMap lower = {{u"teams.exe", u"Teams (lower case)"}};
  const std::vector<corvane::FoundMeeting> as_upper = {
      {u"Teams.exe", corvane::MeetingSource::kKnownApp}};
  const std::vector<corvane::FoundMeeting> as_lower = {
      {u"teams.exe", corvane::MeetingSource::kKnownApp}};

  EXPECT_TRUE(tracker.Update(as_upper, upper, at(0)).empty());
  const auto started = tracker.Update(as_lower, lower, at(3));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].type, MeetingEventType::kStarted);
  EXPECT_EQ(started[0].app_bundle_id, "teams.exe");
  EXPECT_EQ(started[0].app_display_name, "Teams (lower case)");
  EXPECT_EQ(started[0].timestamp, kWallStart);

  EXPECT_TRUE(tracker.Update(as_upper, upper, at(4)).empty());
  const auto ended = tracker.Update({}, upper, at(5));
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].type, MeetingEventType::kEnded);
  EXPECT_EQ(ended[0].app_bundle_id, "teams.exe");
  EXPECT_EQ(ended[0].app_display_name, "Microsoft Teams");
}

}  // namespace
}  // namespace corvane_test
