#ifndef CORVANE_TESTS_SUPPORT_SCRIPTED_PROBE_H_
#define CORVANE_TESTS_SUPPORT_SCRIPTED_PROBE_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "src/catalogue/known_apps.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/worker_apartment.h"

namespace corvane_test {

// One answer of ListCaptureSessions; std::nullopt is "unreachable".
using ProbeAnswer = std::optional<std::vector<corvane::CaptureSession>>;

inline ProbeAnswer Unreachable() {
  return std::nullopt;
}

inline corvane::CaptureSession ActiveSession(uint32_t process_id) {
  return {corvane::kAudioSessionStateActive, process_id};
}

inline corvane::CaptureSession SessionIn(int32_t state, uint32_t process_id) {
  return {state, process_id};
}

// An active session that the probe names itself, as the PulseAudio probe
// does for a sandboxed client, whose process id (0 when it cannot be told)
// then names nothing that counts.
inline corvane::CaptureSession ActiveSessionNamed(
    corvane::Utf16String image_name,
    uint32_t process_id = 0) {
  corvane::CaptureSession session(corvane::kAudioSessionStateActive,
                                  process_id);
  session.image_name = std::move(image_name);
  return session;
}

// How long a test waits for something that should happen soon. A wait that
// runs out means a hang and fails the test instead of blocking it.
inline constexpr std::chrono::seconds kTestDeadline{10};

// The answers a substitute probe gives, shared between the test and the
// probe that a monitor owns (see ScriptedProbe). Thread-safe: the test
// scripts it on its own thread while the monitor's worker queries it.
//
// Answers: Script() queues answers that the next ListCaptureSessions calls
// take one each; each answer taken becomes the steady answer, so once the
// queue is used up the last answer repeats. SetAnswer() drops the queue and
// sets the steady answer directly. Before either, the answer is an empty
// list (reachable, no sessions).
//
// The answers are those of the default microphone, and of every microphone
// for a monitor that watches them all. A monitor that watches the default
// one lists every microphone too, right after it, when a meeting it
// reported is missing there (the meeting may go on elsewhere): such a
// listing takes nothing from the queue, and answers the default's answer
// followed by SetOtherMicrophones' sessions (none unless set).
class ProbeScript {
 public:
  ProbeScript() = default;
  ProbeScript(const ProbeScript&) = delete;
  ProbeScript& operator=(const ProbeScript&) = delete;

  void SetAnswer(ProbeAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.clear();
    steady_ = std::move(answer);
  }

  void Script(std::vector<ProbeAnswer> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (ProbeAnswer& answer : answers) {
      queued_.push_back(std::move(answer));
    }
  }

  // The sessions of the microphones other than the default (see above);
  // std::nullopt makes the listing of every microphone unreachable.
  void SetOtherMicrophones(ProbeAnswer sessions) {
    std::lock_guard<std::mutex> lock(mutex_);
    other_microphones_ = std::move(sessions);
  }

  // GetProcessName answers `name` for `process_id`; ids never named answer
  // an empty string, as a failed query does.
  void SetProcessName(uint32_t process_id, corvane::Utf16String name) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_[process_id] = std::move(name);
  }

  // While held, every ListCaptureSessions call blocks after it has been
  // counted, until Release(). A call held longer than kTestDeadline goes on
  // by itself, so a test that fails before releasing cannot hang the worker.
  // held_calls() tells how many wait now.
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

