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

// Whether the subscriptions that `a` asks for are those that `b` does.
bool SameSubscriptions(const MonitorOptions& a, const MonitorOptions& b) {
  return a.wake_on_change == b.wake_on_change &&
         (!a.wake_on_change ||
          (a.capture_devices == b.capture_devices &&
           a.call_rule.detect_calls == b.call_rule.detect_calls &&
           a.detect_camera == b.detect_camera));
}

}  // namespace

bool SameOptions(const MonitorOptions& a, const MonitorOptions& b) {
  return a.interval_seconds == b.interval_seconds &&
         a.capture_devices == b.capture_devices &&
         a.start_delay == b.start_delay && a.end_grace == b.end_grace &&
         a.wake_on_change == b.wake_on_change &&
         a.wake_settle == b.wake_settle &&
         a.call_rule.detect_calls == b.call_rule.detect_calls &&
         a.call_rule.browsers == b.call_rule.browsers &&
         a.call_rule.ignored == b.call_rule.ignored &&
         a.call_rule.host_image_name == b.call_rule.host_image_name &&
         a.call_rule.same_name == b.call_rule.same_name &&
         a.host_process_id == b.host_process_id &&
         a.detect_camera == b.detect_camera;
}

class MeetingMonitor::Core {
 public:
  Core(const KnownAppMap& known_apps,
       EventCallback callback,
       MonitorOptions options,
       std::unique_ptr<CaptureSessionProbe> probe,
       std::unique_ptr<WorkerApartment> apartment,
       CameraProbeFactory camera_factory)
      : callback_(std::move(callback)),
        probe_(std::move(probe)),
        apartment_(std::move(apartment)),
        camera_factory_(std::move(camera_factory)),
        known_apps_(known_apps),
        tracker_(options.start_delay, options.end_grace),
        camera_tracker_(options.start_delay, options.end_grace),
        options_(std::move(options)) {
    tracker_.SetSameName(options_.call_rule.same_name);
    camera_tracker_.SetSameName(options_.call_rule.same_name);
  }

  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  bool Start(const std::shared_ptr<Core>& self);
  void Stop();
  bool IsRunning() const { return running_; }
  void UpdateKnownApps(const KnownAppMap& apps);
  void UpdateOptions(MonitorOptions options);
  void OnWake(bool service_back);
  void OnCameraWake();
  bool PassByHand();

 private:
  // The road from one run's worker to the callback, which Stop closes.
  struct Gate {
    std::mutex mutex;
    bool open = true;  // guarded by mutex
  };

  // The subscriptions a run keeps open, and what they were opened for.
  struct Subscriptions {
    std::unique_ptr<CaptureChangeSubscription> capture;
    std::unique_ptr<CaptureChangeSubscription> playback;
    std::unique_ptr<CaptureChangeSubscription> camera;
  };

  // A run's wake handles: the audio system's notifications hold `audio`,
  // the cameras' `camera`; Stop clears both.
  struct WakeHandles {
    std::shared_ptr<WakeHandle> audio;
    std::shared_ptr<WakeHandle> camera;
  };

  enum class ApartmentState { kJoining, kJoined, kFailed };

  void Run(const std::shared_ptr<Gate>& gate, const WakeHandles& wake);
  void WaitForWorkerToEnd();
  // Takes the options that UpdateOptions left, if any, for the passes from
  // now on, and answers those they replace.
  std::optional<MonitorOptions> TakeNewOptions();
  void Subscribe(Subscriptions& subscriptions, const WakeHandles& wake);
  // Waits after a pass until `schedule` says the next is due (see
  // PassSchedule), or a stop is requested. False when the next pass is one
  // for the cameras alone: a camera reported a change while the audio
  // system's retry is not yet due.
  bool WaitAfterPass(const PassSchedule& schedule);
  // One detection pass (without `audio`, of the cameras alone); its events
  // go through `gate`, or straight to the callback without one (a pass run
  // by hand). False when it could not reach the audio system.
  bool Pass(Gate* gate, bool audio = true);
  // The audio system's part of a pass, and the cameras'; each adds its
  // events to `events`.
  bool LookAtTheAudio(const KnownAppMap& snapshot,
                      Gate* gate,
                      std::vector<MeetingEvent>& events);
  void LookAtTheCameras(const KnownAppMap& snapshot,
                        std::vector<MeetingEvent>& events);
  void Deliver(Gate* gate, const std::vector<MeetingEvent>& events);

