// The monitor's side: one detection pass, the copy of the known-app table,
// and how long a stop keeps the platform thread waiting.

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/catalogue/known_apps.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/meeting_event.h"
#include "src/monitor/meeting_monitor.h"

namespace {

using corvane::CaptureSession;
using corvane::KnownAppMap;
using corvane::MeetingEvent;
using corvane::MeetingMonitor;
using corvane::Utf16String;

// Names of processes that record but are not meeting apps (one differs
// from a default app only by case).
constexpr const char16_t* kOtherRecorders[] = {
    u"explorer.exe", u"obs64.exe",   u"audiodg.exe",      u"teams.exe",
    u"svchost.exe",  u"Spotify.exe", u"RuntimeBroker.exe"};

// The process names that sessions cycle through, one of two groups: half
// of the default apps (the even or the odd entries of the table) and the
// other recorders, so that a long session list holds each of those apps
// several times among names the table lacks, as on a busy machine.
std::vector<Utf16String> SessionNames(int group) {
  std::vector<Utf16String> names;
  for (std::size_t i = static_cast<std::size_t>(group);
       i < corvane::kDefaultKnownApps.size(); i += 2) {
    names.push_back(corvane::kDefaultKnownApps[i].image_name);
  }
  for (const char16_t* other : kOtherRecorders) {
    names.push_back(other);
  }
  return names;
}

KnownAppMap DefaultTable() {
  KnownAppMap table;
  corvane::AddDefaultKnownApps(table);
  return table;
}

// Which of its two lists an InMemoryProbe answers.
enum class Answers {
  kChosen,     // group 0, or the group chosen with Choose
  kAlternate,  // group 0, then 1, then 0, ...
};

// Answers from memory at once with `sessions` active sessions of
// processes named from group 0 of SessionNames(), or as many sessions of
// other processes named from group 1. When the answers alternate, each
// pass does the same kind of work and, besides, starts the apps of one
// group and ends those of the other.
class InMemoryProbe : public corvane::CaptureSessionProbe {
 public:
  InMemoryProbe(std::size_t sessions, Answers answers) : answers_(answers) {
    for (int group = 0; group < 2; ++group) {
      const std::vector<Utf16String> names = SessionNames(group);
      for (std::size_t i = 0; i < sessions; ++i) {
        const auto process_id = static_cast<uint32_t>(group * sessions + i + 1);
        lists_[group].push_back(
            {corvane::kAudioSessionStateActive, process_id});
        names_[process_id] = names[i % names.size()];
      }
    }
  }

  std::optional<std::vector<CaptureSession>> ListCaptureSessions() override {
    const uint64_t call = calls_++;
    return lists_[answers_ == Answers::kAlternate ? call % 2 : chosen_];
  }

  void Choose(int group) { chosen_ = static_cast<std::size_t>(group); }

  Utf16String GetProcessName(uint32_t process_id) override {
    auto found = names_.find(process_id);
    return found == names_.end() ? Utf16String() : found->second;
  }

