/*
 * Aborts the process when a run outlasts its limit. A thread started in the constructor sleeps on
 * a condition variable until the destructor sets the flag or time runs out.
 */
#include "tests/stress/run_watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace corvane_test {

RunWatchdog::RunWatchdog(std::chrono::seconds limit,
                         std::string what,
                         const std::atomic<uint64_t>& progress)
    : what_(std::move(what)), progress_(progress) {
  thread_ = std::thread(&RunWatchdog::Watch, this, limit);
}

RunWatchdog::~RunWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  done_changed_.notify_all();
  thread_.join();
}

void RunWatchdog::Watch(std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate ignores spurious wake-ups and catches a flag set before the wait began.
  if (done_changed_.wait_for(lock, limit, [this] { return done_; })) {
    return;
  }
  std::fprintf(stderr,
               "\n%s: still running after %lld s, at operation %llu; "
               "aborting\n",
               what_.c_str(), static_cast<long long>(limit.count()),
               static_cast<unsigned long long>(progress_.load()));
  // Flushed first, because abort need not flush streams.
  std::fflush(stderr);
  std::abort();
}

}  // namespace corvane_test
