// The run loop stands in for the Windows message loop, so it exists only in
// the native build.
#if !defined(_WIN32)

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <standin/run_loop.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace {

using standin::TimerId;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Timer procedures are plain functions, so what they see is kept here.
std::vector<TimerId> g_fired;
TimerId g_victim = 0;

void Record(TimerId id) {
  g_fired.push_back(id);
}

void KillSelf(TimerId id) {
  g_fired.push_back(id);
  standin::KillThreadTimer(id);
}

void KillVictim(TimerId id) {
  g_fired.push_back(id);
  standin::KillThreadTimer(g_victim);
}

void ArmAnother(TimerId id) {
  g_fired.push_back(id);
  g_victim = standin::SetThreadTimer(1000, &Record);
}

class RunLoopTest : public ::testing::Test {
 protected:
  RunLoopTest() { g_fired.clear(); }
  ~RunLoopTest() override {
    for (TimerId id : armed_) {
      standin::KillThreadTimer(id);
    }
    standin::KillThreadTimer(g_victim);
    standin::RefuseTimers(false);
  }

  TimerId Arm(standin::TimerProc proc, unsigned period_ms = 1000) {
    TimerId id = standin::SetThreadTimer(period_ms, proc);
    armed_.push_back(id);
    return id;
  }

  std::vector<TimerId> armed_;
};

TEST_F(RunLoopTest, FiresAllInArmingOrder) {
  TimerId first = Arm(&Record);
  TimerId second = Arm(&Record);

  EXPECT_EQ(standin::FireAllTimers(), 2u);
  EXPECT_EQ(standin::FireAllTimers(), 2u);

  EXPECT_THAT(g_fired, ElementsAre(first, second, first, second));
}

TEST_F(RunLoopTest, TimerBelongsToTheArmingThreadOnly) {
  TimerId id = Arm(&Record);
  size_t fired_elsewhere = 1;
  size_t armed_elsewhere = 1;
  bool killed_elsewhere = true;

  std::thread other([&] {
    fired_elsewhere = standin::FireAllTimers();
    armed_elsewhere = standin::ArmedTimerCount();
    killed_elsewhere = standin::KillThreadTimer(id);
  });
  other.join();

  EXPECT_EQ(fired_elsewhere, 0u);
  EXPECT_EQ(armed_elsewhere, 0u);
  EXPECT_FALSE(killed_elsewhere);
  EXPECT_THAT(g_fired, IsEmpty());
  EXPECT_EQ(standin::ArmedTimerCount(), 1u);
  EXPECT_EQ(standin::FireAllTimers(), 1u);
}

TEST_F(RunLoopTest, KillInsideAProcedureTakesEffectAtOnce) {
  TimerId self = Arm(&KillSelf);
  TimerId killer = Arm(&KillVictim);
  g_victim = Arm(&Record);

  EXPECT_EQ(standin::FireAllTimers(), 2u);
  EXPECT_EQ(standin::FireAllTimers(), 1u);

  EXPECT_THAT(g_fired, ElementsAre(self, killer, killer));
  EXPECT_EQ(standin::ArmedTimerCount(), 1u);
}

TEST_F(RunLoopTest, TimerArmedInsideAProcedureWaitsForTheNextRound) {
  TimerId arming = Arm(&ArmAnother);

  EXPECT_EQ(standin::FireAllTimers(), 1u);
  standin::KillThreadTimer(arming);
  EXPECT_EQ(standin::FireAllTimers(), 1u);

  EXPECT_THAT(g_fired, ElementsAre(arming, g_victim));
}

TEST_F(RunLoopTest, KillOfAnIdThatIsNotArmedFails) {
  TimerId id = Arm(&Record);

  EXPECT_TRUE(standin::KillThreadTimer(id));
  EXPECT_FALSE(standin::KillThreadTimer(id));
  EXPECT_FALSE(standin::KillThreadTimer(0));
  EXPECT_EQ(standin::FireAllTimers(), 0u);
}

TEST_F(RunLoopTest, RefusedTimersAreNotArmedOnAnyThread) {
  standin::RefuseTimers(true);
  TimerId elsewhere = 1;
  std::thread other([&] { elsewhere = standin::SetThreadTimer(10, &Record); });
  other.join();

  EXPECT_EQ(Arm(&Record), 0u);
  EXPECT_EQ(elsewhere, 0u);
  EXPECT_EQ(standin::ArmedTimerCount(), 0u);

  standin::RefuseTimers(false);
  EXPECT_NE(Arm(&Record), 0u);
}

TEST_F(RunLoopTest, IdsAreNeverThoseOfArmedTimers) {
  std::set<TimerId> armed;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4; ++i) {
      TimerId id = Arm(&Record);
      EXPECT_NE(id, 0u);
      EXPECT_TRUE(armed.insert(id).second) << "id " << id << " reused";
    }
    // Free some ids so that a reuse would show.
    TimerId freed = *armed.begin();
    standin::KillThreadTimer(freed);
    armed.erase(freed);
  }
  EXPECT_EQ(standin::ArmedTimerCount(), armed.size());
}

TEST_F(RunLoopTest, PumpingFiresOnlyTimersThatAreDue) {
  Arm(&Record, 3600 * 1000);

  EXPECT_EQ(standin::PumpDueTimers(), 0u);
  standin::PumpFor(std::chrono::milliseconds(20));
  EXPECT_THAT(g_fired, IsEmpty());

  TimerId fast = Arm(&Record, 1);
  standin::PumpFor(std::chrono::milliseconds(50));
  ASSERT_FALSE(g_fired.empty());
  EXPECT_THAT(std::set<TimerId>(g_fired.begin(), g_fired.end()),
              ElementsAre(fast));
}

}  // namespace

#endif  // !defined(_WIN32)
