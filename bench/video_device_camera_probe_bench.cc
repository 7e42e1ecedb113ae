// The Linux camera probe: what a pass costs on a machine with a few
// hundred processes (it reads a link for every descriptor of every process
// it may read), how soon a node's open or close reaches the wake, and how
// soon the event reaches the engine through the Linux plugin.
//
// The camera is a plain file named video0 in a folder of the benchmark's
// own: the probe and the kernel's inotify reports treat it exactly as a
// device node, and no root is needed. The processes are this machine's
// own plus children of the benchmark that hold kDescriptorsPerProcess
// descriptors each and sleep.

#include <benchmark/benchmark.h>
#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/standard_method_codec.h>
#include <flutter_linux/flutter_linux.h>
#include <standin/linux_engine.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "src/embedding/linux/corvane_linux_plugin.h"
#include "src/monitor/camera_probe.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/wake_handle.h"
#include "src/platform/video_device_camera_probe.h"

namespace {

using Clock = std::chrono::steady_clock;
using corvane::VideoDeviceCameraProbe;

// About what a desktop process holds (a browser's hold hundreds, a daemon's
// a handful).
constexpr int kDescriptorsPerProcess = 32;

// A device folder of the benchmark's own with video0 and video1 in it.
class CameraFolder {
 public:
  CameraFolder() {
    char pattern[] = "/tmp/corvane-bench-camera-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      return;
    }
    path_ = pattern;
    for (const char* node : {"video0", "video1"}) {
      std::ofstream(path_ + "/" + node).put('\n');
    }
  }
  CameraFolder(const CameraFolder&) = delete;
  CameraFolder& operator=(const CameraFolder&) = delete;
  ~CameraFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string Node(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Child processes that hold descriptors (and, for one, a node) and sleep
// until the destructor kills them. Started while the benchmark has no other
// thread; each child makes only async-signal-safe calls.
class SleepingProcesses {
 public:
  SleepingProcesses(int count, const std::string& held_node) {
    const pid_t parent = getpid();
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
          _exit(1);
        }
        const int null = open("/dev/null", O_RDONLY);
        for (int fd = 0; null >= 0 && fd < kDescriptorsPerProcess; ++fd) {
          (void)!dup(null);
        }
        if (i == 0 && !held_node.empty()) {
          (void)!open(held_node.c_str(), O_RDONLY);
        }
        for (;;) {
          pause();
        }
      }
      if (pid > 0) {
        pids_.push_back(pid);
      }
    }
  }
  SleepingProcesses(const SleepingProcesses&) = delete;
  SleepingProcesses& operator=(const SleepingProcesses&) = delete;
  ~SleepingProcesses() {
    for (const pid_t pid : pids_) {
      kill(pid, SIGKILL);
    }
    for (const pid_t pid : pids_) {
      waitpid(pid, nullptr, 0);
    }
  }

  size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// The processes in /proc and the descriptors of those this process may
// read: what one look goes through.
struct ProcCensus {
  size_t processes = 0;
  size_t descriptors = 0;
};

ProcCensus CountProc() {
  ProcCensus census;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    return census;
  }
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
      continue;
    }
    ++census.processes;
    DIR* fds = opendir(("/proc/" + std::string(entry->d_name) + "/fd").c_str());
    if (fds == nullptr) {
      continue;
    }
    while (const dirent* fd = readdir(fds)) {
      census.descriptors += fd->d_name[0] != '.';
    }
    closedir(fds);
  }
  closedir(proc);
  return census;
}

// Counts wakes and tells when the last one came.
class WakeClock {
 public:
  WakeClock()
      : handle_(std::make_shared<corvane::WakeHandle>([this] {
          std::lock_guard<std::mutex> lock(mutex_);
          ++count_;
          last_ = Clock::now();
          changed_.notify_all();
        })) {}
  WakeClock(const WakeClock&) = delete;
  WakeClock& operator=(const WakeClock&) = delete;
  ~WakeClock() { handle_->Clear(); }

  const std::shared_ptr<corvane::WakeHandle>& handle() const { return handle_; }

  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

  // When the wake after the first `count` came; false if none within 5 s.
  bool WaitForMoreThan(size_t count, Clock::time_point* when) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(5),
                           [&] { return count_ > count; })) {
      return false;
    }
    *when = last_;
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  size_t count_ = 0;
  Clock::time_point last_;
  const std::shared_ptr<corvane::WakeHandle> handle_;
};

