#include "src/platform/pulse_audio_change_subscription_native.h"

#include <sys/time.h>

#include <algorithm>
#include <new>
#include <utility>

namespace corvane {

namespace {

// A device's own changes (a source's volume, mute or port, which automatic
// gain control moves many times a second during a call) cannot change who
// records or plays: streams that come, go, cork, uncork or move report
// themselves, and a new default device is a change of the server. A device
// that comes or goes still wakes.
bool Wakes(pa_subscription_event_type_t type) {
  const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  const bool device = facility == PA_SUBSCRIPTION_EVENT_SOURCE ||
                      facility == PA_SUBSCRIPTION_EVENT_SINK;
  return !(device && kind == PA_SUBSCRIPTION_EVENT_CHANGE);
}

bool IsStream(pa_subscription_event_type_t type) {
  const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  return facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT ||
         facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT;
}

bool IsStreamRemoval(pa_subscription_event_type_t type) {
  return IsStream(type) && (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) ==
                               PA_SUBSCRIPTION_EVENT_REMOVE;
}

// A new default source, or a source that goes: the server moves streams.
bool MovesStreams(pa_subscription_event_type_t type) {
  const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  return facility == PA_SUBSCRIPTION_EVENT_SERVER ||
         (facility == PA_SUBSCRIPTION_EVENT_SOURCE &&
          kind == PA_SUBSCRIPTION_EVENT_REMOVE);
}

// A stream that appears or changes.
bool IsStreamReport(pa_subscription_event_type_t type) {
  return IsStream(type) && !IsStreamRemoval(type);
}

uint32_t DeviceOf(const pa_source_output_info& info) {
  return info.source;
}

uint32_t DeviceOf(const pa_sink_input_info& info) {
  return info.sink;
}

// The callbacks run inside libpulse's C code, which no exception may cross.
// `reached` tells that the server answers (a subscription took hold), which
// the monitor serves even while its retries back off.
void WakeFromCallback(WakeHandle& wake, bool reached = false) {
  try {
    if (reached) {
      wake.ServiceBack();
    } else {
      wake.Wake();
    }
  } catch (...) {
    // The pass at the next interval sees the change instead.
  }
}

}  // namespace

PulseAudioChangeSubscription::PulseAudioChangeSubscription(
    const std::string& server,
    std::chrono::milliseconds timeout,
    std::shared_ptr<WakeHandle> wake,
    pa_subscription_mask_t events)
    : server_(server),
      timeout_(timeout),
      wake_(std::move(wake)),
      events_(events) {}

std::unique_ptr<PulseAudioChangeSubscription>
PulseAudioChangeSubscription::Start(const std::string& server,
                                    std::chrono::milliseconds timeout,
                                    std::shared_ptr<WakeHandle> wake,
                                    pa_subscription_mask_t events) {
  if (!wake) {
    return nullptr;
  }
  std::unique_ptr<PulseAudioChangeSubscription> subscription(
      new PulseAudioChangeSubscription(server, timeout, std::move(wake),
                                       events));
  subscription->loop_ = pa_threaded_mainloop_new();
  if (subscription->loop_ == nullptr) {
    return nullptr;
  }
  pa_threaded_mainloop_set_name(subscription->loop_, "corvane-pulse");
  // Made before the thread runs, disarmed; without it only Renew follows
  // a server that goes and comes back.
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(subscription->loop_);
  subscription->timer_ =
      api->time_new(api, nullptr, OnTimer, subscription.get());
  subscription->follow_up_ =
      api->time_new(api, nullptr, OnFollowUp, subscription.get());
  if (pa_threaded_mainloop_start(subscription->loop_) < 0) {
    return nullptr;
  }
  pa_threaded_mainloop_lock(subscription->loop_);
  subscription->BeginConnection();
  pa_threaded_mainloop_unlock(subscription->loop_);
  return subscription;
}

PulseAudioChangeSubscription::~PulseAudioChangeSubscription() {
  if (loop_ == nullptr) {
    return;
  }
  // Joins the thread (a no-op if it never started), so that nothing runs a
  // callback while the connection is dropped and after this returns.
  pa_threaded_mainloop_stop(loop_);
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  for (pa_time_event* event : {timer_, follow_up_}) {
    if (event != nullptr) {
      api->time_free(event);
    }
  }
  DropConnection();
  pa_threaded_mainloop_free(loop_);
}

void PulseAudioChangeSubscription::Renew() {
  pa_threaded_mainloop_lock(loop_);
  const auto now = std::chrono::steady_clock::now();
  const bool keep = context_ != nullptr &&
                    PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
                    (subscribed_ || now - connection_begun_ < timeout_);
  if (!keep && !retry_pending_) {
    // It hangs past its timeout, and the timer has not yet seen to it.
    DropConnection();
    RetryLater();
  } else if (!keep && now >= retry_at_) {
    DropConnection();
    BeginConnection();
  }
  pa_threaded_mainloop_unlock(loop_);
}

void PulseAudioChangeSubscription::BeginConnection() {
  retry_pending_ = false;
  subscribed_ = false;
  connection_begun_ = std::chrono::steady_clock::now();
  context_ =
      pa_context_new(pa_threaded_mainloop_get_api(loop_), "Corvane changes");
  if (context_ == nullptr) {
    RetryLater();
    return;
  }
  pa_context_set_state_callback(context_, OnStateChanged, this);
  pa_context_set_subscribe_callback(context_, OnEvent, this);
  if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(),
                         PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    RetryLater();
    return;
  }
  ArmTimer(timeout_);
}

