#include "tests/camera_linux/camera_test_support.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "src/catalogue/text_conversion.h"

extern char** environ;

namespace corvane_test {

namespace {

// The order matters: once setuid has given up root, setgroups and setgid would be refused. The
// group takes the same number as the user, so 1000 means uid 1000 and gid 1000. The first failing
// call stops the chain and leaves its errno for the caller.
bool DropTo(uid_t user) {
  const gid_t group = static_cast<gid_t>(user);
  return setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(user) == 0;
}

// A signal can interrupt waitpid before the child is collected, so only EINTR repeats the call.
void ReapNow(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Tries /usr/bin before /bin and returns an empty string when neither holds an executable of that
// name.
std::string SystemProgram(const std::string& name) {
  for (const char* folder : {"/usr/bin/", "/bin/"}) {
    const std::string candidate = folder + name;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::string();
}

// Only async-signal-safe calls between fork and exec: a subscription's
// thread may run when a test starts a holder.
[[noreturn]] void RunHolder(pid_t parent,
                            int status_fd,
                            const NodeHolder::Options& options,
                            char* const* argv) {
  int error_number = 0;
  // A parent that died before prctl took effect sends no signal, so its pid is compared
  // afterwards.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
    _exit(127);
  }
  if (options.user && !DropTo(*options.user)) {
    error_number = errno;
  }
  for (size_t i = 0; error_number == 0 && i < options.files.size(); ++i) {
    // Opened after the change of user, so that user's permissions decide. The descriptors are kept
    // without O_CLOEXEC and their numbers dropped on purpose: they have to stay open in the
    // executed program.
    if (open(options.files[i].c_str(), O_RDONLY) < 0) {
      error_number = errno;
    }
  }
  if (error_number == 0) {
    if (options.program_fd >= 0) {
      fexecve(options.program_fd, argv, environ);
    } else {
      execv(options.program.c_str(), argv);
    }
    // Reached only when the exec failed, as a successful one does not return.
    error_number = errno;
  }
  (void)!write(status_fd, &error_number, sizeof(error_number));
  _exit(127);
}

}  // namespace

// mkdtemp writes the final name into the array, so a string literal would not do. On failure path_
// stays empty, and the destructor then removes nothing.
TempFolder::TempFolder() {
  char pattern[] = "/tmp/corvane-camera-XXXXXX";
  if (mkdtemp(pattern) != nullptr) {
    path_ = pattern;
  }
}

TempFolder::~TempFolder() {
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

std::unique_ptr<DeviceNamespace> DeviceNamespace::Make(
    const std::vector<std::string>& programs,
    std::string* why_not) {
  if (geteuid() != 0) {
    *why_not = "needs root (a private mount namespace, mknod, another user)";
    return nullptr;
  }
  // Only this process sees the tmpfs, and it goes with the process.
  if (unshare(CLONE_NEWNS) != 0) {
    *why_not = std::string("no private mount namespace here: unshare: ") +
               strerror(errno);
    return nullptr;
  }
  // Without this, mounts made here could propagate to the namespace the process came from, where
  // mounts are often shared.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *why_not = std::string("cannot keep mounts private: ") + strerror(errno);
    return nullptr;
  }
  // Owned from here on, so each early return below runs the destructor, which undoes only what
  // root_ and mounted_ record as done.
  std::unique_ptr<DeviceNamespace> made(new DeviceNamespace());
  char pattern[] = "/tmp/corvane-kernel-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *why_not = std::string("mkdtemp: ") + strerror(errno);
    return nullptr;
  }
  made->root_ = pattern;
  if (mount("tmpfs", made->root_.c_str(), "tmpfs", MS_NOSUID, "mode=0755") !=
      0) {
    *why_not = std::string("cannot mount a tmpfs: ") + strerror(errno);
    return nullptr;
  }
  made->mounted_ = true;
  const std::string sleep = SleepProgram();
  if (sleep.empty()) {
    *why_not = "no sleep program";
    return nullptr;
  }
  for (const char* folder : {"/dev", "/bin"}) {
    if (mkdir((made->root_ + folder).c_str(), 0755) != 0) {
      *why_not = std::string("mkdir: ") + strerror(errno);
      return nullptr;
    }
  }
  for (const char* node : {"video0", "video1"}) {
    *why_not = made->MakeNode(node);
    if (!why_not->empty()) {
      return nullptr;
    }
  }
  for (const std::string& program : programs) {
    // Every name gets its own copy of the sleep program. A name listed twice fails, because
    // copy_file refuses a target that exists.
    if (!CopyProgram(sleep, made->Program(program))) {
      *why_not = "cannot copy " + sleep;
      return nullptr;
    }
  }
  return made;
}

DeviceNamespace::~DeviceNamespace() {
  if (mounted_) {
    // Detaching works even while a process still has a node or program open, where a plain unmount
    // would report it busy. The unmount must precede rmdir, which cannot remove a mount point in
    // use.
    umount2(root_.c_str(), MNT_DETACH);
  }
  if (!root_.empty()) {
    rmdir(root_.c_str());
  }
}

std::string DeviceNamespace::MakeNode(const std::string& name) const {
  const std::string path = Node(name);
  // The umask trims the mode given to mknod, for example 0666 to 0644 under 022, so chmod sets it
  // again for other users.
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      chmod(path.c_str(), 0666) != 0) {
    return "cannot make " + path + ": " + strerror(errno);
  }
  return std::string();
}

