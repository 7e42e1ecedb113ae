#ifndef CORVANE_SRC_MONITOR_MEETING_MONITOR_H_
#define CORVANE_SRC_MONITOR_MEETING_MONITOR_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "src/catalogue/known_apps.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/meeting_event.h"
#include "src/monitor/worker_apartment.h"

namespace corvane {

// Watches for meetings on a worker thread of its own: one detection pass,
// then a wait of the polling interval, until stopped. Start, Stop,
// IsRunning, UpdateKnownApps and destruction belong to the owner's thread
// (the platform thread); the passes and every call of the callback happen
// on the worker.
class MeetingMonitor {
 public:
  // `probe` is the monitor's view of the audio system; `apartment`, when
  // given, is joined by the worker before its first pass.
  MeetingMonitor(const KnownAppMap& known_apps,
                 EventCallback callback,
                 int32_t interval_seconds,
                 std::unique_ptr<CaptureSessionProbe> probe,
                 std::unique_ptr<WorkerApartment> apartment = nullptr);
  ~MeetingMonitor();

  MeetingMonitor(const MeetingMonitor&) = delete;
  MeetingMonitor& operator=(const MeetingMonitor&) = delete;

  // Launches the worker unless one runs. Returns false, with the monitor
  // left stopped, when the system refuses the thread.
  bool Start();

  // Asks the worker to stop, wakes it from its wait, joins it and forgets
  // the active applications. Returns once the pass in progress, if any, has
  // finished; no pass begins after the stop request.
  void Stop();

  bool IsRunning() const;

  void UpdateKnownApps(const KnownAppMap& apps);

  // One detection pass. Only one thread at a time may run the passes.
  void ScanOnce();

 private:
  void Run();

  // Waits out the interval after a pass, or until a stop is requested.
  void WaitAfterPass();

  KnownAppMap known_apps_;
  EventCallback callback_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  std::thread thread_;
  std::mutex mutex_;
  int32_t interval_seconds_;
  ActiveAppSet active_apps_;

  std::unique_ptr<CaptureSessionProbe> probe_;
  std::unique_ptr<WorkerApartment> apartment_;
  // Wakes the worker's wait when a stop is requested. Separate from mutex_,
  // which guards the table alone.
  std::mutex wake_mutex_;
  std::condition_variable wake_;
};

}  // namespace corvane

#endif  // CORVANE_SRC_MONITOR_MEETING_MONITOR_H_
