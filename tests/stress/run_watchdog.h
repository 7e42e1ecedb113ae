#ifndef CORVANE_TESTS_STRESS_RUN_WATCHDOG_H_
#define CORVANE_TESTS_STRESS_RUN_WATCHDOG_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace corvane_test {

// Aborts the program, after printing `what` and how far the run got, if it
// is still alive `limit` after construction. A hang anywhere (a join that
// never returns, a wait that never ends) thus fails the run with its seed
// instead of stalling the suite until the test driver kills it unexplained.
class RunWatchdog {
 public:
  RunWatchdog(std::chrono::seconds limit,
              std::string what,
              const std::atomic<uint64_t>& progress);
  ~RunWatchdog();

  RunWatchdog(const RunWatchdog&) = delete;
  RunWatchdog& operator=(const RunWatchdog&) = delete;

 private:
  void Watch(std::chrono::seconds limit);

  const std::string what_;
  const std::atomic<uint64_t>& progress_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace corvane_test

#endif  // CORVANE_TESTS_STRESS_RUN_WATCHDOG_H_