WakeCounter::WakeCounter()
    : handle_(std::make_shared<corvane::WakeHandle>([this] {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        changed_.notify_all();
      })) {}

WakeCounter::~WakeCounter() {
  // The callback captures this, while the handle is shared and may outlive the counter.
  handle_->Clear();
}

size_t WakeCounter::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

bool WakeCounter::WaitForMoreThan(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before waiting, so a wake that came after the caller read its count is
  // not lost.
  return changed_.wait_for(lock, kDeadline, [&] { return count_ > count; });
}

// Returns at the first extra wake, or 0 after the whole quiet time. With count 3 and five wakes so
// far it gives 2 at once. The count must come from an earlier reading, as the subtraction is
// unsigned.
size_t WakeCounter::MoreWithinQuietTime(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, kQuietTime, [&] { return count_ > count; });
  return count_ - count;
}

size_t WakeCounter::Settle() {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::unique_lock<std::mutex> lock(mutex_);
  size_t seen = count_;
  // Each wake restarts the settle time. The deadline is checked after a wake, so steady wakes
  // cannot keep the loop going forever.
  while (changed_.wait_for(lock, kSettleTime, [&] { return count_ > seen; }) &&
         std::chrono::steady_clock::now() < deadline) {
    seen = count_;
  }
  return count_;
}

std::unique_ptr<NodeHolder> NodeHolder::Start(const Options& options,
                                              std::string* error) {
  // Made before the fork, after which nothing may allocate.
  std::vector<std::string> words = {options.program};
  if (options.arguments.empty()) {
    words.push_back("600");
  } else {
    words.insert(words.end(), options.arguments.begin(),
                 options.arguments.end());
  }
  std::vector<char*> argv;
  // A separate loop, because adding to words could move its strings and leave the pointers
  // dangling. From here to the fork words must not change.
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  int status_pipe[2] = {-1, -1};
  if (pipe2(status_pipe, O_CLOEXEC) != 0) {
    *error = std::string("pipe2: ") + strerror(errno);
    return nullptr;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    RunHolder(parent, status_pipe[1], options, argv.data());
  }
  // Saved at once, since close may overwrite errno.
  const int fork_errno = errno;
  // The parent's copy of the write end must go, or the read below would never see the end of the
  // pipe.
  close(status_pipe[1]);
  if (pid < 0) {
    close(status_pipe[0]);
    *error = std::string("fork: ") + strerror(fork_errno);
    return nullptr;
  }
  // The pipe closes on a successful exec; before that it carries errno.
  pollfd status = {status_pipe[0], POLLIN, 0};
  int child_errno = 0;
  ssize_t got = -1;
  if (poll(&status, 1,
           static_cast<int>(std::chrono::milliseconds(kDeadline).count())) ==
      1) {
    got = read(status_pipe[0], &child_errno, sizeof(child_errno));
  }
  close(status_pipe[0]);
  // Created before the result is judged, so that on failure its destructor kills and reaps the
  // child.
  std::unique_ptr<NodeHolder> holder(new NodeHolder(pid));
  // Zero bytes mean the pipe closed without an error number; -1 also covers a poll that timed out.
  if (got != 0) {
    *error = "cannot run " + options.program + ": " +
             (got == sizeof(child_errno) ? strerror(child_errno)
                                         : "no answer from the child");
    return nullptr;
  }
  return holder;
}

