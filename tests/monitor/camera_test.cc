// Who is on camera, in the monitor's passes: run by hand on a clock the test
// sets for the rules, and on the worker for the wakes.

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/catalogue/known_apps.h"
#include "src/monitor/meeting_event.h"
#include "src/monitor/meeting_monitor.h"
#include "tests/monitor/event_recorder.h"
#include "tests/support/scripted_camera_probe.h"
#include "tests/support/scripted_probe.h"

namespace corvane_test {
namespace {

using corvane::CameraSession;
using corvane::KnownAppMap;
using corvane::MeetingEvent;
using corvane::MeetingEventType;
using corvane::MeetingMonitor;
using corvane::MeetingSource;
using corvane::MonitorOptions;
using corvane::PassTime;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fixture gives the monitor this id as its host process and the audio script gives it the name
// notes.exe, so a holder can be matched to the host by id or by name.
constexpr uint32_t kHostPid = 900;
// Added to the test's seconds for wall time and taken off again in PassAt. Whole seconds at this
// size are exact in a double, so the tests can compare times with ==.
constexpr double kWallStart = 1'800'000'000;

KnownAppMap DefaultTable() {
  KnownAppMap table;
  corvane::AddDefaultKnownApps(table);
  return table;
}

// What the tests compare of a camera event. The source is not among the fields because PassAt has
// already checked it.
struct Seen {
  MeetingEventType type;
  std::string app;
  std::string display_name;
  double at;

  bool operator==(const Seen& other) const {
    return type == other.type && app == other.app &&
           display_name == other.display_name && at == other.at;
  }
};

// GoogleTest finds this by argument lookup and prints readable events, not raw bytes, when a match
// fails.
void PrintTo(const Seen& seen, std::ostream* os) {
  *os << (seen.type == MeetingEventType::kStarted ? "on camera" : "off camera")
      << "(" << seen.app << ", " << seen.display_name << ", +" << seen.at
      << " s)";
}

// The time is when the holding began, not the pass that told it: with a delay of 2, the pass at 2
// s gives a start at 0.
Seen On(std::string app, std::string display_name, double at) {
  return {MeetingEventType::kStarted, std::move(app), std::move(display_name),
          at};
}

// The time is when the camera was first found released: with a grace of 5, a release seen at 5 s
// is told at 10 s and still carries 5.
Seen Off(std::string app, std::string display_name, double at) {
  return {MeetingEventType::kEnded, std::move(app), std::move(display_name),
          at};
}

class CameraTest : public ::testing::Test {
 protected:
  CameraTest() { audio_->SetProcessName(kHostPid, u"notes.exe"); }

  // Both arguments are in seconds. At zero, a start or an end is told in the very pass that finds
  // it.
  MonitorOptions Options(double start_delay = 0, double end_grace = 0) {
    MonitorOptions options;
    options.detect_camera = true;
    options.host_process_id = kHostPid;
    // Seconds held in a double do not convert to whole nanoseconds implicitly, hence the cast;
    // fractions of a second are kept.
    options.start_delay = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(start_delay));
    options.end_grace = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(end_grace));
    // The clock reads now_ at each call, so a test moves time just by setting it, also after the
    // monitor is built.
    options.clock = [this] {
      // Steady and wall time both advance with now_, so waits and timestamps agree. The steady
      // side begins 1000 s past its epoch, so time 0 of a test is not the value of a default
      // time_point.
      return PassTime{std::chrono::steady_clock::time_point() +
                          std::chrono::seconds(1000) +
                          std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::duration<double>(now_)),
                      kWallStart + now_};
    };
    return options;
  }

  // Must run before PassAt, which uses monitor_. The cameras come through a factory, not a ready
  // probe, so a test can tell whether a probe was made at all.
  MeetingMonitor& Monitor(MonitorOptions options) {
    monitor_ = std::make_unique<MeetingMonitor>(
        DefaultTable(), recorder_.Callback(), std::move(options),
        MakeScriptedProbe(audio_), nullptr, ScriptedCameraFactory(cameras_));
    return *monitor_;
  }

  // One pass at `at` seconds with these holders of a camera; only the
  // camera's events, which must carry their source.
  std::vector<Seen> PassAt(double at, corvane_test::CameraAnswer holders) {
    // Time and answer are set before the scan, which reads both.
    now_ = at;
    cameras_->SetAnswer(std::move(holders));
    // The result is left unread because some passes here run with the audio system away, and their
    // camera events still count.
    monitor_->ScanOnce();
    std::vector<Seen> seen;
    for (const MeetingEvent& event : recorder_.Take()) {
      if (event.source != MeetingSource::kCamera) {
        ADD_FAILURE() << "a meeting's event: " << event.app_bundle_id;
        continue;
      }
      seen.push_back(Seen{event.type, event.app_bundle_id,
                          event.app_display_name,
                          event.timestamp - kWallStart});
    }
    return seen;
  }

  // The scripts are shared with the probes built from them, so a test can change an answer while
  // the monitor lives.
  std::shared_ptr<ProbeScript> audio_ = std::make_shared<ProbeScript>();
  std::shared_ptr<CameraScript> cameras_ = std::make_shared<CameraScript>();
  EventRecorder recorder_;
  double now_ = 0;
  // Declared last and so destroyed first: the monitor's clock points into this fixture, and its
  // callback comes from recorder_.
  std::unique_ptr<MeetingMonitor> monitor_;
};

