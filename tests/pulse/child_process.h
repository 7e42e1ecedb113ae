#ifndef CORVANE_TESTS_PULSE_CHILD_PROCESS_H_
#define CORVANE_TESTS_PULSE_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane_test {

// A program that a test runs beside itself. The child dies with the thread
// that started it (PR_SET_PDEATHSIG), so even a test that crashes leaves no
// process behind; otherwise the destructor ends and reaps it.
class ChildProcess {
 public:
  // Runs argv[0] (searched in PATH) with standard input from /dev/null and
  // standard output and error appended to `output_path` (/dev/null when
  // empty). Returns only once the program runs in place of the test's copy,
  // so /proc/<pid>/exe names it; nullptr and `error` when it cannot start.
  static std::unique_ptr<ChildProcess> Start(
      const std::vector<std::string>& argv,
      const std::string& output_path,
      std::string* error);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // True once the child has ended (and then it is reaped).
  bool HasExited();

  // Its exit code once it has exited by itself and been reaped; nullopt
  // before that, or when a signal ended it.
  std::optional<int> exit_code() const { return exit_code_; }

  // SIGTERM, then SIGKILL if it is still there after `grace`; reaps it.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  // Sends `signal_number` unless the child has already been reaped.
  void Signal(int signal_number);

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}

  // Reaps it when waitpid(..., `options`) finds it ended.
  void Reap(int options);

  pid_t pid_;
  bool reaped_ = false;
  std::optional<int> exit_code_;
};

// A pid that belonged to a process of this test and is free now.
pid_t PidOfEndedProcess();

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PULSE_CHILD_PROCESS_H_