  std::size_t list_calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_calls_;
  }

  // The list calls that wait in the hold now.
  std::size_t held_calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_calls_;
  }

  // The passes begun: the list calls but those of every microphone that
  // follow the default's in a pass.
  std::size_t passes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return passes_;
  }

  // True once `count` passes have begun; false if that has not happened
  // within kTestDeadline. Once pass n + 1 has begun, pass n has finished
  // and its events are queued.
  bool WaitForPasses(std::size_t count) const {
    return WaitForPasses(count, kTestDeadline);
  }

  // The same within `timeout`.
  template <typename Rep, typename Period>
  bool WaitForPasses(std::size_t count,
                     std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return passes_ >= count; });
  }

  // The process ids asked for by GetProcessName, in call order.
  std::vector<uint32_t> name_queries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return name_queries_;
  }

  // True once ListCaptureSessions has been called at least `count` times;
  // false if that has not happened within `timeout`.
  template <typename Rep, typename Period>
  bool WaitForListCalls(std::size_t count,
                        std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return list_calls_ >= count; });
  }

  bool WaitForListCalls(std::size_t count) const {
    return WaitForListCalls(count, kTestDeadline);
  }

  // The endpoints each ListCaptureSessions (kDefault) or
  // ListAllCaptureSessions (kAll) call asked for, in call order.
  std::vector<corvane::CaptureDevices> listed_devices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return listed_devices_;
  }

  // The thread of the latest list call.
  std::thread::id last_list_thread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_list_thread_;
  }

  // ListPlaybackSessions answers `answer` from now on (an empty list until
  // set).
  void SetPlaybackAnswer(ProbeAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    playback_ = std::move(answer);
  }

  std::size_t playback_list_calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return playback_list_calls_;
  }

  ProbeAnswer ListPlaybackSessions() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++playback_list_calls_;
    return playback_;
  }

  // Change notifications: SubscribeToChanges answers a subscription that
  // records its Renew calls and its end, unless refused.
  void SetSubscriptionRefused(bool refused) {
    std::lock_guard<std::mutex> lock(mutex_);
    subscription_refused_ = refused;
  }

  struct SubscriptionRecord {
    int subscribes = 0;
    int renewals = 0;
    int ends = 0;
    corvane::CaptureDevices devices = corvane::CaptureDevices::kDefault;
    std::thread::id subscribe_thread;
    std::thread::id renew_thread;
    std::thread::id end_thread;
  };

  SubscriptionRecord subscription() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return subscription_;
  }

  // The handle the last subscription was given, as the system's callbacks
  // would hold it; null before any subscription.
  std::shared_ptr<corvane::WakeHandle> wake_handle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wake_handle_;
  }

  // What a system notification does: wakes through the handle.
  void Notify() const {
    const std::shared_ptr<corvane::WakeHandle> handle = wake_handle();
    if (handle) {
      handle->Wake();
    }
  }

  // SubscribeToPlaybackChanges calls so far, and the handle of the last.
  int playback_subscribes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return playback_subscribes_;
  }

  std::shared_ptr<corvane::WakeHandle> playback_wake_handle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return playback_wake_handle_;
  }

  void SubscribePlayback(std::shared_ptr<corvane::WakeHandle> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++playback_subscribes_;
    playback_wake_handle_ = std::move(wake);
  }

  ProbeAnswer ListCaptureSessions(
      corvane::CaptureDevices devices = corvane::CaptureDevices::kDefault) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++list_calls_;
    listed_devices_.push_back(devices);
    last_list_thread_ = std::this_thread::get_id();
    changed_.notify_all();
    if (held_) {
      ++held_calls_;
      changed_.wait_for(lock, kTestDeadline, [&] { return !held_; });
      --held_calls_;
    }
    const bool after_default = last_listed_default_;
    last_listed_default_ = devices == corvane::CaptureDevices::kDefault;
    if (devices == corvane::CaptureDevices::kAll && after_default) {
      if (!steady_ || !other_microphones_) {
        return std::nullopt;
      }
      std::vector<corvane::CaptureSession> everywhere = *steady_;
      everywhere.insert(everywhere.end(), other_microphones_->begin(),
                        other_microphones_->end());
      return everywhere;
    }
    ++passes_;
    changed_.notify_all();
    if (!queued_.empty()) {
      steady_ = std::move(queued_.front());
      queued_.pop_front();
    }
    return steady_;
  }

  corvane::Utf16String GetProcessName(uint32_t process_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    name_queries_.push_back(process_id);
    const auto found = names_.find(process_id);
    return found == names_.end() ? corvane::Utf16String() : found->second;
  }

  // The probes of this script that exist now.
  int probes_alive() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return probes_alive_;
  }

  // Waits until every probe of this script is gone (false at the deadline).
  bool WaitUntilNoProbeIsAlive() const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kTestDeadline,
                             [&] { return probes_alive_ == 0; });
  }

  void ProbeMade() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++probes_alive_;
  }

  void ProbeGone() {
    std::lock_guard<std::mutex> lock(mutex_);
    --probes_alive_;
    changed_.notify_all();
  }

  // False when refused (the subscription is then not made).
  bool Subscribe(corvane::CaptureDevices devices,
                 std::shared_ptr<corvane::WakeHandle> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (subscription_refused_) {
      return false;
    }
    ++subscription_.subscribes;
    subscription_.devices = devices;
    subscription_.subscribe_thread = std::this_thread::get_id();
    wake_handle_ = std::move(wake);
    return true;
  }

  // While set, the subscription reports a change after every pass, as an
  // audio system that never rests: a monitor that wakes on changes then
  // runs its passes one after the other, a settle apart (see PassSchedule),
  // which is how tests on the channel get passes in quick succession.
  void WakeAfterEveryPass(bool wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_after_every_pass_ = wake;
  }

  void Renew() {
    std::shared_ptr<corvane::WakeHandle> wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++subscription_.renewals;
      subscription_.renew_thread = std::this_thread::get_id();
      changed_.notify_all();
      if (wake_after_every_pass_) {
        wake = wake_handle_;
      }
    }
    if (wake) {
      wake->Wake();
    }
  }

  void EndSubscription() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++subscription_.ends;
    subscription_.end_thread = std::this_thread::get_id();
    changed_.notify_all();
  }

  // True once Renew has been called at least `count` times; false if that
  // has not happened within kTestDeadline.
  bool WaitForRenewals(int count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kTestDeadline,
                             [&] { return subscription_.renewals >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<ProbeAnswer> queued_;
  ProbeAnswer steady_ = std::vector<corvane::CaptureSession>();
  ProbeAnswer other_microphones_ = std::vector<corvane::CaptureSession>();
  bool last_listed_default_ = false;
  std::map<uint32_t, corvane::Utf16String> names_;
  bool held_ = false;
  std::size_t held_calls_ = 0;
  std::size_t list_calls_ = 0;
  std::size_t passes_ = 0;
  int probes_alive_ = 0;
  std::vector<corvane::CaptureDevices> listed_devices_;
  std::thread::id last_list_thread_;
  std::vector<uint32_t> name_queries_;
  bool subscription_refused_ = false;
  bool wake_after_every_pass_ = false;
  SubscriptionRecord subscription_;
  std::shared_ptr<corvane::WakeHandle> wake_handle_;
  ProbeAnswer playback_ = std::vector<corvane::CaptureSession>();
  std::size_t playback_list_calls_ = 0;
  int playback_subscribes_ = 0;
  std::shared_ptr<corvane::WakeHandle> playback_wake_handle_;
};

// The playback subscription a ScriptedProbe hands out: it only exists.
class ScriptedPlaybackSubscription : public corvane::CaptureChangeSubscription {
 public:
  void Renew() override {}
};

// The subscription a ScriptedProbe hands out; it reports to the script.
class ScriptedSubscription : public corvane::CaptureChangeSubscription {
 public:
  explicit ScriptedSubscription(std::shared_ptr<ProbeScript> script)
      : script_(std::move(script)) {}
  ~ScriptedSubscription() override { script_->EndSubscription(); }

  void Renew() override { script_->Renew(); }

 private:
  std::shared_ptr<ProbeScript> script_;
};

// The probe handed to a monitor (which owns it); it forwards to a shared
// ProbeScript that the test keeps.
class ScriptedProbe : public corvane::CaptureSessionProbe {
 public:
  explicit ScriptedProbe(std::shared_ptr<ProbeScript> script)
      : script_(std::move(script)) {
    script_->ProbeMade();
  }
  ~ScriptedProbe() override { script_->ProbeGone(); }

  ScriptedProbe(const ScriptedProbe&) = delete;
  ScriptedProbe& operator=(const ScriptedProbe&) = delete;

  std::optional<std::vector<corvane::CaptureSession>> ListCaptureSessions()
      override {
    return script_->ListCaptureSessions(corvane::CaptureDevices::kDefault);
  }

  std::optional<std::vector<corvane::CaptureSession>> ListAllCaptureSessions()
      override {
    return script_->ListCaptureSessions(corvane::CaptureDevices::kAll);
  }

  std::optional<std::vector<corvane::CaptureSession>> ListPlaybackSessions()
      override {
    return script_->ListPlaybackSessions();
  }

  corvane::Utf16String GetProcessName(uint32_t process_id) override {
    return script_->GetProcessName(process_id);
  }

  std::unique_ptr<corvane::CaptureChangeSubscription>
  SubscribeToPlaybackChanges(
      std::shared_ptr<corvane::WakeHandle> wake) override {
    script_->SubscribePlayback(std::move(wake));
    return std::make_unique<ScriptedPlaybackSubscription>();
  }

  std::unique_ptr<corvane::CaptureChangeSubscription> SubscribeToChanges(
      corvane::CaptureDevices devices,
      std::shared_ptr<corvane::WakeHandle> wake) override {
    if (!script_->Subscribe(devices, std::move(wake))) {
      return nullptr;
    }
    return std::make_unique<ScriptedSubscription>(script_);
  }

 private:
  std::shared_ptr<ProbeScript> script_;
};

inline std::unique_ptr<corvane::CaptureSessionProbe> MakeScriptedProbe(
    std::shared_ptr<ProbeScript> script) {
  return std::make_unique<ScriptedProbe>(std::move(script));
}

// A factory whose every probe forwards to the same script.
inline corvane::ProbeFactory ScriptedProbeFactory(
    std::shared_ptr<ProbeScript> script) {
  return [script] { return MakeScriptedProbe(script); };
}

// What a worker did with its apartment, shared like ProbeScript.
class ApartmentRecord {
 public:
  ApartmentRecord() = default;
  ApartmentRecord(const ApartmentRecord&) = delete;
  ApartmentRecord& operator=(const ApartmentRecord&) = delete;

  // The answer of the following Join calls (true unless set).
  void SetJoinSucceeds(bool succeeds) {
    std::lock_guard<std::mutex> lock(mutex_);
    join_succeeds_ = succeeds;
  }

  int joins() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return joins_;
  }

  int leaves() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return leaves_;
  }

  std::thread::id join_thread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return join_thread_;
  }

  std::thread::id leave_thread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return leave_thread_;
  }

  // True once Join has returned at least `count` times; false if that has
  // not happened within kTestDeadline.
  bool WaitForJoins(int count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kTestDeadline,
                             [&] { return joins_ >= count; });
  }

  // True once Leave has been called at least `count` times; false if that
  // has not happened within kTestDeadline. A stopped worker leaves its
  // apartment as it ends, after its monitor's Stop has returned.
  bool WaitForLeaves(int count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kTestDeadline,
                             [&] { return leaves_ >= count; });
  }

  bool Join() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++joins_;
    join_thread_ = std::this_thread::get_id();
    changed_.notify_all();
    return join_succeeds_;
  }

  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++leaves_;
    leave_thread_ = std::this_thread::get_id();
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool join_succeeds_ = true;
  int joins_ = 0;
  int leaves_ = 0;
  std::thread::id join_thread_;
  std::thread::id leave_thread_;
};

// The apartment handed to a monitor; forwards to a shared ApartmentRecord.
class ScriptedApartment : public corvane::WorkerApartment {
 public:
  explicit ScriptedApartment(std::shared_ptr<ApartmentRecord> record)
      : record_(std::move(record)) {}

  bool Join() override { return record_->Join(); }
  void Leave() override { record_->Leave(); }

 private:
  std::shared_ptr<ApartmentRecord> record_;
};

inline std::unique_ptr<corvane::WorkerApartment> MakeScriptedApartment(
    std::shared_ptr<ApartmentRecord> record) {
  return std::make_unique<ScriptedApartment>(std::move(record));
}

}  // namespace corvane_test

#endif  // CORVANE_TESTS_SUPPORT_SCRIPTED_PROBE_H_
