// When the next pass comes, as tables of passes on a clock the test sets:
// the interval, pending deadlines that fall due between a pass and its wait,
// the growing retries after passes that could not reach the audio system,
// and the pass that a wake brings.

#include "src/monitor/pass_schedule.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace corvane_test {
namespace {

using corvane::PassSchedule;
using std::chrono::milliseconds;
using std::chrono::seconds;
using TimePoint = PassSchedule::Clock::time_point;

constexpr milliseconds kSettle{50};

// An arbitrary origin, far from the clock's ends.
TimePoint At(milliseconds offset) {
  return TimePoint(std::chrono::hours(1000)) + offset;
}

struct Pass {
  milliseconds began;
  bool reached;
  milliseconds wait_begins;  // when the pass has ended
  std::optional<milliseconds> due;
  milliseconds next;  // the pass after it, if nothing wakes
};

struct ScheduleCase {
  const char* name;
  int32_t interval_seconds;
  std::vector<Pass> passes;
};

class PassScheduleTableTest : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(PassScheduleTableTest, NextPassFollowsThePasses) {
  const ScheduleCase& c = GetParam();
  PassSchedule schedule(c.interval_seconds, kSettle);
  int number = 0;
  for (const Pass& pass : c.passes) {
    ++number;
    schedule.PassDone(At(pass.began), pass.reached);
    std::optional<TimePoint> due;
    if (pass.due) {
      due = At(*pass.due);
    }
    EXPECT_EQ(schedule.NextPass(At(pass.wait_begins), due), At(pass.next))
        << "after pass " << number;
  }
}

constexpr bool kReached = true;
constexpr bool kUnreachable = false;
const std::optional<milliseconds> kNone;

INSTANTIATE_TEST_SUITE_P(
    Tables,
    PassScheduleTableTest,
    ::testing::Values(
        ScheduleCase{"the interval after the end of each pass",
                     10,
                     {{milliseconds(0), kReached, milliseconds(30), kNone,
                       milliseconds(10'030)},
                      {milliseconds(10'030), kReached, milliseconds(10'040),
                       kNone, milliseconds(20'040)}}},
        ScheduleCase{"a deadline before the interval ends brings the pass",
                     10,
                     {{milliseconds(0), kReached, milliseconds(30),
                       milliseconds(1'000), milliseconds(1'000)},
                      {milliseconds(1'000), kReached, milliseconds(1'010),
                       milliseconds(20'000), milliseconds(11'010)}}},
        // The 1 s delay at interval 10 that waited 11 s: the deadline fell
        // between the pass's clock reading and the wait.
        ScheduleCase{"a deadline that fell due during the pass: at once",
                     10,
                     {{milliseconds(0), kReached, milliseconds(1'020),
                       milliseconds(1'000), milliseconds(1'000)},
                      {milliseconds(1'020), kReached, milliseconds(1'030),
                       kNone, milliseconds(11'030)}}},
        ScheduleCase{"unreachable: 1 s, 2 s, 4 s, ... up to the interval",
                     10,
                     {{milliseconds(0), kUnreachable, milliseconds(0), kNone,
                       milliseconds(1'000)},
                      {milliseconds(1'000), kUnreachable, milliseconds(1'000),
                       kNone, milliseconds(3'000)},
                      {milliseconds(3'000), kUnreachable, milliseconds(3'000),
                       kNone, milliseconds(7'000)},
                      {milliseconds(7'000), kUnreachable, milliseconds(7'000),
                       kNone, milliseconds(15'000)},
                      {milliseconds(15'000), kUnreachable, milliseconds(15'000),
                       kNone, milliseconds(25'000)},
                      {milliseconds(25'000), kUnreachable, milliseconds(25'000),
                       kNone, milliseconds(35'000)}}},
        ScheduleCase{
            "one pass that reaches it brings the interval back",
            3600,
            {{milliseconds(0), kUnreachable, milliseconds(0), kNone,
              milliseconds(1'000)},
             {milliseconds(1'000), kUnreachable, milliseconds(1'000), kNone,
              milliseconds(3'000)},
             {milliseconds(3'000), kReached, milliseconds(3'000), kNone,
              milliseconds(3'603'000)},
             {milliseconds(3'603'000), kUnreachable, milliseconds(3'603'000),
              kNone, milliseconds(3'604'000)}}},
        ScheduleCase{"unreachable: a due deadline waits like the rest, a "
                     "later one sooner than the retry brings the pass",
                     3600,
                     {{milliseconds(0), kUnreachable, milliseconds(10),
                       milliseconds(5), milliseconds(1'010)},
                      {milliseconds(1'010), kUnreachable, milliseconds(1'020),
                       milliseconds(1'500), milliseconds(1'500)}}},
        ScheduleCase{"an interval shorter than the first retry caps it",
                     1,
                     {{milliseconds(0), kUnreachable, milliseconds(200), kNone,
                       milliseconds(1'200)},
                      {milliseconds(1'200), kUnreachable, milliseconds(1'300),
                       kNone, milliseconds(2'300)}}},
        ScheduleCase{"no interval: back to back, reached or not",
                     0,
                     {{milliseconds(0), kReached, milliseconds(5), kNone,
                       milliseconds(5)},
                      {milliseconds(5), kUnreachable, milliseconds(9), kNone,
                       milliseconds(9)},
                      {milliseconds(9), kUnreachable, milliseconds(12), kNone,
                       milliseconds(12)}}}),
    [](const ::testing::TestParamInfo<ScheduleCase>& info) {
      std::string name;
      for (const char* c = info.param.name; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

TEST(PassScheduleTest, TheLongestIntervalDoesNotOverflow) {
  PassSchedule schedule(std::numeric_limits<int32_t>::max(), kSettle);
  const TimePoint late = TimePoint::max() - seconds(10);
  schedule.PassDone(late, kReached);
  EXPECT_EQ(schedule.NextPass(late, std::nullopt), TimePoint::max());
  schedule.PassDone(late, kUnreachable);
  EXPECT_EQ(schedule.NextPass(late, std::nullopt), late + seconds(1));
  for (int i = 0; i < 40; ++i) {
    schedule.PassDone(late, kUnreachable);
  }
  EXPECT_EQ(schedule.NextPass(late, std::nullopt), TimePoint::max());
  EXPECT_EQ(schedule.retry_delay(),
            seconds(std::numeric_limits<int32_t>::max()));
}

struct WakeCase {
  const char* name;
  std::optional<milliseconds> last_began;
  milliseconds woken_at;
  milliseconds pass;
};

TEST(PassScheduleTest,
     AWakeRunsItsPassAtOnceUnlessTheLastBeganWithinTheSettle) {
  const std::vector<WakeCase> cases = {
      {"before any pass", std::nullopt, milliseconds(7), milliseconds(7)},
      {"long after the last pass began", milliseconds(0), milliseconds(500),
       milliseconds(500)},
      {"exactly a settle after it", milliseconds(0), milliseconds(50),
       milliseconds(50)},
      // A burst: its first wake brought the pass at 100; the rest share
      // the one pass at the end of its settle.
      {"within the settle of the last pass", milliseconds(100),
       milliseconds(120), milliseconds(150)},
      {"during a pass longer than the settle", milliseconds(100),
       milliseconds(400), milliseconds(400)},
  };
  for (const WakeCase& c : cases) {
    PassSchedule schedule(3600, kSettle);
    if (c.last_began) {
      schedule.PassDone(At(*c.last_began), kReached);
    }
    EXPECT_EQ(schedule.WokenPass(At(c.woken_at)), At(c.pass)) << c.name;
  }
}

}  // namespace
}  // namespace corvane_test
