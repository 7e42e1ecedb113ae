// The Linux camera probe: what a pass costs on a machine with a few
// hundred processes (it reads a link for every descriptor of every process
// it may read), and how soon a node's open or close reaches the wake.
//
// The camera is a plain file named video0 in a folder of the benchmark's
// own: the probe and the kernel's inotify reports treat it exactly as a
// device node, and no root is needed. The processes are this machine's
// own plus children of the benchmark that hold kDescriptorsPerProcess
// descriptors each and sleep.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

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

}  // namespace
