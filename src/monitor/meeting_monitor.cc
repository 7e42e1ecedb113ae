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

}  // namespace

MeetingMonitor::MeetingMonitor(const KnownAppMap& known_apps,
                               EventCallback callback,
                               int32_t interval_seconds,
                               std::unique_ptr<CaptureSessionProbe> probe,
                               std::unique_ptr<WorkerApartment> apartment)
    : known_apps_(known_apps),
      callback_(std::move(callback)),
      interval_seconds_(interval_seconds),
      probe_(std::move(probe)),
      apartment_(std::move(apartment)) {}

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
  stop_requested_ = false;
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
  {
    // Set under wake_mutex_ so that a worker between its test of the flag
    // and its wait cannot miss the notification.
    std::lock_guard<std::mutex> lock(wake_mutex_);
    stop_requested_ = true;
  }
  running_ = false;
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
  active_apps_.clear();
}

bool MeetingMonitor::IsRunning() const {
  return running_;
}

void MeetingMonitor::UpdateKnownApps(const KnownAppMap& apps) {
  std::lock_guard<std::mutex> lock(mutex_);
  known_apps_ = apps;
}

void MeetingMonitor::Run() {
  if (apartment_ && !apartment_->Join()) {
    running_ = false;
    return;
  }
  while (!stop_requested_) {
    try {
      ScanOnce();
    } catch (const std::exception&) {
      // An exception leaving the worker would terminate the host process.
      // A failed pass (out of memory, a throwing callback) leaves the set
      // of active applications as it was, and the next pass tries again.
    }
    WaitAfterPass();
  }
  if (apartment_) {
    apartment_->Leave();
  }
}

void MeetingMonitor::WaitAfterPass() {
  const SteadyNanos deadline = DeadlineAfter(interval_seconds_);
  std::unique_lock<std::mutex> lock(wake_mutex_);
  while (!stop_requested_) {
    const SteadyNanos now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now());
    if (now >= deadline) {
      return;
    }
    const std::chrono::nanoseconds slice =
        std::min<std::chrono::nanoseconds>(deadline - now, kLongestWaitSlice);
    wake_.wait_for(lock, slice);
  }
}

void MeetingMonitor::ScanOnce() {
  ActiveAppSet current;
  KnownAppMap snapshot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot = known_apps_;
  }

  // A monitor built without a probe sees an audio system it cannot reach.
  if (!probe_) {
    return;
  }
  const std::optional<std::vector<CaptureSession>> sessions =
      probe_->ListCaptureSessions();
  if (!sessions) {
    return;
  }

  auto deliver = [this](MeetingEventType type, const Utf16String& name,
                        const Utf16String& display_name) {
    if (!callback_) {
      return;
    }
    MeetingEvent event;
    event.type = type;
    event.app_bundle_id = Utf8FromUtf16(name);
    event.app_display_name = Utf8FromUtf16(display_name);
    event.timestamp = NowInWholeSeconds();
    callback_(event);
  };

  for (const CaptureSession& session : *sessions) {
    if (session.state != kAudioSessionStateActive) {
      continue;
    }
    if (session.process_id == 0) {
      continue;
    }
    Utf16String name = probe_->GetProcessName(session.process_id);
    const auto known = snapshot.find(name);
    if (known == snapshot.end()) {
      continue;
    }
    // Only the first qualifying session of an application reports it: a
    // browser or a meeting client often holds several capture sessions, and
    // listeners pair each started event with one ended event.
    const bool first_in_pass = current.insert(name).second;
    if (first_in_pass && active_apps_.count(name) == 0) {
      deliver(MeetingEventType::kStarted, name, known->second);
    }
  }

  for (const Utf16String& name : active_apps_) {
    if (current.count(name) != 0) {
      continue;
    }
    // The table never loses entries in the plugin; a name it no longer
    // holds is dropped without an event, as there is no display name to
    // report.
    const auto known = snapshot.find(name);
    if (known == snapshot.end()) {
      continue;
    }
    deliver(MeetingEventType::kEnded, name, known->second);
  }

  active_apps_ = std::move(current);
}

}  // namespace corvane
