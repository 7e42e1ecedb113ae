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
  // `service_back`, when given, serves ServiceBack; otherwise `target`
  // does.
  explicit WakeHandle(std::function<void()> target,
                      std::function<void()> service_back = nullptr)
      : target_(std::move(target)), service_back_(std::move(service_back)) {}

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

  // A wake that also tells that the system can be reached again after it
  // could not (a subscription's connection made anew), which the monitor
  // serves even while its retries back off.
  void ServiceBack() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (service_back_) {
      service_back_();
    } else if (target_) {
      target_();
    }
  }

  // After Clear returns, no Wake or ServiceBack reaches a target any more.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = nullptr;
    service_back_ = nullptr;
  }

 private:
  std::mutex mutex_;
  std::function<void()> target_;
  std::function<void()> service_back_;
};

}  // namespace corvane

#endif  // CORVANE_SRC_MONITOR_WAKE_HANDLE_H_