 private:
  const Answers answers_;
  uint64_t calls_ = 0;
  std::size_t chosen_ = 0;
  std::vector<CaptureSession> lists_[2];
  std::unordered_map<uint32_t, Utf16String> names_;
};

// One detection pass over N active sessions that do not change, after a
// first pass has made them all known: the table snapshot under the lock,
// the probe's list, one name query and one hash lookup per session, the
// comparison with the previous set; no events. Arg: the session count.
void BM_ScanOnce(benchmark::State& state) {
  const auto sessions = static_cast<std::size_t>(state.range(0));
  uint64_t events = 0;
  MeetingMonitor monitor(
      DefaultTable(), [&events](const MeetingEvent&) { ++events; }, 5,
      std::make_unique<InMemoryProbe>(sessions, Answers::kChosen));
  monitor.ScanOnce();
  events = 0;
  for (auto _ : state) {
    monitor.ScanOnce();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["events_per_pass"] = benchmark::Counter(
      static_cast<double>(events), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ScanOnce)->Arg(1)->Arg(16)->Arg(256);

// As BM_ScanOnce, but the sessions alternate between two sets of
// processes with different meeting apps among them, so each pass also
// builds and delivers a started event for every app of the new set and an
// ended event for every app of the old one (two UTF-8 conversions and a
// clock read each; the callback only counts them; events_per_pass shows
// how many). Arg: the session count.
void BM_ScanOnceWithTransitions(benchmark::State& state) {
  const auto sessions = static_cast<std::size_t>(state.range(0));
  uint64_t events = 0;
  MeetingMonitor monitor(
      DefaultTable(), [&events](const MeetingEvent&) { ++events; }, 5,
      std::make_unique<InMemoryProbe>(sessions, Answers::kAlternate));
  for (auto _ : state) {
    monitor.ScanOnce();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["events_per_pass"] = benchmark::Counter(
      static_cast<double>(events), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ScanOnceWithTransitions)->Arg(1)->Arg(16)->Arg(256);

// As BM_ScanOnce, but with a start delay and an end grace of an hour each
// and every app pending: the apps of one half of the table were reported
// and are now missing within their grace, those of the other half record
// and wait out their delay. No pass ends a wait (the clock stands still),
// so each pass does the same work and sends nothing. The figure to hold
// against BM_ScanOnce with the same session count.
void BM_ScanOnceWithPending(benchmark::State& state) {
  const auto sessions = static_cast<std::size_t>(state.range(0));
  uint64_t events = 0;
  corvane::PassTime now{std::chrono::steady_clock::time_point(), 0};
  corvane::MonitorOptions options;
  options.start_delay = std::chrono::hours(1);
  options.end_grace = std::chrono::hours(1);
  options.clock = [&now] { return now; };
  auto probe = std::make_unique<InMemoryProbe>(sessions, Answers::kChosen);
  InMemoryProbe* const answers = probe.get();
  MeetingMonitor monitor(
      DefaultTable(), [&events](const MeetingEvent&) { ++events; }, options,
      std::move(probe));
  // Group 0 found, and reported once its delay is over; then group 1
  // records instead.
  monitor.ScanOnce();
  now.steady += std::chrono::hours(2);
  now.wall_seconds += 7200;
  monitor.ScanOnce();
  answers->Choose(1);
  monitor.ScanOnce();
  events = 0;
  for (auto _ : state) {
    monitor.ScanOnce();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["events_per_pass"] = benchmark::Counter(
      static_cast<double>(events), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ScanOnceWithPending)->Arg(1)->Arg(16)->Arg(256);

// A busy machine with the call rule on: 16 capture sessions (browsers,
// other table apps and programs the table lacks, such as Signal or a
// softphone) and 32 playback sessions (each recording program plays from a
// process of its own, and 16 more programs only play). A pass lists both
// sides, names each of the 48 sessions' processes and finds the table apps
// and the two-way calls; after the first pass nothing changes.
class CallsProbe : public corvane::CaptureSessionProbe {
 public:
  CallsProbe() {
    const char16_t* recorders[] = {
        u"chrome.exe", u"msedge.exe",   u"Zoom.exe",      u"slack.exe",
        u"Teams.exe",  u"Discord.exe",  u"firefox.exe",   u"brave.exe",
        u"Signal.exe", u"WhatsApp.exe", u"Telegram.exe",  u"Element.exe",
        u"Jitsi.exe",  u"Whereby.exe",  u"softphone.exe", u"obs64.exe"};
    uint32_t pid = 1;
    for (const char16_t* name : recorders) {
      capture_.push_back({corvane::kAudioSessionStateActive, pid});
      names_[pid++] = name;
      playback_.push_back({corvane::kAudioSessionStateActive, pid});
      names_[pid++] = name;
    }
    for (int i = 0; i < 16; ++i) {
      playback_.push_back({corvane::kAudioSessionStateActive, pid});
      names_[pid++] =
          u"Player" + Utf16String(1, static_cast<char16_t>(u'A' + i)) + u".exe";
    }
  }

  std::optional<std::vector<CaptureSession>> ListCaptureSessions() override {
    return capture_;
  }
  std::optional<std::vector<CaptureSession>> ListPlaybackSessions() override {
    return playback_;
  }
  Utf16String GetProcessName(uint32_t process_id) override {
    auto found = names_.find(process_id);
    return found == names_.end() ? Utf16String() : found->second;
  }

 private:
  std::vector<CaptureSession> capture_;
  std::vector<CaptureSession> playback_;
  std::unordered_map<uint32_t, Utf16String> names_;
};

void BM_ScanOnceWithCalls(benchmark::State& state) {
  uint64_t events = 0;
  corvane::MonitorOptions options;
  options.call_rule.detect_calls = true;
  options.call_rule.browsers = corvane::DefaultBrowsers();
  MeetingMonitor monitor(
      DefaultTable(), [&events](const MeetingEvent&) { ++events; }, options,
      std::make_unique<CallsProbe>());
  monitor.ScanOnce();
  state.counters["meetings"] = static_cast<double>(events);
  for (auto _ : state) {
    monitor.ScanOnce();
  }
  state.SetItemsProcessed(state.iterations() * 48);
}
BENCHMARK(BM_ScanOnceWithCalls);

// UpdateKnownApps: the platform thread's cost of handing the whole table to
// a monitor after "addCustomMeetingApp" (lock, copy, unlock). A pass pays
// the same copy the other way for its snapshot. Arg: table entries, the
// the fourteen defaults plus custom ones.
void BM_UpdateKnownApps(benchmark::State& state) {
  KnownAppMap table = DefaultTable();
  for (int64_t i = static_cast<int64_t>(table.size()); i < state.range(0);
       ++i) {
    const std::string name = "Custom" + std::to_string(i) + ".exe";
    table[Utf16String(name.begin(), name.end())] = u"Custom meeting app";
  }
  MeetingMonitor monitor(table, nullptr, 5, nullptr);
  for (auto _ : state) {
    monitor.UpdateKnownApps(table);
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(table.size()));
}
BENCHMARK(BM_UpdateKnownApps)->Arg(13)->Arg(64)->Arg(512);

// Counts passes and lets a thread wait for the first one.
class PassSignal {
 public:
  void Passed() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      passed_ = true;
    }
    changed_.notify_all();
  }

  bool WaitForPass() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [this] { return passed_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool passed_ = false;
};

class SignallingProbe : public corvane::CaptureSessionProbe {
 public:
  explicit SignallingProbe(PassSignal* signal) : signal_(signal) {}

  std::optional<std::vector<CaptureSession>> ListCaptureSessions() override {
    signal_->Passed();
    return std::vector<CaptureSession>();
  }

  Utf16String GetProcessName(uint32_t) override { return Utf16String(); }

 private:
  PassSignal* signal_;
};

// Stop on a monitor whose worker has finished its first pass and is
// waiting out a 5 s interval: the time from the call of Stop to its
// return, which the platform thread (the app's UI) spends blocked. It
// covers closing the worker's road to the callback and waking it (the stop
// does not wait for the worker's exit); starting the worker and its first
// pass are outside the timed part.
void BM_StopLatency(benchmark::State& state) {
  for (auto _ : state) {
    PassSignal signal;
    MeetingMonitor monitor(DefaultTable(), nullptr, 5,
                           std::make_unique<SignallingProbe>(&signal));
    if (!monitor.Start() || !signal.WaitForPass()) {
      state.SkipWithError("the worker did not start its first pass");
      break;
    }
    // The pass itself is over within microseconds; this leaves the worker
    // in its wait, where a stop finds it in normal use.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto begin = std::chrono::steady_clock::now();
    monitor.Stop();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
  }
}
BENCHMARK(BM_StopLatency)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

// Counts the passes a worker begins and when the last one began.
class PassClock : public corvane::CaptureSessionProbe {
 public:
  std::optional<std::vector<CaptureSession>> ListCaptureSessions() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++passes_;
      last_begun_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
    return std::vector<CaptureSession>();
  }

  Utf16String GetProcessName(uint32_t) override { return Utf16String(); }

  // When pass `count` began; nothing if it has not within ten seconds.
  std::optional<std::chrono::steady_clock::time_point> WaitForPass(
      uint64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10),
                           [&] { return passes_ >= count; })) {
      return std::nullopt;
    }
    return last_begun_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t passes_ = 0;
  std::chrono::steady_clock::time_point last_begun_;
};

// A change notification reaching a monitor that waits out an hour's
// interval, long after its last pass: the time from Wake to the start of
// the pass it brings, the cost of ending the wait and getting the worker
// going.
void BM_WakeLatency(benchmark::State& state) {
  corvane::MonitorOptions options;
  options.interval_seconds = 3600;
  options.wake_on_change = true;
  auto probe = std::make_unique<PassClock>();
  PassClock* const passes = probe.get();
  MeetingMonitor monitor(DefaultTable(), nullptr, options, std::move(probe));
  if (!monitor.Start() || !passes->WaitForPass(1)) {
    state.SkipWithError("the worker did not start its first pass");
    return;
  }
  uint64_t pass = 1;
  for (auto _ : state) {
    // Past the settle of the last pass, so that the wake finds the worker
    // in its wait, as a notification does in normal use.
    std::this_thread::sleep_for(options.wake_settle +
                                std::chrono::milliseconds(10));
    const auto woken = std::chrono::steady_clock::now();
    monitor.Wake();
    const auto begun = passes->WaitForPass(++pass);
    if (!begun) {
      state.SkipWithError("no pass followed the wake");
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(*begun - woken).count());
  }
}
BENCHMARK(BM_WakeLatency)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// An audio service that cannot be reached from the first pass on, for
// `outage` milliseconds, and answers again afterwards.
class RestartingService : public corvane::CaptureSessionProbe {
 public:
  explicit RestartingService(std::chrono::milliseconds outage)
      : back_(std::chrono::steady_clock::now() + outage) {}

  std::optional<std::vector<CaptureSession>> ListCaptureSessions() override {
    const auto now = std::chrono::steady_clock::now();
    if (now < back_) {
      return std::nullopt;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!reached_) {
        reached_ = now;
      }
    }
    changed_.notify_all();
    return std::vector<CaptureSession>();
  }

  Utf16String GetProcessName(uint32_t) override { return Utf16String(); }

  // The time from the service's return to the first pass that reached it.
  std::optional<std::chrono::steady_clock::duration> WaitForReach(
      std::chrono::seconds deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, deadline,
                           [&] { return reached_.has_value(); })) {
      return std::nullopt;
    }
    return *reached_ - back_;
  }

