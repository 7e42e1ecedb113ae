#include "standin/run_loop.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;

// As on Windows, a shorter period is raised to this one, so that a timer of
// period 0 cannot spin a pumping thread.
constexpr unsigned kMinimumPeriodMs = 10;

struct Timer {
  TimerId id;
  Clock::duration period;
  TimerProc proc;
  Clock::time_point due;
};

// Ids come from one counter for the whole process, so an id is never handed
// out twice, on any thread.
std::atomic<TimerId> g_next_id{1};
std::atomic<bool> g_refuse{false};

// The calling thread's timers, in the order they were armed.
std::vector<Timer>& ThreadTimers() {
  thread_local std::vector<Timer> timers;
  return timers;
}

Timer* FindTimer(TimerId id) {
  std::vector<Timer>& timers = ThreadTimers();
  auto it = std::find_if(timers.begin(), timers.end(),
                         [id](const Timer& timer) { return timer.id == id; });
  return it == timers.end() ? nullptr : &*it;
}

// Fires the listed timers that are still armed when their turn comes. The
// list is taken before the round, because a procedure may arm or kill
// timers, which moves the thread's timers around.
std::size_t FireRound(const std::vector<TimerId>& ids) {
  std::size_t fired = 0;
  for (TimerId id : ids) {
    Timer* timer = FindTimer(id);
    if (timer == nullptr) {
      continue;
    }
    timer->due = Clock::now() + timer->period;
    TimerProc proc = timer->proc;
    proc(id);
    ++fired;
  }
  return fired;
}

}  // namespace

TimerId SetThreadTimer(unsigned period_ms, TimerProc proc) {
  if (proc == nullptr || g_refuse.load()) {
    return 0;
  }
  const TimerId id = g_next_id.fetch_add(1);
  const Clock::duration period =
      std::chrono::milliseconds(std::max(period_ms, kMinimumPeriodMs));
  ThreadTimers().push_back(Timer{id, period, proc, Clock::now() + period});
  return id;
}

bool KillThreadTimer(TimerId timer_id) {
  std::vector<Timer>& timers = ThreadTimers();
  auto it = std::find_if(
      timers.begin(), timers.end(),
      [timer_id](const Timer& timer) { return timer.id == timer_id; });
  if (it == timers.end()) {
    return false;
  }
  timers.erase(it);
  return true;
}

std::size_t FireAllTimers() {
  std::vector<TimerId> ids;
  for (const Timer& timer : ThreadTimers()) {
    ids.push_back(timer.id);
  }
  return FireRound(ids);
}

std::size_t PumpDueTimers() {
  const Clock::time_point now = Clock::now();
  std::vector<TimerId> ids;
  for (const Timer& timer : ThreadTimers()) {
    if (timer.due <= now) {
      ids.push_back(timer.id);
    }
  }
  return FireRound(ids);
}

void PumpFor(std::chrono::milliseconds duration) {
  const Clock::time_point deadline = Clock::now() + duration;
  for (;;) {
    PumpDueTimers();
    Clock::time_point wake = deadline;
    for (const Timer& timer : ThreadTimers()) {
      wake = std::min(wake, timer.due);
    }
    if (Clock::now() >= deadline) {
      return;
    }
    std::this_thread::sleep_until(wake);
  }
}

std::size_t ArmedTimerCount() {
  return ThreadTimers().size();
}

void RefuseTimers(bool refuse) {
  g_refuse.store(refuse);
}

}  // namespace standin