void PulseAudioChangeSubscription::RetryLater() {
  if (retry_pending_) {
    return;
  }
  retry_pending_ = true;
  retry_at_ = std::chrono::steady_clock::now() + next_pause_;
  ArmTimer(next_pause_);
  next_pause_ =
      std::min<std::chrono::milliseconds>(next_pause_ * 2, kLastRetry);
}

// The mainloop takes the time as the wall clock's and turns it into its own
// monotonic clock at once, so a later change of the wall clock moves nothing.
void PulseAudioChangeSubscription::Arm(pa_time_event* event,
                                       std::chrono::milliseconds delay) {
  if (event == nullptr) {
    return;
  }
  struct timeval when;
  pa_gettimeofday(&when);
  pa_timeval_add(&when,
                 static_cast<pa_usec_t>(delay.count()) * PA_USEC_PER_MSEC);
  pa_threaded_mainloop_get_api(loop_)->time_restart(event, &when);
}

void PulseAudioChangeSubscription::ArmTimer(std::chrono::milliseconds delay) {
  Arm(timer_, delay);
}

void PulseAudioChangeSubscription::ArmFollowUp() {
  Arm(follow_up_, kFollowUp);
}

void PulseAudioChangeSubscription::DisarmTimer() {
  if (timer_ != nullptr) {
    pa_threaded_mainloop_get_api(loop_)->time_restart(timer_, nullptr);
  }
}

void PulseAudioChangeSubscription::OnTimer(pa_mainloop_api*,
                                           pa_time_event*,
                                           const struct timeval*,
                                           void* userdata) {
  auto* self = static_cast<PulseAudioChangeSubscription*>(userdata);
  if (self->retry_pending_) {
    self->DropConnection();
    self->BeginConnection();
  } else if (!self->subscribed_) {
    // The timeout: the hanging connection goes now, not after the pause.
    self->DropConnection();
    self->RetryLater();
  }
}

void PulseAudioChangeSubscription::OnFollowUp(pa_mainloop_api*,
                                              pa_time_event*,
                                              const struct timeval*,
                                              void* userdata) {
  WakeFromCallback(
      *static_cast<PulseAudioChangeSubscription*>(userdata)->wake_);
}