using Holders = std::vector<CameraSession>;

// Holders are counted by program, not by process or device: two Zoom processes on two cameras give
// one start. A program outside the table is told under its executable name.
TEST_F(CameraTest, AProgramOnCameraStartsAndEndsOnce) {
  Monitor(Options());
  EXPECT_THAT(
      PassAt(0, Holders{CameraHeldBy(u"Zoom.exe", 11, "/dev/video0"),
                        CameraHeldBy(u"Zoom.exe", 12, "/dev/video1"),
                        CameraHeldBy(u"obs64.exe", 13)}),
      ElementsAre(On("Zoom.exe", "Zoom", 0), On("obs64.exe", "obs64.exe", 0)));
  // Process 11 has let go but 12 has not, so Zoom stays on camera and only the other program ends.
  EXPECT_THAT(PassAt(1, Holders{CameraHeldBy(u"Zoom.exe", 12)}),
              ElementsAre(Off("obs64.exe", "obs64.exe", 1)));
  EXPECT_THAT(PassAt(2, Holders{}), ElementsAre(Off("Zoom.exe", "Zoom", 2)));
}

TEST_F(CameraTest, TheHostIgnoredAndUnnamedHoldersAreNobody) {
  MonitorOptions options = Options();
  options.call_rule.ignored = {u"obs64.exe"};
  Monitor(options);
  // Each holder is dropped on its own ground: the host by id, the host by name without an id, a
  // name on the ignored list, and an empty name.
  EXPECT_THAT(
      PassAt(0, Holders{CameraHeldBy(u"notes.exe", kHostPid),
                        // Windows' store names apps, not processes.
                        CameraHeldBy(u"notes.exe"),
                        CameraHeldBy(u"obs64.exe", 13), CameraHeldBy(u"", 14)}),
      IsEmpty());
}

// The start needs two seconds of holding, the end five seconds of release, and a return within the
// grace cancels the pending end.
TEST_F(CameraTest, DelayAndGraceApplyAsForMeetings) {
  Monitor(Options(2, 5));
  EXPECT_THAT(PassAt(0, Holders{CameraHeldBy(u"Zoom.exe", 11)}), IsEmpty());
  EXPECT_THAT(PassAt(2, Holders{CameraHeldBy(u"Zoom.exe", 11)}),
              ElementsAre(On("Zoom.exe", "Zoom", 0)));
  EXPECT_THAT(PassAt(3, Holders{}), IsEmpty());
  EXPECT_THAT(PassAt(4, Holders{CameraHeldBy(u"Zoom.exe", 11)}), IsEmpty());
  EXPECT_THAT(PassAt(5, Holders{}), IsEmpty());
  // The release at 3 s was undone at 4 s, so the grace counts from 5 s and runs out at 10 s. Had
  // the first release still counted, the end would have come due at 8 s and carried 3.
  EXPECT_THAT(PassAt(10, Holders{}), ElementsAre(Off("Zoom.exe", "Zoom", 5)));
}

TEST_F(CameraTest, CamerasThatCannotBeReadChangeNothing) {
  Monitor(Options());
  EXPECT_THAT(PassAt(0, Holders{CameraHeldBy(u"Zoom.exe", 11)}),
              ElementsAre(On("Zoom.exe", "Zoom", 0)));
  // No answer is not the same as an empty one: an empty list would have ended Zoom here, as no
  // grace is set.
  EXPECT_THAT(PassAt(1, std::nullopt), IsEmpty());
  // Zoom was never taken as gone, so finding it again brings no second start.
  EXPECT_THAT(PassAt(2, Holders{CameraHeldBy(u"Zoom.exe", 11)}), IsEmpty());
}

