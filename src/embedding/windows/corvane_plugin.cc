#include "src/embedding/windows/corvane_plugin.h"

#include <flutter/event_channel.h>
#include <flutter/event_stream_handler_functions.h>
#include <flutter/method_channel.h>
#include <flutter/standard_method_codec.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "src/embedding/windows/encodable_value_conversion.h"
#include "src/platform/image_name_comparison.h"

namespace corvane {

CorvanePlugin* g_plugin_instance = nullptr;

namespace {

using flutter::EncodableValue;

// The fallback timer's period, when the plugin has no window, and that of
// the retries of a post to the window that the system refused.
constexpr unsigned kTimerPeriodMs = 100;

// Forwards at most one answer to the engine's result, so that no call is
// answered twice whatever path the dispatcher takes.
class AnswerOnce : public flutter::MethodResult<EncodableValue> {
 public:
  explicit AnswerOnce(flutter::MethodResult<EncodableValue>* target)
      : target_(target) {}

 protected:
  void SuccessInternal(const EncodableValue* result) override {
    if (answered_) {
      return;
    }
    if (result) {
      target_->Success(*result);
    } else {
      target_->Success();
    }
    answered_ = true;
  }

  void ErrorInternal(const std::string& error_code,
                     const std::string& error_message,
                     const EncodableValue* error_details) override {
    if (answered_) {
      return;
    }
    if (error_details) {
      target_->Error(error_code, error_message, *error_details);
    } else {
      target_->Error(error_code, error_message);
    }
    answered_ = true;
  }

  void NotImplementedInternal() override {
    if (answered_) {
      return;
    }
    target_->NotImplemented();
    answered_ = true;
  }

 private:
  flutter::MethodResult<EncodableValue>* target_;
  bool answered_ = false;
};

}  // namespace

// The system refuses a post when the platform thread's queue is full (or
// the window is gone, which happens only after the plugin has stopped
// posting). Left alone, what waits to be drained would wait for the next
// post, which may never come: a meeting's start may be the last event for
// an hour, and a look's answer has no next at all. The retry cannot be a
// thread timer: one can only be armed on the platform thread, which the
// refused post was to reach, and one kept armed in case of a refusal would
// wake that thread for nothing all the while the plugin monitors. So the
// thread whose post was refused starts this one, which posts again every
// kTimerPeriodMs until a post is taken, and then ends. The protocol asks for
// no other drain meanwhile, so one message stays in flight at most. The
// thread touches nothing but this object, which it shares with the plugin,
// and posts only while the plugin keeps it open: one that outlives its
// plugin does nothing.
struct CorvanePlugin::PostRetry {
  explicit PostRetry(bool (*post_to_window)(MessageWindowId))
      : post(post_to_window) {}

  // Any thread: has the retrying thread begin unless it runs. False when no
  // retry can be made (the plugin is going, or no thread can be made).
  static bool Begin(const std::shared_ptr<PostRetry>& retry) {
    try {
      std::lock_guard<std::mutex> lock(retry->mutex);
      if (!retry->open) {
        return false;
      }
      if (!retry->retrying) {
        std::thread([retry] { retry->Run(); }).detach();
        retry->retrying = true;
      }
      return true;
    } catch (...) {
      return false;
    }
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!closed.wait_for(lock, std::chrono::milliseconds(kTimerPeriodMs),
                            [this] { return !open; }) &&
           !post(window)) {
    }
    retrying = false;
  }

  // The plugin's, before its window goes: nothing is posted from now on.
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      open = false;
    }
    closed.notify_all();
  }

  bool (*const post)(MessageWindowId);
  // Set before anything can post.
  MessageWindowId window = 0;
  std::mutex mutex;
  std::condition_variable closed;
  // Both guarded by mutex.
  bool open = true;
  bool retrying = false;
};

void CorvanePlugin::RegisterWithRegistrar(
    flutter::PluginRegistrarWindows* registrar) {
  RegisterWithRegistrar(registrar, nullptr);
}

