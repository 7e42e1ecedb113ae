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
    ApartmentFactory apartment_factory) {
  // Locals are declared in the order of creation, so that a failure part-way
  // (running out of memory) unwinds them in reverse: the channels, then the
  // plugin, whose destructor clears g_plugin_instance.
  auto plugin = std::make_unique<CorvanePlugin>(std::move(probe_factory),
                                                std::move(apartment_factory));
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
                             ApartmentFactory apartment_factory)
    : protocol_(
          [] {
            KnownAppMap apps;
            AddDefaultKnownApps(apps);
            return apps;
          }(),
          DefaultBrowsers(),
          std::move(probe_factory),
          std::move(apartment_factory),
          *this) {}

CorvanePlugin::~CorvanePlugin() {
  // Kills the timer and joins the worker before anything goes.
  protocol_.StopMonitoring();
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

void CorvanePlugin::StartTimer() {
  if (timer_id_ != 0) {
    return;
  }
  // A timer that cannot be armed, or not recorded for lack of memory, is
  // treated like one that SetTimer refused: events wait in the queue until a
  // later start arms one.
  timer_id_ = ArmPlatformTimer(kTimerPeriodMs, &OnTimer, this);
}

void CorvanePlugin::StopTimer() {
  if (timer_id_ == 0) {
    return;
  }
  KillPlatformTimer(timer_id_);
  timer_id_ = 0;
}

void CorvanePlugin::OnTimer(void* plugin) {
  // Called from the platform thread's message loop: nothing may escape.
  // The timer is killed before its plugin goes, so `plugin` is alive.
  try {
    static_cast<CorvanePlugin*>(plugin)->protocol_.DeliverQueuedEvents();
  } catch (...) {
  }
}

void CorvanePlugin::MonitoringStarted() {
  StartTimer();
}

void CorvanePlugin::MonitoringStopped() {
  StopTimer();
}

void CorvanePlugin::SendEvent(const ChannelValue& event) {
  if (event_sink_) {
    event_sink_->Success(ToEncodableValue(event));
  }
}

}  // namespace corvane
