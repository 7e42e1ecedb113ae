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
#include "src/monitor/pass_schedule.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

MonitorOptions WithInterval(int32_t interval_seconds) {
  MonitorOptions options;
  options.interval_seconds = interval_seconds;
  return options;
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
                               MonitorOptions options,
                               std::unique_ptr<CaptureSessionProbe> probe,
                               std::unique_ptr<WorkerApartment> apartment)
    : known_apps_(known_apps),
      callback_(std::move(callback)),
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
  try {
    wake_handle_ = std::make_shared<WakeHandle>([this] { Wake(); });
  } catch (const std::bad_alloc&) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    stop_requested_ = false;
    wake_requested_ = false;
    apartment_state_ = ApartmentState::kJoining;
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
  // A worker that cannot join its apartment could run no pass: the start
  // fails, and a later one tries again.
  bool joined = false;
  {
    std::unique_lock<std::mutex> lock(wake_mutex_);
    wake_.wait(lock,
               [this] { return apartment_state_ != ApartmentState::kJoining; });
    joined = apartment_state_ == ApartmentState::kJoined;
  }
  if (!joined) {
    thread_.join();
    running_ = false;
  }
  return joined;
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
  const bool joined = !apartment_ || apartment_->Join();
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    apartment_state_ =
        joined ? ApartmentState::kJoined : ApartmentState::kFailed;
  }
  wake_.notify_all();
  if (!joined) {
    return;
  }
  // Opened inside the apartment, before the first pass, so that nothing
  // the first pass sees can change unnoticed; closed on this thread before
  // the apartment is left.
  std::unique_ptr<CaptureChangeSubscription> subscription;
  std::unique_ptr<CaptureChangeSubscription> playback_subscription;
  if (options_.wake_on_change && probe_) {
    try {
      subscription =
          probe_->SubscribeToChanges(options_.capture_devices, wake_handle_);
      if (options_.call_rule.detect_calls) {
        playback_subscription =
            probe_->SubscribeToPlaybackChanges(wake_handle_);
      }
    } catch (const std::exception&) {
      // Polling alone serves what is not subscribed to.
    }
  }
  PassSchedule schedule(options_.interval_seconds, options_.wake_settle);
  while (!stop_requested_) {
    const auto began = std::chrono::steady_clock::now();
    // A failed pass (out of memory, a throwing callback) counts as one that
    // reached the audio system: the next comes after the interval, as it
    // would have, and tries again.
    bool reached = true;
    try {
      reached = ScanOnce();
    } catch (const std::exception&) {
      // An exception leaving the worker would terminate the host process.
      // The state of the applications stays as it was.
    }
    schedule.PassDone(began, reached);
    for (CaptureChangeSubscription* open :
         {subscription.get(), playback_subscription.get()}) {
      if (open == nullptr) {
        continue;
      }
      try {
        open->Renew();
      } catch (const std::exception&) {
        // What could not be renewed is left to polling.
      }
    }
    WaitAfterPass(schedule);
  }
  playback_subscription.reset();
  subscription.reset();
  if (apartment_) {
    apartment_->Leave();
  }
}

void MeetingMonitor::WaitAfterPass(const PassSchedule& schedule) {
  Clock::time_point next =
      schedule.NextPass(Clock::now(), tracker_.NextDeadline());
  std::unique_lock<std::mutex> lock(wake_mutex_);
  while (!stop_requested_) {
    const Clock::time_point current = Clock::now();
    if (wake_requested_) {
      next = std::min(next, schedule.WokenPass(current));
    }
    // The pass serves every wake so far, also those that were not what
    // brought it.
    if (current >= next) {
      wake_requested_ = false;
      return;
    }
    const auto slice = std::min<Clock::duration>(
        next - current,
        std::chrono::duration_cast<Clock::duration>(kLongestWaitSlice));
    wake_.wait_for(lock, slice);
  }
}

PassTime MeetingMonitor::Now() const {
  if (options_.clock) {
    return options_.clock();
  }
  return PassTime{std::chrono::steady_clock::now(), NowInWholeSeconds()};
}

std::vector<NamedSession> MeetingMonitor::NameSessions(
    const std::vector<CaptureSession>& sessions,
    std::unordered_map<uint32_t, Utf16String>* names_of_processes) {
  std::vector<NamedSession> named;
  named.reserve(sessions.size());
  for (const CaptureSession& session : sessions) {
    if (!Counts(session)) {
      continue;
    }
    if (session.image_name || names_of_processes == nullptr) {
      named.push_back(NamedSession{session, ImageNameOf(*probe_, session)});
      continue;
    }
    auto known = names_of_processes->find(session.process_id);
    if (known == names_of_processes->end()) {
      known = names_of_processes
                  ->emplace(session.process_id,
                            probe_->GetProcessName(session.process_id))
                  .first;
    }
    named.push_back(NamedSession{session, known->second});
  }
  return named;
}

bool MeetingMonitor::ScanOnce() {
  KnownAppMap snapshot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot = known_apps_;
  }

  // A monitor built without a probe sees an audio system it cannot reach.
  if (!probe_) {
    return false;
  }
  // An unreachable audio system changes nothing: the applications found
  // before count as still running, and what is pending stays pending.
  const std::optional<std::vector<CaptureSession>> sessions =
      ListSessionsOf(*probe_, options_.capture_devices);
  if (!sessions) {
    return false;
  }
  // Under the call rule a program's processes are often on both sides.
  std::unordered_map<uint32_t, Utf16String> names_of_processes;
  const bool detect_calls = options_.call_rule.detect_calls;
  std::vector<NamedSession> capture =
      NameSessions(*sessions, detect_calls ? &names_of_processes : nullptr);

  // Playback is listed only when it can change what is found; one that
  // cannot be read is as unreachable as the microphones.
  std::vector<NamedSession> playback;
  if (detect_calls && PlaybackMatters(capture, snapshot, options_.call_rule)) {
    const std::optional<std::vector<CaptureSession>> playing =
        probe_->ListPlaybackSessions();
    if (!playing) {
      return false;
    }
    playback = NameSessions(*playing, &names_of_processes);
  }

  const std::vector<MeetingEvent> events = tracker_.Update(
      FindMeetings(std::move(capture), playback, snapshot, options_.call_rule),
      snapshot, Now());
  if (callback_) {
    for (const MeetingEvent& event : events) {
      callback_(event);
    }
  }
  return true;
}

}  // namespace corvane
