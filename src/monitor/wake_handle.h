#ifndef CORVANE_SRC_MONITOR_WAKE_HANDLE_H_
#define CORVANE_SRC_MONITOR_WAKE_HANDLE_H_

#include <functional>
#include <mutex>
#include <utility>

namespace corvane {

// What the operating system's change notifications hold to wake a
// monitor's worker. Callback objects may live on after the monitor (the
// audio system releases them when it likes), so they share this handle
// instead of pointing at the monitor: once the monitor clears it, a late
// notification finds nothing to touch.
class WakeHandle {
 public:
  explicit WakeHandle(std::function<void()> target)
      : target_(std::move(target)) {}

  WakeHandle(const WakeHandle&) = delete;
  WakeHandle& operator=(const WakeHandle&) = delete;

  // Any thread, any time. The target only records the change and signals;
  // the lock is held for that call alone and by Clear, so it never waits
  // for a detection pass.
  void Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (target_) {
      target_();
    }
  }

  // After Clear returns, no Wake reaches the target any more.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = nullptr;
  }

 private:
  std::mutex mutex_;
  std::function<void()> target_;
};

}  // namespace corvane

#endif  // CORVANE_SRC_MONITOR_WAKE_HANDLE_H_