// One pass as the monitor makes it with wake on change: the listing, then
// Renew, with N more processes than the machine's own, one of which holds
// video0, and the subscription live. `wakes` counts the wakes of all the
// passes: nothing the probe or the subscription does may bring one.
void BM_CameraPass(benchmark::State& state) {
  CameraFolder folder;
  if (!folder.ok()) {
    state.SkipWithError("no folder");
    return;
  }
  const SleepingProcesses processes(static_cast<int>(state.range(0)),
                                    folder.Node("video0"));
  VideoDeviceCameraProbe probe(folder.path());
  WakeClock wakes;
  const auto subscription = probe.SubscribeToCameraChanges(wakes.handle());
  if (!subscription) {
    state.SkipWithError("no subscription");
    return;
  }
  const ProcCensus census = CountProc();
  const size_t expected = processes.size() > 0 ? 1 : 0;
  for (auto _ : state) {
    const auto sessions = probe.ListCameraSessions();
    if (!sessions || sessions->size() != expected) {
      state.SkipWithError("wrong listing");
      break;
    }
    subscription->Renew();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(census.descriptors));
  state.counters["processes"] = static_cast<double>(census.processes);
  state.counters["descriptors"] = static_cast<double>(census.descriptors);
  state.counters["wakes"] = static_cast<double>(wakes.count());
}
BENCHMARK(BM_CameraPass)
    ->Arg(0)
    ->Arg(100)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond);

// The same pass on a machine without a camera (no video node in the
// folder): /proc is not read at all.
void BM_CameraPassWithoutCamera(benchmark::State& state) {
  CameraFolder folder;
  if (!folder.ok()) {
    state.SkipWithError("no folder");
    return;
  }
  std::filesystem::remove(folder.Node("video0"));
  std::filesystem::remove(folder.Node("video1"));
  const SleepingProcesses processes(static_cast<int>(state.range(0)),
                                    std::string());
  VideoDeviceCameraProbe probe(folder.path());
  WakeClock wakes;
  const auto subscription = probe.SubscribeToCameraChanges(wakes.handle());
  if (!subscription) {
    state.SkipWithError("no subscription");
    return;
  }
  for (auto _ : state) {
    const auto sessions = probe.ListCameraSessions();
    if (!sessions || !sessions->empty()) {
      state.SkipWithError("wrong listing");
      break;
    }
    subscription->Renew();
  }
  state.counters["wakes"] = static_cast<double>(wakes.count());
}
BENCHMARK(BM_CameraPassWithoutCamera)->Arg(300)->Unit(benchmark::kMicrosecond);

// From a node's open (argument 0) or close (1) by this process to the
// subscription's Wake: the kernel's report, the subscription's thread
// waking from poll() and reading it, and the call. `median_us` and
// `worst_us` are of the iterations; each waits for the other event's wake
// outside the time.
void BM_NodeEventToWake(benchmark::State& state) {
  const bool close_timed = state.range(0) == 1;
  CameraFolder folder;
  if (!folder.ok()) {
    state.SkipWithError("no folder");
    return;
  }
  const std::string node = folder.Node("video0");
  VideoDeviceCameraProbe probe(folder.path());
  WakeClock wakes;
  const auto subscription = probe.SubscribeToCameraChanges(wakes.handle());
  if (!subscription) {
    state.SkipWithError("no subscription");
    return;
  }
  std::vector<double> samples;
  for (auto _ : state) {
    Clock::time_point woke;
    const size_t before = wakes.count();
    const Clock::time_point opened = Clock::now();
    const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !wakes.WaitForMoreThan(before, &woke)) {
      state.SkipWithError("no wake for the open");
      break;
    }
    const size_t after_open = wakes.count();
    Clock::time_point closed_woke;
    const Clock::time_point closed = Clock::now();
    close(fd);
    if (!wakes.WaitForMoreThan(after_open, &closed_woke)) {
      state.SkipWithError("no wake for the close");
      break;
    }
    const double seconds =
        std::chrono::duration<double>(close_timed ? closed_woke - closed
                                                  : woke - opened)
            .count();
    samples.push_back(seconds * 1e6);
    state.SetIterationTime(seconds);
  }
  if (samples.empty()) {
    return;
  }
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2];
  state.counters["worst_us"] = samples.back();
}
BENCHMARK(BM_NodeEventToWake)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);

