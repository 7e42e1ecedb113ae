// Monitoring through the plugin DLL under a real message loop on this, the
// platform, thread: the DLL's message-only window, its worker in the COM
// multithreaded apartment and its Core Audio probe. Wine reports no capture
// session (no endpoint, or E_NOTIMPL from the session manager), so no event
// is expected: these tests are about the hand-off to this thread, the
// worker's life and the channels around them.

#include <windows.h>

#include <gtest/gtest.h>
#include <standin/engine.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "plugin_dll/dll_fixture.h"
#include "plugin_dll/message_loop.h"
#include "plugin_dll/new_threads.h"
#include "plugin_dll/watchdog.h"

namespace corvane_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Longer than any test runs: a stop or a destruction that waited for the
// worker's interval to run out would trip the watchdog.
constexpr int32_t kLongInterval = 3600;
constexpr seconds kPromptly{10};

// Three periods of a 100 ms timer (the plugin's fallback, and what it
// delivered with before its window): a loop run this long dispatches ticks
// if a timer of the plugin is armed.
constexpr milliseconds kQuietWindow{350};

// The probe's first step creates Core Audio's device enumerator, which loads
// mmdevapi.dll into the process: proof that the worker's pass ran.
bool ProbeHasRun() {
  return GetModuleHandleW(L"mmdevapi.dll") != nullptr;
}

// Runs the message loop until the worker's first pass has run and `more`
// has passed since, or the deadline; returns the timer ticks it saw.
TimerTicks RunPastTheFirstPass(milliseconds more) {
  Clock::time_point probed = Clock::time_point::max();
  return RunMessageLoop(kDeadline, [&](const TimerTicks&) {
    if (probed == Clock::time_point::max() && ProbeHasRun()) {
      probed = Clock::now();
    }
    return probed != Clock::time_point::max() && Clock::now() - probed >= more;
  });
}

HMODULE PluginModule() {
  return GetModuleHandleW(L"corvane_plugin.dll");
}

