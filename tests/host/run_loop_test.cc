// The run loop stands in for the Windows message loop, its timers and its
// message-only windows, so it exists only in the native build.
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
// The id that KillVictim kills, or the one that ArmAnother got. The fixture does not reset it
// before a test, so a test that uses KillVictim sets it first.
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

// The new timer bypasses Arm, so its id is kept in g_victim, where the fixture's destructor finds
// it.
void ArmAnother(TimerId id) {
  g_fired.push_back(id);
  g_victim = standin::SetThreadTimer(1000, &Record);
}

// Starts a test with an empty log and leaves no timer armed behind it. A timer can be killed only
// by the thread that armed it, so Arm must be called on the test's own thread, where the
// destructor runs.
class RunLoopTest : public ::testing::Test {
 protected:
  RunLoopTest() { g_fired.clear(); }
  ~RunLoopTest() override {
    // Some of these ids may be zero or killed already; killing such an id just returns false.
    for (TimerId id : armed_) {
      standin::KillThreadTimer(id);
    }
    standin::KillThreadTimer(g_victim);
    // The refusal outlasts the fixture, so a test that stops halfway must not pass it on to the
    // next.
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
  // The starting values are the opposite of what is expected, so the checks cannot pass unless the
  // thread wrote its results.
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

  // In round one self fires and kills itself, then killer fires and kills the victim before its
  // turn: two fired. In round two killer is the one left, so one fires; its second kill finds
  // nothing.
  EXPECT_EQ(standin::FireAllTimers(), 2u);
  EXPECT_EQ(standin::FireAllTimers(), 1u);

  EXPECT_THAT(g_fired, ElementsAre(self, killer, killer));
  EXPECT_EQ(standin::ArmedTimerCount(), 1u);
}

TEST_F(RunLoopTest, TimerArmedInsideAProcedureWaitsForTheNextRound) {
  TimerId arming = Arm(&ArmAnother);

  EXPECT_EQ(standin::FireAllTimers(), 1u);
  // Without this the arming timer would fire again in round two and arm a third timer, and the
  // count would be two.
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
  // Set on this thread, yet it also holds for the other one: both calls get the id zero.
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
    // One id is dropped after each round, so three, six and then nine timers stay armed. The set
    // holds just the armed ids: insert fails if a new timer gets an id in use, while the id of a
    // killed timer may come back.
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
  // How often the fast timer fires in 50 milliseconds depends on the machine. The set folds
  // repeats into one, so the check asks which timer fired, not how often.
  EXPECT_THAT(std::set<TimerId>(g_fired.begin(), g_fired.end()),
              ElementsAre(fast));
}

// Window procedures are plain functions too; each is given a counter.
void Count(void* user_data) {
  ++*static_cast<int*>(user_data);
}

// Posts to its own window again, as a procedure may.
struct Reposter {
  standin::WindowId window = 0;
  int runs = 0;
};

// The counter goes up before the check, so run one posts again and run two does not, which ends
// the chain.
void PostAgainOnce(void* user_data) {
  auto* reposter = static_cast<Reposter*>(user_data);
  if (++reposter->runs == 1) {
    standin::PostWindowMessage(reposter->window);
  }
}

// User data points at locals of the test body, which are gone when the destructor destroys the
// windows. That works because no message is dispatched in between and destroying a window drops
// its waiting messages without running them.
class MessageWindowTest : public ::testing::Test {
 protected:
  ~MessageWindowTest() override {
    for (standin::WindowId window : made_) {
      standin::DestroyMessageWindow(window);
    }
    standin::RefuseWindows(false);
  }

  standin::WindowId Make(standin::WindowProc proc, void* user_data) {
    const standin::WindowId window =
        standin::CreateMessageWindow(proc, user_data);
    made_.push_back(window);
    return window;
  }

  std::vector<standin::WindowId> made_;
};

TEST_F(MessageWindowTest, MessagesPostedFromAnyThreadRunOnTheWindowsThread) {
  int first = 0;
  int second = 0;
  const standin::WindowId a = Make(&Count, &first);
  const standin::WindowId b = Make(&Count, &second);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, a);
  EXPECT_EQ(standin::MessageWindowCount(), 2u);

