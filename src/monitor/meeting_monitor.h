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
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/meeting_event.h"
#include "src/monitor/meeting_finder.h"
#include "src/monitor/meeting_tracker.h"
#include "src/monitor/pass_schedule.h"
#include "src/monitor/wake_handle.h"
#include "src/monitor/worker_apartment.h"

namespace corvane {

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
  std::chrono::milliseconds wake_settle{50};
  // Calls told by their two-way audio, and the apps never reported (see
  // CallRule). Without detect_calls the passes never list playback, and
  // the notifications of playback are not subscribed to.
  CallRule call_rule;
  // The time of a pass; empty means the system's clocks. Another clock is
  // for passes run by hand with ScanOnce: the worker's waits use the steady
  // clock.
  std::function<PassTime()> clock;
};

// Watches for meetings on a worker thread of its own: one detection pass,
// then a wait, until stopped. The wait lasts the polling interval, or less
// when a pending start or end falls due sooner, when a change notification
// wakes it, or when a stop is requested; after a pass that could not reach
// the audio system it lasts 1 s, then 2 s, 4 s, ... up to the interval (see
// PassSchedule). Start, Stop, IsRunning,
// UpdateKnownApps and destruction belong to the owner's thread (the
// platform thread); the passes and every call of the callback happen on the
// worker; Wake may come from any thread.
class MeetingMonitor {
 public:
  // `probe` is the monitor's view of the audio system; `apartment`, when
  // given, is joined by the worker before its first pass.
  MeetingMonitor(const KnownAppMap& known_apps,
                 EventCallback callback,
                 MonitorOptions options,
                 std::unique_ptr<CaptureSessionProbe> probe,
                 std::unique_ptr<WorkerApartment> apartment = nullptr);
  // The default options with the given polling interval.
  MeetingMonitor(const KnownAppMap& known_apps,
                 EventCallback callback,
                 int32_t interval_seconds,
                 std::unique_ptr<CaptureSessionProbe> probe,
                 std::unique_ptr<WorkerApartment> apartment = nullptr);
  ~MeetingMonitor();

  MeetingMonitor(const MeetingMonitor&) = delete;
  MeetingMonitor& operator=(const MeetingMonitor&) = delete;

  // Launches the worker unless one runs, and waits until it has joined its
  // apartment. Returns false, with the monitor left stopped, when the
  // system refuses the thread or the worker cannot join.
  bool Start();

  // Asks the worker to stop, wakes it from its wait, joins it and forgets
  // the active applications and every pending start and end. Returns once
  // the pass in progress, if any, has finished; no pass begins after the
  // stop request. Change notifications that arrive later reach nothing.
  void Stop();

  bool IsRunning() const;

  CaptureDevices capture_devices() const { return options_.capture_devices; }

  void UpdateKnownApps(const KnownAppMap& apps);

  // Any thread, never blocking: records that the audio system changed, so
  // that a waiting worker runs a pass after a short settle, and a pass in
  // progress is followed by one more. Does nothing unless the options ask
  // for wake on change, and nothing once Stop has been called.
  void Wake();

  // One detection pass. Only one thread at a time may run the passes.
  // Returns false when it could not reach the audio system, and so changed
  // nothing.
  bool ScanOnce();

 private:
  enum class ApartmentState { kJoining, kJoined, kFailed };

  void Run();

  // Waits after a pass until `schedule` says the next is due (see
  // PassSchedule), or a stop is requested.
  void WaitAfterPass(const PassSchedule& schedule);

  // `sessions` with their names, those that count (see Counts) alone. With
  // `names_of_processes`, a name asked for once in the pass is not asked
  // again.
  std::vector<NamedSession> NameSessions(
      const std::vector<CaptureSession>& sessions,
      std::unordered_map<uint32_t, Utf16String>* names_of_processes);

  PassTime Now() const;

  KnownAppMap known_apps_;
  EventCallback callback_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  std::thread thread_;
  std::mutex mutex_;
  // What the previous passes found, with the starts and ends not yet due.
  MeetingTracker tracker_;

  const MonitorOptions options_;
  std::unique_ptr<CaptureSessionProbe> probe_;
  std::unique_ptr<WorkerApartment> apartment_;
  // Ends the worker's wait on a stop or a wake. Separate from mutex_, which
  // guards the table alone; no pass ever holds it.
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool wake_requested_ = false;  // guarded by wake_mutex_
  // Whether the worker of the current Start has joined its apartment;
  // guarded by wake_mutex_, signalled through wake_.
  ApartmentState apartment_state_ = ApartmentState::kJoining;
  // Shared with the probe's change notifications of the current run; a new
  // one for each Start, cleared by Stop.
  std::shared_ptr<WakeHandle> wake_handle_;
};

}  // namespace corvane

#endif  // CORVANE_SRC_MONITOR_MEETING_MONITOR_H_