  // `sessions` with their names, those that count (see Counts) alone. With
  // `names_of_processes`, a name asked for once in the pass is not asked
  // again.
  std::vector<NamedSession> NameSessions(
      const std::vector<CaptureSession>& sessions,
      std::unordered_map<uint32_t, Utf16String>* names_of_processes);

  PassTime Now() const;

  const EventCallback callback_;
  const std::unique_ptr<CaptureSessionProbe> probe_;
  const std::unique_ptr<WorkerApartment> apartment_;
  const CameraProbeFactory camera_factory_;

  // Guards known_apps_ alone; no pass holds it while it asks the system.
  std::mutex table_mutex_;
  KnownAppMap known_apps_;

  // The thread that runs the passes has these to itself: the worker, or
  // the owner's thread for a pass by hand while no worker runs.
  MeetingTracker tracker_;
  MeetingTracker camera_tracker_;
  MonitorOptions options_;
  // The next pass that reaches the audio system (that reads the cameras)
  // is the first with new options.
  bool options_changed_ = false;
  bool camera_options_changed_ = false;
  bool host_name_read_ = false;
  // Made when the options first ask for the camera.
  std::unique_ptr<CameraProbe> camera_probe_;
  bool camera_subscribed_ = false;
  std::optional<Clock::time_point> last_camera_look_;
  // When the last look began, if it could not read the cameras.
  std::optional<Clock::time_point> camera_look_failed_;
  // When the last look at the cameras alone began: such looks keep the
  // settle's pace too, however fast the cameras report.
  std::optional<Clock::time_point> last_camera_pass_;
  // Set by the cameras' notifications: the next look reads them.
  std::atomic<bool> cameras_changed_{true};

  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};

  // Ends the worker's wait on a stop, a wake or new options; separate from
  // table_mutex_, and never held by a pass.
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  // All guarded by wake_mutex_.
  bool wake_requested_ = false;
  bool service_back_ = false;
  bool camera_wake_requested_ = false;
  bool worker_alive_ = false;
  ApartmentState apartment_state_ = ApartmentState::kJoining;
  std::optional<MonitorOptions> new_options_;

  // The owner's: the current run's gate and wake handles, until Stop.
  std::shared_ptr<Gate> gate_;
  WakeHandles wake_handles_;
};

bool MeetingMonitor::Core::Start(const std::shared_ptr<Core>& self) {
  if (running_) {
    return true;
  }
  WaitForWorkerToEnd();
  std::shared_ptr<Gate> gate;
  WakeHandles wake;
  try {
    gate = std::make_shared<Gate>();
    wake.audio = std::make_shared<WakeHandle>([this] { OnWake(false); },
                                              [this] { OnWake(true); });
    wake.camera = std::make_shared<WakeHandle>([this] { OnCameraWake(); });
  } catch (const std::bad_alloc&) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    stop_requested_ = false;
    wake_requested_ = false;
    service_back_ = false;
    camera_wake_requested_ = false;
    apartment_state_ = ApartmentState::kJoining;
    worker_alive_ = true;
  }
  running_ = true;
  try {
    // The thread keeps its share of everything it touches.
    std::thread([self, gate, wake] { self->Run(gate, wake); }).detach();
  } catch (...) {
    running_ = false;
    std::lock_guard<std::mutex> lock(wake_mutex_);
    worker_alive_ = false;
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
    running_ = false;
    return false;
  }
  gate_ = std::move(gate);
  wake_handles_ = std::move(wake);
  return true;
}

void MeetingMonitor::Core::Stop() {
  // First, so that no notification reaches this monitor from here on.
  for (std::shared_ptr<WakeHandle>* handle :
       {&wake_handles_.audio, &wake_handles_.camera}) {
    if (*handle) {
      (*handle)->Clear();
      handle->reset();
    }
  }
  // Waits at most for a batch of events handed to the callback, never for
  // the audio system.
  if (gate_) {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->open = false;
  }
  gate_.reset();
  bool worker_alive = false;
  {
    // Set under wake_mutex_ so that a worker between its test of the flag
    // and its wait cannot miss the notification.
    std::lock_guard<std::mutex> lock(wake_mutex_);
    stop_requested_ = true;
    wake_requested_ = false;
    service_back_ = false;
    camera_wake_requested_ = false;
    new_options_.reset();
    worker_alive = worker_alive_;
  }
  running_ = false;
  wake_.notify_all();
  // A worker forgets what it found as it ends; without one, nothing else
  // touches the tracker.
  if (!worker_alive) {
    tracker_.Clear();
    camera_tracker_.Clear();
  }
}

