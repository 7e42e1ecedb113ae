#ifndef CORVANE_TESTS_MONITOR_EVENT_RECORDER_H_
#define CORVANE_TESTS_MONITOR_EVENT_RECORDER_H_

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "src/monitor/meeting_event.h"
#include "tests/support/scripted_probe.h"

namespace corvane_test {

// Collects the events of a monitor from whichever thread delivers them.
// Must outlive the monitor whose callback it provides.
class EventRecorder {
 public:
  corvane::EventCallback Callback() {
    return [this](const corvane::MeetingEvent& event) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
      }
      changed_.notify_all();
    };
  }

  std::vector<corvane::MeetingEvent> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  // Hands over the events recorded so far and forgets them.
  std::vector<corvane::MeetingEvent> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<corvane::MeetingEvent> taken;
    taken.swap(events_);
    return taken;
  }

  // True once at least `count` events are recorded; false if that has not
  // happened within kTestDeadline.
  bool WaitForEvents(std::size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kTestDeadline,
                             [&] { return events_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<corvane::MeetingEvent> events_;
};

}  // namespace corvane_test

#endif  // CORVANE_TESTS_MONITOR_EVENT_RECORDER_H_
