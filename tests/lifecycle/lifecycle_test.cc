// Plugins registered and destroyed over and over, in each state a host app
// can end an engine in: monitoring or stopped, listening or not, with events
// delivered, queued or dropped. Besides what is checked here, this suite is
// the workload of the leak checks (LeakSanitizer in the ASan build,
// valgrind's memcheck in scripts/run-leak-check.sh): every cycle allocates a
// plugin, its channels, a monitor and its worker, a sink, queued events and
// custom entries, and whatever of that is not released shows there as bytes
// lost.

#include <flutter/plugin_registrar_windows.h>
#include <gtest/gtest.h>
#include <standin/engine.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "src/embedding/windows/corvane_plugin.h"
#include "support/dart_side.h"
#include "support/scripted_probe.h"

#if !defined(_WIN32)
#include <standin/run_loop.h>
#endif

namespace corvane_test {
namespace {

constexpr uint32_t kZoomPid = 21;
constexpr uint32_t kCustomPid = 22;
constexpr int kCycles = 16;

// An engine with a plugin registered on it, whose probe reports Zoom and a
// custom application as recording.
struct LivePlugin {
  LivePlugin() : dart(engine) {
    auto* registrar =
        flutter::PluginRegistrarManager::GetInstance()
            ->GetRegistrar<flutter::PluginRegistrarWindows>(engine.registrar());
    corvane::CorvanePlugin::RegisterWithRegistrar(
        registrar, ScriptedProbeFactory(script), nullptr,
        corvane::PlatformThreadCalls(), kBackToBackSettle);
    script->SetProcessName(kZoomPid, u"Zoom.exe");
    script->SetProcessName(kCustomPid, u"custom.exe");
    script->SetAnswer(
        std::vector{ActiveSession(kZoomPid), ActiveSession(kCustomPid)});
  }

