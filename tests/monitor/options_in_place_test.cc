// New options applied to a running monitor, and a meeting that goes on on
// another microphone, as passes run by hand on a clock the test sets: what
// the new options still find goes on, what they no longer find ends at
// their first pass, and pending starts and ends keep their deadlines.

#include <chrono>
#include <cstdint>
#include <memory>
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
#include "tests/monitor/event_recorder.h"
#include "tests/support/scripted_probe.h"

namespace corvane_test {
namespace {

using corvane::CaptureDevices;
using corvane::CaptureSession;
using corvane::KnownAppMap;
using corvane::MeetingEvent;
using corvane::MeetingEventType;
using corvane::MeetingMonitor;
using corvane::MeetingSource;
using corvane::MonitorOptions;
using corvane::PassTime;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t kZoom = 10;
constexpr uint32_t kSlack = 14;
constexpr uint32_t kSignal = 30;

constexpr double kWallStart = 1'800'000'000;

KnownAppMap DefaultTable() {
  KnownAppMap table;
  corvane::AddDefaultKnownApps(table);
  return table;
}

std::chrono::nanoseconds Seconds(double value) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(value));
}

// An event as seconds after the start.
struct Seen {
  MeetingEventType type;
  std::string app;
  MeetingSource source;
  double at;

  bool operator==(const Seen& other) const {
    return type == other.type && app == other.app && source == other.source &&
           at == other.at;
  }
};

void PrintTo(const Seen& seen, std::ostream* os) {
  *os << (seen.type == MeetingEventType::kStarted ? "started" : "ended") << "("
      << seen.app
      << (seen.source == MeetingSource::kTwoWayAudio ? ", two-way" : "")
      << ", +" << seen.at << " s)";
}

Seen Started(std::string app, double at) {
  return {MeetingEventType::kStarted, std::move(app), MeetingSource::kKnownApp,
          at};
}

Seen Ended(std::string app, double at) {
  return {MeetingEventType::kEnded, std::move(app), MeetingSource::kKnownApp,
          at};
}

class OptionsInPlaceTest : public ::testing::Test {
 protected:
  OptionsInPlaceTest() {
    script_->SetProcessName(kZoom, u"Zoom.exe");
    script_->SetProcessName(kSlack, u"slack.exe");
    script_->SetProcessName(kSignal, u"Signal.exe");
  }

  // The options with the test's clock.
  MonitorOptions Options(double start_delay = 0, double end_grace = 0) {
    MonitorOptions options;
    options.start_delay = Seconds(start_delay);
    options.end_grace = Seconds(end_grace);
    options.call_rule.browsers = corvane::DefaultBrowsers();
    options.clock = [this] {
      return PassTime{std::chrono::steady_clock::time_point() +
                          std::chrono::seconds(1000) + Seconds(now_),
                      kWallStart + now_};
    };
    return options;
  }

  MeetingMonitor& Monitor(MonitorOptions options) {
    monitor_ = std::make_unique<MeetingMonitor>(
        DefaultTable(), recorder_.Callback(), std::move(options),
        MakeScriptedProbe(script_));
    return *monitor_;
  }

  // One pass at `at` seconds: the default microphone records `capture`,
  // the others `elsewhere`, and the outputs play `playback`.
  std::vector<Seen> PassAt(
      double at,
      std::vector<CaptureSession> capture,
      ProbeAnswer elsewhere = std::vector<CaptureSession>(),
      std::vector<CaptureSession> playback = {}) {
    now_ = at;
    script_->SetAnswer(std::move(capture));
    script_->SetOtherMicrophones(std::move(elsewhere));
    script_->SetPlaybackAnswer(std::move(playback));
    EXPECT_TRUE(monitor_->ScanOnce());
    std::vector<Seen> seen;
    for (const MeetingEvent& event : recorder_.Take()) {
      seen.push_back(Seen{event.type, event.app_bundle_id, event.source,
                          event.timestamp - kWallStart});
    }
    return seen;
  }

