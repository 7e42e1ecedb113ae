// Monitoring through the plugin DLL under a real message loop on this, the
// platform, thread: the DLL's SetTimer timer, its worker in the COM
// multithreaded apartment and its Core Audio probe. Wine reports no capture
// session (no endpoint, or E_NOTIMPL from the session manager), so no event
// is expected: these tests are about the timer, the worker's life and the
// channels around them.

#include <windows.h>

#include <gtest/gtest.h>
#include <standin/engine.h>

#include <algorithm>
#include <chrono>
#include <variant>

#include "plugin_dll/dll_fixture.h"
#include "plugin_dll/message_loop.h"
#include "plugin_dll/new_threads.h"
#include "plugin_dll/watchdog.h"

namespace corvane_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Longer than any test runs: a stop or a destruction that waited for the
// worker's interval to run out would trip the watchdog.
constexpr int32_t kLongInterval = 3600;
constexpr seconds kPromptly{10};

// Three periods of the plugin's 100 ms timer: a loop run this long dispatches
// ticks if a timer of the plugin is still armed.
constexpr milliseconds kQuietWindow{350};

// The probe's first step creates Core Audio's device enumerator, which loads
// mmdevapi.dll into the process: proof that the worker's pass ran.
bool ProbeHasRun() {
  return GetModuleHandleW(L"mmdevapi.dll") != nullptr;
}

std::size_t CountOf(const TimerTicks& ticks, UINT_PTR id) {
  return static_cast<std::size_t>(std::count(ticks.begin(), ticks.end(), id));
}

std::size_t ListedApps(DartSide& dart) {
  const Reply reply = dart.Call("getKnownMeetingApps");
  const auto* list = std::get_if<EncodableList>(&reply.value);
  return list ? list->size() : 0u;
}

TEST(DllMonitoringTest, TheRealTimerTicksAndTheProbeRunsWithoutEvents) {
  DllOnEngine dll;
  ASSERT_TRUE(dll.dart.Listen().ok());
  ASSERT_TRUE(dll.dart.Call("startMonitoring", Interval(1)).ok());
  EXPECT_TRUE(dll.dart.IsMonitoring());

  // Fifteen ticks span a second and a half: two passes of the worker.
  const TimerTicks ticks = RunMessageLoop(kDeadline, [](const TimerTicks& t) {
    return t.size() >= 15 && ProbeHasRun();
  });
  ASSERT_GE(ticks.size(), 15u);
  EXPECT_EQ(CountOf(ticks, ticks.front()), ticks.size()) << "one timer only";
  EXPECT_TRUE(ProbeHasRun());
  EXPECT_TRUE(dll.dart.TakeEvents().empty());
  EXPECT_TRUE(dll.dart.IsMonitoring());

  ASSERT_TRUE(dll.dart.Call("stopMonitoring").ok());
  EXPECT_FALSE(dll.dart.IsMonitoring());
  EXPECT_TRUE(RunMessageLoop(kQuietWindow).empty())
      << "the timer outlived the stop";
  EXPECT_TRUE(dll.dart.TakeEvents().empty());
}

TEST(DllMonitoringTest, StopWakesAWorkerWaitingOutALongInterval) {
  DllOnEngine dll;
  NewThreads threads;
  ASSERT_TRUE(dll.dart.Call("startMonitoring", Interval(kLongInterval)).ok());
  ASSERT_GE(threads.Capture(), 1u);
  // By the fifth tick the first pass is long over and the worker waits.
  ASSERT_GE(RunMessageLoop(kDeadline,
                           [](const TimerTicks& t) {
                             return t.size() >= 5 && ProbeHasRun();
                           })
                .size(),
            5u);

  {
    Watchdog watchdog(kPromptly, "stopMonitoring");
    ASSERT_TRUE(dll.dart.Call("stopMonitoring").ok());
  }
  EXPECT_TRUE(threads.AllEnded());
  EXPECT_FALSE(dll.dart.IsMonitoring());

  // A stopped plugin starts again.
  ASSERT_TRUE(dll.dart.Call("startMonitoring", Interval(kLongInterval)).ok());
  EXPECT_TRUE(dll.dart.IsMonitoring());
  EXPECT_FALSE(RunUntilTicks(1, kDeadline).empty());
  Watchdog watchdog(kPromptly, "stopMonitoring after a restart");
  ASSERT_TRUE(dll.dart.Call("stopMonitoring").ok());
}

