// The call rule in the monitor's passes, run by hand on a clock the test
// sets: a call found by its two-way audio starts and ends with its delay
// and grace, either side's stop ends it, playback is listed only when it
// matters and never without the rule, and an unreadable playback listing
// changes nothing.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/catalogue/known_apps.h"
#include "src/monitor/meeting_event.h"
#include "src/monitor/meeting_monitor.h"
#include "tests/monitor/event_recorder.h"
#include "tests/support/scripted_probe.h"

namespace corvane_test {
namespace {

using corvane::KnownAppMap;
using corvane::MeetingEvent;
using corvane::MeetingEventType;
using corvane::MeetingMonitor;
using corvane::MeetingSource;
using corvane::MonitorOptions;
using corvane::PassTime;
using std::chrono::seconds;

// Signal records in one process and plays in another, as Electron apps do.
constexpr uint32_t kSignalRecorder = 30;
constexpr uint32_t kSignalPlayer = 31;
constexpr uint32_t kZoom = 32;
constexpr uint32_t kChrome = 33;
constexpr uint32_t kMusicPlayer = 34;

constexpr double kWallStart = 1'800'000'000;

KnownAppMap DefaultTable() {
  KnownAppMap table;
  corvane::AddDefaultKnownApps(table);
  return table;
}

struct Seen {
  MeetingEventType type;
  std::string app;
  std::string display_name;
  MeetingSource source;
  double at;

  bool operator==(const Seen& other) const {
    return type == other.type && app == other.app &&
           display_name == other.display_name && source == other.source &&
           at == other.at;
  }
};

void PrintTo(const Seen& seen, std::ostream* os) {
  *os << (seen.type == MeetingEventType::kStarted ? "started" : "ended") << "("
      << seen.app << ", " << seen.display_name
      << (seen.source == MeetingSource::kTwoWayAudio ? ", two-way" : "")
      << ", +" << seen.at << " s)";
}

std::vector<Seen> SeenOf(const std::vector<MeetingEvent>& events) {
  std::vector<Seen> seen;
  for (const MeetingEvent& event : events) {
    seen.push_back(Seen{event.type, event.app_bundle_id, event.app_display_name,
                        event.source, event.timestamp - kWallStart});
  }
  return seen;
}

Seen CallStarted(double at) {
  return Seen{MeetingEventType::kStarted, "Signal.exe", "Signal.exe",
              MeetingSource::kTwoWayAudio, at};
}

Seen CallEnded(double at) {
  return Seen{MeetingEventType::kEnded, "Signal.exe", "Signal.exe",
              MeetingSource::kTwoWayAudio, at};
}

// A monitor whose passes the test runs by hand at times it sets.
class CallRuleTest : public ::testing::Test {
 protected:
  CallRuleTest() {
    script_->SetProcessName(kSignalRecorder, u"Signal.exe");
    script_->SetProcessName(kSignalPlayer, u"Signal.exe");
    script_->SetProcessName(kZoom, u"Zoom.exe");
    script_->SetProcessName(kChrome, u"chrome.exe");
    script_->SetProcessName(kMusicPlayer, u"Music.exe");
  }

  MeetingMonitor& Monitor(bool detect_calls,
                          double start_delay = 0,
                          double end_grace = 0) {
    MonitorOptions options;
    options.start_delay = seconds(static_cast<int>(start_delay));
    options.end_grace = seconds(static_cast<int>(end_grace));
    options.call_rule.detect_calls = detect_calls;
    options.call_rule.browsers = corvane::DefaultBrowsers();
    options.clock = [this] {
      return PassTime{std::chrono::steady_clock::time_point() +
                          std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::duration<double>(now_)),
                      kWallStart + now_};
    };
    monitor_ = std::make_unique<MeetingMonitor>(
        DefaultTable(), recorder_.Callback(), std::move(options),
        MakeScriptedProbe(script_));
    return *monitor_;
  }