// Disconnecting cancels the subscribe request if it is still pending, and
// the callbacks are unset first, so nothing of this object is called from
// the old connection again.
void PulseAudioChangeSubscription::DropConnection() {
  if (context_ == nullptr) {
    return;
  }
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
  subscribed_ = false;
  placed_streams_.clear();
}

void PulseAudioChangeSubscription::OnStateChanged(pa_context* context,
                                                  void* userdata) {
  auto* self = static_cast<PulseAudioChangeSubscription*>(userdata);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      // A request that cannot be sent leaves the connection unsubscribed,
      // which the timeout replaces.
      if (pa_operation* operation = pa_context_subscribe(context, self->events_,
                                                         OnSubscribed, self)) {
        pa_operation_unref(operation);
      }
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      // A context must not be freed inside its own callback: the timer (or
      // a Renew first) frees it.
      self->RetryLater();
      if (self->subscribed_) {
        self->subscribed_ = false;
        WakeFromCallback(*self->wake_);
      }
      break;
    default:
      break;
  }
}

void PulseAudioChangeSubscription::OnSubscribed(pa_context*,
                                                int success,
                                                void* userdata) {
  auto* self = static_cast<PulseAudioChangeSubscription*>(userdata);
  if (success == 0) {
    self->RetryLater();
    return;
  }
  self->subscribed_ = true;
  self->next_pause_ = kFirstRetry;
  self->DisarmTimer();
  WakeFromCallback(*self->wake_, true);
}

void PulseAudioChangeSubscription::OnEvent(pa_context* context,
                                           pa_subscription_event_type_t type,
                                           uint32_t index,
                                           void* userdata) {
  auto* self = static_cast<PulseAudioChangeSubscription*>(userdata);
  if (!Wakes(type)) {
    return;
  }
  if (!IsStreamReport(type)) {
    if (IsStreamRemoval(type)) {
      self->placed_streams_.erase(index);
    }
    if (MovesStreams(type)) {
      self->ArmFollowUp();
    }
    WakeFromCallback(*self->wake_);
    return;
  }
  // Disconnecting cancels the request without calling back, so the answer
  // never outlives the connection (nor this object, which drops it first).
  pa_operation* operation =
      (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) ==
              PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT
          ? pa_context_get_source_output_info(
                context, index, OnStreamInfo<pa_source_output_info>, self)
          : pa_context_get_sink_input_info(
                context, index, OnStreamInfo<pa_sink_input_info>, self);
  if (operation == nullptr) {
    WakeFromCallback(*self->wake_);
    return;
  }
  pa_operation_unref(operation);
}

template <typename StreamInfo>
void PulseAudioChangeSubscription::OnStreamInfo(pa_context*,
                                                const StreamInfo* info,
                                                int eol,
                                                void* userdata) {
  auto* self = static_cast<PulseAudioChangeSubscription*>(userdata);
  if (eol < 0) {
    self->OnStreamReport(PA_INVALID_INDEX, /*answered=*/false,
                         PA_INVALID_INDEX);
  } else if (eol == 0 && info != nullptr) {
    self->OnStreamReport(info->index, /*answered=*/true, DeviceOf(*info));
  }
}

void PulseAudioChangeSubscription::OnStreamReport(uint32_t index,
                                                  bool answered,
                                                  uint32_t device) {
  if (!answered) {
    WakeFromCallback(*wake_);
    return;
  }
  const bool placed = device != PA_INVALID_INDEX;
  const bool was_placed = placed_streams_.count(index) != 0;
  try {
    if (placed) {
      placed_streams_.insert(index);
    } else {
      placed_streams_.erase(index);
    }
  } catch (const std::bad_alloc&) {
    // Unrecorded, a stream that leaves its device later does not wake for
    // it; the pass at the interval sees it.
  }
  if (placed || was_placed) {
    WakeFromCallback(*wake_);
  }
}

}  // namespace corvane
