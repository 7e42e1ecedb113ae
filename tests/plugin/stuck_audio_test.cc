// An audio system that does not answer never holds the platform thread: a
// stop, a start with other options and the plugin's destruction return at
// once while a pass hangs inside it, a start runs a new worker at once, and
// nothing the stuck worker finds afterwards reaches the channel. Driven
// through bytes as the Dart side would.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "plugin_fixture.h"

namespace corvane_test {
namespace {

constexpr uint32_t kZoomPid = 11;

// Runs `call` on a thread of its own and reports whether it returned within
// kTestDeadline; one that has not is a hang, and the program ends at once
// rather than wait for it.
bool ReturnsPromptly(std::function<void()> call) {
  auto returned = std::async(std::launch::async, std::move(call));
  if (returned.wait_for(kTestDeadline) == std::future_status::ready) {
    return true;
  }
  ADD_FAILURE() << "the call has not returned within the deadline";
  std::fflush(stdout);
  std::_Exit(EXIT_FAILURE);
}

class StuckAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.script->SetProcessName(kZoomPid, u"Zoom.exe");
    p_.script->SetAnswer(std::vector{ActiveSession(kZoomPid)});
    ASSERT_TRUE(p_.dart.Listen().ok());
    // The first pass hangs inside the audio system.
    p_.script->Hold();
    ASSERT_TRUE(
        p_.dart.Call("startMonitoring", Interval(EncodableValue(3600))).ok());
    ASSERT_TRUE(p_.script->WaitForListCalls(1));
  }

  void TearDown() override {
    p_.script->Release();
    if (p_.engine.HasHandler(kMethodChannel)) {
      EXPECT_TRUE(p_.dart.Call("stopMonitoring").ok());
    }
    EXPECT_TRUE(p_.script->WaitUntilNoProbeIsAlive());
  }

  // The events that reach the Dart side within a short while.
  std::vector<std::string> EventsSoon(std::size_t at_least) {
    std::vector<std::string> types;
    for (const EncodableMap& event : CollectEvents(p_.dart, at_least)) {
      types.push_back(StringAt(event, "type") + " " +
                      StringAt(event, "appBundleId"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PumpPlatformThreadOnce();
    for (const EncodableMap& event : p_.dart.TakeEvents()) {
      types.push_back(StringAt(event, "type") + " " +
                      StringAt(event, "appBundleId"));
    }
    return types;
  }

  PluginOnEngine p_;
};

// The reproduction: stop waited for the pass in progress (5 s on Windows
// with a Core Audio call that hung 5 s).
TEST_F(StuckAudioTest, StopReturnsAtOnceAndTheStuckPassReachesNobody) {
  ASSERT_TRUE(ReturnsPromptly(
      [&] { EXPECT_TRUE(p_.dart.Call("stopMonitoring").ok()); }));
  EXPECT_FALSE(p_.dart.IsMonitoring());
  p_.script->Release();
  EXPECT_TRUE(p_.script->WaitUntilNoProbeIsAlive());
  EXPECT_EQ(EventsSoon(0), std::vector<std::string>{});
}

TEST_F(StuckAudioTest, AStartAfterTheStopRunsANewWorkerAtOnce) {
  ASSERT_TRUE(ReturnsPromptly([&] {
    EXPECT_TRUE(p_.dart.Call("stopMonitoring").ok());
    EXPECT_TRUE(
        p_.dart.Call("startMonitoring", Interval(EncodableValue(3600))).ok());
  }));
  EXPECT_TRUE(p_.dart.IsMonitoring());
  // The new worker's first pass has begun beside the stuck one.
  ASSERT_TRUE(p_.script->WaitForListCalls(2));
  EXPECT_EQ(p_.script->probes_alive(), 2);
  p_.script->Release();
  // One start: the new worker's; the stuck one's was dropped.
  EXPECT_EQ(EventsSoon(1),
            std::vector<std::string>{"meeting_started Zoom.exe"});
}

TEST_F(StuckAudioTest, OtherOptionsApplyWithoutWaitingForThePass) {
  ASSERT_TRUE(ReturnsPromptly([&] {
    EXPECT_TRUE(p_.dart
                    .Call("startMonitoring",
                          Args({{EncodableValue("pollingIntervalSeconds"),
                                 EncodableValue(3600)},
                                {EncodableValue("captureDevices"),
                                 EncodableValue("all")}}))
                    .ok());
  }));
  EXPECT_TRUE(p_.dart.IsMonitoring());
  p_.script->Release();
  // The pass that hung reports, and the next one watches every microphone.
  ASSERT_TRUE(p_.script->WaitForListCalls(2));
  EXPECT_EQ(p_.script->listed_devices().back(), corvane::CaptureDevices::kAll);
  EXPECT_EQ(EventsSoon(1),
            std::vector<std::string>{"meeting_started Zoom.exe"});
}

TEST_F(StuckAudioTest, TheRegistrarGoesAtOnceAndNothingIsSentAfter) {
  ASSERT_TRUE(ReturnsPromptly([&] { p_.engine.DestroyRegistrar(); }));
  EXPECT_EQ(p_.script->probes_alive(), 1) << "the worker is still stuck";
  p_.script->Release();
  EXPECT_TRUE(p_.script->WaitUntilNoProbeIsAlive());
  PumpPlatformThreadOnce();
  EXPECT_TRUE(p_.engine.TakeSent(kEventChannel).empty());
  EXPECT_EQ(p_.engine.SendsAfterShutdown(kEventChannel), 0u);
}

}  // namespace
}  // namespace corvane_test