std::wstring ClassNameOf(HWND window) {
  wchar_t name[256];
  const int length = GetClassNameW(window, name, 256);
  return std::wstring(name, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::size_t ListedApps(DartSide& dart) {
  const Reply reply = dart.Call("getKnownMeetingApps");
  const auto* list = std::get_if<EncodableList>(&reply.value);
  return list ? list->size() : 0u;
}

TEST(DllMonitoringTest, NoTimerTicksWhileTheProbeRunsWithoutEvents) {
  DllOnEngine dll;
  ASSERT_TRUE(dll.dart.Listen().ok());
  ASSERT_TRUE(dll.dart.Call("startMonitoring", Interval(1)).ok());
  EXPECT_TRUE(dll.dart.IsMonitoring());

  // A second and a half after the first pass: two passes of the worker.
  const TimerTicks ticks = RunPastTheFirstPass(milliseconds(1500));
  EXPECT_TRUE(ProbeHasRun());
  EXPECT_TRUE(ticks.empty()) << "a timer ticks beside the message window";
  EXPECT_EQ(MessageWindowsOf(PluginModule()).size(), 1u);
  EXPECT_TRUE(dll.dart.TakeEvents().empty());
  EXPECT_TRUE(dll.dart.IsMonitoring());

  ASSERT_TRUE(dll.dart.Call("stopMonitoring").ok());
  EXPECT_FALSE(dll.dart.IsMonitoring());
  EXPECT_TRUE(RunMessageLoop(kQuietWindow).empty())
      << "a timer outlived the stop";
  EXPECT_TRUE(dll.dart.TakeEvents().empty());
}

TEST(DllMonitoringTest, StopWakesAWorkerWaitingOutALongInterval) {
  DllOnEngine dll;
  NewThreads threads;
  ASSERT_TRUE(dll.dart.Call("startMonitoring", Interval(kLongInterval)).ok());
  ASSERT_GE(threads.Capture(), 1u);
  // Half a second after the probe ran, the first pass is long over and the
  // worker waits.
  RunPastTheFirstPass(milliseconds(500));
  ASSERT_TRUE(ProbeHasRun());

  {
    Watchdog watchdog(kPromptly, "stopMonitoring");
    ASSERT_TRUE(dll.dart.Call("stopMonitoring").ok());
  }
  EXPECT_TRUE(threads.EndWithin(kPromptly));
  EXPECT_FALSE(dll.dart.IsMonitoring());

  // A stopped plugin starts again.
  ASSERT_TRUE(dll.dart.Call("startMonitoring", Interval(kLongInterval)).ok());
  EXPECT_TRUE(dll.dart.IsMonitoring());
  EXPECT_TRUE(RunMessageLoop(kQuietWindow).empty())
      << "a timer ticks beside the message window";
  Watchdog watchdog(kPromptly, "stopMonitoring after a restart");
  ASSERT_TRUE(dll.dart.Call("stopMonitoring").ok());
}

TEST(DllMonitoringTest, DestroyingTheRegistrarWhileMonitoringEndsEverything) {
  DllOnEngine dll;
  NewThreads threads;
  ASSERT_TRUE(dll.dart.Listen().ok());
  ASSERT_TRUE(dll.dart.Call("startMonitoring", Interval(kLongInterval)).ok());
  ASSERT_GE(threads.Capture(), 1u);
  RunPastTheFirstPass(milliseconds(300));
  ASSERT_TRUE(ProbeHasRun());
  ASSERT_EQ(MessageWindowsOf(PluginModule()).size(), 1u);

  {
    Watchdog watchdog(kPromptly, "destroying the registrar");
    dll.engine.DestroyRegistrar();
  }
  EXPECT_TRUE(threads.EndWithin(kPromptly)) << "the worker outlived its plugin";
  EXPECT_FALSE(dll.engine.HasHandler(kMethodChannel));
  EXPECT_FALSE(dll.engine.HasHandler(kEventChannel));
  // The engine is cut off before the DLL's plugin goes: a call to it then,
  // from the plugin or the DLL's copy of the wrapper, would meet a null
  // engine in Flutter.
  EXPECT_EQ(dll.engine.CallsAfterShutdown(), 0u);
  EXPECT_TRUE(MessageWindowsOf(PluginModule()).empty())
      << "the destroyed plugin's window is still there";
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

  // One window each, of the one class that the DLL registered for both.
  const std::vector<HWND> windows = MessageWindowsOf(PluginModule());
  ASSERT_EQ(windows.size(), 2u);
  const ATOM atom = static_cast<ATOM>(GetClassWord(windows[0], GCW_ATOM));
  EXPECT_NE(atom, 0);
  EXPECT_EQ(GetClassWord(windows[1], GCW_ATOM), atom);
  const std::wstring class_name = ClassNameOf(windows[0]);
  EXPECT_EQ(class_name.rfind(L"CorvaneMessageWindow-", 0), 0u);
  EXPECT_EQ(GetClassLongPtrW(windows[0], GCL_STYLE) & CS_GLOBALCLASS, 0)
      << "the class must be the module's own, not global";

  ASSERT_TRUE(first.dart.Call("startMonitoring", Interval(1)).ok());
  EXPECT_TRUE(first.dart.IsMonitoring());
  EXPECT_FALSE(second.dart.IsMonitoring());
  ASSERT_TRUE(second.dart.Call("startMonitoring", Interval(1)).ok());
  EXPECT_TRUE(second.dart.IsMonitoring());
  EXPECT_TRUE(RunPastTheFirstPass(milliseconds(300)).empty())
      << "a timer ticks beside the message windows";

  {
    Watchdog watchdog(kPromptly, "destroying the first registrar");
    first.engine.DestroyRegistrar();
  }
  EXPECT_FALSE(first.engine.HasHandler(kMethodChannel));
  EXPECT_TRUE(second.engine.HasHandler(kMethodChannel));
  EXPECT_TRUE(second.dart.IsMonitoring());
  EXPECT_EQ(ListedApps(second.dart), 14u);
  const std::vector<HWND> left = MessageWindowsOf(PluginModule());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(GetClassWord(left[0], GCW_ATOM), atom);

  ASSERT_TRUE(second.dart.Call("stopMonitoring").ok());
  EXPECT_TRUE(RunMessageLoop(kQuietWindow).empty());
  EXPECT_TRUE(first.dart.TakeEvents().empty());
  EXPECT_TRUE(second.dart.TakeEvents().empty());

  // The class stays registered for as long as the DLL is loaded, for the
  // plugins to come.
  second.engine.DestroyRegistrar();
  EXPECT_TRUE(MessageWindowsOf(PluginModule()).empty());
  WNDCLASSEXW registered = {};
  registered.cbSize = sizeof(registered);
  EXPECT_NE(GetClassInfoExW(PluginModule(), class_name.c_str(), &registered),
            0);
  DllOnEngine third;
  const std::vector<HWND> third_windows = MessageWindowsOf(PluginModule());
  ASSERT_EQ(third_windows.size(), 1u);
  EXPECT_EQ(GetClassWord(third_windows[0], GCW_ATOM), atom);
}

// A program that ends while monitoring, its worker passing every second,
// with its engine in a static (as in an app whose runner leaves its engine
// to the exit): the registrar goes during the exit, on this thread, which
// stops the worker (and does not wait for it) and destroys the window
// before the process ends. The child of the death test must exit with 0,
// neither crash nor hang.
TEST(DllMonitoringDeathTest, AProcessThatExitsWhileMonitoringEndsCleanly) {
  EXPECT_EXIT(
      {
        static DllOnEngine dll;
        if (!dll.dart.Listen().ok() ||
            !dll.dart.Call("startMonitoring", Interval(1)).ok()) {
          std::_Exit(2);
        }
        RunPastTheFirstPass(milliseconds(200));
        std::exit(ProbeHasRun() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvane_test
