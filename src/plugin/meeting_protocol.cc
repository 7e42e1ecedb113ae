#include "src/plugin/meeting_protocol.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>
#include <utility>
#include <variant>

#include "src/catalogue/text_conversion.h"
#include "src/platform/platform_services.h"
#include "src/plugin/method_arguments.h"

namespace corvane {

namespace {

// The session states as the Dart side names them.
const char* SessionStateName(int32_t state) {
  switch (state) {
    case kAudioSessionStateActive:
      return "active";
    case kAudioSessionStateExpired:
      return "expired";
    default:
      return "inactive";
  }
}

MethodAnswer Refusal(const ArgumentError& error) {
  return MethodAnswer::Error(error.code, error.message);
}

}  // namespace

struct MeetingProtocol::SessionProbeRun {
  // A look at the cameras rather than at the audio sessions.
  bool camera = false;
  std::unique_ptr<CaptureSessionProbe> probe;
  std::unique_ptr<CameraProbe> camera_probe;
  std::unique_ptr<WorkerApartment> apartment;
  CaptureDevices devices = CaptureDevices::kDefault;

  std::mutex mutex;
  std::condition_variable finished;
  // Guarded by mutex.
  bool done = false;
  std::optional<SessionsNow> sessions;
  std::optional<std::vector<CameraSession>> cameras;
  std::exception_ptr failure;

  bool HasProbe() const { return camera ? camera_probe != nullptr : !!probe; }

  // The probe thread's body. It touches nothing but this object, which it
  // shares, so it may go on after the caller stopped waiting for it.
  void Run() {
    std::optional<SessionsNow> found;
    std::optional<std::vector<CameraSession>> holders;
    std::exception_ptr error;
    try {
      if (camera) {
        holders = camera_probe->ListCameraSessions();
        camera_probe.reset();
      } else {
        found = Look();
      }
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex);
    sessions = std::move(found);
    cameras = std::move(holders);
    failure = error;
    done = true;
    finished.notify_all();
  }

  std::optional<SessionsNow> Look() {
    // No apartment is one there is nothing to join, as for the monitor.
    if (apartment && !apartment->Join()) {
      return std::nullopt;
    }
    struct Leave {
      SessionProbeRun& run;
      // The probe goes inside the apartment it was used in.
      ~Leave() {
        run.probe.reset();
        if (run.apartment) {
          run.apartment->Leave();
        }
      }
    } leave{*this};
    const std::optional<std::vector<CaptureSession>> listed =
        ListSessionsOf(*probe, devices);
    if (!listed) {
      return std::nullopt;
    }
    // Playback that cannot be read is not "plays nothing".
    const std::optional<std::vector<CaptureSession>> playback =
        probe->ListPlaybackSessions();
    if (!playback) {
      return std::nullopt;
    }
    SessionsNow now;
    now.capture.reserve(listed->size());
    for (const CaptureSession& session : *listed) {
      now.capture.push_back(
          NamedSession{session, ImageNameOf(*probe, session)});
    }
    for (const CaptureSession& session : *playback) {
      if (Counts(session)) {
        Utf16String name = ImageNameOf(*probe, session);
        if (!name.empty()) {
          now.playing.insert(std::move(name));
        }
      }
    }
    return now;
  }
};

struct MeetingProtocol::LookMailbox {
  struct Finished {
    std::shared_ptr<SessionProbeRun> run;
    bool in_time = false;
  };

  std::mutex mutex;
  // Guarded by mutex. Null once the protocol is shutting down.
  MeetingProtocol* protocol = nullptr;
  std::vector<Finished> finished;

