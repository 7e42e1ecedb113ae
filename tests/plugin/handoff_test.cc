// The hand-off of events from the worker to the platform thread: the
// plugin's message-only window (a real one under Wine, the stand-in run
// loop's natively), the one message in flight however many events come, the
// 100 ms timer when no window can be made, and no start when neither can.
// The calls that reach the platform thread go through counting wrappers
// around the platform's own, which can also be told to refuse. The loop
// pumps every message of the thread with no window filter, as Flutter's
// runner does.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plugin_fixture.h"
#include "src/platform/platform_message_window.h"
#include "src/platform/platform_thread_calls.h"
#include "src/platform/platform_timers.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace corvane_test {
namespace {

using corvane::MessageWindowId;
using corvane::MessageWindowProc;
using corvane::PlatformTimerId;
using corvane::PlatformTimerProc;

constexpr uint32_t kZoomPid = 31;

// What went through the wrappers below. PlatformThreadCalls holds plain
// function pointers, so this is global; each test starts it afresh.
struct CallLog {
  std::atomic<bool> refuse_windows{false};
  std::atomic<bool> refuse_posts{false};
  std::atomic<bool> refuse_timers{false};

  std::atomic<int> windows_made{0};
  std::atomic<int> windows_destroyed{0};
  // Counted before the post is made and before the procedure runs, so that
  // in_flight never reads low.
  std::atomic<int> post_attempts{0};
  std::atomic<int> posts_refused{0};
  std::atomic<int> dispatched{0};
  std::atomic<int> most_in_flight{0};
  std::atomic<int> timers_armed{0};
  std::atomic<int> timers_killed{0};

  // The plugin's own procedure, which every window of it shares.
  std::atomic<MessageWindowProc> proc{nullptr};
  std::atomic<MessageWindowId> last_window{0};

  void NoteInFlight(int in_flight) {
    int most = most_in_flight.load();
    while (in_flight > most &&
           !most_in_flight.compare_exchange_weak(most, in_flight)) {
    }
  }
};

CallLog* g_log = nullptr;

void CountingProc(void* context) {
  g_log->NoteInFlight(g_log->post_attempts - g_log->dispatched);
  ++g_log->dispatched;
  g_log->proc.load()(context);
}

MessageWindowId CountingCreateWindow(MessageWindowProc proc, void* context) {
  if (g_log->refuse_windows) {
    return 0;
  }
  g_log->proc = proc;
  const MessageWindowId window =
      corvane::CreateMessageWindow(&CountingProc, context);
  if (window != 0) {
    ++g_log->windows_made;
    g_log->last_window = window;
  }
  return window;
}

void CountingDestroyWindow(MessageWindowId window) {
  ++g_log->windows_destroyed;
  corvane::DestroyMessageWindow(window);
}

bool CountingPost(MessageWindowId window) {
  if (g_log->refuse_posts) {
    ++g_log->posts_refused;
    return false;
  }
  g_log->NoteInFlight(++g_log->post_attempts - g_log->dispatched);
  return corvane::PostToMessageWindow(window);
}

PlatformTimerId CountingArmTimer(unsigned period_ms,
                                 PlatformTimerProc proc,
                                 void* context) {
  if (g_log->refuse_timers) {
    return 0;
  }
  const PlatformTimerId timer =
      corvane::ArmPlatformTimer(period_ms, proc, context);
  if (timer != 0) {
    ++g_log->timers_armed;
  }
  return timer;
}

void CountingKillTimer(PlatformTimerId timer) {
  ++g_log->timers_killed;
  corvane::KillPlatformTimer(timer);
}

corvane::PlatformThreadCalls CountingCalls() {
  corvane::PlatformThreadCalls calls;
  calls.create_window = &CountingCreateWindow;
  calls.destroy_window = &CountingDestroyWindow;
  calls.post_to_window = &CountingPost;
  calls.arm_timer = &CountingArmTimer;
  calls.kill_timer = &CountingKillTimer;
  return calls;
}

// One round of the platform thread's loop as the runner runs it: every
// message of the thread, with no window filter. Returns the thread-timer
// ticks it dispatched (in the native build, the timers it fired). Under
// Wine the loop runs for `span`: long enough by default for a 100 ms timer
// to come due; a posted message is dispatched at once.
std::size_t PumpCountingTicks(
    std::chrono::milliseconds span = std::chrono::milliseconds(250)) {
#if defined(_WIN32)
  std::size_t ticks = 0;
  const auto deadline = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < deadline) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_TIMER) {
        ++ticks;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(5);
  }
  return ticks;