  standin::Engine engine;
  std::shared_ptr<ProbeScript> script = std::make_shared<ProbeScript>();
  DartSide dart;
};

EncodableValue Interval(int32_t seconds) {
  return EncodableValue(EncodableMap{
      {EncodableValue("pollingIntervalSeconds"), EncodableValue(seconds)}});
}

// How often the passes come.
enum class Pace {
  kQuick,  // a settle apart (the script wakes after every pass)
  kOneSecond,
  kHour,
};

// Starts monitoring `live` at `pace`.
bool StartAt(LivePlugin& live, Pace pace) {
  if (pace == Pace::kQuick) {
    live.script->WakeAfterEveryPass(true);
    return live.dart.Call("startMonitoring", FastPassOptions()).ok();
  }
  return live.dart
      .Call("startMonitoring", Interval(pace == Pace::kOneSecond ? 1 : 3600))
      .ok();
}

EncodableValue CustomApp(const std::string& bundle_id) {
  return EncodableValue(
      EncodableMap{{EncodableValue("bundleId"), EncodableValue(bundle_id)},
                   {EncodableValue("displayName"), EncodableValue("Custom")}});
}

// Only the native run loop can count the platform thread's timers and
// message windows.
void ExpectArmedTimers(std::size_t count) {
#if defined(_WIN32)
  static_cast<void>(count);
#else
  EXPECT_EQ(standin::ArmedTimerCount(), count);
#endif
}

void ExpectMessageWindows(std::size_t count) {
#if defined(_WIN32)
  static_cast<void>(count);
#else
  EXPECT_EQ(standin::MessageWindowCount(), count);
#endif
}

std::vector<std::string> StartedApps(const std::vector<EncodableMap>& events) {
  std::vector<std::string> apps;
  for (const EncodableMap& event : events) {
    EXPECT_EQ(StringAt(event, "type"), "meeting_started");
    apps.push_back(StringAt(event, "appBundleId"));
  }
  std::sort(apps.begin(), apps.end());
  return apps;
}

enum class Ending {
  kDestroyRegistrar,  // the engine destroys the registrar and lives on
  kDestroyEngine,     // the engine goes, taking its registrar with it
  kStopThenDestroy,   // monitoring is stopped first, then the registrar goes
};

struct CycleCase {
  const char* label;
  Pace pace;
  bool listen;
  bool tick;  // whether the run loop drains the queue before the end
  Ending ending;
};

// Printed by name: gtest would otherwise print the raw bytes of the struct,
// padding included, which memcheck rightly reports as uninitialised.
void PrintTo(const CycleCase& c, std::ostream* out) {
  *out << c.label;
}

class CycleTest : public ::testing::TestWithParam<CycleCase> {};

TEST_P(CycleTest, EachPluginLeavesNothingBehind) {
  const CycleCase& c = GetParam();
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    auto live = std::make_unique<LivePlugin>();
    if (c.listen) {
      ASSERT_TRUE(live->dart.Listen().ok());
    }
    ASSERT_TRUE(
        live->dart.Call("addCustomMeetingApp", CustomApp("custom.exe")).ok());
    ASSERT_TRUE(StartAt(*live, c.pace));
    // Passing quickly, the second pass has begun once the first has queued
    // its events; a longer interval holds the worker in its wait after one
    // pass.
    ASSERT_TRUE(live->script->WaitForListCalls(c.pace == Pace::kQuick ? 2 : 1));
    if (c.tick) {
      PumpPlatformThreadOnce();
      const std::vector<std::string> expected =
          c.listen ? std::vector<std::string>{"Zoom.exe", "custom.exe"}
                   : std::vector<std::string>{};
      EXPECT_EQ(StartedApps(live->dart.TakeEvents()), expected);
    }
    const std::shared_ptr<ProbeScript> script = live->script;
    switch (c.ending) {
      case Ending::kStopThenDestroy:
        ASSERT_TRUE(live->dart.Call("stopMonitoring").ok());
        EXPECT_FALSE(live->dart.IsMonitoring());
        ExpectArmedTimers(0);
        [[fallthrough]];
      case Ending::kDestroyRegistrar:
        live->engine.DestroyRegistrar();
        EXPECT_FALSE(live->engine.HasHandler(kMethodChannel));
        EXPECT_FALSE(live->engine.HasHandler(kEventChannel));
        // Flutter's engine is cut off before the plugin goes, so a call to
        // it while the plugin goes would meet a null engine.
        EXPECT_EQ(live->engine.CallsAfterShutdown(), 0u);
        break;
      case Ending::kDestroyEngine:
        live.reset();
        break;
    }
    EXPECT_EQ(corvane::g_plugin_instance, nullptr);
    ExpectArmedTimers(0);
    ExpectMessageWindows(0);
    // Its worker was not waited for, and ends by itself.
    EXPECT_TRUE(script->WaitUntilNoProbeIsAlive());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings,
    CycleTest,
    ::testing::Values(CycleCase{"delivered_then_registrar_destroyed",
                                Pace::kQuick, true, true,
                                Ending::kDestroyRegistrar},
                      CycleCase{"queued_events_go_with_the_engine",
                                Pace::kQuick, true, false,
                                Ending::kDestroyEngine},
                      CycleCase{"drained_while_nobody_listens", Pace::kQuick,
                                false, true, Ending::kDestroyRegistrar},
                      CycleCase{"stopped_then_destroyed", Pace::kOneSecond,
                                true, false, Ending::kStopThenDestroy},
                      CycleCase{"destroyed_while_the_worker_waits", Pace::kHour,
                                true, false, Ending::kDestroyRegistrar}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LifecycleTest, PluginsDestroyedOutOfOrderLeaveTheOthersRunning) {
  std::vector<std::unique_ptr<LivePlugin>> lives;
  for (int i = 0; i < 4; ++i) {
    lives.push_back(std::make_unique<LivePlugin>());
    ASSERT_TRUE(lives.back()->dart.Listen().ok());
    ASSERT_TRUE(StartAt(*lives.back(), Pace::kQuick));
  }
  std::vector<std::shared_ptr<ProbeScript>> scripts;
  for (const auto& live : lives) {
    scripts.push_back(live->script);
  }
  ExpectArmedTimers(0);
  ExpectMessageWindows(4);
  std::size_t remaining = lives.size();
  for (std::size_t index : {2, 0, 3, 1}) {
    lives[index]->engine.DestroyRegistrar();
    lives[index].reset();
    EXPECT_TRUE(scripts[index]->WaitUntilNoProbeIsAlive());
    --remaining;
    ExpectMessageWindows(remaining);
    for (const auto& live : lives) {
      if (live) {
        EXPECT_TRUE(live->dart.IsMonitoring());
      }
    }
  }
  EXPECT_EQ(corvane::g_plugin_instance, nullptr);
}

TEST(LifecycleTest, OnePluginThroughManyMonitorsAndStreams) {
  LivePlugin live;
  for (int i = 0; i < kCycles; ++i) {
    const std::size_t calls = live.script->list_calls();
    ASSERT_TRUE(StartAt(live, i % 2 == 0 ? Pace::kQuick : Pace::kOneSecond));
    ASSERT_TRUE(live.script->WaitForListCalls(calls + 1));
    ASSERT_TRUE(live.dart
                    .Call("addCustomMeetingApp",
                          CustomApp("app" + std::to_string(i) + ".exe"))
                    .ok());
    // A listen while listening replaces the sink; the cancel ends the
    // stream.
    ASSERT_TRUE(live.dart.Listen().ok());
    ASSERT_TRUE(live.dart.Listen().ok());
    ASSERT_TRUE(live.dart.Cancel().ok());
    ASSERT_TRUE(live.dart.Call("stopMonitoring").ok());
  }
  const Reply apps = live.dart.Call("getKnownMeetingApps");
  const auto* list = std::get_if<EncodableList>(&apps.value);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->size(), corvane::kDefaultKnownApps.size() + kCycles);
  // Ends monitoring and listening, with the events of its last pass queued.
  ASSERT_TRUE(live.dart.Listen().ok());
  ASSERT_TRUE(StartAt(live, Pace::kQuick));
  ASSERT_TRUE(live.script->WaitForListCalls(live.script->list_calls() + 2));
}

#if !defined(_WIN32)
// A stopped monitor's worker is not joined: it ends by itself once its pass
// is over, and may still be ending when the last test returns. The leak
// check compares what is still reachable at exit after one round of these
// tests and after three, so the process waits (at most 10 s) until the
// threads the tests made have ended, as they must, before it exits.
class ThreadsEnd : public ::testing::Environment {
 public:
  void SetUp() override { threads_at_start_ = ThreadCount(); }

  void TearDown() override {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ThreadCount() > threads_at_start_ &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LE(ThreadCount(), threads_at_start_)
        << "threads of the plugins still run 10 s after the last test";
  }

 private:
  static size_t ThreadCount() {
    std::error_code error;
    size_t count = 0;
    for (std::filesystem::directory_iterator entry("/proc/self/task", error);
         !error && entry != std::filesystem::directory_iterator();
         entry.increment(error)) {
      ++count;
    }
    return count;
  }

  size_t threads_at_start_ = 0;
};

[[maybe_unused]] ::testing::Environment* const kThreadsEnd =
    ::testing::AddGlobalTestEnvironment(new ThreadsEnd);
#endif

}  // namespace
}  // namespace corvane_test
