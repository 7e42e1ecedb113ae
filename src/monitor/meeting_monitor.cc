#include "src/monitor/meeting_monitor.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <ratio>
#include <system_error>
#include <utility>
#include <vector>

#include "src/catalogue/text_conversion.h"

namespace corvane {

namespace {

MonitorOptions WithInterval(int32_t interval_seconds) {
  MonitorOptions options;
  options.interval_seconds = interval_seconds;
  return options;
}

using SteadyNanos = std::chrono::time_point<std::chrono::steady_clock,
                                            std::chrono::nanoseconds>;

// The interval is added in signed 64-bit nanoseconds and pinned at the
// largest value rather than overflowing, so any int32_t interval is safe.
SteadyNanos DeadlineAfter(int32_t interval_seconds) {
  const SteadyNanos now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now());
  if (interval_seconds <= 0) {
    return now;
  }
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t now_ns = now.time_since_epoch().count();
  const int64_t interval_ns = int64_t{interval_seconds} * 1'000'000'000;
  const int64_t deadline_ns =
      now_ns > kMax - interval_ns ? kMax : now_ns + interval_ns;
  return SteadyNanos(std::chrono::nanoseconds(deadline_ns));
}

// Condition-variable waits are issued in slices of at most this length.
// Some thread libraries (mingw-w64's among them) turn a steady-clock
// deadline into a system-clock one by adding the remaining time, which
// overflows for a saturated deadline; a bounded slice keeps that sum small.
constexpr std::chrono::hours kLongestWaitSlice{24};

// Whole seconds since 1970, read as the system clock's 100 ns ticks.
double NowInWholeSeconds() {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
  const int64_t ticks = std::chrono::duration_cast<Ticks>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  return static_cast<double>(ticks / 10'000'000);
}

SteadyNanos SteadyNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now());
}

}  // namespace

MeetingMonitor::MeetingMonitor(const KnownAppMap& known_apps,
                               EventCallback callback,
                               MonitorOptions options,
                               std::unique_ptr<CaptureSessionProbe> probe,
                               std::unique_ptr<WorkerApartment> apartment)
    : known_apps_(known_apps),
      callback_(std::move(callback)),
      interval_seconds_(options.interval_seconds),
      tracker_(options.start_delay, options.end_grace),
      options_(std::move(options)),
      probe_(std::move(probe)),
      apartment_(std::move(apartment)) {}

MeetingMonitor::MeetingMonitor(const KnownAppMap& known_apps,
                               EventCallback callback,
                               int32_t interval_seconds,
                               std::unique_ptr<CaptureSessionProbe> probe,
                               std::unique_ptr<WorkerApartment> apartment)
    : MeetingMonitor(known_apps,
                     std::move(callback),
                     WithInterval(interval_seconds),
                     std::move(probe),
                     std::move(apartment)) {}

MeetingMonitor::~MeetingMonitor() {
  Stop();
}

bool MeetingMonitor::Start() {
  if (running_) {
    return true;
  }
  // A worker that could not join its apartment has ended but still
  // occupies thread_.
  if (thread_.joinable()) {
    thread_.join();
  }
  try {
    wake_handle_ = std::make_shared<WakeHandle>([this] { Wake(); });
  } catch (const std::bad_alloc&) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    stop_requested_ = false;
    wake_requested_ = false;
  }
  running_ = true;
  try {
    thread_ = std::thread(&MeetingMonitor::Run, this);
  } catch (const std::system_error&) {
    running_ = false;
    return false;
  } catch (const std::bad_alloc&) {
    running_ = false;
    return false;
  }
  return true;
}

void MeetingMonitor::Stop() {
  // First, so that no notification reaches this monitor from here on.
  if (wake_handle_) {
    wake_handle_->Clear();
  }
  {
    // Set under wake_mutex_ so that a worker between its test of the flag
    // and its wait cannot miss the notification.
    std::lock_guard<std::mutex> lock(wake_mutex_);
    stop_requested_ = true;
    wake_requested_ = false;
  }
  running_ = false;
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
  tracker_.Clear();
}

bool MeetingMonitor::IsRunning() const {
  return running_;
}

void MeetingMonitor::UpdateKnownApps(const KnownAppMap& apps) {
  std::lock_guard<std::mutex> lock(mutex_);
  known_apps_ = apps;
}

void MeetingMonitor::Wake() {
  if (!options_.wake_on_change) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    if (stop_requested_) {
      return;
    }
    wake_requested_ = true;
  }
  wake_.notify_all();
}

