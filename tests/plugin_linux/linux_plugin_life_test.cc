// The Linux plugin's life on its engine: registration through the
// registrant's call, delivery through the default main context with no
// timer, and the engine's shutdown at every moment, with nothing touched
// afterwards and nothing of the engine's called off the platform thread.

#include <corvane/corvane_plugin.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "plugin_linux/linux_plugin_fixture.h"

namespace corvane_test {
namespace {

constexpr uint32_t kRecorderPid = 21;

EncodableValue Interval(int seconds) {
  return EncodableValue(EncodableMap{
      {EncodableValue("pollingIntervalSeconds"), EncodableValue(seconds)}});
}

EncodableValue Recorder() {
  return EncodableValue(EncodableMap{
      {EncodableValue("bundleId"), EncodableValue("recorder")},
      {EncodableValue("displayName"), EncodableValue("Recorder")}});
}

// What every test ends with: the engine saw one answer per call, from the
// platform thread only.
void ExpectAnsweredOnTheirThread(const standin::LinuxEngine& engine) {
  EXPECT_EQ(engine.UnansweredCount(), 0u);
  EXPECT_EQ(engine.DoubleAnswerCount(), 0u);
  EXPECT_EQ(engine.OffThreadCallCount(), 0u);
}

TEST(LinuxPluginTest, TheRegistrantsCallServesBothChannels) {
  auto script = std::make_shared<ProbeScript>();
  standin::LinuxEngine engine;
  {
    g_autoptr(FlPluginRegistrar) registrar =
        fl_plugin_registry_get_registrar_for_plugin(engine.registry(),
                                                    "CorvanePlugin");
    corvane_plugin_register_with_registrar(registrar);
  }
  EXPECT_TRUE(engine.HasHandler(kMethodChannel));
  EXPECT_TRUE(engine.HasHandler(kEventChannel));
  DartSide dart = LinuxDartSide(engine);
  EXPECT_FALSE(dart.IsMonitoring());
  EXPECT_TRUE(dart.Listen().ok());
  EXPECT_TRUE(dart.Cancel().ok());
  ExpectAnsweredOnTheirThread(engine);
}

TEST(LinuxPluginTest, EventsGoOutThroughTheMainContextWithNoTimer) {
  LinuxPluginOnEngine p;
  p.script->SetProcessName(kRecorderPid, u"recorder");
  p.script->SetAnswer(std::vector{ActiveSession(kRecorderPid)});
  ASSERT_TRUE(p.dart.Call("addCustomMeetingApp", Recorder()).ok());
  ASSERT_TRUE(p.dart.Listen().ok());
  ASSERT_TRUE(p.dart.Call("startMonitoring", Interval(3600)).ok());

  const std::vector<EncodableMap> events = p.CollectEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(StringAt(events[0], "type"), "meeting_started");
  EXPECT_EQ(StringAt(events[0], "appBundleId"), "recorder");
  EXPECT_EQ(StringAt(events[0], "appDisplayName"), "Recorder");
  // Nothing else is on the main context: no tick runs while monitoring.
  EXPECT_FALSE(g_main_context_pending(nullptr));
  ExpectAnsweredOnTheirThread(p.engine);
}

TEST(LinuxPluginTest, EventsDrainedWhileNobodyListensAreGone) {
  LinuxPluginOnEngine p;
  p.script->SetProcessName(kRecorderPid, u"recorder");
  p.script->SetAnswer(std::vector{ActiveSession(kRecorderPid)});
  ASSERT_TRUE(p.dart.Call("addCustomMeetingApp", Recorder()).ok());
  // Passes in quick succession: once the second has begun, the first has
  // queued the start and handed it off.
  p.script->WakeAfterEveryPass(true);
  ASSERT_TRUE(p.dart.Call("startMonitoring", FastPassOptions()).ok());
  ASSERT_TRUE(p.script->WaitForListCalls(2));
  // Its drain finds nobody listening.
  standin::LinuxEngine::RunPending();

  ASSERT_TRUE(p.dart.Listen().ok());
  standin::LinuxEngine::RunPending();
  EXPECT_TRUE(p.engine.TakeSent(kEventChannel).empty());
  ExpectAnsweredOnTheirThread(p.engine);
}

TEST(LinuxPluginTest, AStopDropsTheEventsStillQueued) {
  LinuxPluginOnEngine p;
  p.script->SetProcessName(kRecorderPid, u"recorder");
  p.script->SetAnswer(std::vector{ActiveSession(kRecorderPid)});
  ASSERT_TRUE(p.dart.Call("addCustomMeetingApp", Recorder()).ok());
  ASSERT_TRUE(p.dart.Listen().ok());
  // The start is found and handed off while this thread runs no main
  // context; the stop's handler runs before the context does.
  p.script->Hold();
  p.script->WakeAfterEveryPass(true);
  ASSERT_TRUE(p.dart.Call("startMonitoring", FastPassOptions()).ok());
  p.script->Release();
  ASSERT_TRUE(p.script->WaitForListCalls(3));
  ASSERT_TRUE(p.dart.Call("stopMonitoring").ok());
  standin::LinuxEngine::RunPending();
  EXPECT_TRUE(p.engine.TakeSent(kEventChannel).empty());

  // The next start reports the meeting that still runs afresh.
  ASSERT_TRUE(p.dart.Call("startMonitoring", Interval(3600)).ok());
  const std::vector<EncodableMap> events = p.CollectEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(StringAt(events[0], "type"), "meeting_started");
  ExpectAnsweredOnTheirThread(p.engine);
}

// Shutdown as the engine does it, at each moment of the plugin's life: the
// plugin goes with its channels, its worker joined; what is still queued on
// the main context finds nothing, and nothing is sent.
TEST(LinuxPluginShutdownTest, WhileIdle) {
  LinuxPluginOnEngine p;
  p.engine.Shutdown();
  EXPECT_FALSE(p.engine.HasHandler(kMethodChannel));
  EXPECT_FALSE(p.engine.HasHandler(kEventChannel));
  EXPECT_TRUE(p.script->WaitUntilNoProbeIsAlive());
  ExpectAnsweredOnTheirThread(p.engine);
}

TEST(LinuxPluginShutdownTest, WhileMonitoring) {
  LinuxPluginOnEngine p;
  ASSERT_TRUE(p.dart.Call("startMonitoring", Interval(3600)).ok());
  ASSERT_TRUE(p.script->WaitForListCalls(1));
  ASSERT_EQ(p.script->probes_alive(), 1);

  p.engine.Shutdown();
  standin::LinuxEngine::RunPending();

  // The worker ends by itself, and its probe goes with it.
  EXPECT_TRUE(p.script->WaitUntilNoProbeIsAlive());
  EXPECT_EQ(p.engine.SendsAfterShutdown(), 0u);
  ExpectAnsweredOnTheirThread(p.engine);
}

TEST(LinuxPluginShutdownTest, WhileEventsAreHandedOff) {
  LinuxPluginOnEngine p;
  p.script->SetProcessName(kRecorderPid, u"recorder");
  p.script->Script({std::vector{ActiveSession(kRecorderPid)},
                    std::vector<corvane::CaptureSession>()});
  ASSERT_TRUE(p.dart.Call("addCustomMeetingApp", Recorder()).ok());
  ASSERT_TRUE(p.dart.Listen().ok());
  // Passes in quick succession, held until the start's answer is in (the
  // Dart side runs the main context while it waits for it): then the
  // events are handed off to the main context, which this thread does not
  // run, until the shutdown.
  p.script->Hold();
  p.script->WakeAfterEveryPass(true);
  ASSERT_TRUE(p.dart.Call("startMonitoring", FastPassOptions()).ok());
  p.script->Release();
  ASSERT_TRUE(p.script->WaitForListCalls(4));
  ASSERT_TRUE(g_main_context_pending(nullptr));

  p.engine.Shutdown();
  standin::LinuxEngine::RunPending();

  // The engine would drop a late send unseen: what counts is that the
  // plugin tries none, neither while it goes nor from the main context.
  EXPECT_EQ(p.engine.SendsAfterShutdown(), 0u);
  EXPECT_TRUE(p.script->WaitUntilNoProbeIsAlive());
  ExpectAnsweredOnTheirThread(p.engine);
}

TEST(LinuxPluginShutdownTest, WhileALookAtTheSessionsHangs) {
  auto script = std::make_shared<ProbeScript>();
  {
    LinuxPluginOnEngine p;
    p.script->Hold();
    script = p.script;
    Reply hung = p.dart.Call("getCaptureSessions");
    EXPECT_EQ(hung.error_code, "AUDIO_UNAVAILABLE");
    p.engine.Shutdown();
    ExpectAnsweredOnTheirThread(p.engine);
  }
  // The look ends with its plugin and engine long gone.
  script->Release();
  EXPECT_TRUE(script->WaitUntilNoProbeIsAlive());
}

TEST(LinuxPluginShutdownTest, RegistrationsAndShutdownsInTurn) {
  for (int round = 0; round < 20; ++round) {
    LinuxPluginOnEngine p;
    p.script->SetProcessName(kRecorderPid, u"recorder");
    p.script->SetAnswer(std::vector{ActiveSession(kRecorderPid)});
    ASSERT_TRUE(p.dart.Call("addCustomMeetingApp", Recorder()).ok());
    ASSERT_TRUE(p.dart.Listen().ok());
    if (round % 2 == 0) {
      p.script->WakeAfterEveryPass(true);
      ASSERT_TRUE(p.dart.Call("startMonitoring", FastPassOptions()).ok());
    } else {
      ASSERT_TRUE(p.dart.Call("startMonitoring", Interval(1)).ok());
    }
    if (round % 3 == 0) {
      p.CollectEvents(1);
    }
    p.engine.Shutdown();
    standin::LinuxEngine::RunPending();
    EXPECT_TRUE(p.script->WaitUntilNoProbeIsAlive());
    EXPECT_EQ(p.engine.SendsAfterShutdown(), 0u);
    ExpectAnsweredOnTheirThread(p.engine);
  }
}

}  // namespace
}  // namespace corvane_test
