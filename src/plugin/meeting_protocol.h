#ifndef CORVANE_SRC_PLUGIN_MEETING_PROTOCOL_H_
#define CORVANE_SRC_PLUGIN_MEETING_PROTOCOL_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/catalogue/known_apps.h"
#include "src/monitor/camera_probe.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/meeting_event.h"
#include "src/monitor/meeting_monitor.h"
#include "src/monitor/worker_apartment.h"
#include "src/plugin/channel_value.h"
#include "src/plugin/event_delivery.h"
#include "src/plugin/method_answer.h"

namespace corvane {

// "dev.corvane/corvane" is the method channel, "dev.corvane/meeting_events"
// the event channel.
inline constexpr char kChannelPrefix[] = "dev.corvane";

// How long "getCaptureSessions" waits for the audio system before it
// answers that it cannot be reached, so that a hung audio service never
// freezes the app's UI.
inline constexpr std::chrono::seconds kSessionProbeTimeout{2};

// The method channel's name and the event channel's.
std::string MethodChannelName();
std::string EventChannelName();

// The plugin's protocol, whatever the embedding: the methods, their
// arguments, answers and errors, the known-app table, the monitor, and the
// queue of events from the worker with its rules (drained on the platform
// thread, dropped while nobody listens, dropped by a stop, one request to
// drain in flight at most). An embedding converts its channel values to
// ChannelValue and back, answers each call with what HandleMethodCall
// returns, reports listen and cancel, and carries the requests to drain to
// its platform thread (EventDelivery).
//
// Everything here runs on the platform thread, except EnqueueEvent, which
// the monitor's worker calls.
class MeetingProtocol {
 public:
  // `default_apps` is the table a new plugin starts with, and `browsers`
  // the names in it that the call rule counts only while they also play;
  // `same_name` is how the platform's image names compare (see CallRule);
  // empty factories stand for the platform's probe and apartment.
  // `delivery` must outlive this object. `wake_settle` is the monitors'
  // (see MonitorOptions), which the channel does not set: tests on the
  // channel give 0, so that a probe that reports a change after every pass
  // has its passes back to back. An empty `camera_factory` stands for the
  // platform's camera probe, made only when the camera is asked for.
  MeetingProtocol(const KnownAppMap& default_apps,
                  ActiveAppSet browsers,
                  SameNameFunction same_name,
                  ProbeFactory probe_factory,
                  ApartmentFactory apartment_factory,
                  EventDelivery& delivery,
                  std::chrono::milliseconds wake_settle = kDefaultWakeSettle,
                  CameraProbeFactory camera_factory = nullptr);
  // Shuts down (see Shutdown) and drops the queued events.
  ~MeetingProtocol();

  MeetingProtocol(const MeetingProtocol&) = delete;
  MeetingProtocol& operator=(const MeetingProtocol&) = delete;

  // Answers one call; `arguments` is null when the call has none. Never
  // throws: a failure that nothing else answers (running out of memory) is
  // answered "INTERNAL_ERROR".
  MethodAnswer HandleMethodCall(const std::string& method,
                                const ChannelValue& arguments);

  // A listener attached to the event channel, or the one attached left.
  void OnListen();
  void OnCancel();

  // Worker thread: queues the event, and asks the delivery for a drain if
  // none is requested yet.
  void EnqueueEvent(const MeetingEvent& event);

  // Platform thread, when the delivery's request to drain (or its timer)
  // comes: everything handed off from other threads is taken here. Moves the
  // queue out and sends each event, oldest first, while a listener is
  // attached; drops them otherwise. Either way each event updates the
  // meetings that "getActiveMeetings" answers, so that its answer holds
  // exactly the events drained before it. The next item handed off asks
  // for another drain.
  void DrainOnPlatformThread();

  // Stops monitoring as "stopMonitoring" does (the queue is dropped).
  void StopMonitoring();

  // Before the embedding tears down its hand-off to the platform thread:
  // stops monitoring, and no look at the sessions finished from now on
  // reaches the delivery. Calls still waiting for a look stay unanswered:
  // the engine they came from is going.
  void Shutdown();