// What the plugin's camera probe did, shared by the benchmark and the
// probe: its looks and how long the last one took, the passes (the monitor
// renews the subscription after each) and the subscription's wakes.
// Thread-safe.
struct CameraCounts {
  std::atomic<int> looks{0};
  std::atomic<int64_t> last_look_ns{0};
  std::atomic<int> passes{0};
  std::atomic<int> wakes{0};
};

class CountedSubscription : public corvane::CaptureChangeSubscription {
 public:
  CountedSubscription(
      std::unique_ptr<corvane::CaptureChangeSubscription> subscription,
      std::shared_ptr<CameraCounts> counts)
      : subscription_(std::move(subscription)), counts_(std::move(counts)) {}

  void Renew() override {
    subscription_->Renew();
    ++counts_->passes;
  }

 private:
  const std::unique_ptr<corvane::CaptureChangeSubscription> subscription_;
  const std::shared_ptr<CameraCounts> counts_;
};

// VideoDeviceCameraProbe, counted.
class CountedCameraProbe : public corvane::CameraProbe {
 public:
  CountedCameraProbe(const std::string& device_folder,
                     std::shared_ptr<CameraCounts> counts)
      : probe_(device_folder), counts_(std::move(counts)) {}

  std::optional<std::vector<corvane::CameraSession>> ListCameraSessions()
      override {
    ++counts_->looks;
    const Clock::time_point began = Clock::now();
    auto sessions = probe_.ListCameraSessions();
    counts_->last_look_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() -
                                                             began)
            .count();
    return sessions;
  }

  std::unique_ptr<corvane::CaptureChangeSubscription> SubscribeToCameraChanges(
      std::shared_ptr<corvane::WakeHandle> wake) override {
    // The monitor clears its own handle when it stops, which this one
    // forwards to.
    auto counted =
        std::make_shared<corvane::WakeHandle>([wake, counts = counts_] {
          ++counts->wakes;
          wake->Wake();
        });
    auto subscription = probe_.SubscribeToCameraChanges(counted);
    if (!subscription) {
      return nullptr;
    }
    return std::make_unique<CountedSubscription>(std::move(subscription),
                                                 counts_);
  }

 private:
  corvane::VideoDeviceCameraProbe probe_;
  const std::shared_ptr<CameraCounts> counts_;
};

// An audio system where nothing records: the passes that it brings are the
// first alone, and it never wakes.
class SilentAudio : public corvane::CaptureSessionProbe {
 public:
  std::optional<std::vector<corvane::CaptureSession>> ListCaptureSessions()
      override {
    return std::vector<corvane::CaptureSession>();
  }
  corvane::Utf16String GetProcessName(uint32_t /*process_id*/) override {
    return corvane::Utf16String();
  }
};