void MeetingMonitor::Run() {
  if (apartment_ && !apartment_->Join()) {
    running_ = false;
    return;
  }
  // Opened inside the apartment, before the first pass, so that nothing
  // the first pass sees can change unnoticed; closed on this thread before
  // the apartment is left.
  std::unique_ptr<CaptureChangeSubscription> subscription;
  if (options_.wake_on_change && probe_) {
    try {
      subscription =
          probe_->SubscribeToChanges(options_.capture_devices, wake_handle_);
    } catch (const std::exception&) {
      // Polling alone serves.
    }
  }
  while (!stop_requested_) {
    try {
      ScanOnce();
    } catch (const std::exception&) {
      // An exception leaving the worker would terminate the host process.
      // A failed pass (out of memory, a throwing callback) leaves the state
      // of the applications as it was, and the next pass tries again.
    }
    if (subscription) {
      try {
        subscription->Renew();
      } catch (const std::exception&) {
        // What could not be renewed is left to polling.
      }
    }
    WaitAfterPass();
  }
  subscription.reset();
  if (apartment_) {
    apartment_->Leave();
  }
}

void MeetingMonitor::WaitAfterPass() {
  SteadyNanos deadline = DeadlineAfter(interval_seconds_);
  // A start or end that falls due before the interval ends gets its pass
  // then. One already overdue (a pass that could not reach the audio
  // system left it pending) waits for the interval, so that an unreachable
  // service is not asked back to back.
  const SteadyNanos now = SteadyNow();
  if (const auto due = tracker_.NextDeadline()) {
    const SteadyNanos due_ns =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(*due);
    if (due_ns > now && due_ns < deadline) {
      deadline = due_ns;
    }
  }
  std::unique_lock<std::mutex> lock(wake_mutex_);
  while (!stop_requested_) {
    const SteadyNanos current = SteadyNow();
    // A pass that is due anyway serves every wake so far.
    if (current >= deadline) {
      wake_requested_ = false;
      return;
    }
    if (wake_requested_) {
      // Wakes that arrive while this settles are served by the same pass,
      // which never comes later than it would have without them.
      const SteadyNanos settled =
          std::min<SteadyNanos>(current + options_.wake_settle, deadline);
      wake_.wait_until(lock, settled,
                       [this] { return stop_requested_.load(); });
      wake_requested_ = false;
      return;
    }
    const std::chrono::nanoseconds slice = std::min<std::chrono::nanoseconds>(
        deadline - current, kLongestWaitSlice);
    wake_.wait_for(lock, slice);
  }
}

PassTime MeetingMonitor::Now() const {
  if (options_.clock) {
    return options_.clock();
  }
  return PassTime{std::chrono::steady_clock::now(), NowInWholeSeconds()};
}

std::vector<Utf16String> MeetingMonitor::FindActiveApps(
    const std::vector<CaptureSession>& sessions,
    const KnownAppMap& snapshot) {
  std::vector<Utf16String> found;
  for (const CaptureSession& session : sessions) {
    if (session.state != kAudioSessionStateActive) {
      continue;
    }
    if (session.process_id == 0 && !session.image_name) {
      continue;
    }
    Utf16String name = ImageNameOf(*probe_, session);
    if (snapshot.count(name) == 0) {
      continue;
    }
    // A browser or a meeting client often holds several capture sessions:
    // the app is found once, and listeners pair each started event with one
    // ended event.
    if (std::find(found.begin(), found.end(), name) == found.end()) {
      found.push_back(std::move(name));
    }
  }
  return found;
}

void MeetingMonitor::ScanOnce() {
  KnownAppMap snapshot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot = known_apps_;
  }

  // A monitor built without a probe sees an audio system it cannot reach.
  if (!probe_) {
    return;
  }
  // An unreachable audio system changes nothing: the applications found
  // before count as still running, and what is pending stays pending.
  const std::optional<std::vector<CaptureSession>> sessions =
      ListSessionsOf(*probe_, options_.capture_devices);
  if (!sessions) {
    return;
  }

  const std::vector<Utf16String> found = FindActiveApps(*sessions, snapshot);
  const std::vector<MeetingEvent> events =
      tracker_.Update(found, snapshot, Now());
  if (!callback_) {
    return;
  }
  for (const MeetingEvent& event : events) {
    callback_(event);
  }
}

}  // namespace corvane
