#include "src/monitor/pass_schedule.h"

#include <algorithm>
#include <limits>

namespace corvane {

namespace {

using Clock = PassSchedule::Clock;

std::chrono::nanoseconds IntervalOf(int32_t interval_seconds) {
  return interval_seconds <= 0 ? std::chrono::nanoseconds(0)
                               : std::chrono::seconds(interval_seconds);
}

// Pinned at the clock's largest value rather than overflowing, so that any
// int32_t interval is safe whatever the clock's epoch.
Clock::time_point SaturatingAdd(Clock::time_point start,
                                std::chrono::nanoseconds length) {
  const auto largest = Clock::time_point::max();
  const auto room =
      std::chrono::duration_cast<std::chrono::nanoseconds>(largest - start);
  if (length >= room) {
    return largest;
  }
  return start +
         std::chrono::duration_cast<Clock::time_point::duration>(length);
}

}  // namespace

PassSchedule::PassSchedule(int32_t interval_seconds,
                           std::chrono::nanoseconds wake_settle)
    : interval_(IntervalOf(interval_seconds)), wake_settle_(wake_settle) {}

void PassSchedule::PassDone(Clock::time_point began, bool reached) {
  last_began_ = began;
  if (reached) {
    retry_delay_.reset();
    return;
  }
  const std::chrono::nanoseconds doubled =
      retry_delay_
          ? (*retry_delay_ > interval_ / 2 ? interval_ : *retry_delay_ * 2)
          : std::chrono::nanoseconds(kFirstRetry);
  retry_delay_ = std::min(doubled, interval_);
}

Clock::time_point PassSchedule::NextPass(
    Clock::time_point now,
    std::optional<Clock::time_point> due) const {
  if (retry_delay_) {
    const Clock::time_point retry = SaturatingAdd(now, *retry_delay_);
    return due && *due > now && *due < retry ? *due : retry;
  }
  const Clock::time_point regular = SaturatingAdd(now, interval_);
  return due && *due < regular ? *due : regular;
}

Clock::time_point PassSchedule::WokenPass(Clock::time_point now) const {
  if (!last_began_) {
    return now;
  }
  return std::max(now, SaturatingAdd(*last_began_, wake_settle_));
}

}  // namespace corvane
