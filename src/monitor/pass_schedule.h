#ifndef CORVANE_SRC_MONITOR_PASS_SCHEDULE_H_
#define CORVANE_SRC_MONITOR_PASS_SCHEDULE_H_

#include <chrono>
#include <cstdint>
#include <optional>

namespace corvane {

// When the worker's next detection pass comes. It keeps only what the
// passes told it, and every answer is a function of that and the times it
// is given, so tables of passes test it without a clock.
//
//  - After a pass that reached the audio system, the next one comes after
//    the polling interval, or at the earliest pending start or end if that
//    is sooner, at once if it is already due.
//  - After a pass that could not reach it, the next one comes after 1 s,
//    then 2 s, 4 s, ... as long as the passes fail, never later than the
//    interval or, for an interval under 1 s, than 1 s: a service that is
//    away is not asked back to back. A pending start or end due sooner
//    brings it forward (one already due waits like the rest: the service it
//    needs is away).
//  - A wake asks for a pass at once, unless the last pass began less than
//    the settle ago: then at the end of that settle. So a change that the
//    system reports as a burst of notifications costs the pass that its
//    first one brings and at most one more, which sees the rest. A wake
//    never holds back a pass that is due. While the passes cannot reach
//    the audio system, a wake brings none sooner than the retry (a change
//    it reports cannot be read either), unless it tells that the system
//    answers again.
//  - The settle widens while passes come close together: each pass that
//    began within twice kLongestSettle of the one before doubles it, up to
//    kLongestSettle, and a pass after a longer quiet brings it back to the
//    given one. However fast the wakes come, the passes they bring then
//    settle at about four a second, and a wake after a quiet moment still
//    runs its pass at once. (A settle of 0 stays 0.)
class PassSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds kFirstRetry{1};
  static constexpr std::chrono::milliseconds kLongestSettle{250};

  // `interval_seconds` of 0 or less runs the passes back to back.
  PassSchedule(int32_t interval_seconds, std::chrono::nanoseconds wake_settle);

  // A pass that began at `began` and reached the audio system or not.
  void PassDone(Clock::time_point began, bool reached);

  // The next pass if nothing wakes the worker: `now` is the wait's start,
  // `due` the earliest pending start or end.
  Clock::time_point NextPass(Clock::time_point now,
                             std::optional<Clock::time_point> due) const;

  // The earliest moment at which a pass that a wake asks for at `now` may
  // begin; `service_back`: the wake tells that the audio system answers
  // again. Clock::time_point::max() when the wake brings no pass sooner
  // than NextPass does.
  Clock::time_point WokenPass(Clock::time_point now,
                              bool service_back = false) const;

  // The wait after the last pass when it could not reach the audio system;
  // nothing after one that did.
  std::optional<std::chrono::nanoseconds> retry_delay() const {
    return retry_delay_;
  }

  // The settle that a wake now waits out after the last pass began.
  std::chrono::nanoseconds settle() const { return settle_; }

 private:
  const std::chrono::nanoseconds interval_;
  const std::chrono::nanoseconds wake_settle_;
  // The longest wait between unreachable passes.
  const std::chrono::nanoseconds longest_retry_;
  // The widest the settle grows: kLongestSettle, or the given settle if that
  // is longer.
  const std::chrono::nanoseconds longest_settle_;
  std::chrono::nanoseconds settle_;
  std::optional<std::chrono::nanoseconds> retry_delay_;
  std::optional<Clock::time_point> last_began_;
};

}  // namespace corvane

#endif  // CORVANE_SRC_MONITOR_PASS_SCHEDULE_H_
