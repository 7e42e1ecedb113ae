#ifndef CORVANE_SRC_MONITOR_MEETING_MONITOR_H_
#define CORVANE_SRC_MONITOR_MEETING_MONITOR_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "src/catalogue/known_apps.h"
#include "src/monitor/camera_probe.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/meeting_event.h"
#include "src/monitor/meeting_finder.h"
#include "src/monitor/meeting_tracker.h"
#include "src/monitor/pass_schedule.h"
#include "src/monitor/wake_handle.h"
#include "src/monitor/worker_apartment.h"

namespace corvane {

// The wait after a pass before a wake's pass (see MonitorOptions).
inline constexpr std::chrono::milliseconds kDefaultWakeSettle{50};

// How a monitor watches. The defaults watch the default microphone every
// five seconds and report every change at the pass that sees it.
struct MonitorOptions {
  // The wait after each pass; 0 or less runs the passes back to back.
  int32_t interval_seconds = 5;
  CaptureDevices capture_devices = CaptureDevices::kDefault;
  // How long an app must keep recording before its start is reported, and
  // how long a reported app must stay silent before its end is.
  std::chrono::nanoseconds start_delay{0};
  std::chrono::nanoseconds end_grace{0};
  // Subscribe to the audio system's change notifications, each of which
  // ends the wait and runs a pass at once, or at the end of `wake_settle`
  // after the last pass began, so that one change that the system reports
  // as several notifications (a call opening a few streams) costs at most
  // two passes. The settle widens under a stream of notifications, so that
  // they bring about four passes a second at most (see PassSchedule).
  bool wake_on_change = false;
  std::chrono::milliseconds wake_settle{kDefaultWakeSettle};
  // Calls told by their two-way audio, and the apps never reported (see
  // CallRule). Without detect_calls the passes never list playback, and
  // the notifications of playback are not subscribed to.
  CallRule call_rule;
  // The time of a pass; empty means the system's clocks. Another clock is
  // for passes run by hand with ScanOnce: the worker's waits use the steady
  // clock.
  std::function<PassTime()> clock;
  // The process that hosts the plugin (the app itself), which the two-way
  // rule and the camera never count; 0 for none. Its name is read on the
  // worker, when either is on.
  uint32_t host_process_id = 0;
  // Also follow which programs hold a camera (see CameraProbe): each
  // program's use of one starts and ends as a meeting does, with the same
  // delay, grace and ignored names, reported with MeetingSource::kCamera.
  // Without it no camera probe is made, and nothing of the camera runs.
  bool detect_camera = false;
};

// Whether two sets of options watch alike: every option but the clock.
bool SameOptions(const MonitorOptions& a, const MonitorOptions& b);

// Watches for meetings on a worker thread of its own: one detection pass,
// then a wait, until stopped. The wait lasts the polling interval, or less
// when a pending start or end falls due sooner, when a change notification
// wakes it, or when a stop is requested; after a pass that could not reach
// the audio system it lasts 1 s, then 2 s, 4 s, ... up to the interval (see
// PassSchedule). Start, Stop, IsRunning, UpdateKnownApps, UpdateOptions and
// destruction belong to the owner's thread (the platform thread); the
// passes and every call of the callback happen on the worker; Wake may come
// from any thread.
//
// Nothing the owner calls waits for the worker or for the audio system: a
// pass may hang inside the system for as long as the system makes it (a
// Core Audio call has no timeout), and a stop, or the monitor's
// destruction, returns at once all the same. A worker still inside a pass
// when its monitor stops is left to finish by itself. It owns everything it
// can still touch: the state it shares with the monitor (the table's copy,
// the options, what the passes found, the wake's flags), the probes, the
// apartment and the subscriptions, all of which go with the last of the two
// to end, and the wake handles of its run, which Stop has cleared. The
// callback is behind a gate that Stop closes, holding its lock while a
// batch of events goes through it: once Stop has returned, nothing the
// stopped worker finds reaches the callback, so the owner (and whatever the
// callback points at) may go. Such a worker may outlive its monitor and,
// in an app, the plugin; it then still runs this library's code, which
// stays loaded, since Flutter never unloads a plugin's library before the
// process exits.
class MeetingMonitor {
 public:
  // `probe` is the monitor's view of the audio system; `apartment`, when
  // given, is joined by the worker before its first pass; `camera_factory`
  // makes its view of the cameras, on the worker, once options ask for the
  // camera.
  MeetingMonitor(const KnownAppMap& known_apps,
                 EventCallback callback,
                 MonitorOptions options,
                 std::unique_ptr<CaptureSessionProbe> probe,
                 std::unique_ptr<WorkerApartment> apartment = nullptr,
                 CameraProbeFactory camera_factory = nullptr);
  // The default options with the given polling interval.
  MeetingMonitor(const KnownAppMap& known_apps,
                 EventCallback callback,
                 int32_t interval_seconds,
                 std::unique_ptr<CaptureSessionProbe> probe,
                 std::unique_ptr<WorkerApartment> apartment = nullptr);
  // Stops (see Stop); never waits for the worker.
  ~MeetingMonitor();

  MeetingMonitor(const MeetingMonitor&) = delete;
  MeetingMonitor& operator=(const MeetingMonitor&) = delete;

  // Launches the worker unless one runs, and waits until it has joined its
  // apartment. Returns false, with the monitor left stopped, when the
  // system refuses the thread or the worker cannot join. A worker of this
  // monitor that was stopped inside a pass is waited for first: the owner
  // that must never wait makes a new monitor for each start instead.
  bool Start();

  // Asks the worker to stop, wakes it from its wait and returns, never
  // waiting for a pass in progress. The active applications and every
  // pending start and end are forgotten, and no event of this run reaches
  // the callback from now on. Change notifications that arrive later reach
  // nothing.
  void Stop();

  bool IsRunning() const;

  // The options given last, at construction or by UpdateOptions.
  const MonitorOptions& options() const { return options_; }
  CaptureDevices capture_devices() const { return options_.capture_devices; }

  void UpdateKnownApps(const KnownAppMap& apps);

  // The next pass, which a running worker runs at once (or at the end of
  // the settle, or, while the audio system cannot be reached, at the next
  // retry), watches with `options`, going on from what the passes found so
  // far: a meeting the new options still find goes on with no event; one
  // they no longer find ends at that pass (see MeetingTracker::Update);
  // pending starts and ends keep their deadlines, and a changed delay or
  // grace applies to the waits that begin from then on. The subscriptions
  // follow on the worker's thread. Never waits for the worker.
  void UpdateOptions(MonitorOptions options);

  // Any thread, never blocking: records that the audio system changed, so
  // that a waiting worker runs a pass after a short settle, and a pass in
  // progress is followed by one more. Does nothing unless the options ask
  // for wake on change, and nothing once Stop has been called.
  void Wake();

  // One detection pass on the calling thread, with the options given last.
  // Only one thread at a time may run the passes: not while the worker
  // runs (a stopped one still inside its pass is waited for). Returns false
  // when it could not reach the audio system, and so changed nothing.
  bool ScanOnce();

 private:
  // Everything the worker touches, shared between the monitor and its
  // worker so that a worker that outlives the monitor still owns it.
  class Core;

  std::shared_ptr<Core> core_;
  MonitorOptions options_;
};

}  // namespace corvane

#endif  // CORVANE_SRC_MONITOR_MEETING_MONITOR_H_