// The audio system away does not blind the camera, nor the other way.
TEST_F(CameraTest, TheCameraAndTheMicrophonesAreReadApart) {
  audio_->SetProcessName(20, u"Teams.exe");
  Monitor(Options());
  audio_->SetAnswer(Unreachable());
  EXPECT_THAT(PassAt(0, Holders{CameraHeldBy(u"Zoom.exe", 11)}),
              ElementsAre(On("Zoom.exe", "Zoom", 0)));
  audio_->SetAnswer(std::vector{ActiveSession(20)});
  // This pass is run by hand because PassAt would report the microphone's event as a failure.
  now_ = 1;
  cameras_->SetAnswer(std::nullopt);
  // The scan succeeds though the cameras gave no answer: its result does not depend on them.
  ASSERT_TRUE(monitor_->ScanOnce());
  const std::vector<MeetingEvent> events = recorder_.Take();
  // The one event is the meeting's; Zoom, on camera since 0 s, is not ended by the unreadable
  // cameras.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].source, MeetingSource::kKnownApp);
  EXPECT_EQ(events[0].app_bundle_id, "Teams.exe");
}

TEST_F(CameraTest, WithoutTheOptionNoCameraProbeIsMade) {
  MonitorOptions options = Options();
  options.detect_camera = false;
  Monitor(options);
  // Zoom does hold a camera here, so the silence comes from the option and not from an empty
  // answer.
  EXPECT_THAT(PassAt(0, Holders{CameraHeldBy(u"Zoom.exe", 11)}), IsEmpty());
  EXPECT_EQ(cameras_->probes_made(), 0);
  EXPECT_EQ(cameras_->list_calls(), 0u);
}

TEST_F(CameraTest, TurningTheOptionOffEndsWhatIsOnCamera) {
  Monitor(Options());
  EXPECT_THAT(PassAt(0, Holders{CameraHeldBy(u"Zoom.exe", 11)}),
              ElementsAre(On("Zoom.exe", "Zoom", 0)));
  MonitorOptions off = Options();
  off.detect_camera = false;
  monitor_->UpdateOptions(off);
  // The new options take effect at the next pass, which ends Zoom at 1 s although it still holds
  // the camera.
  EXPECT_THAT(PassAt(1, Holders{CameraHeldBy(u"Zoom.exe", 11)}),
              ElementsAre(Off("Zoom.exe", "Zoom", 1)));
  EXPECT_THAT(PassAt(2, Holders{CameraHeldBy(u"Zoom.exe", 11)}), IsEmpty());
  MonitorOptions ignoring = Options();
  ignoring.call_rule.ignored = {u"Zoom.exe"};
  monitor_->UpdateOptions(Options());
  // The start carries 3 s, not 0: the time held while the option was off does not count.
  EXPECT_THAT(PassAt(3, Holders{CameraHeldBy(u"Zoom.exe", 11)}),
              ElementsAre(On("Zoom.exe", "Zoom", 3)));
  monitor_->UpdateOptions(ignoring);
  // Ignoring a program that is on camera ends it in the same way.
  EXPECT_THAT(PassAt(4, Holders{CameraHeldBy(u"Zoom.exe", 11)}),
              ElementsAre(Off("Zoom.exe", "Zoom", 4)));
}

// On the worker: a camera's notification brings a look at the cameras, also
// while the audio system is away and its retries back off.
TEST(CameraWakeTest, ANotificationBringsALookAtTheCamerasAtOnce) {
  auto audio = std::make_shared<ProbeScript>();
  audio->SetAnswer(Unreachable());
  auto cameras = std::make_shared<CameraScript>();
  MonitorOptions options;
  // With an hour between regular passes, whatever happens within the test was brought by a
  // notification.
  options.interval_seconds = 3600;
  options.wake_on_change = true;
  options.detect_camera = true;
  EventRecorder recorder;
  MeetingMonitor monitor(DefaultTable(), recorder.Callback(), options,
                         MakeScriptedProbe(audio), nullptr,
                         ScriptedCameraFactory(cameras));
  ASSERT_TRUE(monitor.Start());
  // Both first looks must be over before the answer changes; otherwise the first pass could find
  // Zoom by itself and the notification would prove nothing.
  ASSERT_TRUE(cameras->WaitForListCalls(1));
  ASSERT_TRUE(audio->WaitForListCalls(1));

  cameras->SetAnswer(Holders{CameraHeldBy(u"Zoom.exe", 11)});
  cameras->Notify();
  ASSERT_TRUE(recorder.WaitForEvents(1));
  EXPECT_EQ(recorder.events()[0].source, MeetingSource::kCamera);
  EXPECT_EQ(audio->list_calls(), 1u) << "the audio system's retry was not due";
  monitor.Stop();
}