  // The event channel's map of one event.
  static ChannelValue EventMap(const MeetingEvent& event);

 private:
  // What records now, and the names that play.
  struct SessionsNow {
    std::vector<NamedSession> capture;
    ActiveAppSet playing;
  };

  // One look at the sessions on a thread of its own, shared between that
  // thread and the one that waits for it.
  struct SessionProbeRun;
  // Where the waiting threads leave the looks that are done (or that ran
  // out of time), for the platform thread; shared with those threads, so
  // that one that finishes after this object has gone touches nothing.
  struct LookMailbox;
  // A look under way and the calls that wait for its answer.
  struct LookInFlight {
    std::shared_ptr<SessionProbeRun> run;
    std::vector<uint64_t> calls;
  };

  MethodAnswer Dispatch(const std::string& method,
                        const ChannelValue& arguments);
  MethodAnswer StartMonitoring(const ChannelValue& arguments);
  ChannelValue ListKnownApps() const;
  MethodAnswer AddCustomApp(const ChannelValue& arguments);
  MethodAnswer RemoveApp(const ChannelValue& arguments);
  MethodAnswer ListCaptureSessions(const ChannelValue& arguments);
  MethodAnswer ListCameraSessions();
  // The started events of `active`, oldest first.
  static ChannelValue ListActive(
      const std::unordered_map<std::string, std::pair<uint64_t, MeetingEvent>>&
          active);
  void FollowActiveMeetings(const MeetingEvent& event);
  // The same, out of memory or not.
  void Follow(const MeetingEvent& event);

  // Begins a look at what records on `devices` now (with `camera`, at who
  // holds a camera) for call `call`, or joins the one under way for the
  // same. Its answer comes from DrainOnPlatformThread once the look is
  // done, or once kSessionProbeTimeout has passed without it.
  void BeginLook(CaptureDevices devices, bool camera, uint64_t call);
  // The answer of a look that is done, or that ran out of time.
  MethodAnswer AnswerOf(SessionProbeRun& run, bool in_time);
  void AnswerFinishedLooks();
  void CloseLookMailbox();
  // Asks the delivery for a drain unless one is requested already: from
  // other threads when they hand something off, and from a drain that could
  // not finish (out of memory).
  void AskForDrain();

  std::unique_ptr<MeetingMonitor> monitor_;
  KnownAppMap known_apps_;
  const ActiveAppSet browsers_;
  const SameNameFunction same_name_;
  const std::chrono::milliseconds wake_settle_;
  bool listening_ = false;
  std::mutex event_mutex_;
  // Both guarded by event_mutex_. drain_requested_: a drain was asked for
  // and has not begun yet, so the queue asks for no other meanwhile.
  std::vector<MeetingEvent> pending_events_;
  bool drain_requested_ = false;
  // The started events drained and not yet ended, by app, each with the
  // number of its drain so that they are listed oldest first; the meetings'
  // and the camera's apart. Platform thread only.
  std::unordered_map<std::string, std::pair<uint64_t, MeetingEvent>>
      active_meetings_;
  std::unordered_map<std::string, std::pair<uint64_t, MeetingEvent>>
      active_cameras_;
  uint64_t meetings_started_ = 0;

  EventDelivery& delivery_;
  ProbeFactory probe_factory_;
  ApartmentFactory apartment_factory_;
  CameraProbeFactory camera_factory_;
  // The last look at the sessions (at the cameras) that did not answer in
  // time, until it ends; while it hangs, no other is begun.
  std::shared_ptr<SessionProbeRun> unanswered_probe_;
  std::shared_ptr<SessionProbeRun> unanswered_camera_look_;
  std::shared_ptr<LookMailbox> look_mailbox_;
  std::vector<LookInFlight> looks_in_flight_;
  uint64_t next_call_ = 1;
};

}  // namespace corvane

#endif  // CORVANE_SRC_PLUGIN_MEETING_PROTOCOL_H_
