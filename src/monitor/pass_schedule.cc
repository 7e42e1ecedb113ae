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

// The interval is declared before the longest retry, so it is already initialised when that reads
// it. An interval of 0 gives a longest retry of 1 s, one of 5 s gives 5 s.
PassSchedule::PassSchedule(int32_t interval_seconds,
                           std::chrono::nanoseconds wake_settle)
    : interval_(IntervalOf(interval_seconds)),
      wake_settle_(wake_settle),
      longest_retry_(
          std::max<std::chrono::nanoseconds>(interval_, kFirstRetry)),
      longest_settle_(
          std::max<std::chrono::nanoseconds>(wake_settle, kLongestSettle)),
      settle_(wake_settle) {}

void PassSchedule::PassDone(Clock::time_point began, bool reached) {
  // Passes that come this close together are what a stream of wakes
  // brings (or back-to-back passes, which wait for no settle anyway).
  if (last_began_ && began - *last_began_ <= 2 * longest_settle_) {
    // From a settle of 50 ms, passes at most 500 ms apart widen it to 100, 200 and then 250 ms.
    settle_ = std::min(2 * settle_, longest_settle_);
  } else {
    settle_ = wake_settle_;
  }
  last_began_ = began;
  if (reached) {
    retry_delay_.reset();
    return;
  }
  // Comparing with half the limit first keeps the doubling from overflowing. With an interval of 5
  // s, failures in a row wait 1, 2, 4 and then 5 s.
  const std::chrono::nanoseconds doubled =
      retry_delay_ ? (*retry_delay_ > longest_retry_ / 2 ? longest_retry_
                                                         : *retry_delay_ * 2)
                   : std::chrono::nanoseconds(kFirstRetry);
  retry_delay_ = std::min(doubled, longest_retry_);
}

Clock::time_point PassSchedule::NextPass(
    Clock::time_point now,
    std::optional<Clock::time_point> due) const {
  if (retry_delay_) {
    const Clock::time_point retry = SaturatingAdd(now, *retry_delay_);
    return due && *due > now && *due < retry ? *due : retry;
  }
  const Clock::time_point regular = SaturatingAdd(now, interval_);
  // An overdue time is returned as it is, in the past, which leaves nothing to wait for.
  return due && *due < regular ? *due : regular;
}

Clock::time_point PassSchedule::WokenPass(Clock::time_point now,
                                          bool service_back) const {
  if (retry_delay_ && !service_back) {
    return Clock::time_point::max();
  }
  if (!last_began_) {
    return now;
  }
  return std::max(now, SaturatingAdd(*last_began_, settle_));
}

}  // namespace corvane
