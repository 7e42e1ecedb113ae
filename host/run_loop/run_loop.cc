#include "standin/run_loop.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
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

struct Window {
  std::thread::id owner;
  WindowProc proc;
  void* user_data;
};

// Windows and queues are reached from every thread (a post comes from any
// thread), so they live in one table under one lock, which is never held
// while a procedure runs. Never destroyed: a window may be destroyed, or a
// message posted, while static destructors run at process exit.
struct WindowTable {
  std::mutex mutex;
  std::condition_variable posted;
  std::map<WindowId, Window> windows;
  // Each thread's queue of posted messages, by the window they are for.
  std::map<std::thread::id, std::deque<WindowId>> queues;
  WindowId next_id = 1;
  bool refuse = false;
};

WindowTable& Windows() {
  static WindowTable* const table = new WindowTable();
  return *table;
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
  const std::thread::id self = std::this_thread::get_id();
  for (;;) {
    DispatchPostedMessages();
    PumpDueTimers();
    Clock::time_point wake = deadline;
    for (const Timer& timer : ThreadTimers()) {
      wake = std::min(wake, timer.due);
    }
    if (Clock::now() >= deadline) {
      return;
    }
    // Sleeps until a timer falls due or a message arrives.
    WindowTable& table = Windows();
    std::unique_lock<std::mutex> lock(table.mutex);
    table.posted.wait_until(lock, wake, [&] {
      const auto queue = table.queues.find(self);
      return queue != table.queues.end() && !queue->second.empty();
    });
  }
}

std::size_t ArmedTimerCount() {
  return ThreadTimers().size();
}

void RefuseTimers(bool refuse) {
  g_refuse.store(refuse);
}

WindowId CreateMessageWindow(WindowProc proc, void* user_data) {
  if (proc == nullptr) {
    return 0;
  }
  WindowTable& table = Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (table.refuse) {
    return 0;
  }
  // As CreateWindowExW, which fails rather than throws when memory runs out.
  try {
    const WindowId id = table.next_id;
    table.windows.emplace(id,
                          Window{std::this_thread::get_id(), proc, user_data});
    ++table.next_id;
    return id;
  } catch (...) {
    return 0;
  }
}

bool DestroyMessageWindow(WindowId window) {
  WindowTable& table = Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto found = table.windows.find(window);
  if (found == table.windows.end() ||
      found->second.owner != std::this_thread::get_id()) {
    return false;
  }
  table.windows.erase(found);
  const auto queue = table.queues.find(std::this_thread::get_id());
  if (queue != table.queues.end()) {
    queue->second.erase(
        std::remove(queue->second.begin(), queue->second.end(), window),
        queue->second.end());
  }
  return true;
}

bool PostWindowMessage(WindowId window) {
  WindowTable& table = Windows();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto found = table.windows.find(window);
    if (found == table.windows.end()) {
      return false;
    }
    try {
      std::deque<WindowId>& queue = table.queues[found->second.owner];
      if (queue.size() >= kPostedMessageLimit) {
        return false;
      }
      queue.push_back(window);
    } catch (...) {
      return false;
    }
  }
  table.posted.notify_all();
  return true;
}

std::size_t DispatchPostedMessages() {
  WindowTable& table = Windows();
  const std::thread::id self = std::this_thread::get_id();
  std::size_t dispatched = 0;
  for (;;) {
    Window target{};
    {
      std::lock_guard<std::mutex> lock(table.mutex);
      const auto queue = table.queues.find(self);
      if (queue == table.queues.end() || queue->second.empty()) {
        return dispatched;
      }
      const WindowId window = queue->second.front();
      queue->second.pop_front();
      const auto found = table.windows.find(window);
      if (found == table.windows.end()) {
        continue;
      }
      target = found->second;
    }
    target.proc(target.user_data);
    ++dispatched;
  }
}

std::size_t PostedMessageCount() {
  WindowTable& table = Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto queue = table.queues.find(std::this_thread::get_id());
  return queue == table.queues.end() ? 0 : queue->second.size();
}

std::size_t MessageWindowCount() {
  WindowTable& table = Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  const std::thread::id self = std::this_thread::get_id();
  return static_cast<std::size_t>(std::count_if(
      table.windows.begin(), table.windows.end(),
      [self](const auto& entry) { return entry.second.owner == self; }));
}

void RefuseWindows(bool refuse) {
  WindowTable& table = Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.refuse = refuse;
}

}  // namespace standin
