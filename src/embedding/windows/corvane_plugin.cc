#include "src/embedding/windows/corvane_plugin.h"

#include <flutter/event_channel.h>
#include <flutter/event_stream_handler_functions.h>
#include <flutter/method_channel.h>
#include <flutter/standard_method_codec.h>

#include <exception>
#include <string>
#include <utility>

#include "src/embedding/windows/encodable_value_conversion.h"

namespace corvane {

CorvanePlugin* g_plugin_instance = nullptr;

namespace {

using flutter::EncodableValue;

// The fallback timer's period, when the plugin has no window.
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

void CorvanePlugin::RegisterWithRegistrar(
    flutter::PluginRegistrarWindows* registrar) {
  RegisterWithRegistrar(registrar, nullptr);
}

void CorvanePlugin::RegisterWithRegistrar(
    flutter::PluginRegistrarWindows* registrar,
    ProbeFactory probe_factory,
    ApartmentFactory apartment_factory,
    PlatformThreadCalls platform_thread) {
  // Locals are declared in the order of creation, so that a failure part-way
  // (running out of memory) unwinds them in reverse: the channels, then the
  // plugin, whose destructor destroys its window and clears
  // g_plugin_instance.
  auto plugin = std::make_unique<CorvanePlugin>(
      std::move(probe_factory), std::move(apartment_factory), platform_thread);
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
                             PlatformThreadCalls platform_thread)
    : platform_thread_(platform_thread),
      protocol_(
          [] {
            KnownAppMap apps;
            AddDefaultKnownApps(apps);
            return apps;
          }(),
          DefaultBrowsers(),
          std::move(probe_factory),
          std::move(apartment_factory),
          *this) {
  // Last, so that no failure after it leaves the window behind.
  window_ = platform_thread_.create_window(&OnPlatformThread, this);
}

CorvanePlugin::~CorvanePlugin() {
  // Kills the timer and joins the worker before anything goes. Only then
  // the window: nothing can post to it any more, and a message posted
  // before the join and not yet dispatched goes with it.
  protocol_.StopMonitoring();
  if (window_ != 0) {
    platform_thread_.destroy_window(window_);
    window_ = 0;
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
    switch (reply.kind) {
      case MethodAnswer::Kind::kSuccess:
        if (reply.value) {
          answer.Success(ToEncodableValue(*reply.value));
        } else {
          answer.Success();
        }
        break;
      case MethodAnswer::Kind::kError:
        answer.Error(reply.error_code, reply.error_message);
        break;
      case MethodAnswer::Kind::kNotImplemented:
        answer.NotImplemented();
        break;
    }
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
  if (window_ != 0) {
    return true;
  }
  // No window: today's 100 ms tick. A timer that cannot be armed, or not
  // recorded for lack of memory, leaves no way to the platform thread.
  if (timer_id_ == 0) {
    timer_id_ =
        platform_thread_.arm_timer(kTimerPeriodMs, &OnPlatformThread, this);
  }
  return timer_id_ != 0;
}

void CorvanePlugin::MonitoringStopped() {
  if (timer_id_ == 0) {
    return;
  }
  platform_thread_.kill_timer(timer_id_);
  timer_id_ = 0;
}

bool CorvanePlugin::RequestDrain() {
  // With no window, the timer's next tick drains.
  return window_ == 0 || platform_thread_.post_to_window(window_);
}

void CorvanePlugin::SendEvent(const ChannelValue& event) {
  if (event_sink_) {
    event_sink_->Success(ToEncodableValue(event));
  }
}

}  // namespace corvane