  std::shared_ptr<ProbeScript> script_ = std::make_shared<ProbeScript>();
  EventRecorder recorder_;
  double now_ = 0;
  std::unique_ptr<MeetingMonitor> monitor_;
};

const CaptureSession kZoomRecords = ActiveSession(kZoom);
const CaptureSession kSlackRecords = ActiveSession(kSlack);

TEST_F(OptionsInPlaceTest, AMeetingTheNewOptionsStillFindGoesOnSilently) {
  Monitor(Options());
  EXPECT_THAT(PassAt(0, {kZoomRecords}), ElementsAre(Started("Zoom.exe", 0)));
  MonitorOptions other = Options(0, 30);
  other.interval_seconds = 60;
  other.capture_devices = CaptureDevices::kAll;
  monitor_->UpdateOptions(other);
  EXPECT_THAT(PassAt(1, {kZoomRecords}), IsEmpty());
  EXPECT_THAT(PassAt(2, {}), IsEmpty()) << "the new grace holds its end";
  EXPECT_THAT(PassAt(32, {}), ElementsAre(Ended("Zoom.exe", 2)));
}

TEST_F(OptionsInPlaceTest, AnEndInItsGraceKeepsItsDeadline) {
  Monitor(Options(0, 20));
  EXPECT_THAT(PassAt(0, {kZoomRecords}), ElementsAre(Started("Zoom.exe", 0)));
  EXPECT_THAT(PassAt(5, {}), IsEmpty());
  // A shorter grace for the waits to come: Zoom's end stays due at +25 s.
  monitor_->UpdateOptions(Options(0, 2));
  EXPECT_THAT(PassAt(10, {}), IsEmpty());
  EXPECT_THAT(PassAt(25, {}), ElementsAre(Ended("Zoom.exe", 5)));
  // The new grace for Slack's.
  EXPECT_THAT(PassAt(30, {kSlackRecords}),
              ElementsAre(Started("slack.exe", 30)));
  EXPECT_THAT(PassAt(31, {}), IsEmpty());
  EXPECT_THAT(PassAt(33, {}), ElementsAre(Ended("slack.exe", 31)));
}

TEST_F(OptionsInPlaceTest, APendingStartKeepsItsDeadline) {
  Monitor(Options(3, 0));
  EXPECT_THAT(PassAt(0, {kZoomRecords}), IsEmpty());
  monitor_->UpdateOptions(Options(10, 0));
  EXPECT_THAT(PassAt(1, {kZoomRecords}), IsEmpty());
  EXPECT_THAT(PassAt(3, {kZoomRecords}), ElementsAre(Started("Zoom.exe", 0)));
  EXPECT_THAT(PassAt(4, {kZoomRecords, kSlackRecords}), IsEmpty());
  EXPECT_THAT(PassAt(13, {kZoomRecords, kSlackRecords}), IsEmpty());
  EXPECT_THAT(PassAt(14, {kZoomRecords, kSlackRecords}),
              ElementsAre(Started("slack.exe", 4)));
}

// The reproduction: options changed by a stop and a start forgot a meeting
// in its grace, whose end then never came.
TEST_F(OptionsInPlaceTest, WhatTheNewOptionsNoLongerFindEndsAtTheirFirstPass) {
  Monitor(Options(0, 20));
  EXPECT_THAT(PassAt(0, {kZoomRecords, kSlackRecords}),
              ElementsAre(Started("Zoom.exe", 0), Started("slack.exe", 0)));
  MonitorOptions ignoring_zoom = Options(0, 20);
  ignoring_zoom.call_rule.ignored = {u"Zoom.exe"};
  monitor_->UpdateOptions(ignoring_zoom);
  EXPECT_THAT(PassAt(1, {kZoomRecords, kSlackRecords}),
              ElementsAre(Ended("Zoom.exe", 1)));
  EXPECT_THAT(PassAt(2, {kZoomRecords, kSlackRecords}), IsEmpty());
  // After that first pass, the grace again.
  EXPECT_THAT(PassAt(3, {kZoomRecords}), IsEmpty());
  EXPECT_THAT(PassAt(23, {kZoomRecords}), ElementsAre(Ended("slack.exe", 3)));
}

