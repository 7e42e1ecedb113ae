// The monitor's side: one detection pass, the copy of the known-app table,
// and how long a stop keeps the platform thread waiting.

#include <benchmark/benchmark.h>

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

// Answers from memory at once with `sessions` active sessions of
// processes named from group 0 of SessionNames(). With `alternate`, every
// other answer holds as many sessions of other processes named from group
// 1 instead, so each pass does the same kind of work and, besides, starts
// the apps of one group and ends those of the other.
class InMemoryProbe : public corvane::CaptureSessionProbe {
 public:
  InMemoryProbe(std::size_t sessions, bool alternate) : alternate_(alternate) {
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
    const int group = alternate_ ? static_cast<int>(calls_++ % 2) : 0;
    return lists_[group];
  }

  Utf16String GetProcessName(uint32_t process_id) override {
    auto found = names_.find(process_id);
    return found == names_.end() ? Utf16String() : found->second;
  }

 private:
  const bool alternate_;
  uint64_t calls_ = 0;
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
      std::make_unique<InMemoryProbe>(sessions, false));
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
      std::make_unique<InMemoryProbe>(sessions, true));
  for (auto _ : state) {
    monitor.ScanOnce();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["events_per_pass"] = benchmark::Counter(
      static_cast<double>(events), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ScanOnceWithTransitions)->Arg(1)->Arg(16)->Arg(256);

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
// covers waking the worker, the worker's exit and the join; starting the
// worker and its first pass are outside the timed part.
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

}  // namespace
