// Many plugins over time, several alive at once, each on its own stand-in
// engine and all on this thread (the platform thread), each driven by a
// seeded random sequence of method calls, listens and cancels, ticks of the
// run loop and destructions, while their workers run against capture
// sessions that change on every pass, and threads that stand in for the
// audio system's notifications wake every monitor that subscribed, also
// after it is gone. Meant for the ThreadSanitizer build,
// which checks every access that the workers share with the platform
// thread; the plain build runs it as well.
//
// CORVANE_STRESS_SEED=<n> replays a run's sequence of operations (not the
// threads' interleaving); CORVANE_STRESS_OPERATIONS=<n> sets its length;
// CORVANE_STRESS_TIME_LIMIT=<seconds> its time bound.

#include <flutter/plugin_registrar_windows.h>
#include <gtest/gtest.h>
#include <standin/engine.h>
#include <standin/run_loop.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "src/catalogue/known_apps.h"
#include "src/catalogue/text_conversion.h"
#include "src/embedding/windows/corvane_plugin.h"
#include "tests/stress/event_stream_check.h"
#include "tests/stress/process_threads.h"
#include "tests/stress/run_watchdog.h"
#include "tests/stress/session_churn.h"
#include "tests/stress/stress_random.h"
#include "tests/support/dart_side.h"
#include "tests/support/scripted_probe.h"

namespace corvane_test {
namespace {

// Plugins alive at once.
constexpr std::size_t kSlots = 4;
// Tuned so that the ThreadSanitizer build on a busy two-core machine needs
// well under a minute.
constexpr uint64_t kDefaultOperations = 50000;
constexpr uint64_t kDefaultTimeLimitSeconds = 120;
// How many operations a destroyed plugin's engine and probe stay under
// watch before they are released.
constexpr std::size_t kLongestWatchAfterDestruction = 24;
// How many operations a failure report recalls.
constexpr std::size_t kHistoryLength = 32;

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') {
    return fallback;
  }
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (*end != '\0') {
    ADD_FAILURE() << name << " is not a number: \"" << text << "\"";
    return fallback;
  }
  return value;
}

uint64_t SeedFromClock() {
  return static_cast<uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count());
}

std::map<std::string, std::string> DefaultKnownApps() {
  std::map<std::string, std::string> apps;
  for (const corvane::KnownAppEntry& entry : corvane::kDefaultKnownApps) {
    apps[corvane::Utf8FromUtf16(entry.image_name)] =
        corvane::Utf8FromUtf16(entry.display_name);
  }
  return apps;
}

