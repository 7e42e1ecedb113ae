#ifndef CORVANE_TESTS_SUPPORT_SCRIPTED_CAMERA_PROBE_H_
#define CORVANE_TESTS_SUPPORT_SCRIPTED_CAMERA_PROBE_H_

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "src/monitor/camera_probe.h"
#include "tests/support/scripted_probe.h"

namespace corvane_test {

// One answer of ListCameraSessions; std::nullopt is "cannot tell".
using CameraAnswer = std::optional<std::vector<corvane::CameraSession>>;

inline corvane::CameraSession CameraHeldBy(corvane::Utf16String image_name,
                                           uint32_t process_id = 0,
                                           std::string device = "") {
  corvane::CameraSession session;
  session.process_id = process_id;
  session.image_name = std::move(image_name);
  session.device = std::move(device);
  return session;
}

// The answers of substitute camera probes, shared between the test and the
// probes it hands out (as ProbeScript is for the audio system), and what
// the probes were asked. Thread-safe.
class CameraScript {
 public:
  void SetAnswer(CameraAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
  }

  // While held, every listing blocks after it has been counted, until
  // Release() or kTestDeadline.
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }

  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }

  // Whether probes subscribe (they do unless refused).
  void SetSubscriptionRefused(bool refused) {
    std::lock_guard<std::mutex> lock(mutex_);
    subscription_refused_ = refused;
  }

  CameraAnswer List() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++list_calls_;
    changed_.notify_all();
    changed_.wait_for(lock, kTestDeadline, [&] { return !held_; });
    return answer_;
  }

  std::size_t list_calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_calls_;
  }

  bool WaitForListCalls(std::size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kTestDeadline,
                             [&] { return list_calls_ >= count; });
  }

  int probes_made() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return probes_made_;
  }

  void ProbeMade() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++probes_made_;
  }

  // False when refused.
  bool Subscribe(std::shared_ptr<corvane::WakeHandle> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (subscription_refused_) {
      return false;
    }
    wake_ = std::move(wake);
    return true;
  }

  // What the system does when a camera is opened or closed.
  void Notify() const {
    std::shared_ptr<corvane::WakeHandle> wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wake = wake_;
    }
    if (wake) {
      wake->Wake();
    }
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  CameraAnswer answer_ = std::vector<corvane::CameraSession>();
  bool held_ = false;
  bool subscription_refused_ = false;
  std::size_t list_calls_ = 0;
  int probes_made_ = 0;
  std::shared_ptr<corvane::WakeHandle> wake_;
};

class ScriptedCameraProbe : public corvane::CameraProbe {
 public:
  explicit ScriptedCameraProbe(std::shared_ptr<CameraScript> script)
      : script_(std::move(script)) {
    script_->ProbeMade();
  }

  CameraAnswer ListCameraSessions() override { return script_->List(); }

  std::unique_ptr<corvane::CaptureChangeSubscription> SubscribeToCameraChanges(
      std::shared_ptr<corvane::WakeHandle> wake) override {
    if (!script_->Subscribe(std::move(wake))) {
      return nullptr;
    }
    return std::make_unique<ScriptedPlaybackSubscription>();
  }

 private:
  std::shared_ptr<CameraScript> script_;
};

inline corvane::CameraProbeFactory ScriptedCameraFactory(
    std::shared_ptr<CameraScript> script) {
  return [script] { return std::make_unique<ScriptedCameraProbe>(script); };
}

}  // namespace corvane_test

#endif  // CORVANE_TESTS_SUPPORT_SCRIPTED_CAMERA_PROBE_H_
