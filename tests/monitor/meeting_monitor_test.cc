#include "src/monitor/meeting_monitor.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/catalogue/known_apps.h"
#include "src/monitor/meeting_event.h"
#include "tests/monitor/event_recorder.h"
#include "tests/support/scripted_probe.h"

namespace corvane_test {
namespace {

using corvane::KnownAppMap;
using corvane::MeetingEvent;
using corvane::MeetingEventType;
using corvane::MeetingMonitor;
using ::testing::ElementsAre;
using ::testing::Field;

constexpr uint32_t kZoom = 10;
// Has a name but no entry in the default table, so it yields events only after a test adds
// notepad.exe.
constexpr uint32_t kNotepad = 16;

// Long enough that a second pass inside a test means the wait did not wait.
constexpr int32_t kHourInterval = 3600;

// How long a test watches for a pass that must not come. Only a faulty wait
// could produce one, and it would do so at once.
constexpr std::chrono::milliseconds kQuietPeriod{100};

KnownAppMap DefaultTable() {
  KnownAppMap table;
  corvane::AddDefaultKnownApps(table);
  return table;
}

// Looks at type and id only, which leaves the display name and the timestamp out of the
// comparison.
auto IsStarted(const char* id) {
  return ::testing::AllOf(
      Field(&MeetingEvent::type, MeetingEventType::kStarted),
      Field(&MeetingEvent::app_bundle_id, id));
}

// Runs `call` on a thread of its own and reports whether it returned within
// kTestDeadline. A call that has not returned by then cannot be abandoned
// (it uses the test's monitor), so the test program ends at once instead of
// hanging.
bool ReturnsPromptly(std::function<void()> call) {
  // The launch policy forces a real thread. The future it returns blocks in its destructor until
  // the call is done, which is why a stuck call cannot simply be left behind.
  auto returned = std::async(std::launch::async, std::move(call));
  if (returned.wait_for(kTestDeadline) == std::future_status::ready) {
    return true;
  }
  ADD_FAILURE() << "the call has not returned within the deadline";
  // _Exit does not flush the streams, so without this the failure message could be lost.
  std::fflush(stdout);
  std::_Exit(EXIT_FAILURE);
}

class MeetingMonitorTest : public ::testing::Test {
 protected:
  // Names only; a test that wants sessions sets the answer itself.
  MeetingMonitorTest() {
    script_->SetProcessName(kZoom, u"Zoom.exe");
    script_->SetProcessName(kNotepad, u"notepad.exe");
  }

  std::unique_ptr<MeetingMonitor> MakeMonitor(
      int32_t interval_seconds,
      const KnownAppMap& table = DefaultTable()) {
    // The probe and the apartment share their records with the fixture, so a test can read the
    // counts even after the monitor is gone.
    return std::make_unique<MeetingMonitor>(
        table, recorder_.Callback(), interval_seconds,
        MakeScriptedProbe(script_), MakeScriptedApartment(apartment_));
  }