void CorvanePlugin::RegisterWithRegistrar(
    flutter::PluginRegistrarWindows* registrar,
    ProbeFactory probe_factory,
    ApartmentFactory apartment_factory,
    PlatformThreadCalls platform_thread,
    std::chrono::milliseconds wake_settle,
    CameraProbeFactory camera_factory) {
  // Locals are declared in the order of creation, so that a failure part-way
  // (running out of memory) unwinds them in reverse: the channels, then the
  // plugin, whose destructor destroys its window and clears
  // g_plugin_instance.
  auto plugin = std::make_unique<CorvanePlugin>(
      std::move(probe_factory), std::move(apartment_factory), platform_thread,
      wake_settle, std::move(camera_factory));
  g_plugin_instance = plugin.get();
  CorvanePlugin* const target = plugin.get();

  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  auto method_channel =
      std::make_unique<flutter::MethodChannel<EncodableValue>>(
          registrar->messenger(), MethodChannelName(), &codec);
  auto event_channel = std::make_unique<flutter::EventChannel<EncodableValue>>(
      registrar->messenger(), EventChannelName(), &codec);

  try {
    method_channel->SetMethodCallHandler(
        [target](
            const flutter::MethodCall<EncodableValue>& call,
            std::unique_ptr<flutter::MethodResult<EncodableValue>> result) {
          target->HandleMethodCall(call, std::move(result));
        });
    auto stream_handler =
        std::make_unique<flutter::StreamHandlerFunctions<EncodableValue>>(
            [target](
                const EncodableValue* arguments,
                std::unique_ptr<flutter::EventSink<EncodableValue>>&& events) {
              return target->OnListen(arguments, std::move(events));
            },
            [target](const EncodableValue* arguments) {
              return target->OnCancel(arguments);
            });
    event_channel->SetStreamHandler(std::move(stream_handler));
    registrar->AddPlugin(std::move(plugin));
  } catch (...) {
    // No handler may outlive the plugin that it points to. Removing a
    // handler releases memory and allocates none.
    event_channel->SetStreamHandler(nullptr);
    method_channel->SetMethodCallHandler(nullptr);
    throw;
  }
}

CorvanePlugin::CorvanePlugin(ProbeFactory probe_factory,
                             ApartmentFactory apartment_factory,
                             PlatformThreadCalls platform_thread,
                             std::chrono::milliseconds wake_settle,
                             CameraProbeFactory camera_factory)
    : platform_thread_(platform_thread),
      protocol_(
          [] {
            KnownAppMap apps;
            AddDefaultKnownApps(apps);
            return apps;
          }(),
          DefaultBrowsers(),
          &SameImageNameWithoutCase,
          std::move(probe_factory),
          std::move(apartment_factory),
          *this,
          wake_settle,
          std::move(camera_factory)) {
  post_retry_ = std::make_shared<PostRetry>(platform_thread_.post_to_window);
  // Last, so that no failure after it leaves the window behind.
  window_ = platform_thread_.create_window(&OnPlatformThread, this);
  post_retry_->window = window_;
}

CorvanePlugin::~CorvanePlugin() {
  // Stops the worker (which reaches the delivery no more once that returns,
  // although it may go on inside the audio system), and no look's thread
  // reaches it any more, before anything goes; calls still waiting for a
  // look stay unanswered, since their engine is going. Only then the
  // retries of a refused post, the window and the timer: nothing can post
  // to the window any more, and a message posted before and not yet
  // dispatched goes with it.
  protocol_.Shutdown();
  deferred_calls_.clear();
  post_retry_->Close();
  if (window_ != 0) {
    platform_thread_.destroy_window(window_);
    window_ = 0;
  }
  if (timer_id_ != 0) {
    platform_thread_.kill_timer(timer_id_);
    timer_id_ = 0;
  }
  g_plugin_instance = nullptr;
}