// A child process that opens and closes a node when told, and answers the
// steady clock's time just before it did (the clock is the system's, the
// same in every process). The child makes only async-signal-safe calls.
class NodeOpener {
 public:
  explicit NodeOpener(const std::string& node) {
    int commands[2];
    int times[2];
    if (pipe2(commands, O_CLOEXEC) != 0) {
      return;
    }
    if (pipe2(times, O_CLOEXEC) != 0) {
      close(commands[0]);
      close(commands[1]);
      return;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
        _exit(1);
      }
      int fd = -1;
      char command;
      while (read(commands[0], &command, 1) == 1) {
        const int64_t now = Clock::now().time_since_epoch().count();
        if (command == 'o' && fd < 0) {
          fd = open(node.c_str(), O_RDONLY);
        } else if (command == 'c' && fd >= 0) {
          close(fd);
          fd = -1;
        }
        if (write(times[1], &now, sizeof(now)) != sizeof(now)) {
          _exit(1);
        }
      }
      _exit(0);
    }
    close(commands[0]);
    close(times[1]);
    if (pid_ < 0) {
      close(commands[1]);
      close(times[0]);
      return;
    }
    commands_ = commands[1];
    times_ = times[0];
  }
  NodeOpener(const NodeOpener&) = delete;
  NodeOpener& operator=(const NodeOpener&) = delete;
  ~NodeOpener() {
    if (pid_ > 0) {
      close(commands_);
      close(times_);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool ok() const { return pid_ > 0; }

  // When the child began to open ('o') or close ('c') the node; false if
  // it did not answer.
  bool Tell(char command, Clock::time_point* when) {
    int64_t ticks = 0;
    if (write(commands_, &command, 1) != 1 ||
        read(times_, &ticks, sizeof(ticks)) != sizeof(ticks)) {
      return false;
    }
    *when = Clock::time_point(Clock::duration(ticks));
    return true;
  }

 private:
  pid_t pid_ = -1;
  int commands_ = -1;
  int times_ = -1;
};

std::vector<uint8_t> EncodedCall(const std::string& method,
                                 flutter::EncodableValue arguments) {
  flutter::MethodCall<flutter::EncodableValue> call(
      method, std::make_unique<flutter::EncodableValue>(std::move(arguments)));
  return *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
}

// The Linux plugin on the Linux engine's stand-in, monitoring with
// detectCamera and wakeOnChange at an hour's interval, its camera probe on
// `folder` and counted in `counts`; this thread runs the default main
// context, as an app's GTK main loop does.
class CameraPlugin {
 public:
  static constexpr char kEventChannel[] = "dev.corvane/meeting_events";

  CameraPlugin(const std::string& folder,
               const std::shared_ptr<CameraCounts>& counts) {
    g_autoptr(FlPluginRegistrar) registrar =
        fl_plugin_registry_get_registrar_for_plugin(engine_.registry(),
                                                    "CorvanePlugin");
    corvane::CorvaneLinuxPlugin::Register(
        registrar, [] { return std::make_unique<SilentAudio>(); }, nullptr,
        corvane::kDefaultWakeSettle,
        [folder, counts] {
          return std::make_unique<CountedCameraProbe>(folder, counts);
        });
  }

  bool StartMonitoring() {
    using flutter::EncodableMap;
    using flutter::EncodableValue;
    const char kMethodChannel[] = "dev.corvane/corvane";
    const std::optional<standin::Bytes> listened =
        engine_.Call(kEventChannel, EncodedCall("listen", EncodableValue()));
    const std::optional<standin::Bytes> started = engine_.Call(
        kMethodChannel,
        EncodedCall("startMonitoring",
                    EncodableValue(EncodableMap{
                        {EncodableValue("detectCamera"), EncodableValue(true)},
                        {EncodableValue("wakeOnChange"), EncodableValue(true)},
                        {EncodableValue("pollingIntervalSeconds"),
                         EncodableValue(3600)},
                    })));
    // A success envelope begins with 0.
    return listened && started && !started->empty() && (*started)[0] == 0;
  }

  // Runs the main context, blocking in it as a GTK main loop does, until
  // an event whose bytes hold `type` reaches the engine, or `limit`
  // passes; the time it came. Counts the main context's dispatches.
  std::optional<Clock::time_point> WaitForEvent(
      const std::string& type,
      std::chrono::milliseconds limit) {
    bool timed_out = false;
    const guint timeout = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    std::optional<Clock::time_point> came;
    while (!came && !timed_out) {
      g_main_context_iteration(nullptr, TRUE);
      const Clock::time_point now = Clock::now();
      ++dispatches_;
      for (const standin::Bytes& event : engine_.TakeSent(kEventChannel)) {
        if (std::search(event.begin(), event.end(), type.begin(), type.end()) !=
            event.end()) {
          came = now;
        }
      }
    }
    if (!timed_out) {
      g_source_remove(timeout);
    } else {
      // The timeout's own dispatch.
      --dispatches_;
    }
    return came;
  }

  // Dispatches of the main context so far, the timeouts' aside.
  int dispatches() const { return dispatches_; }

 private:
  standin::LinuxEngine engine_;
  int dispatches_ = 0;
};

// From a node's open (first argument 0) or close (1) by another process to
// the camera_started (camera_ended) event's bytes at the engine, with N
// more processes than the machine's own (the second argument): the
// kernel's report, the subscription's wake, the monitor's pass (a look at
// every process's descriptors), the hand-off to the main context and the
// event channel. `median_ms` and `worst_ms` are of the iterations,
// `look_median_ms` the median of the looks that found the timed change;
// each iteration waits for the other event outside the time, and out the
// monitor's settle (50 ms) after each, so that every change is met at once.
void BM_CameraEventAtTheEngine(benchmark::State& state) {
  const bool close_timed = state.range(0) == 1;
  constexpr auto kPastTheSettle = std::chrono::milliseconds(60);
  constexpr auto kDeadline = std::chrono::milliseconds(5000);
  CameraFolder folder;
  if (!folder.ok()) {
    state.SkipWithError("no folder");
    return;
  }
  NodeOpener opener(folder.Node("video0"));
  if (!opener.ok()) {
    state.SkipWithError("no child");
    return;
  }
  const SleepingProcesses others(static_cast<int>(state.range(1)),
                                 std::string());
  auto counts = std::make_shared<CameraCounts>();
  CameraPlugin plugin(folder.path(), counts);
  if (!plugin.StartMonitoring()) {
    state.SkipWithError("startMonitoring failed");
    return;
  }
  plugin.WaitForEvent("never", kPastTheSettle);
  const ProcCensus census = CountProc();
  std::vector<double> samples;
  std::vector<double> looks;
  for (auto _ : state) {
    Clock::time_point opened;
    Clock::time_point closed;
    std::optional<Clock::time_point> started;
    std::optional<Clock::time_point> ended;
    if (!opener.Tell('o', &opened) ||
        !(started = plugin.WaitForEvent("camera_started", kDeadline))) {
      state.SkipWithError("no camera_started");
      break;
    }
    const int64_t open_look_ns = counts->last_look_ns;
    plugin.WaitForEvent("never", kPastTheSettle);
    if (!opener.Tell('c', &closed) ||
        !(ended = plugin.WaitForEvent("camera_ended", kDeadline))) {
      state.SkipWithError("no camera_ended");
      break;
    }
    const int64_t close_look_ns = counts->last_look_ns;
    plugin.WaitForEvent("never", kPastTheSettle);
    looks.push_back(
        static_cast<double>(close_timed ? close_look_ns : open_look_ns) / 1e6);
    const double seconds =
        std::chrono::duration<double>(close_timed ? *ended - closed
                                                  : *started - opened)
            .count();
    samples.push_back(seconds * 1e3);
    state.SetIterationTime(seconds);
  }
  if (samples.empty()) {
    return;
  }
  std::sort(samples.begin(), samples.end());
  std::sort(looks.begin(), looks.end());
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["worst_ms"] = samples.back();
  state.counters["look_median_ms"] = looks[looks.size() / 2];
  state.counters["processes"] = static_cast<double>(census.processes);
  state.counters["descriptors"] = static_cast<double>(census.descriptors);
}
BENCHMARK(BM_CameraEventAtTheEngine)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 300})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The plugin monitoring the camera for a second while another process
// holds it and nothing changes, after the first pass: the passes, the
// camera's looks, the subscription's wakes and the main context's
// dispatches in that second, all of which should be 0. One iteration.
void BM_CameraIdle(benchmark::State& state) {
  CameraFolder folder;
  if (!folder.ok()) {
    state.SkipWithError("no folder");
    return;
  }
  NodeOpener opener(folder.Node("video0"));
  Clock::time_point opened;
  if (!opener.ok() || !opener.Tell('o', &opened)) {
    state.SkipWithError("no child");
    return;
  }
  auto counts = std::make_shared<CameraCounts>();
  CameraPlugin plugin(folder.path(), counts);
  if (!plugin.StartMonitoring() ||
      !plugin.WaitForEvent("camera_started", std::chrono::seconds(5))) {
    state.SkipWithError("no camera_started");
    return;
  }
  // Past the settle of the first pass, then the second.
  plugin.WaitForEvent("never", std::chrono::milliseconds(100));
  const int passes = counts->passes;
  const int looks = counts->looks;
  const int wakes = counts->wakes;
  const int dispatches = plugin.dispatches();
  for (auto _ : state) {
    plugin.WaitForEvent("never", std::chrono::seconds(1));
  }
  state.counters["passes"] = counts->passes - passes;
  state.counters["looks"] = counts->looks - looks;
  state.counters["wakes"] = counts->wakes - wakes;
  state.counters["dispatches"] = plugin.dispatches() - dispatches;
}
BENCHMARK(BM_CameraIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
