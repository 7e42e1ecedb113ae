/*
 * Runs a helper program beside a test and makes sure that it ends. Start forks, RunChild turns the
 * copy into the program, and a close-on-exec pipe between the two tells Start whether exec worked.
 * From then on the object is driven by polling: HasExited, Stop and the destructor go through
 * Reap, which keeps the outcome in reaped_ and exit_code_. Once reaped_ is set no more signals are
 * sent, because the kernel may give the pid to another process.
 */
#include "tests/pulse/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace corvane_test {

namespace {

// Only async-signal-safe calls between fork and exec: the test may run
// threads (libpulse's, a proxy's) when it starts a child.
[[noreturn]] void RunChild(pid_t parent,
                           int input_fd,
                           int output_fd,
                           int status_fd,
                           char* const* argv) {
  // The death signal follows the thread that forked; the tests start every
  // child from their main thread.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
    // Another parent pid means that the test died between fork and prctl, too early for the death
    // signal to reach this child.
    _exit(127);
  }
  // An ignored signal stays ignored across exec, so the program would inherit it from a test that
  // ignores SIGPIPE.
  signal(SIGPIPE, SIG_DFL);
  if (dup2(input_fd, STDIN_FILENO) < 0 || dup2(output_fd, STDOUT_FILENO) < 0 ||
      dup2(output_fd, STDERR_FILENO) < 0) {
    const int error_number = errno;
    (void)!write(status_fd, &error_number, sizeof(error_number));
    _exit(127);
  }
  execvp(argv[0], argv);
  const int error_number = errno;
  (void)!write(status_fd, &error_number, sizeof(error_number));
  _exit(127);
}

void CloseIfOpen(int fd) {
  if (fd >= 0) {
    close(fd);
  }
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(
    const std::vector<std::string>& argv,
    const std::string& output_path,
    std::string* error) {
  if (argv.empty()) {
    *error = "no program given";
    return nullptr;
  }
  // The pointers borrow the strings of argv. The array is built before the fork because the child
  // must not allocate.
  std::vector<char*> raw_argv;
  for (const std::string& argument : argv) {
    raw_argv.push_back(const_cast<char*>(argument.c_str()));
  }
  raw_argv.push_back(nullptr);

  const int input_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int output_fd =
      output_path.empty()
          ? open("/dev/null", O_WRONLY | O_CLOEXEC)
          : open(output_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                 0600);
  int status_pipe[2] = {-1, -1};
  // pipe2 comes last, so on failure there are no pipe ends to close.
  if (input_fd < 0 || output_fd < 0 || pipe2(status_pipe, O_CLOEXEC) != 0) {
    *error = std::string("cannot prepare the child: ") + strerror(errno);
    CloseIfOpen(input_fd);
    CloseIfOpen(output_fd);
    return nullptr;
  }

  // Taken before the fork, since RunChild compares it with getppid in the child.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    RunChild(parent, input_fd, output_fd, status_pipe[1], raw_argv.data());
  }
  // The close calls below may overwrite errno.
  const int fork_errno = errno;
  close(input_fd);
  close(output_fd);
  // With a write end left open here, the read below would not see the end of the pipe.
  close(status_pipe[1]);
  if (pid < 0) {
    close(status_pipe[0]);
    *error = std::string("fork failed: ") + strerror(fork_errno);
    return nullptr;
  }

  // The pipe closes on a successful exec; before that it carries errno.
  int exec_errno = 0;
  ssize_t got;
  do {
    got = read(status_pipe[0], &exec_errno, sizeof(exec_errno));
  } while (got < 0 && errno == EINTR);
  close(status_pipe[0]);
  // Owned before the result is judged, so that Stop can reap a child whose exec failed.
  std::unique_ptr<ChildProcess> child(new ChildProcess(pid));
  if (got != 0) {
    child->Stop();
    *error = "cannot run " + argv[0] + ": " +
             (got == sizeof(exec_errno) ? strerror(exec_errno)
                                        : "the child died before exec");
    return nullptr;
  }
  return child;
}

ChildProcess::~ChildProcess() {
  Stop();
}

// With WNOHANG, waitpid gives 0 while the child still runs, and nothing is recorded. A child ended
// by a signal sets reaped_ but leaves exit_code_ empty.
void ChildProcess::Reap(int options) {
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, options);
  } while (got < 0 && errno == EINTR);
  if (got != pid_) {
    return;
  }
  reaped_ = true;
  if (WIFEXITED(status)) {
    exit_code_ = WEXITSTATUS(status);
  }
}

bool ChildProcess::HasExited() {
  if (!reaped_) {
    Reap(WNOHANG);
  }
  return reaped_;
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (HasExited()) {
    return;
  }
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!HasExited() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (reaped_) {
    return;
  }
  kill(pid_, SIGKILL);
  Reap(0);
  // Holds even if waitpid failed, so later calls neither wait nor signal again.
  reaped_ = true;
}

void ChildProcess::Signal(int signal_number) {
  if (!reaped_) {
    kill(pid_, signal_number);
  }
}

// Returns -1 when fork fails; the loop is then skipped.
pid_t PidOfEndedProcess() {
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(0);
  }
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return pid;
}

}  // namespace corvane_test
