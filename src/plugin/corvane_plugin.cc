#include "src/plugin/corvane_plugin.h"

#include <flutter/event_channel.h>
#include <flutter/event_stream_handler_functions.h>
#include <flutter/method_channel.h>
#include <flutter/standard_method_codec.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "src/catalogue/text_conversion.h"
#include "src/plugin/method_arguments.h"

namespace corvane {

CorvanePlugin* g_plugin_instance = nullptr;

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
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

// The session states as the Dart side names them.
const char* SessionStateName(int32_t state) {
  switch (state) {
    case kAudioSessionStateActive:
      return "active";
    case kAudioSessionStateExpired:
      return "expired";
    default:
      return "inactive";
  }
}

// A process id as the Dart side reads an int: 32 bits when it fits.
EncodableValue ProcessIdValue(uint32_t process_id) {
  if (process_id <= static_cast<uint32_t>(INT32_MAX)) {
    return EncodableValue(static_cast<int32_t>(process_id));
  }
  return EncodableValue(static_cast<int64_t>(process_id));
}

}  // namespace

void CorvanePlugin::RegisterWithRegistrar(
    flutter::PluginRegistrarWindows* registrar) {
  RegisterWithRegistrar(registrar, nullptr);
}

void CorvanePlugin::RegisterWithRegistrar(
    flutter::PluginRegistrarWindows* registrar,
    ProbeFactory probe_factory) {
  // Locals are declared in the order of creation, so that a failure part-way
  // (running out of memory) unwinds them in reverse: the channels, then the
  // plugin, whose destructor clears g_plugin_instance.
  auto plugin = std::make_unique<CorvanePlugin>(std::move(probe_factory));
  g_plugin_instance = plugin.get();
  CorvanePlugin* const target = plugin.get();

  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  auto method_channel =
      std::make_unique<flutter::MethodChannel<EncodableValue>>(
          registrar->messenger(), std::string(kChannelPrefix) + "/corvane",
          &codec);
  auto event_channel = std::make_unique<flutter::EventChannel<EncodableValue>>(
      registrar->messenger(), std::string(kChannelPrefix) + "/meeting_events",
      &codec);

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

CorvanePlugin::CorvanePlugin(ProbeFactory probe_factory)
    : probe_factory_(probe_factory ? std::move(probe_factory)
                                   : ProbeFactory(&CreatePlatformProbe)) {
  AddDefaultKnownApps(known_apps_);
}

CorvanePlugin::~CorvanePlugin() {
  StopTimer();
  if (monitor_) {
    monitor_->Stop();
  }
  g_plugin_instance = nullptr;
}

void CorvanePlugin::HandleMethodCall(
    const flutter::MethodCall<EncodableValue>& call,
    std::unique_ptr<flutter::MethodResult<EncodableValue>> result) {
  AnswerOnce answer(result.get());
  try {
    Dispatch(call, answer);
  } catch (const std::exception& error) {
    // Only running out of memory gets here. The call is still answered, and
    // nothing escapes into the engine.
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

void CorvanePlugin::Dispatch(const flutter::MethodCall<EncodableValue>& call,
                             flutter::MethodResult<EncodableValue>& result) {
  const std::string& method = call.method_name();
  if (method == "startMonitoring") {
    StartMonitoring(call.arguments(), result);
  } else if (method == "stopMonitoring") {
    StopMonitoring();
    result.Success();
  } else if (method == "isMonitoring") {
    result.Success(
        EncodableValue(monitor_ != nullptr && monitor_->IsRunning()));
  } else if (method == "getKnownMeetingApps") {
    result.Success(ListKnownApps());
  } else if (method == "addCustomMeetingApp") {
    AddCustomApp(call.arguments(), result);
  } else if (method == "removeMeetingApp") {
    RemoveApp(call.arguments(), result);
  } else if (method == "getCaptureSessions") {
    ListCaptureSessions(call.arguments(), result);
  } else {
    result.NotImplemented();
  }
}

void CorvanePlugin::StartMonitoring(
    const EncodableValue* arguments,
    flutter::MethodResult<EncodableValue>& result) {
  // Arguments are checked first, so that a refusal answers the same whether
  // or not monitoring runs.
  Parsed<MonitorOptions> parsed = ParseStartMonitoringArguments(arguments);
  if (const auto* error = std::get_if<ArgumentError>(&parsed)) {
    result.Error(error->code, error->message);
    return;
  }
  if (monitor_) {
    result.Success();
    return;
  }
  std::unique_ptr<CaptureSessionProbe> probe = probe_factory_();
  if (!probe) {
    result.Error("START_FAILED", "No capture-session probe is available");
    return;
  }
  auto monitor = std::make_unique<MeetingMonitor>(
      known_apps_, [this](const MeetingEvent& event) { EnqueueEvent(event); },
      std::move(std::get<MonitorOptions>(parsed)), std::move(probe),
      CreatePlatformApartment());
  if (!monitor->Start()) {
    result.Error("START_FAILED", "The monitoring thread could not be started");
    return;
  }
  monitor_ = std::move(monitor);
  StartTimer();
  result.Success();
}

void CorvanePlugin::StopMonitoring() {
  StopTimer();
  if (monitor_) {
    monitor_->Stop();
    monitor_.reset();
  }
}

flutter::EncodableValue CorvanePlugin::ListKnownApps() const {
  EncodableList apps;
  apps.reserve(known_apps_.size());
  for (const auto& [image_name, display_name] : known_apps_) {
    apps.emplace_back(EncodableMap{
        {EncodableValue("bundleId"), EncodableValue(Utf8FromUtf16(image_name))},
        {EncodableValue("displayName"),
         EncodableValue(Utf8FromUtf16(display_name))},
    });
  }
  return EncodableValue(std::move(apps));
}

void CorvanePlugin::AddCustomApp(
    const EncodableValue* arguments,
    flutter::MethodResult<EncodableValue>& result) {
  Parsed<CustomApp> parsed = ParseAddCustomMeetingAppArguments(arguments);
  if (const auto* error = std::get_if<ArgumentError>(&parsed)) {
    result.Error(error->code, error->message);
    return;
  }
  CustomApp& app = std::get<CustomApp>(parsed);
  known_apps_[std::move(app.bundle_id)] = std::move(app.display_name);
  if (monitor_) {
    monitor_->UpdateKnownApps(known_apps_);
  }
  result.Success();
}

void CorvanePlugin::RemoveApp(const EncodableValue* arguments,
                              flutter::MethodResult<EncodableValue>& result) {
  Parsed<Utf16String> parsed = ParseRemoveMeetingAppArguments(arguments);
  if (const auto* error = std::get_if<ArgumentError>(&parsed)) {
    result.Error(error->code, error->message);
    return;
  }
  const bool removed = known_apps_.erase(std::get<Utf16String>(parsed)) != 0;
  if (removed && monitor_) {
    monitor_->UpdateKnownApps(known_apps_);
  }
  result.Success(EncodableValue(removed));
}

void CorvanePlugin::ListCaptureSessions(
    const EncodableValue* arguments,
    flutter::MethodResult<EncodableValue>& result) {
  Parsed<std::optional<CaptureDevices>> parsed =
      ParseGetCaptureSessionsArguments(arguments);
  if (const auto* error = std::get_if<ArgumentError>(&parsed)) {
    result.Error(error->code, error->message);
    return;
  }
  const std::optional<CaptureDevices>& asked =
      std::get<std::optional<CaptureDevices>>(parsed);
  CaptureDevices devices = CaptureDevices::kDefault;
  if (asked) {
    devices = *asked;
  } else if (monitor_ && monitor_->IsRunning()) {
    devices = monitor_->capture_devices();
  }

  const std::optional<std::vector<NamedSession>> sessions =
      ProbeSessionsNow(devices);
  if (!sessions) {
    result.Error("AUDIO_UNAVAILABLE", "The audio service cannot be reached");
    return;
  }
  EncodableList rows;
  rows.reserve(sessions->size());
  for (const NamedSession& named : *sessions) {
    const auto known = known_apps_.find(named.image_name);
    rows.emplace_back(EncodableMap{
        {EncodableValue("processId"), ProcessIdValue(named.session.process_id)},
        {EncodableValue("bundleId"),
         EncodableValue(Utf8FromUtf16(named.image_name))},
        {EncodableValue("state"),
         EncodableValue(SessionStateName(named.session.state))},
        {EncodableValue("displayName"),
         known == known_apps_.end()
             ? EncodableValue()
             : EncodableValue(Utf8FromUtf16(known->second))},
    });
  }
  result.Success(EncodableValue(std::move(rows)));
}

std::optional<std::vector<CorvanePlugin::NamedSession>>
CorvanePlugin::ProbeSessionsNow(CaptureDevices devices) {
  std::unique_ptr<CaptureSessionProbe> probe = probe_factory_();
  if (!probe) {
    return std::nullopt;
  }
  // The platform thread's COM state belongs to the app, so the probe runs
  // on a thread of its own, in its own apartment, for the one call the
  // answer waits for.
  std::optional<std::vector<NamedSession>> sessions;
  std::exception_ptr failure;
  std::thread prober([&] {
    try {
      const std::unique_ptr<WorkerApartment> apartment =
          CreatePlatformApartment();
      if (!apartment->Join()) {
        return;
      }
      struct Leave {
        WorkerApartment& apartment;
        ~Leave() { apartment.Leave(); }
      } leave{*apartment};
      const std::optional<std::vector<CaptureSession>> listed =
          ListSessionsOf(*probe, devices);
      if (!listed) {
        return;
      }
      std::vector<NamedSession> named;
      named.reserve(listed->size());
      for (const CaptureSession& session : *listed) {
        named.push_back(NamedSession{session, ImageNameOf(*probe, session)});
      }
      sessions = std::move(named);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  prober.join();
  if (failure) {
    std::rethrow_exception(failure);
  }
  return sessions;
}

std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>>
CorvanePlugin::OnListen(
    const EncodableValue* /*arguments*/,
    std::unique_ptr<flutter::EventSink<EncodableValue>>&& events) {
  event_sink_ = std::move(events);
  return nullptr;
}

std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>>
CorvanePlugin::OnCancel(const EncodableValue* /*arguments*/) {
  event_sink_.reset();
  return nullptr;
}

void CorvanePlugin::EnqueueEvent(const MeetingEvent& event) {
  // Runs on the worker thread, where an exception would end the host
  // process: an event that cannot be stored for lack of memory is dropped.
  try {
    std::lock_guard<std::mutex> lock(event_mutex_);
    pending_events_.push_back(event);
  } catch (...) {
  }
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
    static_cast<CorvanePlugin*>(plugin)->DeliverPendingEvents();
  } catch (...) {
  }
}

void CorvanePlugin::DeliverPendingEvents() {
  std::vector<MeetingEvent> batch;
  {
    std::lock_guard<std::mutex> lock(event_mutex_);
    batch.swap(pending_events_);
  }
  for (const MeetingEvent& event : batch) {
    try {
      SendEvent(event);
    } catch (...) {
      // Out of memory while building one event's map: that event is lost,
      // the rest of the batch still goes out.
    }
  }
}

void CorvanePlugin::SendEvent(const MeetingEvent& event) {
  if (!event_sink_) {
    return;
  }
  EncodableMap map{
      {EncodableValue("type"),
       EncodableValue(event.type == MeetingEventType::kStarted
                          ? "meeting_started"
                          : "meeting_ended")},
      {EncodableValue("appBundleId"), EncodableValue(event.app_bundle_id)},
      {EncodableValue("appDisplayName"),
       EncodableValue(event.app_display_name)},
      {EncodableValue("timestamp"), EncodableValue(event.timestamp)},
  };
  event_sink_->Success(EncodableValue(std::move(map)));
}

}  // namespace corvane