void MeetingMonitor::Core::WaitForWorkerToEnd() {
  std::unique_lock<std::mutex> lock(wake_mutex_);
  wake_.wait(lock, [this] { return !worker_alive_; });
}

void MeetingMonitor::Core::UpdateKnownApps(const KnownAppMap& apps) {
  std::lock_guard<std::mutex> lock(table_mutex_);
  known_apps_ = apps;
}

void MeetingMonitor::Core::UpdateOptions(MonitorOptions options) {
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    new_options_ = std::move(options);
    // The next pass is due at once, whether or not the options (old or new)
    // wake on changes.
    wake_requested_ = !stop_requested_;
  }
  wake_.notify_all();
}

void MeetingMonitor::Core::OnWake(bool service_back) {
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    if (stop_requested_) {
      return;
    }
    wake_requested_ = true;
    service_back_ = service_back_ || service_back;
  }
  wake_.notify_all();
}

void MeetingMonitor::Core::OnCameraWake() {
  cameras_changed_ = true;
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    if (stop_requested_) {
      return;
    }
    camera_wake_requested_ = true;
  }
  wake_.notify_all();
}

bool MeetingMonitor::Core::PassByHand() {
  WaitForWorkerToEnd();
  TakeNewOptions();
  return Pass(nullptr);
}

std::optional<MonitorOptions> MeetingMonitor::Core::TakeNewOptions() {
  std::optional<MonitorOptions> taken;
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    taken.swap(new_options_);
  }
  if (taken) {
    std::swap(options_, *taken);
    tracker_.SetDelays(options_.start_delay, options_.end_grace);
    tracker_.SetSameName(options_.call_rule.same_name);
    camera_tracker_.SetDelays(options_.start_delay, options_.end_grace);
    camera_tracker_.SetSameName(options_.call_rule.same_name);
    options_changed_ = true;
    camera_options_changed_ = true;
    host_name_read_ = false;
  }
  return taken;
}

void MeetingMonitor::Core::Subscribe(Subscriptions& subscriptions,
                                     const WakeHandles& wake) {
  // Closed on this thread before new ones open, as they were opened.
  subscriptions.camera.reset();
  subscriptions.playback.reset();
  subscriptions.capture.reset();
  camera_subscribed_ = false;
  if (!options_.wake_on_change) {
    return;
  }
  try {
    if (probe_) {
      subscriptions.capture =
          probe_->SubscribeToChanges(options_.capture_devices, wake.audio);
      if (options_.call_rule.detect_calls) {
        subscriptions.playback = probe_->SubscribeToPlaybackChanges(wake.audio);
      }
    }
  } catch (const std::exception&) {
    // Polling alone serves what is not subscribed to.
  }
  try {
    if (options_.detect_camera && !camera_probe_ && camera_factory_) {
      camera_probe_ = camera_factory_();
    }
    if (options_.detect_camera && camera_probe_) {
      subscriptions.camera =
          camera_probe_->SubscribeToCameraChanges(wake.camera);
      camera_subscribed_ = subscriptions.camera != nullptr;
      // What changed before the subscription took hold was reported to
      // nobody.
      cameras_changed_ = true;
    }
  } catch (const std::exception&) {
    // Polling alone serves the cameras then.
  }
}