void CorvanePlugin::HandleMethodCall(
    const flutter::MethodCall<EncodableValue>& call,
    std::unique_ptr<flutter::MethodResult<EncodableValue>> result) {
  AnswerOnce answer(result.get());
  try {
    const EncodableValue* arguments = call.arguments();
    const MethodAnswer reply = protocol_.HandleMethodCall(
        call.method_name(),
        arguments ? ToChannelValue(*arguments) : ChannelValue());
    if (reply.kind == MethodAnswer::Kind::kDeferred) {
      // Without a window the answer comes with a tick of the timer; with
      // neither, it could not come at all.
      if (window_ == 0 && !ArmTimer()) {
        answer.Error("AUDIO_UNAVAILABLE",
                     "The answer cannot be handed to the platform thread");
        return;
      }
      // Kept until its answer comes; should keeping it fail, it is
      // answered below, and the answer that comes later finds nothing.
      deferred_calls_.emplace(reply.deferred_call, std::move(result));
      return;
    }
    Respond(answer, reply);
  } catch (const std::exception& error) {
    // Only running out of memory gets here (converting the values). The
    // call is still answered, and nothing escapes into the engine.
    try {
      answer.Error("INTERNAL_ERROR", error.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      answer.Error("INTERNAL_ERROR", "Unexpected failure");
    } catch (...) {
    }
  }
}

std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>>
CorvanePlugin::OnListen(
    const EncodableValue* /*arguments*/,
    std::unique_ptr<flutter::EventSink<EncodableValue>>&& events) {
  event_sink_ = std::move(events);
  protocol_.OnListen();
  return nullptr;
}

std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>>
CorvanePlugin::OnCancel(const EncodableValue* /*arguments*/) {
  event_sink_.reset();
  protocol_.OnCancel();
  return nullptr;
}

void CorvanePlugin::EnqueueEvent(const MeetingEvent& event) {
  protocol_.EnqueueEvent(event);
}

void CorvanePlugin::OnPlatformThread(void* plugin) {
  // Called from the platform thread's message loop: nothing may escape. The
  // window and the timer go before their plugin, so `plugin` is alive.
  try {
    static_cast<CorvanePlugin*>(plugin)->protocol_.DrainOnPlatformThread();
  } catch (...) {
  }
}

bool CorvanePlugin::MonitoringStarting() {
  monitoring_ = window_ != 0 || ArmTimer();
  return monitoring_;
}

void CorvanePlugin::MonitoringStopped() {
  monitoring_ = false;
  KillTimerIfIdle();
}

// No window: today's 100 ms tick, while monitoring or while an answer is
// awaited. A timer that cannot be armed, or not recorded for lack of
// memory, leaves no way to the platform thread.
bool CorvanePlugin::ArmTimer() {
  if (timer_id_ == 0) {
    timer_id_ =
        platform_thread_.arm_timer(kTimerPeriodMs, &OnPlatformThread, this);
  }
  return timer_id_ != 0;
}

void CorvanePlugin::KillTimerIfIdle() {
  if (timer_id_ == 0 || monitoring_ || !deferred_calls_.empty()) {
    return;
  }
  platform_thread_.kill_timer(timer_id_);
  timer_id_ = 0;
}

bool CorvanePlugin::RequestDrain() {
  // With no window, the timer's next tick drains.
  return window_ == 0 || platform_thread_.post_to_window(window_) ||
         PostRetry::Begin(post_retry_);
}

void CorvanePlugin::Respond(flutter::MethodResult<EncodableValue>& result,
                            const MethodAnswer& answer) {
  switch (answer.kind) {
    case MethodAnswer::Kind::kSuccess:
      if (answer.value) {
        result.Success(ToEncodableValue(*answer.value));
      } else {
        result.Success();
      }
      break;
    case MethodAnswer::Kind::kError:
      result.Error(answer.error_code, answer.error_message);
      break;
    case MethodAnswer::Kind::kNotImplemented:
    case MethodAnswer::Kind::kDeferred:
      result.NotImplemented();
      break;
  }
}

void CorvanePlugin::SendAnswer(uint64_t call, const MethodAnswer& answer) {
  const auto deferred = deferred_calls_.find(call);
  if (deferred == deferred_calls_.end()) {
    return;
  }
  const std::unique_ptr<flutter::MethodResult<EncodableValue>> result =
      std::move(deferred->second);
  deferred_calls_.erase(deferred);
  KillTimerIfIdle();
  AnswerOnce once(result.get());
  try {
    Respond(once, answer);
  } catch (const std::exception& error) {
    // Out of memory while converting the answer: the call still gets one.
    try {
      once.Error("INTERNAL_ERROR", error.what());
    } catch (...) {
    }
  }
}

void CorvanePlugin::SendEvent(const ChannelValue& event) {
  if (event_sink_) {
    event_sink_->Success(ToEncodableValue(event));
  }
}

}  // namespace corvane
