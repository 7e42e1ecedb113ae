// The worker's wait ending early: at a pending start's or end's deadline,
// and on the audio system's change notifications. The interval is an hour
// throughout, so a second pass within a test's deadline shows that the
// wait ended for one of these reasons.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/catalogue/known_apps.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/meeting_event.h"
#include "src/monitor/meeting_monitor.h"
#include "src/monitor/wake_handle.h"
#include "tests/monitor/event_recorder.h"
#include "tests/support/scripted_probe.h"

namespace corvane_test {
namespace {

using corvane::CaptureDevices;
using corvane::KnownAppMap;
using corvane::MeetingEventType;
using corvane::MeetingMonitor;
using corvane::MonitorOptions;
using ::testing::Each;
using ::testing::Field;

constexpr uint32_t kZoom = 10;
constexpr int32_t kHourInterval = 3600;

// How long a test watches for a pass that must not come: longer than the
// settle of a wake, so that a pass a faulty wait would add has begun.
constexpr std::chrono::milliseconds kQuietPeriod{200};

KnownAppMap DefaultTable() {
  KnownAppMap table;
  corvane::AddDefaultKnownApps(table);
  return table;
}

MonitorOptions WakingOptions() {
  MonitorOptions options;
  options.interval_seconds = kHourInterval;
  options.wake_on_change = true;
  return options;
}

std::shared_ptr<ProbeScript> ZoomRecording() {
  auto script = std::make_shared<ProbeScript>();
  script->SetProcessName(kZoom, u"Zoom.exe");
  script->SetAnswer({{ActiveSession(kZoom)}});
  return script;
}

TEST(PendingDeadlineTest, AStartGetsItsPassAtTheDeadline) {
  auto script = ZoomRecording();
  MonitorOptions options;
  options.interval_seconds = kHourInterval;
  options.start_delay = std::chrono::milliseconds(200);
  EventRecorder recorder;
  MeetingMonitor monitor(DefaultTable(), recorder.Callback(), options,
                         MakeScriptedProbe(script));
  ASSERT_TRUE(monitor.Start());

  ASSERT_TRUE(recorder.WaitForEvents(1)) << "no pass at the start's deadline";
  EXPECT_EQ(recorder.events().front().type, MeetingEventType::kStarted);
  EXPECT_EQ(script->list_calls(), 2u);
}

TEST(PendingDeadlineTest, AnEndWithinItsGraceGetsItsPassAtTheDeadline) {
  auto script = std::make_shared<ProbeScript>();
  script->SetProcessName(kZoom, u"Zoom.exe");
  // Recording at the first pass, gone from the second on: the second pass
  // comes from a wake and misses Zoom, the third comes at the end of the
  // grace that began there.
  script->Script(
      {{{ActiveSession(kZoom)}}, std::vector<corvane::CaptureSession>()});
  MonitorOptions options = WakingOptions();
  options.end_grace = std::chrono::milliseconds(300);
  EventRecorder recorder;
  MeetingMonitor monitor(DefaultTable(), recorder.Callback(), options,
                         MakeScriptedProbe(script));
  ASSERT_TRUE(monitor.Start());
  ASSERT_TRUE(recorder.WaitForEvents(1));
  ASSERT_TRUE(script->WaitForRenewals(1));

  script->Notify();

  ASSERT_TRUE(recorder.WaitForEvents(2)) << "no pass at the end's deadline";
  EXPECT_EQ(recorder.events().back().type, MeetingEventType::kEnded);
  // Three passes, each of which looked at every microphone too once it
  // missed Zoom.
  const std::vector<CaptureDevices> listed = script->listed_devices();
  EXPECT_EQ(std::count(listed.begin(), listed.end(), CaptureDevices::kDefault),
            3);
}

// The pass's clock reads a little behind the wait's, as a pass that takes
// its time does: the start falls due between the pass and its wait.
TEST(PendingDeadlineTest, ADeadlineThatFellDueDuringThePassIsNotPushedBack) {
  auto script = ZoomRecording();
  MonitorOptions options;
  options.interval_seconds = kHourInterval;
  options.start_delay = std::chrono::milliseconds(10);
  options.clock = [] {
    return corvane::PassTime{
        std::chrono::steady_clock::now() - std::chrono::milliseconds(30),
        static_cast<double>(std::time(nullptr))};
  };
  EventRecorder recorder;
  MeetingMonitor monitor(DefaultTable(), recorder.Callback(), options,
                         MakeScriptedProbe(script));
  ASSERT_TRUE(monitor.Start());

  ASSERT_TRUE(recorder.WaitForEvents(1)) << "the start waited for the interval";
  EXPECT_EQ(recorder.events().front().type, MeetingEventType::kStarted);
}

TEST(UnreachableTest, TheNextPassComesWithinSecondsNotAfterTheInterval) {
  auto script = ZoomRecording();
  script->Script({Unreachable(), Unreachable(), {{ActiveSession(kZoom)}}});
  EventRecorder recorder;
  MeetingMonitor monitor(DefaultTable(), recorder.Callback(), kHourInterval,
                         MakeScriptedProbe(script));
  ASSERT_TRUE(monitor.Start());

  // 1 s, then 2 s after the first two passes.
  ASSERT_TRUE(recorder.WaitForEvents(1))
      << "no pass after the service came back";
  EXPECT_EQ(recorder.events().front().type, MeetingEventType::kStarted);
  EXPECT_EQ(script->list_calls(), 3u);
}

TEST(WakeTest, ANotificationDuringTheWaitRunsAPassOnTheChosenEndpoints) {
  auto script = std::make_shared<ProbeScript>();
  auto apartment = std::make_shared<ApartmentRecord>();
  MonitorOptions options = WakingOptions();
  options.capture_devices = CaptureDevices::kAll;
  {
    MeetingMonitor monitor(DefaultTable(), nullptr, options,
                           MakeScriptedProbe(script),
                           MakeScriptedApartment(apartment));
    ASSERT_TRUE(monitor.Start());
    ASSERT_TRUE(script->WaitForRenewals(1));

    script->Notify();

    ASSERT_TRUE(script->WaitForListCalls(2));
    ASSERT_TRUE(script->WaitForRenewals(2));
  }
  // The worker closes the subscription and leaves as it ends.
  ASSERT_TRUE(apartment->WaitForLeaves(1));
  EXPECT_THAT(script->listed_devices(), Each(CaptureDevices::kAll));
  const ProbeScript::SubscriptionRecord subscription = script->subscription();
  EXPECT_EQ(subscription.subscribes, 1);
  EXPECT_EQ(subscription.ends, 1);
  EXPECT_EQ(subscription.devices, CaptureDevices::kAll);
  // Opened, renewed and closed on the worker, inside its apartment.
  EXPECT_EQ(subscription.subscribe_thread, apartment->join_thread());
  EXPECT_EQ(subscription.renew_thread, apartment->join_thread());
  EXPECT_EQ(subscription.end_thread, apartment->join_thread());
  EXPECT_NE(subscription.end_thread, std::this_thread::get_id());
  EXPECT_EQ(apartment->leaves(), 1);
}

TEST(WakeTest, ABurstOfNotificationsGivesOnePass) {
  auto script = std::make_shared<ProbeScript>();
  MonitorOptions options = WakingOptions();
  // Wide enough that the whole burst lands inside it on a loaded machine.
  options.wake_settle = std::chrono::milliseconds(500);
  MeetingMonitor monitor(DefaultTable(), nullptr, options,
                         MakeScriptedProbe(script));
  ASSERT_TRUE(monitor.Start());
  ASSERT_TRUE(script->WaitForRenewals(1));

  for (int i = 0; i < 50; ++i) {
    script->Notify();
  }

  ASSERT_TRUE(script->WaitForRenewals(2));
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(script->list_calls(), 2u);
}

TEST(WakeTest, NotificationsDuringAPassGiveExactlyOneMore) {
  auto script = std::make_shared<ProbeScript>();
  MeetingMonitor monitor(DefaultTable(), nullptr, WakingOptions(),
                         MakeScriptedProbe(script));
  script->Hold();
  ASSERT_TRUE(monitor.Start());
  ASSERT_TRUE(script->WaitForListCalls(1));

  for (int i = 0; i < 20; ++i) {
    script->Notify();
  }
  script->Release();

  ASSERT_TRUE(script->WaitForRenewals(2));
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(script->list_calls(), 2u);
}

TEST(WakeTest, WakesChangeNothingWhenWakeIsOff) {
  auto script = std::make_shared<ProbeScript>();
  MeetingMonitor monitor(DefaultTable(), nullptr, kHourInterval,
                         MakeScriptedProbe(script));
  ASSERT_TRUE(monitor.Start());
  ASSERT_TRUE(script->WaitForListCalls(1));

  for (int i = 0; i < 5; ++i) {
    monitor.Wake();
  }

  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(script->list_calls(), 1u);
  EXPECT_EQ(script->subscription().subscribes, 0);
}

TEST(WakeTest, AWakeNeverSendsAStartBeforeItsDelay) {
  auto script = ZoomRecording();
  MonitorOptions options = WakingOptions();
  options.start_delay = std::chrono::hours(1);
  EventRecorder recorder;
  MeetingMonitor monitor(DefaultTable(), recorder.Callback(), options,
                         MakeScriptedProbe(script));
  ASSERT_TRUE(monitor.Start());
  ASSERT_TRUE(script->WaitForRenewals(1));

  script->Notify();

  ASSERT_TRUE(script->WaitForRenewals(2));
  EXPECT_TRUE(recorder.events().empty());
}

TEST(WakeTest, AProbeThatCannotSubscribeLeavesPollingAlone) {
  auto script = std::make_shared<ProbeScript>();
  script->SetSubscriptionRefused(true);
  MonitorOptions options = WakingOptions();
  options.interval_seconds = 0;
  MeetingMonitor monitor(DefaultTable(), nullptr, options,
                         MakeScriptedProbe(script));
  ASSERT_TRUE(monitor.Start());

  EXPECT_TRUE(script->WaitForListCalls(5));
  monitor.Stop();
  EXPECT_EQ(script->subscription().renewals, 0);
}

// Notifications keep coming from a thread of the system's while the monitor
// stops and is destroyed; the handle they hold outlives it. Meant for the
// sanitizer builds, which see any touch of the freed monitor.
TEST(WakeTest, NotificationsAfterStopAndDestructionAreHarmless) {
  auto script = std::make_shared<ProbeScript>();
  auto monitor = std::make_unique<MeetingMonitor>(
      DefaultTable(), nullptr, WakingOptions(), MakeScriptedProbe(script));
  ASSERT_TRUE(monitor->Start());
  ASSERT_TRUE(script->WaitForRenewals(1));
  const std::shared_ptr<corvane::WakeHandle> handle = script->wake_handle();
  ASSERT_NE(handle, nullptr);

  std::atomic<bool> done{false};
  std::atomic<int> wakes{0};
  std::thread system_thread([&] {
    while (!done) {
      handle->Wake();
      ++wakes;
    }
  });
  monitor->Stop();
  const size_t passes = script->list_calls();
  monitor->Wake();
  monitor.reset();
  const int wakes_at_destruction = wakes;
  const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
  while (wakes < wakes_at_destruction + 1000 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  done = true;
  system_thread.join();

  EXPECT_EQ(script->list_calls(), passes);
}

}  // namespace
}  // namespace corvane_test