void MeetingMonitor::Core::Run(const std::shared_ptr<Gate>& gate,
                               const WakeHandles& wake) {
  const bool joined = !apartment_ || apartment_->Join();
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    apartment_state_ =
        joined ? ApartmentState::kJoined : ApartmentState::kFailed;
    if (!joined) {
      worker_alive_ = false;
    }
  }
  wake_.notify_all();
  if (!joined) {
    return;
  }
  TakeNewOptions();
  // Opened inside the apartment, before the first pass, so that nothing
  // the first pass sees can change unnoticed; closed on this thread before
  // the apartment is left.
  Subscriptions subscriptions;
  Subscribe(subscriptions, wake);
  std::optional<PassSchedule> schedule;
  schedule.emplace(options_.interval_seconds, options_.wake_settle);
  bool audio = true;
  while (!stop_requested_) {
    if (const std::optional<MonitorOptions> before = TakeNewOptions()) {
      if (!SameSubscriptions(*before, options_)) {
        Subscribe(subscriptions, wake);
      }
      if (before->interval_seconds != options_.interval_seconds ||
          before->wake_settle != options_.wake_settle) {
        schedule.emplace(options_.interval_seconds, options_.wake_settle);
      }
    }
    const auto began = Clock::now();
    // A failed pass (out of memory, a throwing callback) counts as one that
    // reached the audio system: the next comes after the interval, as it
    // would have, and tries again.
    bool reached = true;
    try {
      reached = Pass(gate.get(), audio);
    } catch (const std::exception&) {
      // An exception leaving the worker would terminate the host process.
      // The state of the applications stays as it was.
    }
    // A look at the cameras alone leaves the audio system's pace as it was.
    if (audio) {
      schedule->PassDone(began, reached);
    }
    for (CaptureChangeSubscription* open :
         {subscriptions.capture.get(), subscriptions.playback.get(),
          subscriptions.camera.get()}) {
      if (open == nullptr) {
        continue;
      }
      try {
        open->Renew();
      } catch (const std::exception&) {
        // What could not be renewed is left to polling.
      }
    }
    audio = WaitAfterPass(*schedule);
  }
  subscriptions.camera.reset();
  subscriptions.playback.reset();
  subscriptions.capture.reset();
  if (apartment_) {
    apartment_->Leave();
  }
  tracker_.Clear();
  camera_tracker_.Clear();
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    worker_alive_ = false;
  }
  wake_.notify_all();
}

bool MeetingMonitor::Core::WaitAfterPass(const PassSchedule& schedule) {
  std::optional<Clock::time_point> due = tracker_.NextDeadline();
  std::optional<Clock::time_point> camera_due = camera_tracker_.NextDeadline();
  // What the cameras must decide waits, while they cannot be read, for a
  // look a while after the one that failed, as the audio system's first
  // retry does: its deadline is past, and would bring passes back to back.
  if (camera_due && camera_look_failed_) {
    camera_due =
        std::max(*camera_due, *camera_look_failed_ + PassSchedule::kFirstRetry);
  }
  if (camera_due && (!due || *camera_due < *due)) {
    due = camera_due;
  }
  Clock::time_point next = schedule.NextPass(Clock::now(), due);
  std::unique_lock<std::mutex> lock(wake_mutex_);
  while (!stop_requested_) {
    const Clock::time_point current = Clock::now();
    if (wake_requested_) {
      next = std::min(next, schedule.WokenPass(current, service_back_));
    }
    // The pass serves every wake so far, also those that were not what
    // brought it.
    if (current >= next) {
      wake_requested_ = false;
      service_back_ = false;
      camera_wake_requested_ = false;
      return true;
    }
    // A camera's change is not held back by the audio system's retries,
    // which it cannot end: it brings a look at the cameras alone, at the
    // settle's pace.
    Clock::time_point wait_until = next;
    if (camera_wake_requested_) {
      Clock::time_point camera_pass = schedule.WokenPass(current, true);
      if (last_camera_pass_) {
        camera_pass =
            std::max(camera_pass, *last_camera_pass_ + schedule.settle());
      }
      if (current >= camera_pass) {
        camera_wake_requested_ = false;
        last_camera_pass_ = current;
        return false;
      }
      wait_until = std::min(wait_until, camera_pass);
    }
    const auto slice = std::min<Clock::duration>(
        wait_until - current,
        std::chrono::duration_cast<Clock::duration>(kLongestWaitSlice));
    wake_.wait_for(lock, slice);
  }
  return true;
}

PassTime MeetingMonitor::Core::Now() const {
  if (options_.clock) {
    return options_.clock();
  }
  return PassTime{Clock::now(), NowInWholeSeconds()};
}