#else
  static_cast<void>(span);
  standin::DispatchPostedMessages();
  return standin::FireAllTimers();
#endif
}

// Whether a posted message waits in this thread's queue.
bool AMessageIsPosted() {
#if defined(_WIN32)
  return (HIWORD(GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE) != 0;
#else
  return standin::PostedMessageCount() != 0;
#endif
}

// Whether the window still exists.
bool WindowExists(MessageWindowId window) {
#if defined(_WIN32)
  return IsWindow(reinterpret_cast<HWND>(window)) != FALSE;
#else
  // Only a destroyed window refuses a post.
  const bool posted = standin::PostWindowMessage(window);
  standin::DispatchPostedMessages();
  return posted;
#endif
}

corvane::MeetingEvent NumberedEvent(int number) {
  corvane::MeetingEvent event;
  event.type = corvane::MeetingEventType::kStarted;
  event.app_bundle_id = "app" + std::to_string(number) + ".exe";
  event.app_display_name = "App";
  event.timestamp = 1700000000;
  return event;
}

// Pumps until `count` events have arrived, or the deadline.
std::vector<EncodableMap> PumpUntilEvents(
    DartSide& dart,
    std::size_t count,
    std::chrono::milliseconds span = std::chrono::milliseconds(250)) {
  std::vector<EncodableMap> events;
  const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
  while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
    PumpCountingTicks(span);
    for (EncodableMap& event : dart.TakeEvents()) {
      events.push_back(std::move(event));
    }
  }
  return events;
}

// Whether `events` are the numbered events from `first` on, in order.
bool InOrderFrom(const std::vector<EncodableMap>& events, int first) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (StringAt(events[i], "appBundleId") !=
        "app" + std::to_string(first + static_cast<int>(i)) + ".exe") {
      return false;
    }
  }
  return true;
}

// A plugin whose calls to the platform thread go through the wrappers.
struct CountedPlugin {
  CountedPlugin() : dart(engine) {
    auto* registrar =
        flutter::PluginRegistrarManager::GetInstance()
            ->GetRegistrar<flutter::PluginRegistrarWindows>(engine.registrar());
    corvane::CorvanePlugin::RegisterWithRegistrar(
        registrar, ScriptedProbeFactory(script), nullptr, CountingCalls(),
        kBackToBackSettle);
    plugin = corvane::g_plugin_instance;
    script->SetProcessName(kZoomPid, u"Zoom.exe");
  }

  standin::Engine engine;
  std::shared_ptr<ProbeScript> script = std::make_shared<ProbeScript>();
  DartSide dart;
  corvane::CorvanePlugin* plugin = nullptr;
};

class HandOffTest : public ::testing::Test {
 protected:
  HandOffTest() { g_log = &log_; }
  ~HandOffTest() override { g_log = nullptr; }

  CallLog log_;
};

TEST_F(HandOffTest, EventsArriveThroughTheWindowWithNoTimerArmed) {
  CountedPlugin p;
  EXPECT_EQ(log_.windows_made, 1) << "made when the plugin registers";
  ASSERT_TRUE(p.dart.Listen().ok());
  p.script->Script({std::vector{ActiveSession(kZoomPid)},
                    std::vector<corvane::CaptureSession>{}});
  p.script->WakeAfterEveryPass(true);
  ASSERT_TRUE(p.dart.Call("startMonitoring", FastPassOptions()).ok());

  std::size_t ticks = 0;
  std::vector<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
  while (seen.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    ticks += PumpCountingTicks();
    for (const EncodableMap& event : p.dart.TakeEvents()) {
      seen.push_back(StringAt(event, "type"));
    }
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"meeting_started", "meeting_ended"}));
  EXPECT_EQ(ticks, 0u) << "a thread timer ticked";
  EXPECT_EQ(log_.timers_armed, 0);
  EXPECT_EQ(ArmedTimers(), 0u);
  EXPECT_GE(log_.dispatched, 1);
  EXPECT_LE(log_.dispatched, 2) << "one message per event at most";

  ASSERT_TRUE(p.dart.Call("stopMonitoring").ok());
  EXPECT_EQ(log_.windows_destroyed, 0) << "the window lives with the plugin";
  p.engine.DestroyRegistrar();
  EXPECT_EQ(log_.windows_destroyed, 1);
}

