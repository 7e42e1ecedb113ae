#include "tests/stress/session_churn.h"

#include <chrono>
#include <thread>
#include <utility>

#include "tests/stress/stress_random.h"
#include "tests/support/scripted_probe.h"

namespace corvane_test {

namespace {

// A process that holds no capture session in the current pass.
constexpr int32_t kNoSession = -1;

// A real probe spends a millisecond or so in the audio service per pass.
// Without such a pause a worker at interval 0 would fill its plugin's queue
// far faster than the platform thread can drain it, and the run would
// measure memory rather than races.
constexpr int kShortestPassMicros = 200;
constexpr int kLongestPassMicros = 1500;

// A subscription whose notifications come from the run's waking threads,
// and after every pass: the churn changes the sessions at every pass, and
// reports it.
class ChurnSubscription : public corvane::CaptureChangeSubscription {
 public:
  explicit ChurnSubscription(std::shared_ptr<corvane::WakeHandle> wake)
      : wake_(std::move(wake)) {}

  void Renew() override { wake_->Wake(); }

 private:
  std::shared_ptr<corvane::WakeHandle> wake_;
};

}  // namespace

void WakeHandles::Add(std::shared_ptr<corvane::WakeHandle> handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handles_.size() == kKept) {
    handles_.erase(handles_.begin());
  }
  handles_.push_back(std::move(handle));
}

void WakeHandles::WakeAll() const {
  std::vector<std::shared_ptr<corvane::WakeHandle>> handles;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handles = handles_;
  }
  for (const std::shared_ptr<corvane::WakeHandle>& handle : handles) {
    handle->Wake();
  }
}

// Counts one probe call for as long as it runs.
class SessionChurn::CallScope {
 public:
  explicit CallScope(SessionChurn& churn) : churn_(churn) {
    ++churn_.calls_;
    ++churn_.calls_in_flight_;
  }
  ~CallScope() { --churn_.calls_in_flight_; }

  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  SessionChurn& churn_;
};

class SessionChurn::Probe : public corvane::CaptureSessionProbe {
 public:
  explicit Probe(std::shared_ptr<SessionChurn> churn)
      : churn_(std::move(churn)) {
    ++churn_->probes_alive_;
  }
  ~Probe() override { --churn_->probes_alive_; }

  std::optional<std::vector<corvane::CaptureSession>> ListCaptureSessions()
      override {
    std::optional<std::vector<corvane::CaptureSession>> answer =
        churn_->ListCaptureSessions();
    last_default_ = answer;
    return answer;
  }

  // The default microphone is the only one: a listing of every microphone
  // right after the default's, as a pass makes when a meeting it reported
  // is missing there, answers the same. Otherwise (a monitor that watches
  // every microphone) it is a pass of its own.
  std::optional<std::vector<corvane::CaptureSession>> ListAllCaptureSessions()
      override {
    if (last_default_) {
      std::optional<std::vector<corvane::CaptureSession>> answer;
      answer.swap(*last_default_);
      last_default_.reset();
      return answer;
    }
    return churn_->ListCaptureSessions();
  }

  corvane::Utf16String GetProcessName(uint32_t process_id) override {
    return churn_->GetProcessName(process_id);
  }

  std::unique_ptr<corvane::CaptureChangeSubscription> SubscribeToChanges(
      corvane::CaptureDevices /*devices*/,
      std::shared_ptr<corvane::WakeHandle> wake) override {
    if (!churn_->wake_handles_) {
      return nullptr;
    }
    churn_->wake_handles_->Add(wake);
    return std::make_unique<ChurnSubscription>(std::move(wake));
  }

 private:
  std::shared_ptr<SessionChurn> churn_;
  // The answer of the default microphone's listing that came last, until a
  // listing of every microphone takes it.
  std::optional<std::optional<std::vector<corvane::CaptureSession>>>
      last_default_;
};

SessionChurn::SessionChurn(uint64_t seed,
                           std::shared_ptr<WakeHandles> wake_handles)
    : seed_(seed),
      wake_handles_(std::move(wake_handles)),
      states_(Processes().size(), kNoSession) {}