TEST(DllMonitoringTest, DestroyingTheRegistrarWhileMonitoringEndsEverything) {
  DllOnEngine dll;
  NewThreads threads;
  ASSERT_TRUE(dll.dart.Listen().ok());
  ASSERT_TRUE(dll.dart.Call("startMonitoring", Interval(kLongInterval)).ok());
  ASSERT_GE(threads.Capture(), 1u);
  ASSERT_GE(RunMessageLoop(kDeadline,
                           [](const TimerTicks& t) {
                             return t.size() >= 3 && ProbeHasRun();
                           })
                .size(),
            3u);

  {
    Watchdog watchdog(kPromptly, "destroying the registrar");
    dll.engine.DestroyRegistrar();
  }
  EXPECT_TRUE(threads.AllEnded()) << "the worker outlived its plugin";
  EXPECT_FALSE(dll.engine.HasHandler(kMethodChannel));
  EXPECT_FALSE(dll.engine.HasHandler(kEventChannel));
  EXPECT_TRUE(RunMessageLoop(kQuietWindow).empty())
      << "the destroyed plugin's timer still ticks";
  EXPECT_TRUE(dll.dart.TakeEvents().empty());
}

TEST(DllMonitoringTest, RegistrationsOnTwoEnginesAreIndependent) {
  DllOnEngine first;
  DllOnEngine second;
  ASSERT_TRUE(first.dart.Listen().ok());
  ASSERT_TRUE(second.dart.Listen().ok());
  ASSERT_TRUE(
      first.dart
          .Call("addCustomMeetingApp",
                EncodableValue(EncodableMap{
                    {EncodableValue("bundleId"), EncodableValue("obs64.exe")},
                    {EncodableValue("displayName"), EncodableValue("OBS")}}))
          .ok());
  EXPECT_EQ(ListedApps(first.dart), 15u);
  EXPECT_EQ(ListedApps(second.dart), 14u);

  ASSERT_TRUE(first.dart.Call("startMonitoring", Interval(1)).ok());
  EXPECT_TRUE(first.dart.IsMonitoring());
  EXPECT_FALSE(second.dart.IsMonitoring());
  const TimerTicks first_ticks = RunUntilTicks(2, kDeadline);
  ASSERT_GE(first_ticks.size(), 2u);
  const UINT_PTR first_timer = first_ticks.front();

  ASSERT_TRUE(second.dart.Call("startMonitoring", Interval(1)).ok());
  UINT_PTR second_timer = 0;
  RunMessageLoop(kDeadline, [&](const TimerTicks& t) {
    const auto other = std::find_if(
        t.begin(), t.end(), [&](UINT_PTR id) { return id != first_timer; });
    second_timer = other == t.end() ? 0 : *other;
    return second_timer != 0 && CountOf(t, first_timer) >= 2;
  });
  ASSERT_NE(second_timer, 0u) << "the second plugin's timer never ticked";

  {
    Watchdog watchdog(kPromptly, "destroying the first registrar");
    first.engine.DestroyRegistrar();
  }
  EXPECT_FALSE(first.engine.HasHandler(kMethodChannel));
  EXPECT_TRUE(second.engine.HasHandler(kMethodChannel));
  EXPECT_TRUE(second.dart.IsMonitoring());
  EXPECT_EQ(ListedApps(second.dart), 14u);

  const TimerTicks after = RunUntilTicks(5, kDeadline);
  ASSERT_GE(after.size(), 5u);
  EXPECT_EQ(CountOf(after, first_timer), 0u);
  EXPECT_EQ(CountOf(after, second_timer), after.size());

  ASSERT_TRUE(second.dart.Call("stopMonitoring").ok());
  EXPECT_TRUE(RunMessageLoop(kQuietWindow).empty());
  EXPECT_TRUE(first.dart.TakeEvents().empty());
  EXPECT_TRUE(second.dart.TakeEvents().empty());
}

}  // namespace
}  // namespace corvane_test