TEST_F(HandOffTest, OneMessageIsInFlightHoweverManyEventsCome) {
  CountedPlugin p;
  ASSERT_TRUE(p.dart.Listen().ok());
  // More events than a thread's queue may hold messages: one message each
  // would overflow it.
  constexpr int kStorm = 20000;
  int next = 0;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int first = next;
    std::thread worker([p = p.plugin, &next] {
      for (int i = 0; i < kStorm; ++i) {
        p->EnqueueEvent(NumberedEvent(next++));
      }
    });
    worker.join();
    EXPECT_EQ(log_.post_attempts, round) << "one post for the whole storm";
    EXPECT_TRUE(AMessageIsPosted());

    const std::vector<EncodableMap> events = PumpUntilEvents(p.dart, kStorm);
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kStorm));
    EXPECT_TRUE(InOrderFrom(events, first));
    EXPECT_EQ(log_.dispatched, round);
    EXPECT_FALSE(AMessageIsPosted());
  }
  EXPECT_EQ(log_.most_in_flight, 1);
}

TEST_F(HandOffTest, EventsQueuedWhileTheLoopDrainsAskAgainOneAtATime) {
  CountedPlugin p;
  ASSERT_TRUE(p.dart.Listen().ok());
  constexpr int kEvents = 3000;
  std::thread worker([p = p.plugin] {
    for (int i = 0; i < kEvents; ++i) {
      p->EnqueueEvent(NumberedEvent(i));
      if (i % 50 == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  });
  const std::vector<EncodableMap> events = PumpUntilEvents(p.dart, kEvents);
  worker.join();
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kEvents));
  EXPECT_TRUE(InOrderFrom(events, 0));
  EXPECT_EQ(log_.most_in_flight, 1);
  EXPECT_LE(log_.post_attempts, log_.dispatched + 1);
}

