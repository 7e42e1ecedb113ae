#ifndef CORVANE_TESTS_CAMERA_LINUX_CAMERA_TEST_SUPPORT_H_
#define CORVANE_TESTS_CAMERA_LINUX_CAMERA_TEST_SUPPORT_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/monitor/camera_probe.h"
#include "src/monitor/wake_handle.h"

namespace corvane_test {

// How long a test waits for what another process or thread does.
inline constexpr std::chrono::seconds kDeadline{5};
// How long a test watches for a wake that must not come: the kernel hands
// its reports over at once, so one that comes at all comes well within it.
inline constexpr std::chrono::milliseconds kQuietTime{200};

// A folder of the test's own under /tmp, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Counts a subscription's wakes for the test to wait on.
class WakeCounter {
 public:
  WakeCounter();
  WakeCounter(const WakeCounter&) = delete;
  WakeCounter& operator=(const WakeCounter&) = delete;
  ~WakeCounter();

  const std::shared_ptr<corvane::WakeHandle>& handle() const { return handle_; }

  size_t count() const;

  // Whether more than `count` wakes came within kDeadline.
  bool WaitForMoreThan(size_t count);

  // The wakes that came within kQuietTime after `count` (0: none came).
  size_t MoreWithinQuietTime(size_t count);

  // Waits (at most kDeadline) until no wake has come for kQuietTime, so
  // that the wakes of what a test did before are all in; answers the count.
  size_t Settle();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  size_t count_ = 0;
  const std::shared_ptr<corvane::WakeHandle> handle_;
};

// A program of the test's that holds files open, as a camera app holds its
// nodes: a copy of `sleep` under the name the test wants, started with the
// files already open (read-only), so that they are held from before the
// program runs until it ends. It dies with the test's main thread
// (PR_SET_PDEATHSIG); the destructor kills and reaps it.
class NodeHolder {
 public:
  struct Options {
    // The program (a copy of `sleep`) as a path, or when `program_fd` is set,
    // as an open descriptor of it (for a path too long to name).
    std::string program;
    int program_fd = -1;
    std::vector<std::string> files;
    // The user and group to run as; the test's own when unset.
    std::optional<uid_t> user;
  };

  // Returns once the program runs, so /proc/<pid>/exe names it; nullptr and
  // `error` when it cannot start.
  static std::unique_ptr<NodeHolder> Start(const Options& options,
                                           std::string* error);

  NodeHolder(const NodeHolder&) = delete;
  NodeHolder& operator=(const NodeHolder&) = delete;
  ~NodeHolder();

  pid_t pid() const { return pid_; }

  // Kills it (which closes its files) and reaps it.
  void Stop();

 private:
  explicit NodeHolder(pid_t pid) : pid_(pid) {}

  pid_t pid_;
  bool reaped_ = false;
};

// The path of the system's `sleep`; empty when there is none.
std::string SleepProgram();

// Copies the file at `from` to `to` with owner, group and others allowed to
// run it.
bool CopyProgram(const std::string& from, const std::string& to);

// One line per session, "<pid> <image name> <device>", for comparisons that
// print well.
std::vector<std::string> SessionLines(
    const std::vector<corvane::CameraSession>& sessions);
std::string SessionLine(pid_t pid,
                        const std::string& image_name,
                        const std::string& device);

// Runs `work` in a child process as `user` (and its group, no others) and
// answers what it returned; nullopt when the child failed or did not answer
// within kDeadline. Only this test's thread may run when it is called.
std::optional<std::string> RunAsUser(uid_t user,
                                     const std::function<std::string()>& work);

}  // namespace corvane_test

#endif  // CORVANE_TESTS_CAMERA_LINUX_CAMERA_TEST_SUPPORT_H_