  std::size_t dispatched_elsewhere = 1;
  std::size_t windows_elsewhere = 1;
  std::thread other([&] {
    EXPECT_TRUE(standin::PostWindowMessage(a));
    EXPECT_TRUE(standin::PostWindowMessage(b));
    EXPECT_TRUE(standin::PostWindowMessage(a));
    dispatched_elsewhere = standin::DispatchPostedMessages();
    windows_elsewhere = standin::MessageWindowCount();
  });
  other.join();
  EXPECT_EQ(dispatched_elsewhere, 0u) << "the poster's thread has no queue";
  EXPECT_EQ(windows_elsewhere, 0u);
  EXPECT_EQ(first, 0) << "nothing runs until this thread pumps";
  EXPECT_EQ(standin::PostedMessageCount(), 3u);

  EXPECT_EQ(standin::DispatchPostedMessages(), 3u);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(standin::PostedMessageCount(), 0u);
}

TEST_F(MessageWindowTest, AWindowGoesWithItsWaitingMessagesOnItsOwnThread) {
  int runs = 0;
  const standin::WindowId window = Make(&Count, &runs);
  ASSERT_TRUE(standin::PostWindowMessage(window));

  bool destroyed_elsewhere = true;
  std::thread other(
      [&] { destroyed_elsewhere = standin::DestroyMessageWindow(window); });
  other.join();
  EXPECT_FALSE(destroyed_elsewhere) << "as DestroyWindow from another thread";

  // The refused call left the window in place, so its own thread can still destroy it; the repeat
  // finds nothing and fails.
  EXPECT_TRUE(standin::DestroyMessageWindow(window));
  EXPECT_FALSE(standin::DestroyMessageWindow(window));
  EXPECT_EQ(standin::PostedMessageCount(), 0u);
  EXPECT_EQ(standin::DispatchPostedMessages(), 0u);
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(standin::PostWindowMessage(window)) << "a destroyed window";
  EXPECT_FALSE(standin::PostWindowMessage(0));

  int later = 0;
  EXPECT_NE(Make(&Count, &later), window) << "ids are never reused";
}

TEST_F(MessageWindowTest, AFullQueueRefusesPostsUntilItIsDrained) {
  int runs = 0;
  const standin::WindowId window = Make(&Count, &runs);
  for (std::size_t i = 0; i < standin::kPostedMessageLimit; ++i) {
    ASSERT_TRUE(standin::PostWindowMessage(window)) << "post " << i;
  }
  EXPECT_FALSE(standin::PostWindowMessage(window));
  // The count equals the limit, so the refused post was not queued.
  EXPECT_EQ(standin::DispatchPostedMessages(), standin::kPostedMessageLimit);
  EXPECT_TRUE(standin::PostWindowMessage(window));
  EXPECT_EQ(standin::DispatchPostedMessages(), 1u);
}

TEST_F(MessageWindowTest, ADispatchRoundTakesWhatIsPostedDuringIt) {
  Reposter reposter;
  reposter.window = Make(&PostAgainOnce, &reposter);
  ASSERT_TRUE(standin::PostWindowMessage(reposter.window));
  // Unlike a round of timers, this one goes on until the queue is empty: the first message runs
  // and posts another, and both are counted.
  EXPECT_EQ(standin::DispatchPostedMessages(), 2u);
  EXPECT_EQ(reposter.runs, 2);
}

TEST_F(MessageWindowTest, RefusedWindowsAreNotMadeOnAnyThread) {
  standin::RefuseWindows(true);
  int runs = 0;
  standin::WindowId elsewhere = 1;
  std::thread other(
      [&] { elsewhere = standin::CreateMessageWindow(&Count, &runs); });
  other.join();
  EXPECT_EQ(elsewhere, 0u);
  EXPECT_EQ(Make(&Count, &runs), 0u);
  EXPECT_EQ(standin::MessageWindowCount(), 0u);

  standin::RefuseWindows(false);
  EXPECT_NE(Make(&Count, &runs), 0u);
  // Refusal is off by now, so it is the null procedure that gives the zero id.
  EXPECT_EQ(standin::CreateMessageWindow(nullptr, &runs), 0u);
}

TEST_F(MessageWindowTest, PumpingDispatchesAMessagePostedMeanwhile) {
  int runs = 0;
  const standin::WindowId window = Make(&Count, &runs);
  std::thread poster([window] {
    // The delay lets the pump start first; it then has about 180 milliseconds left to pick up the
    // message.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    standin::PostWindowMessage(window);
  });
  standin::PumpFor(std::chrono::milliseconds(200));
  poster.join();
  EXPECT_EQ(runs, 1);
}

}  // namespace

#endif  // !defined(_WIN32)