 private:
  const std::chrono::steady_clock::time_point back_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> reached_;
};

// A Windows audio service restart, which sends no notification when it is
// back (the registrations died with the old service): a monitor with wake
// on change at an hour's interval finds the service again through its
// retries of 1 s, 2 s, 4 s, ... The time from the service's return to the
// first pass that reaches it, for outages of the given length in
// milliseconds.
void BM_ServiceReturnToFirstPass(benchmark::State& state) {
  for (auto _ : state) {
    corvane::MonitorOptions options;
    options.interval_seconds = 3600;
    options.wake_on_change = true;
    auto probe = std::make_unique<RestartingService>(
        std::chrono::milliseconds(state.range(0)));
    RestartingService* const service = probe.get();
    MeetingMonitor monitor(DefaultTable(), nullptr, options, std::move(probe));
    if (!monitor.Start()) {
      state.SkipWithError("the worker did not start");
      break;
    }
    const auto reached = service->WaitForReach(std::chrono::seconds(120));
    if (!reached) {
      state.SkipWithError("no pass reached the service");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*reached).count());
  }
}
BENCHMARK(BM_ServiceReturnToFirstPass)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Arg(500)
    ->Arg(2500)
    ->Arg(10000);

// A meeting that runs while something reports changes without pause, or an
// audio service that is away: the probe answers one Zoom session, or
// unreachable, and counts the passes.
class CountingProbe : public corvane::CaptureSessionProbe {
 public:
  explicit CountingProbe(bool reachable) : reachable_(reachable) {}