std::vector<NamedSession> MeetingMonitor::Core::NameSessions(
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

bool MeetingMonitor::Core::Pass(Gate* gate, bool audio) {
  KnownAppMap snapshot;
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    snapshot = known_apps_;
  }
  CallRule& rule = options_.call_rule;
  // The app itself may well record and play (a softphone, a voice note
  // with its playback), or film itself: it is never taken for a call it
  // reports on, nor for a camera's user.
  if ((rule.detect_calls || options_.detect_camera) && probe_ &&
      options_.host_process_id != 0 && !host_name_read_) {
    rule.host_image_name = probe_->GetProcessName(options_.host_process_id);
    host_name_read_ = true;
  }
  std::vector<MeetingEvent> events;
  const bool reached = !audio || LookAtTheAudio(snapshot, gate, events);
  // A worker stopped while it waited for the system asks it nothing more.
  if (gate == nullptr || !stop_requested_) {
    LookAtTheCameras(snapshot, events);
  }
  Deliver(gate, events);
  return reached;
}

void MeetingMonitor::Core::LookAtTheCameras(const KnownAppMap& snapshot,
                                            std::vector<MeetingEvent>& events) {
  const CallRule& rule = options_.call_rule;
  if (!options_.detect_camera) {
    // Turned off: the uses reported end now, since nobody follows them.
    for (MeetingEvent& event :
         camera_tracker_.Update({}, snapshot, Now(), true)) {
      events.push_back(std::move(event));
    }
    camera_tracker_.Clear();
    camera_options_changed_ = false;
    return;
  }
  if (!camera_probe_ && camera_factory_) {
    camera_probe_ = camera_factory_();
  }
  if (!camera_probe_) {
    return;
  }
  // With a subscription, the cameras are read when it reports a change,
  // when a pending start or end falls due (the pass at its deadline decides
  // it on what they hold then; one that did not would be due again at
  // once), and at least once an interval as a safety net; a look at who
  // holds a camera reads every process's open files.
  const Clock::time_point now = Clock::now();
  const bool interval_over =
      !last_camera_look_ ||
      now - *last_camera_look_ >=
          std::chrono::seconds(std::max(options_.interval_seconds, 1));
  const std::optional<Clock::time_point> deadline =
      camera_tracker_.NextDeadline();
  const bool decision_due = deadline && Now().steady >= *deadline;
  if (camera_subscribed_ && !camera_options_changed_ && !interval_over &&
      !decision_due && !cameras_changed_.exchange(false)) {
    return;
  }
  cameras_changed_ = false;
  last_camera_look_ = now;
  const std::optional<std::vector<CameraSession>> sessions =
      camera_probe_->ListCameraSessions();
  // As for the audio system: what cannot be read changes nothing, and is
  // read again at the next pass.
  if (!sessions) {
    cameras_changed_ = true;
    camera_look_failed_ = now;
    return;
  }
  camera_look_failed_.reset();
  std::vector<FoundMeeting> found;
  for (const CameraSession& session : *sessions) {
    // A holder whose program cannot be read cannot be named in an event.
    if (session.image_name.empty()) {
      continue;
    }
    const bool host =
        session.process_id != 0
            ? session.process_id == options_.host_process_id
            : rule.same_name(session.image_name, rule.host_image_name);
    if (host || HoldsName(rule.ignored, session.image_name, rule.same_name)) {
      continue;
    }
    const auto known =
        FindKnownApp(snapshot, session.image_name, rule.same_name);
    const Utf16String& name =
        known != snapshot.end() ? known->first : session.image_name;
    // Several processes, and several cameras, of one program are one use.
    if (std::none_of(found.begin(), found.end(), [&](const FoundMeeting& f) {
          return rule.same_name(f.name, name);
        })) {
      found.push_back(FoundMeeting{name, MeetingSource::kCamera});
    }
  }
  for (MeetingEvent& event : camera_tracker_.Update(found, snapshot, Now(),
                                                    camera_options_changed_)) {
    events.push_back(std::move(event));
  }
  camera_options_changed_ = false;
}