  // The waiting thread's: hands the look over and has the platform thread
  // drain, or drops it if nobody is there any more. The protocol is asked
  // with the lock held, so that it cannot go meanwhile; nothing that holds
  // the protocol's event lock takes this one.
  void Post(std::shared_ptr<SessionProbeRun> run, bool in_time) {
    try {
      std::lock_guard<std::mutex> lock(mutex);
      if (protocol == nullptr) {
        return;
      }
      // Within the room BeginLook and each drain keep, so nothing here
      // allocates.
      finished.push_back(Finished{std::move(run), in_time});
      protocol->AskForDrain();
    } catch (...) {
      // Only a lock that cannot be taken gets here; nothing may leave the
      // thread.
    }
  }
};

std::string MethodChannelName() {
  return std::string(kChannelPrefix) + "/corvane";
}

std::string EventChannelName() {
  return std::string(kChannelPrefix) + "/meeting_events";
}

MeetingProtocol::MeetingProtocol(const KnownAppMap& default_apps,
                                 ActiveAppSet browsers,
                                 SameNameFunction same_name,
                                 ProbeFactory probe_factory,
                                 ApartmentFactory apartment_factory,
                                 EventDelivery& delivery,
                                 std::chrono::milliseconds wake_settle,
                                 CameraProbeFactory camera_factory)
    : known_apps_(default_apps),
      browsers_(std::move(browsers)),
      same_name_(same_name ? same_name : &SameNameExactly),
      wake_settle_(wake_settle),
      delivery_(delivery),
      probe_factory_(probe_factory ? std::move(probe_factory)
                                   : ProbeFactory(&CreatePlatformProbe)),
      apartment_factory_(apartment_factory
                             ? std::move(apartment_factory)
                             : ApartmentFactory(&CreatePlatformApartment)),
      camera_factory_(camera_factory
                          ? std::move(camera_factory)
                          : CameraProbeFactory(&CreatePlatformCameraProbe)) {}

MeetingProtocol::~MeetingProtocol() {
  // No event of the worker may reach the queue and its lock once they go:
  // the stop closes the worker's road to them (a worker stuck in the audio
  // system is left to end by itself).
  if (monitor_) {
    monitor_->Stop();
  }
  CloseLookMailbox();
}

void MeetingProtocol::Shutdown() {
  StopMonitoring();
  CloseLookMailbox();
}

void MeetingProtocol::CloseLookMailbox() {
  // A look that finishes from now on reaches nothing.
  if (look_mailbox_) {
    std::lock_guard<std::mutex> lock(look_mailbox_->mutex);
    look_mailbox_->protocol = nullptr;
    look_mailbox_->finished.clear();
  }
}

MethodAnswer MeetingProtocol::HandleMethodCall(const std::string& method,
                                               const ChannelValue& arguments) {
  try {
    return Dispatch(method, arguments);
  } catch (const std::exception& error) {
    // Only running out of memory gets here. The call is still answered,
    // and nothing escapes into the engine.
    try {
      return MethodAnswer::Error("INTERNAL_ERROR", error.what());
    } catch (...) {
    }
  } catch (...) {
  }
  MethodAnswer failed;
  failed.kind = MethodAnswer::Kind::kError;
  try {
    failed.error_code = "INTERNAL_ERROR";
    failed.error_message = "Unexpected failure";
  } catch (...) {
  }
  return failed;
}

MethodAnswer MeetingProtocol::Dispatch(const std::string& method,
                                       const ChannelValue& arguments) {
  if (method == "startMonitoring") {
    return StartMonitoring(arguments);
  }
  if (method == "stopMonitoring") {
    StopMonitoring();
    return MethodAnswer::Success();
  }
  if (method == "isMonitoring") {
    return MethodAnswer::Success(
        ChannelValue(monitor_ != nullptr && monitor_->IsRunning()));
  }
  if (method == "getKnownMeetingApps") {
    return MethodAnswer::Success(ListKnownApps());
  }
  if (method == "addCustomMeetingApp") {
    return AddCustomApp(arguments);
  }
  if (method == "removeMeetingApp") {
    return RemoveApp(arguments);
  }
  if (method == "getCaptureSessions") {
    return ListCaptureSessions(arguments);
  }
  if (method == "getActiveMeetings") {
    return MethodAnswer::Success(ListActive(active_meetings_));
  }
  if (method == "getCameraSessions") {
    return ListCameraSessions();
  }
  if (method == "getActiveCameras") {
    return MethodAnswer::Success(ListActive(active_cameras_));
  }
  return MethodAnswer::NotImplemented();
}

MethodAnswer MeetingProtocol::StartMonitoring(const ChannelValue& arguments) {
  // Arguments are checked first, so that a refusal answers the same whether
  // or not monitoring runs.
  Parsed<MonitorOptions> parsed = ParseStartMonitoringArguments(arguments);
  if (const auto* error = std::get_if<ArgumentError>(&parsed)) {
    return Refusal(*error);
  }
  MonitorOptions& options = std::get<MonitorOptions>(parsed);
  options.call_rule.browsers = browsers_;
  options.call_rule.same_name = same_name_;
  options.wake_settle = wake_settle_;
  // The app itself may well record and play (a softphone, a voice note
  // with its playback): it is never taken for a call it reports on. Its
  // name is read on the worker.
  options.host_process_id = HostProcessId();
  if (monitor_) {
    // Other options apply in place, so that the meetings found so far go on
    // (or end) as the new options say, rather than being forgotten by a
    // stop.
    if (!SameOptions(options, monitor_->options())) {
      monitor_->UpdateOptions(std::move(options));
    }
    return MethodAnswer::Success();
  }
  std::unique_ptr<CaptureSessionProbe> probe = probe_factory_();
  if (!probe) {
    return MethodAnswer::Error("START_FAILED",
                               "No capture-session probe is available");
  }
  auto monitor = std::make_unique<MeetingMonitor>(
      known_apps_, [this](const MeetingEvent& event) { EnqueueEvent(event); },
      std::move(options), std::move(probe), apartment_factory_(),
      camera_factory_);
  // Events that could never reach the platform thread would queue up
  // unseen while the start answered success: no worker is started then.
  if (!delivery_.MonitoringStarting()) {
    return MethodAnswer::Error(
        "START_FAILED", "Events cannot be handed to the platform thread");
  }
  // Also when the worker could not join its apartment: no monitor is kept,
  // so isMonitoring answers false and the next start tries again.
  if (!monitor->Start()) {
    delivery_.MonitoringStopped();
    return MethodAnswer::Error("START_FAILED",
                               "The monitoring thread could not be started");
  }
  monitor_ = std::move(monitor);
  return MethodAnswer::Success();
}

void MeetingProtocol::StopMonitoring() {
  delivery_.MonitoringStopped();
  if (monitor_) {
    monitor_->Stop();
    monitor_.reset();
  }
  // After a stop the app knows nothing: an event found before it and sent
  // after the next start could report a meeting that ended meanwhile, whose
  // end would never come. The next start reports afresh what still runs.
  // A drain already requested stays so: its request is on its way, and
  // finds the queue empty.
  active_meetings_.clear();
  active_cameras_.clear();
  std::lock_guard<std::mutex> lock(event_mutex_);
  pending_events_.clear();
}

ChannelValue MeetingProtocol::ListActive(
    const std::unordered_map<std::string, std::pair<uint64_t, MeetingEvent>>&
        active) {
  std::vector<const std::pair<uint64_t, MeetingEvent>*> started;
  started.reserve(active.size());
  for (const auto& [app, meeting] : active) {
    started.push_back(&meeting);
  }
  std::sort(started.begin(), started.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  ChannelValue::List meetings;
  meetings.reserve(started.size());
  for (const auto* meeting : started) {
    meetings.push_back(EventMap(meeting->second));
  }
  return ChannelValue(std::move(meetings));
}

// The monitor pairs each app's started event with one ended event, so a
// start replaces nothing and an end removes the one start of its app.
void MeetingProtocol::FollowActiveMeetings(const MeetingEvent& event) {
  auto& active = event.source == MeetingSource::kCamera ? active_cameras_
                                                        : active_meetings_;
  if (event.type == MeetingEventType::kStarted) {
    active[event.app_bundle_id] = std::make_pair(meetings_started_++, event);
  } else {
    active.erase(event.app_bundle_id);
  }
}

ChannelValue MeetingProtocol::ListKnownApps() const {
  ChannelValue::List apps;
  apps.reserve(known_apps_.size());
  for (const auto& [image_name, display_name] : known_apps_) {
    apps.emplace_back(ChannelValue::Map{
        {"bundleId", ChannelValue(Utf8FromUtf16(image_name))},
        {"displayName", ChannelValue(Utf8FromUtf16(display_name))},
    });
  }
  return ChannelValue(std::move(apps));
}

MethodAnswer MeetingProtocol::AddCustomApp(const ChannelValue& arguments) {
  Parsed<CustomApp> parsed = ParseAddCustomMeetingAppArguments(arguments);
  if (const auto* error = std::get_if<ArgumentError>(&parsed)) {
    return Refusal(*error);
  }
  CustomApp& app = std::get<CustomApp>(parsed);
  known_apps_[std::move(app.bundle_id)] = std::move(app.display_name);
  if (monitor_) {
    monitor_->UpdateKnownApps(known_apps_);
  }
  return MethodAnswer::Success();
}

MethodAnswer MeetingProtocol::RemoveApp(const ChannelValue& arguments) {
  Parsed<Utf16String> parsed = ParseRemoveMeetingAppArguments(arguments);
  if (const auto* error = std::get_if<ArgumentError>(&parsed)) {
    return Refusal(*error);
  }
  // Every spelling of the name goes: a table that kept another would go on
  // finding the app it was asked to drop.
  const Utf16String& name = std::get<Utf16String>(parsed);
  bool removed = false;
  for (auto entry = known_apps_.begin(); entry != known_apps_.end();) {
    if (same_name_(entry->first, name)) {
      entry = known_apps_.erase(entry);
      removed = true;
    } else {
      ++entry;
    }
  }
  if (removed && monitor_) {
    monitor_->UpdateKnownApps(known_apps_);
  }
  return MethodAnswer::Success(ChannelValue(removed));
}

MethodAnswer MeetingProtocol::ListCaptureSessions(
    const ChannelValue& arguments) {
  Parsed<std::optional<CaptureDevices>> parsed =
      ParseGetCaptureSessionsArguments(arguments);
  if (const auto* error = std::get_if<ArgumentError>(&parsed)) {
    return Refusal(*error);
  }
  const std::optional<CaptureDevices>& asked =
      std::get<std::optional<CaptureDevices>>(parsed);
  CaptureDevices devices = CaptureDevices::kDefault;
  if (asked) {
    devices = *asked;
  } else if (monitor_ && monitor_->IsRunning()) {
    devices = monitor_->capture_devices();
  }

  // A look that hangs keeps hanging for a while (a stalled audio service):
  // rather than pile threads up behind it, the answer is the same at once.
  if (unanswered_probe_) {
    std::lock_guard<std::mutex> lock(unanswered_probe_->mutex);
    if (!unanswered_probe_->done) {
      return MethodAnswer::Error("AUDIO_UNAVAILABLE",
                                 "The audio service cannot be reached");
    }
  }
  unanswered_probe_.reset();
  const uint64_t call = next_call_++;
  BeginLook(devices, false, call);
  return MethodAnswer::Deferred(call);
}

MethodAnswer MeetingProtocol::ListCameraSessions() {
  // As for the audio system: a look that hangs answers the next calls at
  // once.
  if (unanswered_camera_look_) {
    std::lock_guard<std::mutex> lock(unanswered_camera_look_->mutex);
    if (!unanswered_camera_look_->done) {
      return MethodAnswer::Error("CAMERA_UNAVAILABLE",
                                 "The cameras cannot be read");
    }
  }
  unanswered_camera_look_.reset();
  const uint64_t call = next_call_++;
  BeginLook(CaptureDevices::kDefault, true, call);
  return MethodAnswer::Deferred(call);
}

void MeetingProtocol::BeginLook(CaptureDevices devices,
                                bool camera,
                                uint64_t call) {
  for (LookInFlight& look : looks_in_flight_) {
    if (look.run->camera == camera && look.run->devices == devices) {
      look.calls.push_back(call);
      return;
    }
  }
  if (!look_mailbox_) {
    look_mailbox_ = std::make_shared<LookMailbox>();
    look_mailbox_->protocol = this;
  }
  auto run = std::make_shared<SessionProbeRun>();
  run->camera = camera;
  if (camera) {
    // The cameras' records need no apartment.
    run->camera_probe = camera_factory_();
  } else {
    run->probe = probe_factory_();
    // The platform thread's COM state belongs to the app, so the probe runs
    // on a thread of its own, in its own apartment (unless there is none).
    if (run->probe) {
      run->apartment = apartment_factory_();
    }
  }
  run->devices = devices;
  // Recorded only once its waiting thread runs, and then with nothing left
  // that can fail: a look recorded without that thread would never end,
  // and every later call for these microphones would wait for it.
  LookInFlight look{run, {call}};
  looks_in_flight_.reserve(looks_in_flight_.size() + 1);
  {
    std::lock_guard<std::mutex> lock(look_mailbox_->mutex);
    look_mailbox_->finished.reserve(look_mailbox_->finished.size() +
                                    looks_in_flight_.size() + 1);
  }
  // The waiting thread gives the look its time and hands over what came of
  // it. A look that hangs is left to end on its own whenever the audio
  // system answers; it keeps its share of `run`.
  std::thread waiter([run, mailbox = look_mailbox_] {
    bool in_time = true;
    if (run->HasProbe()) {
      try {
        std::thread prober([run] { run->Run(); });
        std::unique_lock<std::mutex> lock(run->mutex);
        in_time = run->finished.wait_for(lock, kSessionProbeTimeout,
                                         [&run] { return run->done; });
        lock.unlock();
        if (in_time) {
          prober.join();
        } else {
          prober.detach();
        }
      } catch (...) {
        // No thread for the look: it is answered as a look that failed.
        std::lock_guard<std::mutex> lock(run->mutex);
        run->failure = std::current_exception();
        run->done = true;
      }
    }
    mailbox->Post(run, in_time);
  });
  waiter.detach();
  looks_in_flight_.push_back(std::move(look));
}

MethodAnswer MeetingProtocol::AnswerOf(SessionProbeRun& run, bool in_time) {
  std::optional<SessionsNow> sessions;
  std::optional<std::vector<CameraSession>> cameras;
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    if (in_time && run.failure) {
      std::rethrow_exception(run.failure);
    }
    if (in_time && run.sessions) {
      sessions = run.sessions;
    }
    if (in_time && run.cameras) {
      cameras = run.cameras;
    }
  }
  if (run.camera) {
    if (!cameras) {
      return MethodAnswer::Error("CAMERA_UNAVAILABLE",
                                 "The cameras cannot be read");
    }
    ChannelValue::List holders;
    holders.reserve(cameras->size());
    for (const CameraSession& session : *cameras) {
      holders.emplace_back(ChannelValue::Map{
          {"pid", ChannelValue(int64_t{session.process_id})},
          {"processName", ChannelValue(Utf8FromUtf16(session.image_name))},
          {"device", ChannelValue(session.device)},
      });
    }
    return MethodAnswer::Success(ChannelValue(std::move(holders)));
  }
  if (!sessions) {
    return MethodAnswer::Error("AUDIO_UNAVAILABLE",
                               "The audio service cannot be reached");
  }
  ChannelValue::List rows;
  rows.reserve(sessions->capture.size());
  for (const NamedSession& named : sessions->capture) {
    const auto known = FindKnownApp(known_apps_, named.image_name, same_name_);
    rows.emplace_back(ChannelValue::Map{
        {"processId", ChannelValue(int64_t{named.session.process_id})},
        {"bundleId", ChannelValue(Utf8FromUtf16(named.image_name))},
        {"state", ChannelValue(SessionStateName(named.session.state))},
        {"displayName", known == known_apps_.end()
                            ? ChannelValue()
                            : ChannelValue(Utf8FromUtf16(known->second))},
        {"playsAudio", ChannelValue(HoldsName(sessions->playing,
                                              named.image_name, same_name_))},
    });
  }
  return MethodAnswer::Success(ChannelValue(std::move(rows)));
}

void MeetingProtocol::AnswerFinishedLooks() {
  if (!look_mailbox_) {
    return;
  }
  // The mailbox keeps room for every look under way, so that handing one
  // over never allocates on the waiting thread, where a failure would leave
  // its calls, and every later call that joins it, without an answer.
  std::vector<LookMailbox::Finished> finished;
  finished.reserve(looks_in_flight_.size());
  {
    std::lock_guard<std::mutex> lock(look_mailbox_->mutex);
    finished.swap(look_mailbox_->finished);
  }
  std::size_t next = 0;
  try {
    for (; next < finished.size(); ++next) {
      const LookMailbox::Finished& look = finished[next];
      const auto in_flight =
          std::find_if(looks_in_flight_.begin(), looks_in_flight_.end(),
                       [&look](const LookInFlight& candidate) {
                         return candidate.run == look.run;
                       });
      if (in_flight == looks_in_flight_.end()) {
        continue;
      }
      MethodAnswer answer;
      try {
        answer = AnswerOf(*look.run, look.in_time);
      } catch (const std::exception& error) {
        answer = MethodAnswer::Error("INTERNAL_ERROR", error.what());
      }
      // Kept in flight until every call of it is answered: a call answered
      // already is gone from the embedding, which answers nothing twice.
      for (const uint64_t call : in_flight->calls) {
        delivery_.SendAnswer(call, answer);
      }
      if (!look.in_time) {
        (look.run->camera ? unanswered_camera_look_ : unanswered_probe_) =
            look.run;
      }
      looks_in_flight_.erase(in_flight);
    }
  } catch (...) {
    // Out of memory: the looks not yet answered go back to the mailbox,
    // whose room for them the swap left there, for the next drain.
    std::lock_guard<std::mutex> lock(look_mailbox_->mutex);
    for (; next < finished.size(); ++next) {
      look_mailbox_->finished.push_back(std::move(finished[next]));
    }
    throw;
  }
}

void MeetingProtocol::OnListen() {
  listening_ = true;
}

void MeetingProtocol::OnCancel() {
  listening_ = false;
}

void MeetingProtocol::EnqueueEvent(const MeetingEvent& event) {
  // Runs on the worker thread, where an exception would end the host
  // process: an event that cannot be stored for lack of memory is dropped.
  try {
    std::lock_guard<std::mutex> lock(event_mutex_);
    pending_events_.push_back(event);
  } catch (...) {
    return;
  }
  AskForDrain();
}

void MeetingProtocol::AskForDrain() {
  {
    std::lock_guard<std::mutex> lock(event_mutex_);
    if (drain_requested_) {
      return;
    }
    drain_requested_ = true;
  }
  // Asked outside the lock, which the platform thread's drain takes, so
  // that the request never waits for the platform thread.
  bool asked = false;
  try {
    asked = delivery_.RequestDrain();
  } catch (...) {
  }
  if (!asked) {
    // No drain is on its way (the thread's message queue was full, say):
    // what is handed off next asks again, and takes this along.
    std::lock_guard<std::mutex> lock(event_mutex_);
    drain_requested_ = false;
  }
}

void MeetingProtocol::DrainOnPlatformThread() {
  std::vector<MeetingEvent> batch;
  {
    std::lock_guard<std::mutex> lock(event_mutex_);
    batch.swap(pending_events_);
    drain_requested_ = false;
  }
  // After the request is cleared, so that a look handed over from here on
  // asks for a drain of its own. Out of memory, the looks stay in their
  // mailbox for the next drain, which is asked for below.
  bool unfinished = false;
  try {
    AnswerFinishedLooks();
  } catch (...) {
    unfinished = true;
  }
  std::size_t done = 0;
  for (; done < batch.size(); ++done) {
    const MeetingEvent& event = batch[done];
    // Dropped, with no map built, while nobody listens; the listener may
    // change while the batch goes out.
    if (!listening_) {
      Follow(event);
      continue;
    }
    try {
      const ChannelValue map = EventMap(event);
      Follow(event);
      delivery_.SendEvent(map);
    } catch (...) {
      // Out of memory while building the event's map or the embedding's
      // value: it and those after it go out with the next drain.
      break;
    }
  }
  if (done < batch.size()) {
    batch.erase(batch.begin(),
                batch.begin() + static_cast<std::ptrdiff_t>(done));
    try {
      std::lock_guard<std::mutex> lock(event_mutex_);
      if (pending_events_.empty()) {
        pending_events_.swap(batch);
      } else {
        pending_events_.insert(pending_events_.begin(), batch.begin(),
                               batch.end());
      }
    } catch (...) {
      // No memory even to put them back: they are lost.
    }
    unfinished = true;
  }
  if (unfinished) {
    AskForDrain();
  }
}

void MeetingProtocol::Follow(const MeetingEvent& event) {
  try {
    FollowActiveMeetings(event);
  } catch (...) {
    // Out of memory: the app's next start or end puts it right.
  }
}

ChannelValue MeetingProtocol::EventMap(const MeetingEvent& event) {
  const bool camera = event.source == MeetingSource::kCamera;
  const bool started = event.type == MeetingEventType::kStarted;
  ChannelValue::Map map{
      {"type",
       ChannelValue(camera ? (started ? "camera_started" : "camera_ended")
                           : (started ? "meeting_started" : "meeting_ended"))},
      {"appBundleId", ChannelValue(event.app_bundle_id)},
      {"appDisplayName", ChannelValue(event.app_display_name)},
      {"timestamp", ChannelValue(event.timestamp)},
  };
  // A table app's events keep exactly their four keys.
  if (event.source == MeetingSource::kTwoWayAudio) {
    map.emplace("detectedBy", ChannelValue("twoWayAudio"));
  }
  return ChannelValue(std::move(map));
}

}  // namespace corvane