  // One pass at `at` seconds, with these capture and playback sessions.
  std::vector<Seen> PassAt(double at,
                           std::vector<corvane::CaptureSession> capture,
                           std::vector<corvane::CaptureSession> playback) {
    now_ = at;
    script_->SetAnswer(std::move(capture));
    script_->SetPlaybackAnswer(std::move(playback));
    EXPECT_TRUE(monitor_->ScanOnce());
    return SeenOf(recorder_.Take());
  }

  std::shared_ptr<ProbeScript> script_ = std::make_shared<ProbeScript>();
  EventRecorder recorder_;
  double now_ = 0;
  std::unique_ptr<MeetingMonitor> monitor_;
};

const corvane::CaptureSession kSignalRecords = ActiveSession(kSignalRecorder);
const corvane::CaptureSession kSignalPlays = ActiveSession(kSignalPlayer);

TEST_F(CallRuleTest, ATwoWayCallStartsAndEndsWhenEitherSideStops) {
  Monitor(true);
  EXPECT_THAT(PassAt(0, {kSignalRecords}, {}), ::testing::IsEmpty());
  // Both ways from +1 s: a call once they have lasted two seconds.
  EXPECT_THAT(PassAt(1, {kSignalRecords}, {kSignalPlays}),
              ::testing::IsEmpty());
  EXPECT_THAT(PassAt(2.9, {kSignalRecords}, {kSignalPlays}),
              ::testing::IsEmpty());
  EXPECT_THAT(PassAt(3, {kSignalRecords}, {kSignalPlays}),
              ::testing::ElementsAre(CallStarted(1)));
  // The other side goes quiet (the call was left): ended.
  EXPECT_THAT(PassAt(4, {kSignalRecords}, {}),
              ::testing::ElementsAre(CallEnded(4)));
  EXPECT_THAT(PassAt(5, {kSignalRecords}, {kSignalPlays}),
              ::testing::IsEmpty());
  EXPECT_THAT(PassAt(7, {kSignalRecords}, {kSignalPlays}),
              ::testing::ElementsAre(CallStarted(5)));
  // The microphone closes: ended too.
  EXPECT_THAT(PassAt(8, {}, {kSignalPlays}),
              ::testing::ElementsAre(CallEnded(8)));
}

// A notification sound, a short clip: played while the microphone is open
// (a dictation, a voice note), it is over before it could be a call.
TEST_F(CallRuleTest, ASoundPlayedWhileRecordingIsNoCall) {
  Monitor(true);
  EXPECT_THAT(PassAt(0, {kSignalRecords}, {}), ::testing::IsEmpty());
  EXPECT_THAT(PassAt(0.1, {kSignalRecords}, {kSignalPlays}),
              ::testing::IsEmpty());
  EXPECT_THAT(PassAt(0.4, {kSignalRecords}, {}), ::testing::IsEmpty());
  EXPECT_THAT(PassAt(2.1, {kSignalRecords}, {}), ::testing::IsEmpty());
  // Another sound later starts its two seconds afresh.
  EXPECT_THAT(PassAt(5, {kSignalRecords}, {kSignalPlays}),
              ::testing::IsEmpty());
  EXPECT_THAT(PassAt(6.5, {kSignalRecords}, {}), ::testing::IsEmpty());
  EXPECT_THAT(PassAt(7.5, {kSignalRecords}, {kSignalPlays}),
              ::testing::IsEmpty());
}

TEST_F(CallRuleTest, DelayAndGraceApplyAsForTableApps) {
  Monitor(true, /*start_delay=*/3, /*end_grace=*/10);
  EXPECT_THAT(PassAt(0, {kSignalRecords}, {kSignalPlays}),
              ::testing::IsEmpty());
  // The start delay comes on top of the two seconds a call needs.
  EXPECT_THAT(PassAt(3, {kSignalRecords}, {kSignalPlays}),
              ::testing::IsEmpty());
  EXPECT_THAT(PassAt(5, {kSignalRecords}, {kSignalPlays}),
              ::testing::ElementsAre(CallStarted(0)));
  // A moment of silence from the other side within the grace: nothing.
  EXPECT_THAT(PassAt(6, {kSignalRecords}, {}), ::testing::IsEmpty());
  EXPECT_THAT(PassAt(7, {kSignalRecords}, {kSignalPlays}),
              ::testing::IsEmpty());
  EXPECT_THAT(PassAt(8, {}, {}), ::testing::IsEmpty());
  EXPECT_THAT(PassAt(18, {}, {}), ::testing::ElementsAre(CallEnded(8)));
}

// A table app in a meeting leaves the table while it both records and
// plays: its meeting ends, and it is then a call like any other program's,
// which starts once its two seconds have passed. The other way round, a
// call's program added to the table ends the call and starts its meeting
// at once, in that order.
TEST_F(CallRuleTest, AnAppThatLeavesOrJoinsTheTableChangesItsMeeting) {
  Monitor(true);
  EXPECT_THAT(
      PassAt(0, {ActiveSession(kZoom)}, {ActiveSession(kZoom)}),
      ::testing::ElementsAre(Seen{MeetingEventType::kStarted, "Zoom.exe",
                                  "Zoom", MeetingSource::kKnownApp, 0}));
  KnownAppMap without_zoom = DefaultTable();
  without_zoom.erase(u"Zoom.exe");
  monitor_->UpdateKnownApps(without_zoom);
  EXPECT_THAT(
      PassAt(1, {ActiveSession(kZoom)}, {ActiveSession(kZoom)}),
      ::testing::ElementsAre(Seen{MeetingEventType::kEnded, "Zoom.exe", "Zoom",
                                  MeetingSource::kKnownApp, 1}));
  EXPECT_THAT(
      PassAt(3, {ActiveSession(kZoom)}, {ActiveSession(kZoom)}),
      ::testing::ElementsAre(Seen{MeetingEventType::kStarted, "Zoom.exe",
                                  "Zoom.exe", MeetingSource::kTwoWayAudio, 1}));

  EXPECT_THAT(
      PassAt(4, {kSignalRecords}, {kSignalPlays}),
      ::testing::ElementsAre(Seen{MeetingEventType::kEnded, "Zoom.exe",
                                  "Zoom.exe", MeetingSource::kTwoWayAudio, 4}));
  EXPECT_THAT(PassAt(6, {kSignalRecords}, {kSignalPlays}),
              ::testing::ElementsAre(CallStarted(4)));
  KnownAppMap with_signal = without_zoom;
  with_signal[u"Signal.exe"] = u"Signal";
  monitor_->UpdateKnownApps(with_signal);
  EXPECT_THAT(PassAt(7, {kSignalRecords}, {kSignalPlays}),
              ::testing::ElementsAre(
                  CallEnded(7), Seen{MeetingEventType::kStarted, "Signal.exe",
                                     "Signal", MeetingSource::kKnownApp, 7}));
}

// Left out of the table, an app that only records is in no meeting.
TEST_F(CallRuleTest, AnAppThatOnlyRecordsEndsWhenItLeavesTheTable) {
  Monitor(true);
  EXPECT_THAT(
      PassAt(0, {ActiveSession(kZoom)}, {}),
      ::testing::ElementsAre(Seen{MeetingEventType::kStarted, "Zoom.exe",
                                  "Zoom", MeetingSource::kKnownApp, 0}));
  KnownAppMap without_zoom = DefaultTable();
  without_zoom.erase(u"Zoom.exe");
  monitor_->UpdateKnownApps(without_zoom);
  EXPECT_THAT(
      PassAt(1, {ActiveSession(kZoom)}, {}),
      ::testing::ElementsAre(Seen{MeetingEventType::kEnded, "Zoom.exe", "Zoom",
                                  MeetingSource::kKnownApp, 1}));
  EXPECT_THAT(PassAt(5, {ActiveSession(kZoom)}, {}), ::testing::IsEmpty());
}

TEST_F(CallRuleTest, WithoutTheRulePlaybackIsNeverListed) {
  Monitor(false);
  EXPECT_THAT(
      PassAt(0, {kSignalRecords, ActiveSession(kChrome)}, {kSignalPlays}),
      ::testing::ElementsAre(Seen{MeetingEventType::kStarted, "chrome.exe",
                                  "Google Meet", MeetingSource::kKnownApp, 0}));
  EXPECT_EQ(script_->playback_list_calls(), 0u);
}

TEST_F(CallRuleTest, PlaybackIsListedOnlyWhenItCanChangeWhatIsFound) {
  Monitor(true);
  PassAt(0, {}, {});
  PassAt(1, {ActiveSession(kZoom)}, {});
  EXPECT_EQ(script_->playback_list_calls(), 0u);
  PassAt(2, {ActiveSession(kZoom), ActiveSession(kChrome)}, {});
  EXPECT_EQ(script_->playback_list_calls(), 1u);
  // Each name is asked once in a pass, whichever side its sessions are on.
  const std::size_t asked = script_->name_queries().size();
  PassAt(3, {kSignalRecords, kSignalRecords}, {kSignalPlays, kSignalPlays});
  EXPECT_EQ(script_->name_queries().size(), asked + 2);
}

TEST_F(CallRuleTest, PlaybackThatCannotBeReadChangesNothing) {
  Monitor(true);
  EXPECT_THAT(PassAt(0, {kSignalRecords}, {kSignalPlays}),
              ::testing::IsEmpty());
  EXPECT_THAT(PassAt(2, {kSignalRecords}, {kSignalPlays}),
              ::testing::ElementsAre(CallStarted(0)));
  now_ = 3;
  script_->SetPlaybackAnswer(Unreachable());
  EXPECT_FALSE(monitor_->ScanOnce());
  EXPECT_THAT(recorder_.Take(), ::testing::IsEmpty());
  EXPECT_THAT(PassAt(4, {kSignalRecords}, {kSignalPlays}),
              ::testing::IsEmpty());
}

TEST_F(CallRuleTest, ATableAppFoundLaterAsAPlainOneKeepsItsEvents) {
  Monitor(true);
  // A browser call, then the same browser recording for dictation alone.
  EXPECT_THAT(
      PassAt(0, {ActiveSession(kChrome)}, {ActiveSession(kChrome)}),
      ::testing::ElementsAre(Seen{MeetingEventType::kStarted, "chrome.exe",
                                  "Google Meet", MeetingSource::kKnownApp, 0}));
  EXPECT_THAT(
      PassAt(1, {ActiveSession(kChrome)}, {}),
      ::testing::ElementsAre(Seen{MeetingEventType::kEnded, "chrome.exe",
                                  "Google Meet", MeetingSource::kKnownApp, 1}));
  // A music player that does not record is nothing.
  EXPECT_THAT(PassAt(2, {}, {ActiveSession(kMusicPlayer)}),
              ::testing::IsEmpty());
}

// With wake on change, the playback side is subscribed to only under the
// call rule, and its notifications wake the worker like the microphones'.
TEST(CallRuleWakeTest, PlaybackNotificationsWakeOnlyUnderTheRule) {
  for (const bool detect_calls : {false, true}) {
    auto script = std::make_shared<ProbeScript>();
    MonitorOptions options;
    options.interval_seconds = 3600;
    options.wake_on_change = true;
    options.call_rule.detect_calls = detect_calls;
    MeetingMonitor monitor(DefaultTable(), nullptr, options,
                           MakeScriptedProbe(script));
    ASSERT_TRUE(monitor.Start());
    ASSERT_TRUE(script->WaitForListCalls(1));
    ASSERT_TRUE(script->WaitForRenewals(1));
    EXPECT_EQ(script->playback_subscribes(), detect_calls ? 1 : 0);
    if (detect_calls) {
      script->playback_wake_handle()->Wake();
      EXPECT_TRUE(script->WaitForListCalls(2))
          << "a playback notification brought no pass";
    }
    monitor.Stop();
  }
}

}  // namespace
}  // namespace corvane_test