NodeHolder::~NodeHolder() {
  Stop();
}

void NodeHolder::Stop() {
  // After reaping, the kernel may give the pid to another process, so a second call must not
  // signal it. Until then the pid stays reserved, even if the child has already exited.
  if (reaped_) {
    return;
  }
  kill(pid_, SIGKILL);
  ReapNow(pid_);
  reaped_ = true;
}

std::string SleepProgram() {
  return SystemProgram("sleep");
}

std::string TailProgram() {
  return SystemProgram("tail");
}

bool CopyProgram(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, error);
  if (error) {
    return false;
  }
  return chmod(to.c_str(), 0755) == 0;
}

std::string SessionLine(pid_t pid,
                        const std::string& image_name,
                        const std::string& device) {
  // For example, pid 42, image "app" and device "/dev/video0" give "42 app /dev/video0".
  return std::to_string(pid) + " " + image_name + " " + device;
}

std::vector<std::string> SessionLines(
    const std::vector<corvane::CameraSession>& sessions) {
  std::vector<std::string> lines;
  for (const corvane::CameraSession& session : sessions) {
    lines.push_back(SessionLine(static_cast<pid_t>(session.process_id),
                                corvane::Utf8FromUtf16(session.image_name),
                                session.device));
  }
  return lines;
}

// Giving up root cannot be undone, so the work runs in a forked child and only its returned string
// comes back; other changes it makes in memory are lost. An empty string is a valid answer,
// distinct from nullopt.
std::optional<std::string> RunAsUser(uid_t user,
                                     const std::function<std::string()>& work) {
  int answer_pipe[2] = {-1, -1};
  if (pipe2(answer_pipe, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(answer_pipe[0]);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || !DropTo(user)) {
      _exit(1);
    }
    const std::string answer = work();
    size_t written = 0;
    while (written < answer.size()) {
      // A pipe may accept only part of a long answer, so the rest is sent from where the last
      // write stopped.
      const ssize_t step = write(answer_pipe[1], answer.data() + written,
                                 answer.size() - written);
      if (step <= 0) {
        _exit(1);
      }
      written += static_cast<size_t>(step);
    }
    _exit(0);
  }
  close(answer_pipe[1]);
  if (pid < 0) {
    close(answer_pipe[0]);
    return std::nullopt;
  }
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable = {answer_pipe[0], POLLIN, 0};
    if (left.count() <= 0 ||
        poll(&readable, 1, static_cast<int>(left.count())) != 1) {
      break;
    }
    char buffer[4096];
    const ssize_t got = read(answer_pipe[0], buffer, sizeof(buffer));
    if (got <= 0) {
      ended = got == 0;
      break;
    }
    answer.append(buffer, static_cast<size_t>(got));
  }
  close(answer_pipe[0]);
  if (!ended) {
    // Without the kill, waiting for a child that is stuck in its work could block forever.
    kill(pid, SIGKILL);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The end of the pipe alone proves little, because a child that dies midway closes it too; exit
  // status 0 shows the answer is whole.
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return answer;
}

}  // namespace corvane_test