bool MeetingMonitor::Core::LookAtTheAudio(const KnownAppMap& snapshot,
                                          Gate* gate,
                                          std::vector<MeetingEvent>& events) {
  // A monitor built without a probe sees an audio system it cannot reach.
  if (!probe_) {
    return false;
  }
  CallRule& rule = options_.call_rule;
  // An unreachable audio system changes nothing: the applications found
  // before count as still running, and what is pending stays pending.
  const std::optional<std::vector<CaptureSession>> sessions =
      ListSessionsOf(*probe_, options_.capture_devices);
  if (!sessions) {
    return false;
  }
  // A worker stopped while it waited for the system asks it nothing more.
  if (gate != nullptr && stop_requested_) {
    return true;
  }
  // Under the call rule a program's processes are often on both sides.
  std::unordered_map<uint32_t, Utf16String> names_of_processes;
  std::unordered_map<uint32_t, Utf16String>* const names =
      rule.detect_calls ? &names_of_processes : nullptr;
  std::vector<NamedSession> capture = NameSessions(*sessions, names);

  // Playback is listed only when it can change what is found, and once a
  // pass; one that cannot be read is as unreachable as the microphones.
  std::optional<std::vector<NamedSession>> playback;
  const auto read_playback_for =
      [&](const std::vector<NamedSession>& recording) {
        if (playback || !rule.detect_calls ||
            !PlaybackMatters(recording, snapshot, rule)) {
          return true;
        }
        const std::optional<std::vector<CaptureSession>> playing =
            probe_->ListPlaybackSessions();
        if (!playing) {
          return false;
        }
        playback = NameSessions(*playing, &names_of_processes);
        return true;
      };
  if (!read_playback_for(capture)) {
    return false;
  }
  const std::vector<NamedSession> no_playback;
  std::vector<FoundMeeting> found =
      FindMeetings(capture, playback ? *playback : no_playback, snapshot, rule);

  // The setting of the microphones decides what can start a meeting; once
  // started, a meeting goes on while its app records from any of them (the
  // user made a headset the default, and the app kept the laptop's). New
  // options decide afresh what they find.
  if (options_.capture_devices == CaptureDevices::kDefault &&
      !options_changed_ && tracker_.MissesAReportedMeeting(found)) {
    const std::optional<std::vector<CaptureSession>> everywhere =
        probe_->ListAllCaptureSessions();
    if (!everywhere) {
      return false;
    }
    const std::vector<NamedSession> all = NameSessions(*everywhere, names);
    if (!read_playback_for(all)) {
      return false;
    }
    for (FoundMeeting& meeting : FindMeetings(
             all, playback ? *playback : no_playback, snapshot, rule)) {
      const bool counted =
          std::any_of(found.begin(), found.end(), [&](const FoundMeeting& f) {
            return rule.same_name(f.name, meeting.name);
          });
      if (!counted && tracker_.IsReported(meeting)) {
        found.push_back(std::move(meeting));
      }
    }
  }

  for (MeetingEvent& event :
       tracker_.Update(found, snapshot, Now(), options_changed_)) {
    events.push_back(std::move(event));
  }
  options_changed_ = false;
  return true;
}

void MeetingMonitor::Core::Deliver(Gate* gate,
                                   const std::vector<MeetingEvent>& events) {
  if (events.empty() || !callback_) {
    return;
  }
  if (gate == nullptr) {
    for (const MeetingEvent& event : events) {
      callback_(event);
    }
    return;
  }
  // Held while the batch goes through, so that once Stop has closed the
  // gate no event of this run is under way.
  std::lock_guard<std::mutex> lock(gate->mutex);
  if (!gate->open) {
    return;
  }
  for (const MeetingEvent& event : events) {
    callback_(event);
  }
}

MeetingMonitor::MeetingMonitor(const KnownAppMap& known_apps,
                               EventCallback callback,
                               MonitorOptions options,
                               std::unique_ptr<CaptureSessionProbe> probe,
                               std::unique_ptr<WorkerApartment> apartment,
                               CameraProbeFactory camera_factory)
    : core_(std::make_shared<Core>(known_apps,
                                   std::move(callback),
                                   options,
                                   std::move(probe),
                                   std::move(apartment),
                                   std::move(camera_factory))),
      options_(std::move(options)) {}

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
  return core_->Start(core_);
}

void MeetingMonitor::Stop() {
  core_->Stop();
}

bool MeetingMonitor::IsRunning() const {
  return core_->IsRunning();
}

void MeetingMonitor::UpdateKnownApps(const KnownAppMap& apps) {
  core_->UpdateKnownApps(apps);
}

void MeetingMonitor::UpdateOptions(MonitorOptions options) {
  options_ = options;
  core_->UpdateOptions(std::move(options));
}

void MeetingMonitor::Wake() {
  if (options_.wake_on_change) {
    core_->OnWake(false);
  }
}

bool MeetingMonitor::ScanOnce() {
  return core_->PassByHand();
}

}  // namespace corvane