  // Declared before any monitor a test makes, so that it outlives it.
  EventRecorder recorder_;
  std::shared_ptr<ProbeScript> script_ = std::make_shared<ProbeScript>();
  std::shared_ptr<ApartmentRecord> apartment_ =
      std::make_shared<ApartmentRecord>();
};

TEST_F(MeetingMonitorTest, IsRunningAsSoonAsStartReturns) {
  // Keeps the first pass from finishing. Start must return all the same, and the monitor must
  // already count as running.
  script_->Hold();
  auto monitor = MakeMonitor(kHourInterval);

  EXPECT_FALSE(monitor->IsRunning());
  EXPECT_TRUE(monitor->Start());
  EXPECT_TRUE(monitor->IsRunning());

  // Has to come before Stop, which waits for the pass under way and would otherwise not return.
  script_->Release();
  monitor->Stop();
  EXPECT_FALSE(monitor->IsRunning());
}

TEST_F(MeetingMonitorTest, WorkerJoinsAndLeavesItsApartmentOnItsOwnThread) {
  auto monitor = MakeMonitor(kHourInterval);
  ASSERT_TRUE(monitor->Start());
  ASSERT_TRUE(script_->WaitForListCalls(1));
  monitor->Stop();

  ASSERT_TRUE(apartment_->WaitForLeaves(1));
  EXPECT_EQ(apartment_->joins(), 1);
  EXPECT_EQ(apartment_->leaves(), 1);
  EXPECT_NE(apartment_->join_thread(), std::this_thread::get_id());
  EXPECT_EQ(apartment_->leave_thread(), apartment_->join_thread());
}

TEST_F(MeetingMonitorTest, SecondStartKeepsTheOneWorker) {
  auto monitor = MakeMonitor(kHourInterval);
  ASSERT_TRUE(monitor->Start());
  ASSERT_TRUE(script_->WaitForListCalls(1));

  EXPECT_TRUE(monitor->Start());
  EXPECT_TRUE(monitor->IsRunning());
  // A second worker would list the sessions at once, as the first one did, so a quiet period
  // without another call shows there is none.
  EXPECT_FALSE(script_->WaitForListCalls(2, kQuietPeriod));

  monitor->Stop();
  EXPECT_EQ(apartment_->joins(), 1);
  EXPECT_EQ(script_->list_calls(), 1u);
}

TEST_F(MeetingMonitorTest, StopOfANeverStartedMonitorReturnsAtOnce) {
  auto monitor = MakeMonitor(kHourInterval);

  monitor->Stop();

  EXPECT_FALSE(monitor->IsRunning());
  EXPECT_EQ(apartment_->joins(), 0);
  EXPECT_EQ(script_->list_calls(), 0u);
}

// The largest value, 2147483647 seconds, is about 68 years. A wait calculated in too narrow a type
// would wrap and end early, and the extra pass would be noticed.
class LongIntervalTest : public MeetingMonitorTest,
                         public ::testing::WithParamInterface<int32_t> {};

TEST_P(LongIntervalTest, StopCutsTheWaitShortAndNoPassFollows) {
  script_->SetAnswer({{ActiveSession(kZoom)}});
  auto monitor = MakeMonitor(GetParam());
  ASSERT_TRUE(monitor->Start());
  ASSERT_TRUE(script_->WaitForListCalls(1));
  ASSERT_TRUE(recorder_.WaitForEvents(1));
  EXPECT_FALSE(script_->WaitForListCalls(2, kQuietPeriod));

  ASSERT_TRUE(ReturnsPromptly([&] { monitor->Stop(); }));

  EXPECT_FALSE(monitor->IsRunning());
  EXPECT_TRUE(apartment_->WaitForLeaves(1));
  EXPECT_EQ(script_->list_calls(), 1u);
  // Stopping reports nothing for the application still recording.
  EXPECT_THAT(recorder_.events(), ElementsAre(IsStarted("Zoom.exe")));
}

INSTANTIATE_TEST_SUITE_P(
    Intervals,
    LongIntervalTest,
    ::testing::Values(kHourInterval, std::numeric_limits<int32_t>::max()));

// The worker is inside the audio system, which does not answer: Stop returns
// at once all the same, what the pass finds when the system answers reaches
// nobody, no other pass begins, and the worker ends by itself.
TEST_F(MeetingMonitorTest, StopDuringAPassThatHangsReturnsAtOnce) {
  script_->SetAnswer({{ActiveSession(kZoom)}});
  script_->Hold();
  auto monitor = MakeMonitor(0);
  ASSERT_TRUE(monitor->Start());
  ASSERT_TRUE(script_->WaitForListCalls(1));

  ASSERT_TRUE(ReturnsPromptly([&] { monitor->Stop(); }));
  EXPECT_FALSE(monitor->IsRunning());
  EXPECT_EQ(apartment_->leaves(), 0) << "the worker is still in its pass";
  script_->Release();

  EXPECT_TRUE(apartment_->WaitForLeaves(1));
  EXPECT_EQ(script_->list_calls(), 1u);
  EXPECT_TRUE(recorder_.events().empty());
}

// The monitor goes while its worker hangs in the system: the worker owns
// its probe and apartment, and gives both back when the system answers.
TEST_F(MeetingMonitorTest, DestroyedWhileItsWorkerHangsTheWorkerEndsLater) {
  script_->SetAnswer({{ActiveSession(kZoom)}});
  script_->Hold();
  auto monitor = MakeMonitor(kHourInterval);
  ASSERT_TRUE(monitor->Start());
  ASSERT_TRUE(script_->WaitForListCalls(1));

  ASSERT_TRUE(ReturnsPromptly([&] { monitor.reset(); }));
  EXPECT_EQ(script_->probes_alive(), 1);
  script_->Release();

  EXPECT_TRUE(script_->WaitUntilNoProbeIsAlive());
  EXPECT_TRUE(apartment_->WaitForLeaves(1));
  EXPECT_TRUE(recorder_.events().empty());
}

// Zero and negative intervals all mean no wait. The smallest value is included because it has no
// positive counterpart in its type.
class BackToBackTest : public MeetingMonitorTest,
                       public ::testing::WithParamInterface<int32_t> {};

TEST_P(BackToBackTest, PassesFollowEachOtherWithoutAWait) {
  auto monitor = MakeMonitor(GetParam());
  ASSERT_TRUE(monitor->Start());

  EXPECT_TRUE(script_->WaitForListCalls(5));

  monitor->Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Intervals,
    BackToBackTest,
    ::testing::Values(0, -1, std::numeric_limits<int32_t>::min()));

TEST_F(MeetingMonitorTest, AFailedApartmentJoinFailsTheStartWithoutAPass) {
  apartment_->SetJoinSucceeds(false);
  auto monitor = MakeMonitor(0);

  EXPECT_FALSE(monitor->Start());

  EXPECT_FALSE(monitor->IsRunning());
  EXPECT_EQ(apartment_->joins(), 1);
  EXPECT_EQ(script_->list_calls(), 0u);
  monitor->Stop();
  EXPECT_EQ(apartment_->leaves(), 0);
}

TEST_F(MeetingMonitorTest, StartAfterAFailedJoinLaunchesANewWorker) {
  apartment_->SetJoinSucceeds(false);
  auto monitor = MakeMonitor(kHourInterval);
  ASSERT_FALSE(monitor->Start());

  apartment_->SetJoinSucceeds(true);
  ASSERT_TRUE(monitor->Start());
  EXPECT_TRUE(monitor->IsRunning());
  EXPECT_TRUE(script_->WaitForListCalls(1));

  monitor->Stop();
  EXPECT_TRUE(apartment_->WaitForLeaves(1));
  EXPECT_EQ(apartment_->joins(), 2);
  EXPECT_EQ(apartment_->leaves(), 1);
}

// Stopping reports no end, and the new run begins with an empty set, so the application is
// reported as started a second time with no ended event between.
TEST_F(MeetingMonitorTest, RestartReportsAStillActiveAppAgain) {
  script_->SetAnswer({{ActiveSession(kZoom)}});
  auto monitor = MakeMonitor(kHourInterval);

  ASSERT_TRUE(monitor->Start());
  ASSERT_TRUE(recorder_.WaitForEvents(1));
  monitor->Stop();
  ASSERT_TRUE(monitor->Start());
  ASSERT_TRUE(recorder_.WaitForEvents(2));
  monitor->Stop();

  EXPECT_THAT(recorder_.events(),
              ElementsAre(IsStarted("Zoom.exe"), IsStarted("Zoom.exe")));
}

TEST_F(MeetingMonitorTest, TableUpdatedWhileRunningCountsFromTheNextPass) {
  script_->SetAnswer({{ActiveSession(kNotepad)}});
  auto monitor = MakeMonitor(0);
  ASSERT_TRUE(monitor->Start());
  // The second call means that the first pass is complete, so the empty recorder below really
  // reflects a pass with the old table.
  ASSERT_TRUE(script_->WaitForListCalls(2));
  EXPECT_TRUE(recorder_.events().empty());

  KnownAppMap table = DefaultTable();
  table[u"notepad.exe"] = u"Notepad Call";
  monitor->UpdateKnownApps(table);
  ASSERT_TRUE(recorder_.WaitForEvents(1));
  monitor->Stop();

  // Many passes may have run since the update, yet the application is reported as started once.
  EXPECT_THAT(recorder_.events(), ElementsAre(IsStarted("notepad.exe")));
}

TEST_F(MeetingMonitorTest, TableUpdatedBeforeStartCountsFromTheFirstPass) {
  script_->SetAnswer({{ActiveSession(kNotepad)}});
  // With an hour between passes only the first one can deliver the event in time, so the table
  // must be in use from the start.
  auto monitor = MakeMonitor(kHourInterval);
  KnownAppMap table = DefaultTable();
  table[u"notepad.exe"] = u"Notepad Call";
  monitor->UpdateKnownApps(table);

  ASSERT_TRUE(monitor->Start());
  ASSERT_TRUE(recorder_.WaitForEvents(1));
  monitor->Stop();

  EXPECT_THAT(recorder_.events(), ElementsAre(IsStarted("notepad.exe")));
}

// The pass copies the table before it asks the probe. An update made while the probe is held
// therefore returns at once and does not touch this pass, which finds no notepad.exe.
TEST_F(MeetingMonitorTest, PassUnderWayKeepsTheTableItCopied) {
  script_->SetAnswer({{ActiveSession(kNotepad)}});
  script_->Hold();
  auto monitor = MakeMonitor(kHourInterval);
  ASSERT_TRUE(monitor->Start());
  ASSERT_TRUE(script_->WaitForListCalls(1));

  // The worker waits inside the probe; the table lock must be free.
  KnownAppMap table = DefaultTable();
  table[u"notepad.exe"] = u"Notepad Call";
  // Runs on another thread so that an update blocked by a lock shows up as a timeout and not as a
  // hanging test.
  auto updated =
      std::async(std::launch::async, [&] { monitor->UpdateKnownApps(table); });
  const bool update_returned =
      updated.wait_for(kTestDeadline) == std::future_status::ready;
  // Comes before the assertion, so that a blocked update and the worker can both finish when the
  // test fails.
  script_->Release();
  ASSERT_TRUE(update_returned);
  monitor->Stop();

  EXPECT_TRUE(recorder_.events().empty());
}

TEST_F(MeetingMonitorTest, DestroyingARunningMonitorEndsItsWorkerSilently) {
  script_->SetAnswer({{ActiveSession(kZoom)}});
  auto monitor = MakeMonitor(kHourInterval);
  ASSERT_TRUE(monitor->Start());
  ASSERT_TRUE(recorder_.WaitForEvents(1));

  monitor.reset();

  EXPECT_TRUE(apartment_->WaitForLeaves(1));
  EXPECT_EQ(script_->list_calls(), 1u);
  EXPECT_THAT(recorder_.events(), ElementsAre(IsStarted("Zoom.exe")));
}

TEST_F(MeetingMonitorTest, ThrowingCallbackDoesNotEndTheWorker) {
  script_->SetAnswer({{ActiveSession(kZoom)}});
  MeetingMonitor monitor(
      DefaultTable(),
      [](const MeetingEvent&) { throw std::runtime_error("queue full"); }, 0,
      MakeScriptedProbe(script_), MakeScriptedApartment(apartment_));
  ASSERT_TRUE(monitor.Start());

  EXPECT_TRUE(script_->WaitForListCalls(3));
  EXPECT_TRUE(monitor.IsRunning());

  monitor.Stop();
  EXPECT_TRUE(apartment_->WaitForLeaves(1));
}

TEST_F(MeetingMonitorTest, MonitorWithoutAnApartmentRunsItsPasses) {
  script_->SetAnswer({{ActiveSession(kZoom)}});
  // The apartment argument is left out. Start must then succeed without a join, and the first pass
  // must deliver its event as usual.
  MeetingMonitor monitor(DefaultTable(), recorder_.Callback(), kHourInterval,
                         MakeScriptedProbe(script_));
  ASSERT_TRUE(monitor.Start());

  ASSERT_TRUE(recorder_.WaitForEvents(1));
  monitor.Stop();

  EXPECT_THAT(recorder_.events(), ElementsAre(IsStarted("Zoom.exe")));
}

}  // namespace
}  // namespace corvane_test
