#include "tools/corvane_watch/audio_service_watch.h"

#include <memory>
#include <system_error>
#include <utility>

#include "src/monitor/capture_session_probe.h"
#include "src/monitor/worker_apartment.h"
#include "src/platform/platform_services.h"

namespace corvane {
namespace watch {

AudioServiceWatch::AudioServiceWatch(std::chrono::seconds period,
                                     ChangeHandler on_change)
    : period_(period), on_change_(std::move(on_change)) {}

AudioServiceWatch::~AudioServiceWatch() {
  Stop();
}

bool AudioServiceWatch::Start() {
  try {
    thread_ = std::thread(&AudioServiceWatch::Run, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void AudioServiceWatch::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void AudioServiceWatch::Run() {
  // The same apartment and probe as the plugin's worker, so that the answer
  // is the one its passes get.
  std::unique_ptr<WorkerApartment> apartment = CreatePlatformApartment();
  if (!apartment->Join()) {
    return;
  }
  {
    std::unique_ptr<CaptureSessionProbe> probe = CreatePlatformProbe();
    // Nothing is said while the service answers from the start.
    bool reachable = true;
    bool ever_reached = false;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      const bool now_reachable = probe->ListCaptureSessions().has_value();
      if (now_reachable != reachable) {
        reachable = now_reachable;
        on_change_(!reachable     ? Change::kLost
                   : ever_reached ? Change::kReachedAgain
                                  : Change::kReached);
      }
      ever_reached = ever_reached || reachable;
      lock.lock();
      wake_.wait_for(lock, period_, [this] { return stopping_; });
    }
  }
  apartment->Leave();
}

}  // namespace watch
}  // namespace corvane