// Whether two names are one Windows image name, as the plugin's Windows
// embedding compares them on the native build (ASCII letters without case).
bool SameWindowsName(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// The table's entry for a process named `name`, as the plugin finds it: its
// own spelling, else the lowest equal without case.
std::map<std::string, std::string>::const_iterator FindWindowsName(
    const std::map<std::string, std::string>& known,
    const std::string& name) {
  const auto exact = known.find(name);
  if (exact != known.end()) {
    return exact;
  }
  return std::find_if(known.begin(), known.end(), [&](const auto& entry) {
    return SameWindowsName(entry.first, name);
  });
}

// Image names that additions use: the names of the churn's processes that
// the default table lacks (so that their sessions begin to count), a
// default name (so that its display name changes), and one no process has.
const std::vector<std::string>& AddedNames() {
  static const auto* names = new std::vector<std::string>{
      "teams.exe", "obs64.exe", "Stress Room.exe", "R\xC3\xA9union.exe",
      "",          "Zoom.exe",  "Never.exe"};
  return *names;
}

const std::vector<std::string>& AddedDisplayNames() {
  static const auto* names = new std::vector<std::string>{
      "Teams (lower case)", "OBS", "R\xC3\xA9union d'\xC3\xA9quipe", "",
      "Zoom Workplace"};
  return *names;
}

// Names that removals use: added ones, defaults, and one never known.
const std::vector<std::string>& RemovedNames() {
  static const auto* names = new std::vector<std::string>{
      "teams.exe",  "obs64.exe", "",           "Zoom.exe",
      "chrome.exe", "slack.exe", "Nothing.exe"};
  return *names;
}

// startMonitoring options that must be refused with "INVALID_ARGS".
std::vector<EncodableValue> InvalidStartOptions() {
  return {
      EncodableValue(EncodableMap{
          {EncodableValue("captureDevices"), EncodableValue("every")}}),
      EncodableValue(EncodableMap{
          {EncodableValue("startDelaySeconds"), EncodableValue(-1)}}),
      EncodableValue(EncodableMap{
          {EncodableValue("endGraceSeconds"), EncodableValue(3600.5)}}),
      EncodableValue(EncodableMap{
          {EncodableValue("wakeOnChange"), EncodableValue("yes")}}),
  };
}

// Additions that must be refused with "INVALID_ARGS".
std::vector<std::optional<EncodableValue>> InvalidAdditions() {
  return {
      std::nullopt,
      EncodableValue(EncodableList{EncodableValue("a.exe")}),
      EncodableValue(
          EncodableMap{{EncodableValue("bundleId"), EncodableValue("a.exe")}}),
      EncodableValue(
          EncodableMap{{EncodableValue("bundleId"), EncodableValue(7)},
                       {EncodableValue("displayName"), EncodableValue("A")}}),
  };
}

// One plugin under stress with the model of what it should do.
struct StressedPlugin {
  StressedPlugin(int number,
                 uint64_t seed,
                 std::shared_ptr<WakeHandles> wake_handles)
      : number(number),
        engine(std::make_unique<standin::Engine>()),
        churn(std::make_shared<SessionChurn>(seed, std::move(wake_handles))),
        dart(std::make_unique<DartSide>(*engine)),
        known(DefaultKnownApps()),
        check("plugin " + std::to_string(number), known) {
    auto* registrar = flutter::PluginRegistrarManager::GetInstance()
                          ->GetRegistrar<flutter::PluginRegistrarWindows>(
                              engine->registrar());
    // A settle of 0: the notifying threads' wakes bring the quick
    // workers' passes back to back.
    corvane::CorvanePlugin::RegisterWithRegistrar(
        registrar, SessionChurn::Factory(churn), nullptr,
        corvane::PlatformThreadCalls(), std::chrono::milliseconds(0));
  }

  const int number;
  // Null once the whole engine has been destroyed.
  std::unique_ptr<standin::Engine> engine;
  std::shared_ptr<SessionChurn> churn;
  // Null once the plugin has been destroyed.
  std::unique_ptr<DartSide> dart;

  bool monitoring = false;
  int32_t interval = 0;  // of the running monitor
  bool listening = false;
  std::map<std::string, std::string> known;
  EventStreamCheck check;

  // After destruction: the probe calls made by then, and how many more
  // operations the remains stay under watch.
  uint64_t calls_at_destruction = 0;
  std::size_t watch_left = 0;

  bool alive() const { return dart != nullptr; }
};

class StressRun {
 public:
  StressRun(uint64_t seed, uint64_t operations)
      : seed_(seed), operations_(operations), random_(seed) {}

  // Runs every operation, stopping at the first failure, then destroys
  // what is still alive. `progress` follows the number of the operation
  // under way, for the watchdog.
  void Run(std::atomic<uint64_t>& progress) {
    // Started before the baseline is counted, so that they belong to it.
    std::atomic<bool> done{false};
    std::vector<std::thread> notifiers;
    for (int i = 0; i < kNotifyingThreads; ++i) {
      notifiers.emplace_back([&] {
        while (!done) {
          wake_handles_->WakeAll();
          std::this_thread::sleep_for(kNotificationPause);
        }
      });
    }
    struct JoinNotifiers {
      std::atomic<bool>& done;
      std::vector<std::thread>& threads;
      ~JoinNotifiers() {
        done = true;
        for (std::thread& thread : threads) {
          thread.join();
        }
      }
    } join_notifiers{done, notifiers};
    baseline_threads_ = CountProcessThreads();
    for (uint64_t op = 0; op < operations_; ++op) {
      progress = op;
      Step();
      CheckAfterEveryStep();
      if (::testing::Test::HasFailure()) {
        ReportHistory();
        return;
      }
    }
    for (std::unique_ptr<StressedPlugin>& slot : slots_) {
      if (slot && slot->alive()) {
        Note(*slot, "destroy the engine (end of run)");
        DestroyEngine(*slot);
      }
    }
    CheckAfterEveryStep();
    for (std::unique_ptr<StressedPlugin>& slot : slots_) {
      if (slot) {
        Release(slot);
      }
    }
    EXPECT_EQ(standin::ArmedTimerCount(), 0u) << "a timer outlived its plugin";
    EXPECT_EQ(standin::MessageWindowCount(), 0u)
        << "a message window outlived its plugin";
    ExpectThreadsSettle();
    if (::testing::Test::HasFailure()) {
      ReportHistory();
    }
  }

  std::string Summary() const {
    std::ostringstream out;
    out << operations_ << " operations (seed " << seed_ << "): " << created_
        << " plugins, " << starts_ << " starts, " << stops_ << " stops, "
        << ticks_ << " ticks, " << destroyed_while_monitoring_ << " of "
        << destroyed_ << " destructions while monitoring; " << events_checked_
        << " events checked, " << alternations_checked_
        << " of them against the app's previous event";
    return out.str();
  }

  uint64_t events_checked() const { return events_checked_; }
  uint64_t alternations_checked() const { return alternations_checked_; }
  uint64_t destroyed_while_monitoring() const {
    return destroyed_while_monitoring_;
  }

 private:
  enum class Op {
    kStartBackToBack,
    kStartEverySecond,
    kStartWithOptions,
    kStartInvalid,
    kStop,
    kRemoveApp,
    kGetSessions,
    kAddApp,
    kAddInvalid,
    kListen,
    kCancel,
    kIsMonitoring,
    kListApps,
    kTick,
    kDestroyRegistrar,
    kDestroyEngine,
  };

  Op PickOp() {
    // Ticks are frequent so that queues stay short; destructions are rare
    // enough that a plugin lives through a few dozen operations.
    static constexpr std::pair<Op, std::size_t> kWeights[] = {
        {Op::kStartBackToBack, 9},
        {Op::kStartEverySecond, 6},
        {Op::kStartWithOptions, 6},
        {Op::kStartInvalid, 1},
        {Op::kStop, 10},
        {Op::kRemoveApp, 3},
        {Op::kGetSessions, 2},
        {Op::kAddApp, 7},
        {Op::kAddInvalid, 1},
        {Op::kListen, 8},
        {Op::kCancel, 6},
        {Op::kIsMonitoring, 6},
        {Op::kListApps, 2},
        {Op::kTick, 26},
        {Op::kDestroyRegistrar, 2},
        {Op::kDestroyEngine, 1},
    };
    std::size_t total = 0;
    for (const auto& weight : kWeights) {
      total += weight.second;
    }
    std::size_t pick = random_.Below(total);
    for (const auto& [op, weight] : kWeights) {
      if (pick < weight) {
        return op;
      }
      pick -= weight;
    }
    return Op::kTick;
  }

  void Step() {
    AgeRemains();
    std::unique_ptr<StressedPlugin>& slot = slots_[random_.Below(kSlots)];
    if (!slot) {
      slot = std::make_unique<StressedPlugin>(++created_, random_.Next(),
                                              wake_handles_);
      Note(*slot, "register");
      return;
    }
    if (!slot->alive()) {
      // Its remains are watched; a tick shows whether anything still
      // reaches them.
      Note(*slot, "tick (destroyed)");
      Tick();
      return;
    }
    StressedPlugin& plugin = *slot;
    switch (PickOp()) {
      case Op::kStartBackToBack:
        Start(plugin, 0);
        break;
      case Op::kStartEverySecond:
        Start(plugin, 1);
        break;
      case Op::kStartWithOptions:
        StartWithOptions(plugin);
        break;
      case Op::kStartInvalid:
        StartInvalid(plugin);
        break;
      case Op::kStop:
        Stop(plugin);
        break;
      case Op::kRemoveApp:
        RemoveApp(plugin);
        break;
      case Op::kGetSessions:
        GetSessions(plugin);
        break;
      case Op::kAddApp:
        AddApp(plugin);
        break;
      case Op::kAddInvalid:
        AddInvalid(plugin);
        break;
      case Op::kListen:
        Listen(plugin);
        break;
      case Op::kCancel:
        Cancel(plugin);
        break;
      case Op::kIsMonitoring:
        Note(plugin, "isMonitoring");
        EXPECT_EQ(plugin.dart->IsMonitoring(), plugin.monitoring)
            << "plugin " << plugin.number;
        break;
      case Op::kListApps:
        ListApps(plugin);
        break;
      case Op::kTick:
        Note(plugin, "tick");
        Tick();
        break;
      case Op::kDestroyRegistrar:
        Note(plugin, "destroy the registrar");
        DestroyRegistrar(plugin);
        break;
      case Op::kDestroyEngine:
        Note(plugin, "destroy the engine");
        DestroyEngine(plugin);
        break;
    }
  }

  // An interval of 0 stands for passes back to back: woken after each pass
  // (the churn's subscription reports every pass's change) with no settle.
  // Their interval of a second bounds the retries while the service is
  // away.
  void Start(StressedPlugin& plugin, int32_t interval) {
    Note(plugin, "startMonitoring " + std::to_string(interval));
    StartWith(plugin, interval, OptionsFor(interval));
  }

  static EncodableValue OptionsFor(int32_t interval,
                                   EncodableMap more = EncodableMap()) {
    if (interval != 0) {
      more[EncodableValue("pollingIntervalSeconds")] = EncodableValue(interval);
      return EncodableValue(std::move(more));
    }
    more[EncodableValue("pollingIntervalSeconds")] = EncodableValue(1);
    more[EncodableValue("wakeOnChange")] = EncodableValue(true);
    return EncodableValue(std::move(more));
  }

  // Every microphone or the default one, wake on change or not, and short
  // delays and graces, so that pending starts and ends meet stops, ticks,
  // removals and destructions.
  void StartWithOptions(StressedPlugin& plugin) {
    const int32_t interval = static_cast<int32_t>(random_.Below(2));
    const char* devices = random_.OneIn(2) ? "all" : "default";
    const bool wake = !random_.OneIn(3);
    constexpr double kDelays[] = {0, 0.001, 0.02};
    const double delay = kDelays[random_.Below(3)];
    const double grace = kDelays[random_.Below(3)];
    Note(plugin, "startMonitoring " + std::to_string(interval) + " " + devices +
                     (wake ? " wake" : "") + " delay " + std::to_string(delay) +
                     " grace " + std::to_string(grace));
    StartWith(
        plugin, interval,
        OptionsFor(
            interval,
            EncodableMap{
                {EncodableValue("captureDevices"), EncodableValue(devices)},
                {EncodableValue("wakeOnChange"), EncodableValue(wake)},
                {EncodableValue("startDelaySeconds"), EncodableValue(delay)},
                {EncodableValue("endGraceSeconds"), EncodableValue(grace)},
            }));
  }

  void StartInvalid(StressedPlugin& plugin) {
    std::vector<EncodableValue> options = InvalidStartOptions();
    const std::size_t which = random_.Below(options.size());
    Note(plugin, "startMonitoring, invalid option " + std::to_string(which));
    Reply reply =
        plugin.dart->Call("startMonitoring", std::move(options[which]));
    EXPECT_EQ(reply.kind, Reply::Kind::kError) << "plugin " << plugin.number;
    EXPECT_EQ(reply.error_code, "INVALID_ARGS") << "plugin " << plugin.number;
  }

  void StartWith(StressedPlugin& plugin,
                 int32_t interval,
                 EncodableValue arguments) {
    Reply reply = plugin.dart->Call("startMonitoring", std::move(arguments));
    EXPECT_TRUE(reply.ok() && reply.value.IsNull())
        << "plugin " << plugin.number << ": startMonitoring answered "
        << reply.error_code << " " << reply.error_message;
    ++starts_;
    // A start while monitoring applies its options to the running monitor.
    plugin.interval = interval;
    if (!plugin.monitoring) {
      plugin.monitoring = true;
      plugin.check.MonitorStarted();
      ExpectThreadsSettle();
    }
  }

  void Stop(StressedPlugin& plugin) {
    Note(plugin, "stopMonitoring");
    Reply reply = plugin.dart->Call("stopMonitoring");
    EXPECT_TRUE(reply.ok() && reply.value.IsNull())
        << "plugin " << plugin.number << ": stopMonitoring";
    ++stops_;
    if (plugin.monitoring) {
      plugin.monitoring = false;
      ExpectThreadsSettle();
    }
  }

  void AddApp(StressedPlugin& plugin) {
    const std::vector<std::string>& names = AddedNames();
    const std::vector<std::string>& display_names = AddedDisplayNames();
    const std::string& name = names[random_.Below(names.size())];
    const std::string& display_name =
        display_names[random_.Below(display_names.size())];
    Note(plugin, "addCustomMeetingApp \"" + name + "\"");
    Reply reply = plugin.dart->Call(
        "addCustomMeetingApp",
        EncodableValue(EncodableMap{
            {EncodableValue("bundleId"), EncodableValue(name)},
            {EncodableValue("displayName"), EncodableValue(display_name)}}));
    if (name.empty()) {
      // The name of every process whose name cannot be read is refused.
      EXPECT_EQ(reply.error_code, "INVALID_ARGS")
          << "plugin " << plugin.number << ": addCustomMeetingApp \"\"";
      return;
    }
    EXPECT_TRUE(reply.ok() && reply.value.IsNull())
        << "plugin " << plugin.number << ": addCustomMeetingApp answered "
        << reply.error_code << " " << reply.error_message;
    plugin.known[name] = display_name;
    plugin.check.AppNamed(name, display_name, &SameWindowsName);
  }

  void RemoveApp(StressedPlugin& plugin) {
    const std::vector<std::string>& names = RemovedNames();
    const std::string& name = names[random_.Below(names.size())];
    Note(plugin, "removeMeetingApp \"" + name + "\"");
    Reply reply = plugin.dart->Call(
        "removeMeetingApp",
        EncodableValue(
            EncodableMap{{EncodableValue("bundleId"), EncodableValue(name)}}));
    if (name.empty()) {
      EXPECT_EQ(reply.error_code, "INVALID_ARGS")
          << "plugin " << plugin.number << ": removeMeetingApp \"\"";
      return;
    }
    // Every spelling of the name goes, as Windows' names have no case.
    bool was_known = false;
    for (auto entry = plugin.known.begin(); entry != plugin.known.end();) {
      if (SameWindowsName(entry->first, name)) {
        entry = plugin.known.erase(entry);
        was_known = true;
      } else {
        ++entry;
      }
    }
    EXPECT_TRUE(reply.ok())
        << "plugin " << plugin.number << ": removeMeetingApp answered "
        << reply.error_code << " " << reply.error_message;
    EXPECT_EQ(reply.value, EncodableValue(was_known))
        << "plugin " << plugin.number << ": removeMeetingApp \"" << name
        << "\"";
  }

  void GetSessions(StressedPlugin& plugin) {
    const bool all = random_.OneIn(2);
    Note(plugin,
         std::string("getCaptureSessions ") + (all ? "all" : "default"));
    Reply reply = plugin.dart->Call(
        "getCaptureSessions", EncodableValue(EncodableMap{
                                  {EncodableValue("captureDevices"),
                                   EncodableValue(all ? "all" : "default")}}));
    // The answer came from the platform thread's loop, which drained every
    // plugin's hand-off meanwhile, as a tick does.
    CheckDrainedEvents();
    if (reply.kind == Reply::Kind::kError) {
      // The churn now and then answers that the audio service is gone.
      EXPECT_EQ(reply.error_code, "AUDIO_UNAVAILABLE")
          << "plugin " << plugin.number;
      return;
    }
    const auto* rows = std::get_if<EncodableList>(&reply.value);
    ASSERT_TRUE(reply.ok() && rows) << "plugin " << plugin.number;
    for (const EncodableValue& row : *rows) {
      const auto* map = std::get_if<EncodableMap>(&row);
      ASSERT_TRUE(map && map->size() == 5) << "plugin " << plugin.number;
      const std::string bundle_id = StringAt(*map, "bundleId");
      const auto display = map->find(EncodableValue("displayName"));
      ASSERT_NE(display, map->end());
      // Matched against the table as it is now.
      const auto known = FindWindowsName(plugin.known, bundle_id);
      EXPECT_EQ(display->second, known == plugin.known.end()
                                     ? EncodableValue()
                                     : EncodableValue(known->second))
          << "plugin " << plugin.number << ": \"" << bundle_id << "\"";
    }
  }

  void AddInvalid(StressedPlugin& plugin) {
    std::vector<std::optional<EncodableValue>> additions = InvalidAdditions();
    const std::size_t which = random_.Below(additions.size());
    Note(plugin, "addCustomMeetingApp, invalid form " + std::to_string(which));
    Reply reply =
        plugin.dart->Call("addCustomMeetingApp", std::move(additions[which]));
    EXPECT_EQ(reply.kind, Reply::Kind::kError) << "plugin " << plugin.number;
    EXPECT_EQ(reply.error_code, "INVALID_ARGS") << "plugin " << plugin.number;
  }

  void Listen(StressedPlugin& plugin) {
    Note(plugin, plugin.listening ? "listen again" : "listen");
    Reply reply = plugin.dart->Listen();
    EXPECT_TRUE(reply.ok() && reply.value.IsNull())
        << "plugin " << plugin.number << ": listen";
    plugin.listening = true;
    plugin.check.ListenerChanged();
  }

  void Cancel(StressedPlugin& plugin) {
    Note(plugin, plugin.listening ? "cancel" : "cancel (not listening)");
    Reply reply = plugin.dart->Cancel();
    if (plugin.listening) {
      EXPECT_TRUE(reply.ok() && reply.value.IsNull())
          << "plugin " << plugin.number << ": cancel";
      plugin.listening = false;
      plugin.check.ListenerChanged();
    } else {
      EXPECT_EQ(reply.kind, Reply::Kind::kError) << "plugin " << plugin.number;
      EXPECT_EQ(reply.error_code, "error") << "plugin " << plugin.number;
    }
  }

  void ListApps(StressedPlugin& plugin) {
    Note(plugin, "getKnownMeetingApps");
    Reply reply = plugin.dart->Call("getKnownMeetingApps");
    const auto* list = std::get_if<EncodableList>(&reply.value);
    ASSERT_TRUE(reply.ok() && list) << "plugin " << plugin.number;
    std::map<std::string, std::string> listed;
    for (const EncodableValue& entry : *list) {
      const auto* map = std::get_if<EncodableMap>(&entry);
      ASSERT_TRUE(map && map->size() == 2) << "plugin " << plugin.number;
      listed[StringAt(*map, "bundleId")] = StringAt(*map, "displayName");
    }
    EXPECT_EQ(listed.size(), list->size()) << "plugin " << plugin.number;
    EXPECT_EQ(listed, plugin.known) << "plugin " << plugin.number;
  }

  // Dispatches the messages posted to this thread's windows, that is the
  // hand-off of every plugin whose worker queued events, fires any armed
  // timer, and holds what each listener received against its plugin's
  // stream. The operations between ticks take microseconds, so each
  // back-to-back worker is first given one more pass, so that the ticks
  // have something to deliver (unless its service is away, when the worker
  // retries only after a second).
  void Tick() {
    for (std::unique_ptr<StressedPlugin>& slot : slots_) {
      if (slot && slot->alive() && slot->monitoring && slot->interval == 0) {
        EXPECT_TRUE(
            slot->churn->WaitForPassesUnlessAway(slot->churn->passes() + 1))
            << "plugin " << slot->number << ": its worker made no pass";
      }
    }
    standin::DispatchPostedMessages();
    standin::FireAllTimers();
    ++ticks_;
    CheckDrainedEvents();
  }

  // Holds what each listener received since the last look against its
  // plugin's stream.
  void CheckDrainedEvents() {
    for (std::unique_ptr<StressedPlugin>& slot : slots_) {
      if (!slot || !slot->alive()) {
        continue;
      }
      StressedPlugin& plugin = *slot;
      std::vector<EncodableMap> events = plugin.dart->TakeEvents();
      if (!plugin.monitoring) {
        EXPECT_TRUE(events.empty())
            << "plugin " << plugin.number << " sent " << events.size()
            << " events while not monitoring";
        continue;
      }
      if (!plugin.listening) {
        EXPECT_TRUE(events.empty())
            << "plugin " << plugin.number << " sent " << events.size()
            << " events with nobody listening";
      }
      plugin.check.Drained(events);
    }
  }

  void Destroyed(StressedPlugin& plugin) {
    ++destroyed_;
    if (plugin.monitoring) {
      ++destroyed_while_monitoring_;
    }
    events_checked_ += plugin.check.events_checked();
    alternations_checked_ += plugin.check.alternations_checked();
    plugin.dart.reset();
    const bool was_monitoring = plugin.monitoring;
    plugin.monitoring = false;
    plugin.listening = false;
    // The destructor does not wait for the worker, which ends by itself
    // soon after, with the call it was in, if any: then no probe is left,
    // and none is called again.
    EXPECT_TRUE(WaitUntil([&] {
      return plugin.churn->probes_alive() == 0 &&
             plugin.churn->calls_in_flight() == 0;
    })) << "plugin "
        << plugin.number << ": a probe outlived its plugin";
    plugin.calls_at_destruction = plugin.churn->calls();
    plugin.watch_left = 1 + random_.Below(kLongestWatchAfterDestruction);
    if (was_monitoring) {
      ExpectThreadsSettle();
    }
  }

  void DestroyRegistrar(StressedPlugin& plugin) {
    ExpectAllAnswered(plugin);
    plugin.engine->DestroyRegistrar();
    Destroyed(plugin);
    EXPECT_FALSE(plugin.engine->HasHandler(kMethodChannel));
    EXPECT_FALSE(plugin.engine->HasHandler(kEventChannel));
  }

  void DestroyEngine(StressedPlugin& plugin) {
    ExpectAllAnswered(plugin);
    plugin.dart.reset();
    plugin.engine.reset();
    Destroyed(plugin);
  }

  void ExpectAllAnswered(StressedPlugin& plugin) {
    EXPECT_EQ(plugin.engine->UnansweredMessageCount(), 0u)
        << "plugin " << plugin.number;
    EXPECT_EQ(plugin.engine->LateReplyCount(), 0u)
        << "plugin " << plugin.number;
    EXPECT_EQ(plugin.engine->EscapedExceptionCount(), 0u)
        << "plugin " << plugin.number;
  }

  // Counts down the watch over destroyed plugins and releases those whose
  // watch is over.
  void AgeRemains() {
    for (std::unique_ptr<StressedPlugin>& slot : slots_) {
      if (slot && !slot->alive() && --slot->watch_left == 0) {
        Release(slot);
      }
    }
  }

  void Release(std::unique_ptr<StressedPlugin>& slot) {
    CheckRemains(*slot);
    slot.reset();
  }

  // Nothing reaches a destroyed plugin's engine or probe any more.
  void CheckRemains(StressedPlugin& plugin) {
    EXPECT_EQ(plugin.churn->calls(), plugin.calls_at_destruction)
        << "plugin " << plugin.number << ": its probe was called after "
        << "the plugin was destroyed";
    if (plugin.engine) {
      EXPECT_TRUE(plugin.engine->TakeSent(kEventChannel).empty())
          << "plugin " << plugin.number << " sent after its destruction";
      EXPECT_EQ(plugin.engine->UnansweredMessageCount(), 0u);
    }
  }

  void CheckAfterEveryStep() {
    std::size_t alive = 0;
    for (std::unique_ptr<StressedPlugin>& slot : slots_) {
      if (!slot) {
        continue;
      }
      if (!slot->alive()) {
        CheckRemains(*slot);
        continue;
      }
      ++alive;
      // Events go out only from the platform thread's loop (a tick, or
      // while a call waits for its answer), and each time they are taken.
      EXPECT_TRUE(slot->engine->TakeSent(kEventChannel).empty())
          << "plugin " << slot->number << " sent outside the loop";
    }
    EXPECT_EQ(standin::ArmedTimerCount(), 0u)
        << "a timer beside the message windows";
    EXPECT_EQ(standin::MessageWindowCount(), alive)
        << "one message window per plugin";
  }

  // Polls `done` until it holds or the deadline passes.
  template <typename Done>
  static bool WaitUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  // One worker per monitoring plugin, and no other thread of the plugins.
  // A joined thread may linger in the kernel's list for a moment, and a
  // thread that leaves the list while it is being read can make the read
  // skip another one, so a count that is off either way is read again until
  // the deadline; only a count that stays off fails.
  void ExpectThreadsSettle() {
    if (!baseline_threads_) {
      return;
    }
    std::size_t monitoring = 0;
    for (const std::unique_ptr<StressedPlugin>& slot : slots_) {
      if (slot && slot->monitoring) {
        ++monitoring;
      }
    }
    const std::size_t expected = *baseline_threads_ + monitoring;
    const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
    std::optional<std::size_t> count = CountProcessThreads();
    while (count && *count != expected &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      count = CountProcessThreads();
    }
    EXPECT_EQ(count, std::optional<std::size_t>(expected))
        << "threads with " << monitoring << " plugins monitoring";
  }

  void Note(const StressedPlugin& plugin, const std::string& what) {
    if (history_.size() == kHistoryLength) {
      history_.pop_front();
    }
    history_.push_back("plugin " + std::to_string(plugin.number) + ": " + what);
  }

  void ReportHistory() const {
    std::ostringstream out;
    out << "the last operations, oldest first:\n";
    for (const std::string& line : history_) {
      out << "  " << line << "\n";
    }
    ADD_FAILURE() << out.str();
  }

  // Threads that stand in for the audio system's notifications, and how
  // often each wakes every subscriber.
  static constexpr int kNotifyingThreads = 2;
  static constexpr std::chrono::microseconds kNotificationPause{300};

  const uint64_t seed_;
  const uint64_t operations_;
  StressRandom random_;
  const std::shared_ptr<WakeHandles> wake_handles_ =
      std::make_shared<WakeHandles>();
  std::optional<std::size_t> baseline_threads_;
  std::unique_ptr<StressedPlugin> slots_[kSlots];
  std::deque<std::string> history_;

  int created_ = 0;
  uint64_t starts_ = 0;
  uint64_t stops_ = 0;
  uint64_t ticks_ = 0;
  uint64_t destroyed_ = 0;
  uint64_t destroyed_while_monitoring_ = 0;
  uint64_t events_checked_ = 0;
  uint64_t alternations_checked_ = 0;
};

TEST(StressTest, ManyPluginsUnderRandomOperations) {
  const uint64_t seed = EnvNumber("CORVANE_STRESS_SEED", SeedFromClock());
  const uint64_t operations =
      EnvNumber("CORVANE_STRESS_OPERATIONS", kDefaultOperations);
  const uint64_t limit =
      EnvNumber("CORVANE_STRESS_TIME_LIMIT", kDefaultTimeLimitSeconds);
  const std::string replay =
      "stress run, replay with CORVANE_STRESS_SEED=" + std::to_string(seed);
  SCOPED_TRACE(replay);
  std::printf("%s, %llu operations\n", replay.c_str(),
              static_cast<unsigned long long>(operations));
  std::fflush(stdout);

  std::atomic<uint64_t> progress{0};
  StressRun run(seed, operations);
  {
    // Made before the run counts its baseline of threads, so that its own
    // thread (and the sanitizer's, which starts with the first thread) is
    // part of it.
    RunWatchdog watchdog(std::chrono::seconds(limit), replay, progress);
    run.Run(progress);
  }
  std::printf("%s\n", run.Summary().c_str());
  RecordProperty("summary", run.Summary());
  if (operations >= 1000 && !::testing::Test::HasFailure()) {
    // A run of this length that saw no events or no destruction while
    // monitoring would prove nothing.
    EXPECT_GT(run.alternations_checked(), 0u);
    EXPECT_GT(run.destroyed_while_monitoring(), 0u);
  }
}

}  // namespace
}  // namespace corvane_test