TEST_F(OptionsInPlaceTest, ACallEndsWhenCallsAreNoLongerDetected) {
  MonitorOptions calls = Options(0, 20);
  calls.call_rule.detect_calls = true;
  Monitor(calls);
  const CaptureSession signal = ActiveSession(kSignal);
  const std::vector<CaptureSession> none;
  EXPECT_THAT(PassAt(0, {signal}, none, {signal}), IsEmpty());
  EXPECT_THAT(PassAt(2, {signal}, none, {signal}),
              ElementsAre(Seen{MeetingEventType::kStarted, "Signal.exe",
                               MeetingSource::kTwoWayAudio, 0}));
  monitor_->UpdateOptions(Options(0, 20));
  EXPECT_THAT(PassAt(3, {signal}, none, {signal}),
              ElementsAre(Seen{MeetingEventType::kEnded, "Signal.exe",
                               MeetingSource::kTwoWayAudio, 3}));
}

TEST_F(OptionsInPlaceTest, AMeetingOnAMicrophoneNoLongerWatchedEnds) {
  MonitorOptions every = Options(0, 20);
  every.capture_devices = CaptureDevices::kAll;
  Monitor(every);
  // Watching them all, the listing is every microphone's.
  EXPECT_THAT(PassAt(0, {kZoomRecords}), ElementsAre(Started("Zoom.exe", 0)));
  monitor_->UpdateOptions(Options(0, 20));
  // Zoom records from a microphone that is not the default.
  EXPECT_THAT(PassAt(1, {}, std::vector{kZoomRecords}),
              ElementsAre(Ended("Zoom.exe", 1)));
  EXPECT_THAT(PassAt(2, {}, std::vector{kZoomRecords}), IsEmpty());
}

// The reproduction: a headset became the default while Zoom kept recording
// from the laptop's microphone, and Zoom's meeting ended.
TEST_F(OptionsInPlaceTest, AStartedMeetingGoesOnOnAnyMicrophone) {
  Monitor(Options());
  EXPECT_THAT(PassAt(0, {kZoomRecords}), ElementsAre(Started("Zoom.exe", 0)));
  EXPECT_THAT(PassAt(1, {}, std::vector{kZoomRecords}), IsEmpty());
  EXPECT_THAT(PassAt(2, {}, std::vector{kZoomRecords}), IsEmpty());
  // But only the default microphone starts one.
  EXPECT_THAT(PassAt(3, {}, std::vector{kZoomRecords, kSlackRecords}),
              IsEmpty());
  EXPECT_THAT(PassAt(4, {}, std::vector<CaptureSession>()),
              ElementsAre(Ended("Zoom.exe", 4)));
  EXPECT_THAT(PassAt(5, {}, std::vector{kZoomRecords}), IsEmpty());
}

// While every reported meeting is on the default microphone, a pass lists
// that one alone, as it always did.
TEST_F(OptionsInPlaceTest, OtherMicrophonesAreListedOnlyForAMissingMeeting) {
  Monitor(Options());
  PassAt(0, {kZoomRecords});
  PassAt(1, {kZoomRecords});
  PassAt(2, {kSlackRecords});
  EXPECT_THAT(script_->listed_devices(),
              ElementsAre(CaptureDevices::kDefault, CaptureDevices::kDefault,
                          CaptureDevices::kDefault, CaptureDevices::kAll));
}

TEST_F(OptionsInPlaceTest, OtherMicrophonesThatCannotBeReadChangeNothing) {
  Monitor(Options());
  EXPECT_THAT(PassAt(0, {kZoomRecords}), ElementsAre(Started("Zoom.exe", 0)));
  now_ = 1;
  script_->SetAnswer(std::vector<CaptureSession>());
  script_->SetOtherMicrophones(Unreachable());
  EXPECT_FALSE(monitor_->ScanOnce());
  EXPECT_THAT(recorder_.Take(), IsEmpty());
  EXPECT_THAT(PassAt(2, {kZoomRecords}), IsEmpty());
}

}  // namespace
}  // namespace corvane_test