  std::optional<std::vector<CaptureSession>> ListCaptureSessions() override {
    passes_.fetch_add(1);
    if (!reachable_) {
      return std::nullopt;
    }
    return std::vector<CaptureSession>{{corvane::kAudioSessionStateActive, 1}};
  }

  Utf16String GetProcessName(uint32_t) override { return u"Zoom.exe"; }

  uint64_t passes() const { return passes_.load(); }

 private:
  const bool reachable_;
  std::atomic<uint64_t> passes_{0};
};

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) / 1e9;
}

constexpr std::chrono::seconds kStormLength{2};

// Runs `monitor` for kStormLength while `notify` is called every `period`
// (none: never), and reports the passes it made and the process's CPU time,
// both per second. `monitor` has made its first pass.
template <typename Notify>
void MeasureStorm(benchmark::State& state,
                  MeetingMonitor& monitor,
                  const CountingProbe& probe,
                  std::optional<std::chrono::milliseconds> period,
                  Notify notify) {
  for (auto _ : state) {
    const uint64_t passes_before = probe.passes();
    const double cpu_before = ProcessCpuSeconds();
    const auto began = std::chrono::steady_clock::now();
    const auto end = began + kStormLength;
    while (std::chrono::steady_clock::now() < end) {
      if (period) {
        notify();
        std::this_thread::sleep_for(*period);
      } else {
        std::this_thread::sleep_until(end);
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began)
            .count();
    state.counters["passes_per_second"] =
        static_cast<double>(probe.passes() - passes_before) / seconds;
    state.counters["cpu_ms_per_second"] =
        (ProcessCpuSeconds() - cpu_before) * 1000 / seconds;
  }
  monitor.Stop();
}

// A storm of change notifications, one every N ms (20 ms: a client that
// moves a volume 50 times a second, had it woken the monitor), at a minute's
// interval with wake on change while a meeting runs.
void BM_WakeStorm(benchmark::State& state) {
  corvane::MonitorOptions options;
  options.interval_seconds = 60;
  options.wake_on_change = true;
  auto owned = std::make_unique<CountingProbe>(true);
  CountingProbe* const probe = owned.get();
  MeetingMonitor monitor(DefaultTable(), nullptr, options, std::move(owned));
  if (!monitor.Start()) {
    state.SkipWithError("the worker did not start");
    return;
  }
  MeasureStorm(state, monitor, *probe,
               std::chrono::milliseconds(state.range(0)),
               [&monitor] { monitor.Wake(); });
}
BENCHMARK(BM_WakeStorm)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Arg(5)
    ->Arg(20)
    ->Arg(100);

// Passes at interval 0 (back to back) while the audio service cannot be
// reached.
void BM_UnreachableAtIntervalZero(benchmark::State& state) {
  corvane::MonitorOptions options;
  options.interval_seconds = 0;
  auto owned = std::make_unique<CountingProbe>(false);
  CountingProbe* const probe = owned.get();
  MeetingMonitor monitor(DefaultTable(), nullptr, options, std::move(owned));
  if (!monitor.Start()) {
    state.SkipWithError("the worker did not start");
    return;
  }
  MeasureStorm(state, monitor, *probe, std::nullopt, [] {});
}
BENCHMARK(BM_UnreachableAtIntervalZero)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