// With a subscription, a pass that nothing of the cameras brought reads no
// camera: a look reads every process's open files.
TEST(CameraWakeTest, AnAudioPassReadsTheCamerasOnlyWhenTheyChanged) {
  auto audio = std::make_shared<ProbeScript>();
  auto cameras = std::make_shared<CameraScript>();
  MonitorOptions options;
  options.interval_seconds = 3600;
  options.wake_on_change = true;
  options.detect_camera = true;
  MeetingMonitor monitor(DefaultTable(), nullptr, options,
                         MakeScriptedProbe(audio), nullptr,
                         ScriptedCameraFactory(cameras));
  ASSERT_TRUE(monitor.Start());
  ASSERT_TRUE(audio->WaitForRenewals(1));
  audio->Notify();
  // The second renewal shows that the audio notification did bring a pass, so the single camera
  // look counted next is the one from the start.
  ASSERT_TRUE(audio->WaitForRenewals(2));
  EXPECT_EQ(cameras->list_calls(), 1u);
  cameras->Notify();
  EXPECT_TRUE(cameras->WaitForListCalls(2));
  monitor.Stop();
}

// A delayed start, and an end's grace, fall due at a pass of their own,
// which nothing of the cameras brought: it reads them all the same, so the
// start and the end are told then, and the passes do not run on back to
// back at a deadline already past.
TEST(CameraWakeTest, ADelayedStartAndEndAreToldWhenTheyFallDue) {
  auto audio = std::make_shared<ProbeScript>();
  auto cameras = std::make_shared<CameraScript>();
  MonitorOptions options;
  options.interval_seconds = 3600;
  options.wake_on_change = true;
  options.detect_camera = true;
  options.start_delay = std::chrono::milliseconds(100);
  options.end_grace = std::chrono::milliseconds(100);
  EventRecorder recorder;
  MeetingMonitor monitor(DefaultTable(), recorder.Callback(), options,
                         MakeScriptedProbe(audio), nullptr,
                         ScriptedCameraFactory(cameras));
  ASSERT_TRUE(monitor.Start());
  ASSERT_TRUE(cameras->WaitForListCalls(1));

  cameras->SetAnswer(Holders{CameraHeldBy(u"Zoom.exe", 11)});
  cameras->Notify();
  ASSERT_TRUE(recorder.WaitForEvents(1))
      << "the delayed start was not told; passes: " << audio->list_calls();
  // Changed only after the start was told: a release within the 100 ms delay would leave no start
  // to wait for.
  cameras->SetAnswer(Holders{});
  cameras->Notify();
  ASSERT_TRUE(recorder.WaitForEvents(2)) << "the end was not told";
  monitor.Stop();
  // Copied after the worker has stopped, so nothing is added any more.
  const std::vector<MeetingEvent> events = recorder.events();
  EXPECT_EQ(events[0].type, MeetingEventType::kStarted);
  EXPECT_EQ(events[1].type, MeetingEventType::kEnded);
  // The first pass, and one at each deadline.
  EXPECT_LE(audio->list_calls(), 3u) << "the passes ran on";
}

// A start still pending while the cameras cannot be read waits for them:
// its deadline, past, brings a look now and then, not passes back to back.
TEST(CameraWakeTest, APendingStartWaitsForCamerasThatCannotBeRead) {
  auto audio = std::make_shared<ProbeScript>();
  auto cameras = std::make_shared<CameraScript>();
  MonitorOptions options;
  options.interval_seconds = 3600;
  options.wake_on_change = true;
  options.detect_camera = true;
  options.start_delay = std::chrono::milliseconds(50);
  EventRecorder recorder;
  MeetingMonitor monitor(DefaultTable(), recorder.Callback(), options,
                         MakeScriptedProbe(audio), nullptr,
                         ScriptedCameraFactory(cameras));
  ASSERT_TRUE(monitor.Start());
  ASSERT_TRUE(cameras->WaitForListCalls(1));

  cameras->SetAnswer(Holders{CameraHeldBy(u"Zoom.exe", 11)});
  cameras->Notify();
  // The second look is the one that finds Zoom and sets the 50 ms deadline. The cameras must not
  // become unreadable before it, or no start would be pending.
  ASSERT_TRUE(cameras->WaitForListCalls(2));
  cameras->SetAnswer(std::nullopt);
  // Past the deadline, whose pass finds the cameras unreadable.
  ASSERT_TRUE(cameras->WaitForListCalls(3));
  // Six times the start delay: passes running back to back at the past deadline would go far
  // beyond the limits below, which leave room for one more look.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(cameras->list_calls(), 4u) << "the looks ran on";
  EXPECT_LE(audio->list_calls(), 3u) << "the passes ran on";
  // The deadline alone is not enough for a start; a readable look must still find the holder.
  EXPECT_TRUE(recorder.events().empty());

  cameras->SetAnswer(Holders{CameraHeldBy(u"Zoom.exe", 11)});
  cameras->Notify();
  ASSERT_TRUE(recorder.WaitForEvents(1));
  EXPECT_EQ(recorder.events()[0].type, MeetingEventType::kStarted);
  monitor.Stop();
}

}  // namespace
}  // namespace corvane_test