// Waits, with a deadline, until `count` posts have been refused.
bool WaitForRefusals(const CallLog& log, int count) {
  const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
  while (log.posts_refused < count) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A post that the system refuses (the thread's queue is full) is made again
// until one is taken, with no next event needed; the events queued
// meanwhile go with it, and ask for no post of their own.
TEST_F(HandOffTest, ARefusedPostIsMadeAgainUntilOneIsTaken) {
  CountedPlugin p;
  ASSERT_TRUE(p.dart.Listen().ok());
  log_.refuse_posts = true;
  p.plugin->EnqueueEvent(NumberedEvent(0));
  ASSERT_TRUE(WaitForRefusals(log_, 2)) << "the refused post was not retried";
  PumpCountingTicks();
  EXPECT_TRUE(p.dart.TakeEvents().empty()) << "nothing carried it";
  p.plugin->EnqueueEvent(NumberedEvent(1));

  // The thread's queue has room again.
  log_.refuse_posts = false;
  const std::vector<EncodableMap> events = PumpUntilEvents(p.dart, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(InOrderFrom(events, 0));
  EXPECT_EQ(log_.post_attempts, 1);
  EXPECT_EQ(log_.most_in_flight, 1);

  // Once a post is taken the retries end, and the next event posts again.
  const int refused = log_.posts_refused;
  p.plugin->EnqueueEvent(NumberedEvent(2));
  ASSERT_EQ(PumpUntilEvents(p.dart, 1).size(), 1u);
  EXPECT_EQ(log_.post_attempts, 2);
  EXPECT_EQ(log_.posts_refused, refused);
}

// A look whose hand-off is refused still answers its call, and the later
// call for the same microphones that joined it, once a post is taken.
TEST_F(HandOffTest, ALookWhoseHandOffIsRefusedIsStillAnswered) {
  CountedPlugin p;
  p.script->SetAnswer(std::vector{ActiveSession(kZoomPid)});
  p.script->Hold();
  const size_t first = p.engine.Post(
      kMethodChannel, EncodeCall("getCaptureSessions", std::nullopt));
  ASSERT_TRUE(p.script->WaitForListCalls(1));
  log_.refuse_posts = true;
  p.script->Release();
  ASSERT_TRUE(WaitForRefusals(log_, 1));
  const size_t second = p.engine.Post(
      kMethodChannel, EncodeCall("getCaptureSessions", std::nullopt));

  log_.refuse_posts = false;
  PumpPlatformThreadUntil([&] {
    return !p.engine.PostedOutcome(first).replies.empty() &&
           !p.engine.PostedOutcome(second).replies.empty();
  });
  for (const size_t ticket : {first, second}) {
    const standin::SendOutcome outcome = p.engine.PostedOutcome(ticket);
    ASSERT_EQ(outcome.replies.size(), 1u) << "call " << ticket;
    const Reply reply = DecodeReply(outcome.replies.front());
    ASSERT_TRUE(reply.ok()) << reply.error_code;
    const auto* rows = std::get_if<EncodableList>(&reply.value);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->size(), 1u);
  }
  EXPECT_EQ(p.script->list_calls(), 1u) << "both waited for the one look";
  EXPECT_EQ(p.engine.UnansweredMessageCount(), 0u);
}

// A plugin that goes while its post is refused leaves nothing that posts.
TEST_F(HandOffTest, TheRetriesEndWithThePlugin) {
  {
    CountedPlugin p;
    ASSERT_TRUE(p.dart.Listen().ok());
    log_.refuse_posts = true;
    p.plugin->EnqueueEvent(NumberedEvent(0));
    ASSERT_TRUE(WaitForRefusals(log_, 1));
  }
  const int refused = log_.posts_refused;
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(log_.posts_refused, refused);
  EXPECT_EQ(log_.post_attempts, 0);
}

// How a start reaches the platform thread, by what refuses.
struct WayCase {
  const char* label;
  bool refuse_window;
  bool refuse_timer;
  enum class Way { kWindow, kTimer, kNone } way;
};

void PrintTo(const WayCase& c, std::ostream* out) {
  *out << c.label;
}

class HandOffWayTest : public ::testing::TestWithParam<WayCase> {
 protected:
  HandOffWayTest() { g_log = &log_; }
  ~HandOffWayTest() override { g_log = nullptr; }

  CallLog log_;
};

TEST_P(HandOffWayTest, TheStartTakesTheWindowThenTheTimerThenFails) {
  const WayCase& c = GetParam();
  log_.refuse_windows = c.refuse_window;
  log_.refuse_timers = c.refuse_timer;
  CountedPlugin p;
  ASSERT_TRUE(p.dart.Listen().ok());
  p.script->SetAnswer(std::vector{ActiveSession(kZoomPid)});

  const Reply start = p.dart.Call("startMonitoring", FastPassOptions());
  if (c.way == WayCase::Way::kNone) {
    EXPECT_EQ(start.kind, Reply::Kind::kError);
    EXPECT_EQ(start.error_code, "START_FAILED");
    EXPECT_FALSE(start.error_message.empty());
    EXPECT_FALSE(p.dart.IsMonitoring());
    EXPECT_EQ(p.script->probes_alive(), 0) << "a monitor was left";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(p.script->list_calls(), 0u) << "a worker was started";
    EXPECT_EQ(ArmedTimers(), 0u);

    // Nothing is left half started: a later start that gets a timer runs.
    log_.refuse_timers = false;
    ASSERT_TRUE(p.dart.Call("startMonitoring", FastPassOptions()).ok());
  } else {
    ASSERT_TRUE(start.ok()) << start.error_message;
  }
  EXPECT_TRUE(p.dart.IsMonitoring());

  std::size_t ticks = 0;
  std::vector<EncodableMap> events;
  const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
  while (events.empty() && std::chrono::steady_clock::now() < deadline) {
    ticks += PumpCountingTicks();
    events = p.dart.TakeEvents();
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(StringAt(events.front(), "type"), "meeting_started");
  const bool by_window = c.way == WayCase::Way::kWindow;
  EXPECT_EQ(log_.windows_made, by_window ? 1 : 0);
  EXPECT_EQ(log_.timers_armed, by_window ? 0 : 1);
  EXPECT_EQ(ticks == 0, by_window) << ticks << " ticks";
  EXPECT_EQ(log_.dispatched >= 1, by_window);

  // A stop kills the timer; the next start arms one again.
  ASSERT_TRUE(p.dart.Call("stopMonitoring").ok());
  EXPECT_EQ(log_.timers_killed, by_window ? 0 : 1);
  EXPECT_EQ(PumpCountingTicks(), 0u);
  EXPECT_EQ(ArmedTimers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways,
    HandOffWayTest,
    ::testing::Values(
        WayCase{"window", false, false, WayCase::Way::kWindow},
        WayCase{"window_without_timer", false, true, WayCase::Way::kWindow},
        WayCase{"timer_without_window", true, false, WayCase::Way::kTimer},
        WayCase{"neither", true, true, WayCase::Way::kNone}),
    [](const auto& info) { return std::string(info.param.label); });

// Passes in quick succession, each one flipping between Zoom recording and
// not: one event a pass, for as long as the worker runs.
class FlickeringProbe : public corvane::CaptureSessionProbe {
 public:
  explicit FlickeringProbe(std::shared_ptr<std::atomic<int>> passes)
      : passes_(std::move(passes)) {}

  std::optional<std::vector<corvane::CaptureSession>> ListCaptureSessions()
      override {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    zoom_records_ = ++*passes_ % 2 == 1;
    return ListAllCaptureSessions();
  }

  // The default microphone is the only one.
  std::optional<std::vector<corvane::CaptureSession>> ListAllCaptureSessions()
      override {
    if (zoom_records_) {
      return std::vector{ActiveSession(kZoomPid)};
    }
    return std::vector<corvane::CaptureSession>{};
  }

  corvane::Utf16String GetProcessName(uint32_t) override { return u"Zoom.exe"; }

  // A change after every pass, so that the next follows a settle later.
  std::unique_ptr<corvane::CaptureChangeSubscription> SubscribeToChanges(
      corvane::CaptureDevices /*devices*/,
      std::shared_ptr<corvane::WakeHandle> wake) override {
    class Chattering : public corvane::CaptureChangeSubscription {
     public:
      explicit Chattering(std::shared_ptr<corvane::WakeHandle> wake)
          : wake_(std::move(wake)) {}
      void Renew() override { wake_->Wake(); }

     private:
      std::shared_ptr<corvane::WakeHandle> wake_;
    };
    return std::make_unique<Chattering>(std::move(wake));
  }

 private:
  std::shared_ptr<std::atomic<int>> passes_;
  bool zoom_records_ = false;
};

TEST_F(HandOffTest, APluginDestroyedWhileItsWorkerStormsLeavesNothing) {
  constexpr int kCycles = 6;
  const std::size_t windows_before = MessageWindows();
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    // The message left in flight by the last plugin went with its window.
    log_.post_attempts = 0;
    log_.dispatched = 0;
    auto passes = std::make_shared<std::atomic<int>>(0);
    standin::Engine engine;
    DartSide dart(engine);
    auto* registrar =
        flutter::PluginRegistrarManager::GetInstance()
            ->GetRegistrar<flutter::PluginRegistrarWindows>(engine.registrar());
    corvane::CorvanePlugin::RegisterWithRegistrar(
        registrar,
        [passes] { return std::make_unique<FlickeringProbe>(passes); }, nullptr,
        CountingCalls(), kBackToBackSettle);
    const MessageWindowId window = log_.last_window;
    ASSERT_TRUE(dart.Listen().ok());
    ASSERT_TRUE(dart.Call("startMonitoring", FastPassOptions()).ok());

    // Some of the storm is delivered, and more is on its way (queued, its
    // message posted or about to be) when the registrar goes. Messages are
    // dispatched at once, and the test counts timers itself, so short
    // rounds of the loop do.
    const std::chrono::milliseconds round(20);
    ASSERT_FALSE(PumpUntilEvents(dart, 1, round).empty());
    const int at_destruction = passes->load();
    const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
    while (passes->load() < at_destruction + 2 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    engine.DestroyRegistrar();
    // The worker ends by itself, its probe (which holds `passes`) with it.
    const auto gone = std::chrono::steady_clock::now() + kTestDeadline;
    while (passes.use_count() > 1 && std::chrono::steady_clock::now() < gone) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(passes.use_count(), 1) << "the worker never ended";
    const int passes_at_end = passes->load();
    const int posts_at_end = log_.post_attempts;
    EXPECT_TRUE(engine.TakeSent(kEventChannel).empty())
        << "the queue was delivered instead of dropped";

    EXPECT_EQ(PumpCountingTicks(round), 0u);
    EXPECT_TRUE(engine.TakeSent(kEventChannel).empty());
    EXPECT_EQ(engine.SendsAfterShutdown(kEventChannel), 0u)
        << "delivered after the plugin's destruction";
    EXPECT_EQ(passes->load(), passes_at_end) << "the worker outlived it";
    EXPECT_EQ(log_.post_attempts, posts_at_end);
    EXPECT_FALSE(WindowExists(window)) << "the window outlived its plugin";
    EXPECT_EQ(MessageWindows(), windows_before);
    EXPECT_EQ(ArmedTimers(), 0u);
    EXPECT_EQ(corvane::g_plugin_instance, nullptr);
  }
  EXPECT_EQ(log_.windows_made, kCycles);
  EXPECT_EQ(log_.windows_destroyed, kCycles);
  EXPECT_EQ(log_.timers_armed, 0);
  EXPECT_EQ(log_.most_in_flight, 1);
}

#if defined(_WIN32)
std::wstring HexAddressOf(HMODULE module) {
  const auto address = reinterpret_cast<std::uintptr_t>(module);
  std::wstring hex;
  for (int shift = 4 * (2 * static_cast<int>(sizeof(address)) - 1); shift >= 0;
       shift -= 4) {
    hex.push_back(L"0123456789abcdef"[(address >> shift) & 0xF]);
  }
  return hex;
}

std::wstring ClassNameOf(HWND window) {
  wchar_t name[256];
  const int length = GetClassNameW(window, name, 256);
  return std::wstring(name, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// The class of the windows is this module's (the plugin is linked into
// this program here), registered once for all its plugins, under a name
// that carries the module's address, and it stays registered while the
// module is loaded.
TEST_F(HandOffTest, TheWindowClassIsRegisteredOnceForEveryPluginOfTheModule) {
  const HMODULE module = GetModuleHandleW(nullptr);
  std::wstring class_name;
  ATOM atom = 0;
  {
    CountedPlugin first;
    const auto first_window = reinterpret_cast<HWND>(log_.last_window.load());
    CountedPlugin second;
    const auto second_window = reinterpret_cast<HWND>(log_.last_window.load());
    ASSERT_NE(first_window, second_window);
    atom = static_cast<ATOM>(GetClassWord(first_window, GCW_ATOM));
    ASSERT_NE(atom, 0);
    EXPECT_EQ(GetClassWord(second_window, GCW_ATOM), atom);
    EXPECT_EQ(
        reinterpret_cast<HMODULE>(GetClassLongPtrW(first_window, GCLP_HMODULE)),
        module);
    EXPECT_EQ(GetClassLongPtrW(first_window, GCL_STYLE) & CS_GLOBALCLASS, 0);
    class_name = ClassNameOf(first_window);
    EXPECT_EQ(class_name, L"CorvaneMessageWindow-" + HexAddressOf(module));
  }
  WNDCLASSEXW registered = {};
  registered.cbSize = sizeof(registered);
  EXPECT_NE(GetClassInfoExW(module, class_name.c_str(), &registered), 0)
      << "unregistered when its last window went";
  CountedPlugin third;
  EXPECT_EQ(
      GetClassWord(reinterpret_cast<HWND>(log_.last_window.load()), GCW_ATOM),
      atom);
}
#endif

}  // namespace
}  // namespace corvane_test
