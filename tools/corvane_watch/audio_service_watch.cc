/*
 * This code runs a second MeetingMonitor with no apps and an empty event callback, just for the
 * side effect of its passes: each one asks a wrapped probe for the capture sessions. The wrapper
 * forwards the question, notes whether an answer came, and reports only changes between reachable
 * and unreachable. The monitor then sees an empty list or a failure, so its own retry timing still
 * works.
 */
#include "tools/corvane_watch/audio_service_watch.h"

#include <optional>
#include <utility>
#include <vector>

#include "src/monitor/meeting_monitor.h"
#include "src/platform/platform_services.h"
#include "tools/corvane_watch/tool_platform.h"

namespace corvane {
namespace watch {

namespace {

// Owns the real probe and stands in for it towards the monitor.
class ReachabilityProbeImpl : public CaptureSessionProbe {
 public:
  ReachabilityProbeImpl(std::unique_ptr<CaptureSessionProbe> probe,
                        AudioServiceWatch::ChangeHandler on_change)
      : probe_(std::move(probe)), on_change_(std::move(on_change)) {}

  std::optional<std::vector<CaptureSession>> ListCaptureSessions() override {
    return Told(probe_->ListCaptureSessions());
  }

  std::optional<std::vector<CaptureSession>> ListAllCaptureSessions() override {
    return Told(probe_->ListAllCaptureSessions());
  }

  Utf16String GetProcessName(uint32_t process_id) override {
    return probe_->GetProcessName(process_id);
  }

  std::unique_ptr<CaptureChangeSubscription> SubscribeToChanges(
      CaptureDevices devices,
      std::shared_ptr<WakeHandle> wake) override {
    return SubscribeToServiceChanges(*probe_, devices, std::move(wake));
  }

 private:
  // Only the monitor's worker lists, so the state needs no lock.
  std::optional<std::vector<CaptureSession>> Told(
      const std::optional<std::vector<CaptureSession>>& sessions) {
    const bool now_reachable = sessions.has_value();
    if (now_reachable != reachable_) {
      reachable_ = now_reachable;
      // ever_reached_ must be read before it is updated below, or the first success would count as
      // a return. The answers fail, success, fail, success give kLost, kReached, kLost,
      // kReachedAgain.
      on_change_(!reachable_     ? AudioServiceWatch::Change::kLost
                 : ever_reached_ ? AudioServiceWatch::Change::kReachedAgain
                                 : AudioServiceWatch::Change::kReached);
    }
    ever_reached_ = ever_reached_ || reachable_;
    if (!sessions) {
      // The failure is passed on as such; an empty list here would tell the monitor that the
      // service answered.
      return std::nullopt;
    }
    return std::vector<CaptureSession>();
  }

  const std::unique_ptr<CaptureSessionProbe> probe_;
  const AudioServiceWatch::ChangeHandler on_change_;
  // Nothing is said while the service answers from the start.
  bool reachable_ = true;
  bool ever_reached_ = false;
};

}  // namespace

std::unique_ptr<CaptureSessionProbe> ReachabilityProbe(
    std::unique_ptr<CaptureSessionProbe> probe,
    AudioServiceWatch::ChangeHandler on_change) {
  return std::make_unique<ReachabilityProbeImpl>(std::move(probe),
                                                 std::move(on_change));
}

AudioServiceWatch::AudioServiceWatch(int interval_seconds,
                                     CaptureDevices devices,
                                     bool wake_on_change,
                                     ChangeHandler on_change) {
  MonitorOptions options;
  options.interval_seconds = interval_seconds;
  options.capture_devices = devices;
  options.wake_on_change = wake_on_change;
  // The same apartment and probe as the plugin's worker, so that the answer
  // is the one its passes get.
  monitor_ = std::make_unique<MeetingMonitor>(
      KnownAppMap(), EventCallback(), options,
      ReachabilityProbe(CreatePlatformProbe(), std::move(on_change)),
      CreatePlatformApartment());
}

AudioServiceWatch::~AudioServiceWatch() {
  // Ends the worker before the members go, so the handler is not called on a watch being
  // destroyed.
  Stop();
}

bool AudioServiceWatch::Start() {
  return monitor_->Start();
}

void AudioServiceWatch::Stop() {
  monitor_->Stop();
}

}  // namespace watch
}  // namespace corvane
