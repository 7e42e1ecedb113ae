// When the next pass comes, as tables of passes on a clock the test sets:
// the interval, pending deadlines that fall due between a pass and its wait,
// the growing retries after passes that could not reach the audio system,
// and the pass that a wake brings.

#include "src/monitor/pass_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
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
        ScheduleCase{"no interval: back to back while it is reached",
                     0,
                     {{milliseconds(0), kReached, milliseconds(5), kNone,
                       milliseconds(5)},
                      {milliseconds(5), kReached, milliseconds(9), kNone,
                       milliseconds(9)}}},
        // Back to back, a service that is away was asked thousands of times
        // a second.
        ScheduleCase{"no interval: unreachable retries after 1 s, each time",
                     0,
                     {{milliseconds(0), kReached, milliseconds(5), kNone,
                       milliseconds(5)},
                      {milliseconds(5), kUnreachable, milliseconds(9), kNone,
                       milliseconds(1'009)},
                      {milliseconds(1'009), kUnreachable, milliseconds(1'012),
                       kNone, milliseconds(2'012)},
                      {milliseconds(2'012), kReached, milliseconds(2'015),
                       kNone, milliseconds(2'015)}}}),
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

// The reproduction: a stream of notifications while the server was away
// brought 14 passes in 3 s.
TEST(PassScheduleTest, WhileUnreachableOnlyAWakeThatTellsTheServiceIsBackRuns) {
  PassSchedule schedule(3600, kSettle);
  schedule.PassDone(At(milliseconds(0)), kUnreachable);
  EXPECT_EQ(schedule.NextPass(At(milliseconds(0)), std::nullopt),
            At(milliseconds(1'000)));
  EXPECT_EQ(schedule.WokenPass(At(milliseconds(10))), TimePoint::max());
  EXPECT_EQ(schedule.WokenPass(At(milliseconds(900))), TimePoint::max());
  // Back: at once, or at the end of the settle.
  EXPECT_EQ(schedule.WokenPass(At(milliseconds(10)), true),
            At(milliseconds(50)));
  EXPECT_EQ(schedule.WokenPass(At(milliseconds(300)), true),
            At(milliseconds(300)));
  // Once a pass reaches it, wakes run as ever.
  schedule.PassDone(At(milliseconds(1'000)), kReached);
  EXPECT_EQ(schedule.WokenPass(At(milliseconds(1'100))),
            At(milliseconds(1'100)));
}

// The passes that wakes at `wakes` (in order) bring, each pass taking no
// time: a pass begins at the wake that asks for it, or at the end of the
// settle, and serves every wake up to its start.
std::vector<milliseconds> PassesBroughtBy(
    PassSchedule& schedule,
    const std::vector<milliseconds>& wakes) {
  std::vector<milliseconds> passes;
  for (const milliseconds wake : wakes) {
    if (!passes.empty() && wake <= passes.back()) {
      continue;
    }
    const milliseconds pass = std::chrono::duration_cast<milliseconds>(
        schedule.WokenPass(At(wake)) - At(milliseconds(0)));
    passes.push_back(pass);
    schedule.PassDone(At(pass), kReached);
  }
  return passes;
}

std::vector<milliseconds> Every(milliseconds period,
                                milliseconds from,
                                milliseconds until) {
  std::vector<milliseconds> times;
  for (milliseconds t = from; t < until; t += period) {
    times.push_back(t);
  }
  return times;
}

// The monitor's own first pass, long before the wakes.
PassSchedule QuietSchedule() {
  PassSchedule schedule(3600, kSettle);
  schedule.PassDone(At(milliseconds(-60'000)), kReached);
  return schedule;
}

TEST(PassScheduleTest, AStormOfWakesBringsAtMostAboutFourPassesASecond) {
  // 50 a second, as a client that moves a volume every 20 ms, and slower
  // storms whose wakes each fall outside the given settle.
  for (const milliseconds period :
       {milliseconds(5), milliseconds(20), milliseconds(60), milliseconds(120),
        milliseconds(200)}) {
    PassSchedule schedule = QuietSchedule();
    const std::vector<milliseconds> passes = PassesBroughtBy(
        schedule, Every(period, milliseconds(0), milliseconds(5'000)));
    ASSERT_FALSE(passes.empty());
    // The first wake after the quiet runs its pass at once.
    EXPECT_EQ(passes.front(), milliseconds(0)) << period.count();
    // Four a second for the five seconds, and the few of the first second
    // while the settle widens.
    EXPECT_LE(passes.size(), 24u) << "wakes every " << period.count() << " ms";
    const auto sustained = std::count_if(
        passes.begin(), passes.end(),
        [](milliseconds pass) { return pass >= milliseconds(1'000); });
    EXPECT_LE(sustained, 17) << "wakes every " << period.count() << " ms";
    EXPECT_EQ(schedule.settle(), PassSchedule::kLongestSettle)
        << period.count();
  }
}

TEST(PassScheduleTest, AfterAStormTheSettleNarrowsAndWakesRunAtOnceAgain) {
  PassSchedule schedule = QuietSchedule();
  PassesBroughtBy(
      schedule, Every(milliseconds(20), milliseconds(0), milliseconds(3'000)));
  ASSERT_EQ(schedule.settle(), PassSchedule::kLongestSettle);
  // A quiet second, then a change reported as a burst: its first
  // notification's pass at once, the one that sees the rest at the end of
  // the given settle, as before the storm.
  EXPECT_EQ(
      PassesBroughtBy(schedule, {milliseconds(4'000), milliseconds(4'005),
                                 milliseconds(4'030)}),
      (std::vector<milliseconds>{milliseconds(4'000), milliseconds(4'050)}));
  // A few changes a second, each well apart, each get their pass at once.
  EXPECT_EQ(
      PassesBroughtBy(schedule, {milliseconds(6'000), milliseconds(6'300),
                                 milliseconds(6'600), milliseconds(6'900)}),
      (std::vector<milliseconds>{milliseconds(6'000), milliseconds(6'300),
                                 milliseconds(6'600), milliseconds(6'900)}));
}

}  // namespace
}  // namespace corvane_test
