#ifndef CORVANE_TESTS_STRESS_SESSION_CHURN_H_
#define CORVANE_TESTS_STRESS_SESSION_CHURN_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "src/catalogue/known_apps.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/wake_handle.h"

namespace corvane_test {

// The wake handles that the monitors of a run have subscribed with, for
// threads that stand in for the audio system's notification threads. A
// handle stays here after its monitor is gone, as a system callback may
// hold one; only the newest are kept.
class WakeHandles {
 public:
  void Add(std::shared_ptr<corvane::WakeHandle> handle);

  // Wakes through every handle kept, outside the lock.
  void WakeAll() const;

 private:
  static constexpr std::size_t kKept = 32;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<corvane::WakeHandle>> handles_;
};

// The capture sessions that one stressed plugin's monitors see. Every pass
// differs from the one before: one to three processes change state (start
// or stop recording, go inactive or expire), and now and then a process
// holds a second session, a session has no process id, or the audio
// service restarts and cannot be reached for a few passes. The changes are
// drawn from the plugin's seed and the pass's number, so a seed replays the
// same answers pass by pass (the interleaving with the platform thread is up to
// the scheduler).
//
// It is shared by every probe that the plugin's factory makes (one per
// start), so the sessions carry on across a stop and a start, and it counts
// what the probes do, so that a test can tell that no probe outlives its
// plugin's destruction and that no call arrives afterwards.
class SessionChurn {
 public:
  // One process that may hold capture sessions.
  struct Process {
    uint32_t process_id;
    corvane::Utf16String image_name;  // empty: the name cannot be read
  };

  // `wake_handles`, when given, receives the handle of every subscription.
  explicit SessionChurn(uint64_t seed,
                        std::shared_ptr<WakeHandles> wake_handles = nullptr);

  SessionChurn(const SessionChurn&) = delete;
  SessionChurn& operator=(const SessionChurn&) = delete;

  // Makes probes that answer from `churn`.
  static corvane::ProbeFactory Factory(std::shared_ptr<SessionChurn> churn);

  // The processes the sessions belong to: known apps, names the table lacks
  // (also by case), names that a test may add, and one process whose name
  // cannot be read.
  static const std::vector<Process>& Processes();

  std::optional<std::vector<corvane::CaptureSession>> ListCaptureSessions();
  corvane::Utf16String GetProcessName(uint32_t process_id);

  // Probe calls made so far, of both kinds.
  uint64_t calls() const { return calls_.load(); }
  // Probe calls under way now.
  int calls_in_flight() const { return calls_in_flight_.load(); }
  // Probes made by the factory and not yet destroyed.
  int probes_alive() const { return probes_alive_.load(); }
  // Passes begun so far (ListCaptureSessions calls).
  uint64_t passes() const;

  // True once `count` passes have begun; false if that has not happened
  // within kTestDeadline. Once pass n + 1 has begun, pass n has finished
  // and its events are queued.
  bool WaitForPasses(uint64_t count) const;

  // The same, but true at once too while the service may be away for the
  // worker (a pass answered "unreachable" within the last two seconds):
  // the worker then waits out its retry of a second before its next pass,
  // unless the service tells it is back. A look at the sessions answered by
  // the same churn may have taken the outage's last pass, so the time of
  // the outage counts, not whose pass it was.
  bool WaitForPassesUnlessAway(uint64_t count) const;

 private:
  class Probe;
  class CallScope;

  const uint64_t seed_;
  const std::shared_ptr<WakeHandles> wake_handles_;
  std::atomic<uint64_t> calls_{0};
  std::atomic<int> calls_in_flight_{0};
  std::atomic<int> probes_alive_{0};

  // Only one worker of a plugin runs at a time, but a stopped worker and
  // its successor are different threads.
  mutable std::mutex mutex_;
  mutable std::condition_variable pass_begun_;
  uint64_t next_pass_ = 0;
  // The session state of each process, in the order of Processes();
  // kNoSession when it holds none.
  std::vector<int32_t> states_;
  // Passes still to answer "unreachable" in the current outage.
  uint64_t outage_left_ = 0;
  // When a pass last answered "unreachable".
  std::optional<std::chrono::steady_clock::time_point> last_unreachable_;
};

}  // namespace corvane_test

#endif  // CORVANE_TESTS_STRESS_SESSION_CHURN_H_
