// Registration when memory runs out part-way: every allocation that
// registration makes is failed in turn, and each failure must leave nothing
// behind that can reach the released plugin.

#include <flutter/plugin_registrar_windows.h>
#include <gtest/gtest.h>
#include <standin/engine.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "src/embedding/windows/corvane_plugin.h"
#include "support/dart_side.h"
#include "support/scripted_probe.h"

namespace {

// Counts down the allocations of the tests' own thread (the platform
// thread, whose calls are under test; a worker that a call starts is not
// counted); the one that reaches zero fails. Negative: none fails.
std::atomic<long> g_allocations_until_failure{-1};
std::atomic<std::thread::id> g_counted_thread{std::this_thread::get_id()};

void* Allocate(std::size_t size) {
  long left = g_allocations_until_failure.load();
  while (left >= 0 && g_counted_thread.load() == std::this_thread::get_id()) {
    if (g_allocations_until_failure.compare_exchange_weak(left, left - 1)) {
      if (left == 0) {
        throw std::bad_alloc();
      }
      break;
    }
  }
  if (void* p = std::malloc(size ? size : 1)) {
    return p;
  }
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace corvane {
namespace {

using corvane_test::kEventChannel;
using corvane_test::kMethodChannel;

TEST(RegistrationAllocationTest, EveryFailedAllocationLeavesNoHandler) {
  bool registered = false;
  long failed = 0;
  for (long n = 0; !registered && n < 10000; ++n) {
    standin::Engine engine;
    auto* registrar =
        flutter::PluginRegistrarManager::GetInstance()
            ->GetRegistrar<flutter::PluginRegistrarWindows>(engine.registrar());
    g_plugin_instance = nullptr;
    g_allocations_until_failure = n;
    try {
      CorvanePlugin::RegisterWithRegistrar(registrar);
      registered = true;
    } catch (const std::bad_alloc&) {
      ++failed;
    }
    g_allocations_until_failure = -1;
    if (registered) {
      EXPECT_TRUE(engine.HasHandler(kMethodChannel));
      EXPECT_TRUE(engine.HasHandler(kEventChannel));
      EXPECT_NE(g_plugin_instance, nullptr);
      corvane_test::DartSide dart(engine);
      EXPECT_FALSE(dart.IsMonitoring());
    } else {
      EXPECT_FALSE(engine.HasHandler(kMethodChannel)) << "allocation " << n;
      EXPECT_FALSE(engine.HasHandler(kEventChannel)) << "allocation " << n;
      EXPECT_EQ(g_plugin_instance, nullptr) << "allocation " << n;
      // Whatever the engine still routes must not reach a released plugin
      // (the sanitizer build would report it).
      engine.Send(kMethodChannel,
                  corvane_test::EncodeCall("isMonitoring", std::nullopt));
      engine.Send(kEventChannel, corvane_test::EncodeCall(
                                     "listen", flutter::EncodableValue()));
    }
    engine.DestroyRegistrar();
    EXPECT_EQ(g_plugin_instance, nullptr);
  }
  EXPECT_TRUE(registered);
  EXPECT_GT(failed, 3) << "registration allocates in several steps";
}

TEST(RegistrationAllocationTest, TheFailureGoesOnToTheCaller) {
  standin::Engine engine;
  auto* registrar =
      flutter::PluginRegistrarManager::GetInstance()
          ->GetRegistrar<flutter::PluginRegistrarWindows>(engine.registrar());
  g_allocations_until_failure = 2;
  EXPECT_THROW(CorvanePlugin::RegisterWithRegistrar(registrar), std::bad_alloc);
  g_allocations_until_failure = -1;
  EXPECT_FALSE(engine.HasHandler(kMethodChannel));
}

// What one call was answered; filled by AnswerRecorder, which the handler
// owns and releases.
struct Answers {
  int count = 0;
  bool success = false;
  flutter::EncodableValue value;
  std::string error_code;
};

class AnswerRecorder : public flutter::MethodResult<flutter::EncodableValue> {
 public:
  explicit AnswerRecorder(Answers* answers) : answers_(answers) {}

 protected:
  void SuccessInternal(const flutter::EncodableValue* value) override {
    ++answers_->count;
    answers_->success = true;
    if (value) {
      answers_->value = *value;
    }
  }
  void ErrorInternal(const std::string& code,
                     const std::string&,
                     const flutter::EncodableValue*) override {
    ++answers_->count;
    answers_->error_code = code;
  }
  void NotImplementedInternal() override { ++answers_->count; }

 private:
  Answers* answers_;
};

Answers Call(CorvanePlugin& plugin,
             const std::string& method,
             std::unique_ptr<flutter::EncodableValue> arguments,
             long fail_allocation = -1) {
  flutter::MethodCall<flutter::EncodableValue> call(method,
                                                    std::move(arguments));
  Answers answers;
  auto recorder = std::make_unique<AnswerRecorder>(&answers);
  g_allocations_until_failure = fail_allocation;
  plugin.HandleMethodCall(call, std::move(recorder));
  g_allocations_until_failure = -1;
  return answers;
}

// "startMonitoring" with each of its allocations failed in turn (the
// monitor and its table, the worker thread's launch, the timer's
// bookkeeping): every call is answered exactly once, and an answer other
// than success leaves the plugin without a running monitor.
TEST(StartAllocationTest, EveryFailedAllocationIsAnsweredOnce) {
  bool started = false;
  int refused = 0;
  for (long n = 0; !started && n < 10000; ++n) {
    auto script = std::make_shared<corvane_test::ProbeScript>();
    CorvanePlugin plugin(corvane_test::ScriptedProbeFactory(script));
    const Answers start =
        Call(plugin, "startMonitoring",
             std::make_unique<flutter::EncodableValue>(flutter::EncodableMap{
                 {flutter::EncodableValue("pollingIntervalSeconds"),
                  flutter::EncodableValue(3600)}}),
             n);
    EXPECT_EQ(start.count, 1) << "allocation " << n;
    const Answers monitoring = Call(plugin, "isMonitoring", nullptr);
    ASSERT_EQ(monitoring.count, 1);
    const bool* running = std::get_if<bool>(&monitoring.value);
    ASSERT_NE(running, nullptr);
    if (start.success) {
      started = true;
      EXPECT_TRUE(*running);
      EXPECT_TRUE(script->WaitForListCalls(1));
    } else {
      ++refused;
      EXPECT_FALSE(*running) << "allocation " << n;
      EXPECT_TRUE(start.error_code == "START_FAILED" ||
                  start.error_code == "INTERNAL_ERROR")
          << start.error_code;
      EXPECT_EQ(Call(plugin, "stopMonitoring", nullptr).count, 1);
    }
  }
  EXPECT_TRUE(started);
  EXPECT_GT(refused, 0);
}

// Calls "getCaptureSessions" with allocation `fail_allocation` of the call
// failed (none when negative); `answers` must outlive `plugin`, which may
// keep the call until its look is done.
void AskForSessions(CorvanePlugin& plugin,
                    Answers* answers,
                    long fail_allocation = -1) {
  flutter::MethodCall<flutter::EncodableValue> call(
      "getCaptureSessions", std::make_unique<flutter::EncodableValue>());
  auto recorder = std::make_unique<AnswerRecorder>(answers);
  g_allocations_until_failure = fail_allocation;
  plugin.HandleMethodCall(call, std::move(recorder));
  g_allocations_until_failure = -1;
}

// "getCaptureSessions" with each of its allocations failed in turn (the
// look, the thread that waits for it, the call kept for its answer): the
// call is answered exactly once, at once or through the platform thread,
// and a second call for the same microphones right after it is answered
// too, by the look under way or by one of its own.
TEST(SessionsAllocationTest, EveryFailedAllocationIsAnsweredOnce) {
  bool looked = false;
  int refused = 0;
  for (long n = 0; !looked && n < 10000; ++n) {
    Answers first;
    Answers second;
    auto script = std::make_shared<corvane_test::ProbeScript>();
    script->SetAnswer(
        std::vector<CaptureSession>{corvane_test::ActiveSession(1)});
    CorvanePlugin plugin(corvane_test::ScriptedProbeFactory(script));
    AskForSessions(plugin, &first, n);
    AskForSessions(plugin, &second);
    corvane_test::PumpPlatformThreadUntil(
        [&] { return first.count > 0 && second.count > 0; });
    EXPECT_EQ(first.count, 1) << "allocation " << n;
    ASSERT_EQ(second.count, 1) << "allocation " << n;
    EXPECT_TRUE(second.success) << "allocation " << n;
    const auto* rows = std::get_if<flutter::EncodableList>(&second.value);
    ASSERT_NE(rows, nullptr) << "allocation " << n;
    EXPECT_EQ(rows->size(), 1u) << "allocation " << n;
    if (first.success) {
      looked = true;
    } else {
      ++refused;
      EXPECT_EQ(first.error_code, "INTERNAL_ERROR") << "allocation " << n;
    }
  }
  EXPECT_TRUE(looked);
  EXPECT_GT(refused, 3) << "a look allocates in several steps";
}

// The event sink of a listen, recording the type of each event.
class SinkRecorder : public flutter::EventSink<flutter::EncodableValue> {
 public:
  explicit SinkRecorder(std::vector<std::string>* events) : events_(events) {}

 protected:
  void SuccessInternal(const flutter::EncodableValue* event) override {
    const auto* map = std::get_if<flutter::EncodableMap>(event);
    const auto type = map ? map->find(flutter::EncodableValue("appBundleId"))
                          : flutter::EncodableMap::const_iterator();
    events_->push_back(map && type != map->end()
                           ? std::get<std::string>(type->second)
                           : std::string("?"));
  }
  void ErrorInternal(const std::string&,
                     const std::string&,
                     const flutter::EncodableValue*) override {}
  void EndOfStreamInternal() override {}

 private:
  std::vector<std::string>* events_;
};

MeetingEvent Started(const std::string& app) {
  MeetingEvent event;
  event.app_bundle_id = app;
  event.app_display_name = app;
  event.timestamp = 1'800'000'000;
  return event;
}

// The reproduction: out of memory at a drain's first allocation, the events
// it had already taken from the queue were lost. Now each allocation of the
// first drain failed in turn leaves every event to go out, in order, with a
// drain that comes after, and the look that finished meanwhile answered.
TEST(DrainAllocationTest, EveryFailedAllocationKeepsTheEventsAndTheAnswer) {
  bool drained = false;
  for (long n = 0; !drained && n < 10000; ++n) {
    std::vector<std::string> events;
    Answers answers;
    auto script = std::make_shared<corvane_test::ProbeScript>();
    CorvanePlugin plugin(corvane_test::ScriptedProbeFactory(script));
    plugin.OnListen(nullptr, std::make_unique<SinkRecorder>(&events));
    AskForSessions(plugin, &answers);
    ASSERT_TRUE(script->WaitUntilNoProbeIsAlive());
    for (const char* app : {"a.exe", "b.exe", "c.exe"}) {
      plugin.EnqueueEvent(Started(app));
    }

    g_allocations_until_failure = n;
    corvane_test::PumpPlatformThreadOnce();
    drained = g_allocations_until_failure.load() >= 0;
    g_allocations_until_failure = -1;
    corvane_test::PumpPlatformThreadUntil(
        [&] { return events.size() >= 3 && answers.count > 0; });
    EXPECT_EQ(events, (std::vector<std::string>{"a.exe", "b.exe", "c.exe"}))
        << "allocation " << n;
    EXPECT_EQ(answers.count, 1) << "allocation " << n;
  }
  EXPECT_TRUE(drained) << "a drain that no failure reached";
}

}  // namespace
}  // namespace corvane
