#ifndef CORVANE_TESTS_PLATFORM_WIN_CALL_HOLD_H_
#define CORVANE_TESTS_PLATFORM_WIN_CALL_HOLD_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace corvane {
namespace testing {

// A place where a fake's call hangs, as a Core Audio call can (it has no
// timeout): from its construction until Release, each call that comes to
// it waits there. A call waits at most `longest`, so that a test that fails
// before releasing cannot leave a thread hanging for good. Scripts hold it
// by a shared pointer, and a call that waits holds one too, so it outlives
// whatever else the test lets go.
class CallHold {
 public:
  explicit CallHold(
      std::chrono::milliseconds longest = std::chrono::seconds(10))
      : longest_(longest) {}

  CallHold(const CallHold&) = delete;
  CallHold& operator=(const CallHold&) = delete;

  // The fake's call: counts it and waits while the hold lasts.
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrivals_;
    changed_.notify_all();
    changed_.wait_for(lock, longest_, [this] { return released_; });
    ++returns_;
    changed_.notify_all();
  }

  // Lets every call through, those waiting and those to come.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  // True once `count` calls have come to the hold (or gone through it);
  // false if that has not happened within `timeout`.
  bool WaitForArrivals(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return arrivals_ >= count; });
  }

  size_t arrivals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
  }

  // The calls that have gone on from the hold.
  size_t returns() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return returns_;
  }

 private:
  const std::chrono::milliseconds longest_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool released_ = false;
  size_t arrivals_ = 0;
  size_t returns_ = 0;
};

}  // namespace testing
}  // namespace corvane

#endif  // CORVANE_TESTS_PLATFORM_WIN_CALL_HOLD_H_