corvane::ProbeFactory SessionChurn::Factory(
    std::shared_ptr<SessionChurn> churn) {
  return [churn]() -> std::unique_ptr<corvane::CaptureSessionProbe> {
    return std::make_unique<Probe>(churn);
  };
}

const std::vector<SessionChurn::Process>& SessionChurn::Processes() {
  static const auto* processes = new std::vector<Process>{
      {101, u"Zoom.exe"},
      {102, u"Teams.exe"},
      {103, u"chrome.exe"},
      // A second process with the same image name.
      {104, u"chrome.exe"},
      {105, u"slack.exe"},
      {106, u"Discord.exe"},
      {107, u"Skype.exe"},
      // Not in the default table: the case differs, or the name is unknown
      // until the Dart side adds it.
      {108, u"teams.exe"},
      {109, u"obs64.exe"},
      {110, u"Stress Room.exe"},
      {111, u"R\u00e9union.exe"},
      // Its name cannot be read: it qualifies only under the empty key.
      {112, u""},
  };
  return *processes;
}

std::optional<std::vector<corvane::CaptureSession>>
SessionChurn::ListCaptureSessions() {
  CallScope scope(*this);
  std::optional<std::vector<corvane::CaptureSession>> answer;
  int pause_micros = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t pass = next_pass_++;
    StressRandom random(seed_ ^ StressRandom(pass).Next());
    pause_micros = kShortestPassMicros +
                   static_cast<int>(
                       random.Below(kLongestPassMicros - kShortestPassMicros));

    const std::size_t changes = 1 + random.Below(3);
    for (std::size_t i = 0; i < changes; ++i) {
      int32_t& state = states_[random.Below(states_.size())];
      // Always a different state, so that the pass really differs.
      constexpr int32_t kStates[] = {kNoSession,
                                     corvane::kAudioSessionStateActive,
                                     corvane::kAudioSessionStateActive,
                                     corvane::kAudioSessionStateInactive,
                                     corvane::kAudioSessionStateExpired};
      int32_t next = state;
      while (next == state) {
        next = kStates[random.Below(sizeof(kStates) / sizeof(kStates[0]))];
      }
      state = next;
    }

    // The audio service restarts now and then: it cannot be reached for a
    // few passes in a row, while the sessions go on changing.
    if (outage_left_ == 0 && random.OneIn(24)) {
      outage_left_ = 1 + random.Below(4);
    }
    if (outage_left_ > 0) {
      last_unreachable_ = std::chrono::steady_clock::now();
      --outage_left_;
    } else {
      const std::vector<Process>& processes = Processes();
      std::vector<corvane::CaptureSession> sessions;
      // The enumeration order varies from pass to pass.
      const std::size_t first = random.Below(processes.size());
      for (std::size_t i = 0; i < processes.size(); ++i) {
        const std::size_t at = (first + i) % processes.size();
        if (states_[at] == kNoSession) {
          continue;
        }
        sessions.push_back({states_[at], processes[at].process_id});
        if (random.OneIn(8)) {
          sessions.push_back({states_[at], processes[at].process_id});
        }
      }
      if (random.OneIn(8)) {
        sessions.push_back({corvane::kAudioSessionStateActive, 0});
      }
      answer = std::move(sessions);
    }
  }
  pass_begun_.notify_all();
  std::this_thread::sleep_for(std::chrono::microseconds(pause_micros));
  return answer;
}

uint64_t SessionChurn::passes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_pass_;
}

bool SessionChurn::WaitForPasses(uint64_t count) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return pass_begun_.wait_for(lock, kTestDeadline,
                              [&] { return next_pass_ >= count; });
}

bool SessionChurn::WaitForPassesUnlessAway(uint64_t count) const {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto away = [&] {
    return last_unreachable_ &&
           std::chrono::steady_clock::now() - *last_unreachable_ <
               std::chrono::seconds(2);
  };
  return pass_begun_.wait_for(lock, kTestDeadline,
                              [&] { return away() || next_pass_ >= count; });
}

corvane::Utf16String SessionChurn::GetProcessName(uint32_t process_id) {
  CallScope scope(*this);
  for (const Process& process : Processes()) {
    if (process.process_id == process_id) {
      return process.image_name;
    }
  }
  return corvane::Utf16String();
}

}  // namespace corvane_test
