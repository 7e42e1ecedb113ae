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
// How long no wake must come before the wakes of what a test did are taken
// to be all in: longer, as a loaded machine may hand one over late.
inline constexpr std::chrono::milliseconds kSettleTime{500};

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

// Real device nodes for the test's process alone: it moves into a private
// mount namespace of its own (unshare, which takes the calling thread and
// the threads and children it makes from then on) and mounts a tmpfs on a
// new folder under /tmp, with dev/ holding video0 and video1 (character
// devices 1:3, the null device's driver, so that anyone may open them) and
// bin/ holding copies of `sleep` under the names the test asks for. Needs
// root; the destructor unmounts and removes the folder.
class DeviceNamespace {
 public:
  // Null, and why in `why_not`, when the namespace cannot be had here.
  static std::unique_ptr<DeviceNamespace> Make(
      const std::vector<std::string>& programs,
      std::string* why_not);

  DeviceNamespace(const DeviceNamespace&) = delete;
  DeviceNamespace& operator=(const DeviceNamespace&) = delete;
  ~DeviceNamespace();

  const std::string& root() const { return root_; }
  std::string Dev() const { return root_ + "/dev"; }
  std::string Node(const std::string& name) const {
    return root_ + "/dev/" + name;
  }
  std::string Program(const std::string& name) const {
    return root_ + "/bin/" + name;
  }

  // A node of Dev() that anyone may open; an error message when it cannot
  // be made.
  std::string MakeNode(const std::string& name) const;

 private:
  DeviceNamespace() = default;

  std::string root_;
  bool mounted_ = false;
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

  // Waits (at most kDeadline) until no wake has come for kSettleTime, so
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
// program runs until it ends; or a program that opens them itself once it
// runs, as an app does (a copy of `tail`, given "-q -f" and the files). It
// dies with the test's main thread (PR_SET_PDEATHSIG); the destructor kills
// and reaps it.
class NodeHolder {
 public:
  struct Options {
    // The program (a copy of `sleep`) as a path, or when `program_fd` is set,
    // as an open descriptor of it (for a path too long to name).
    std::string program;
    int program_fd = -1;
    std::vector<std::string> files;
    // What follows the program's name on its command line; "600" (sleep's
    // seconds) when empty.
    std::vector<std::string> arguments;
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

// The paths of the system's `sleep` and `tail`; empty when there is none.
std::string SleepProgram();
std::string TailProgram();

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
