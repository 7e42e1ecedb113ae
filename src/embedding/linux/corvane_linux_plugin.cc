#include "src/embedding/linux/corvane_linux_plugin.h"

#include <exception>
#include <utility>

#include "src/embedding/linux/fl_value_conversion.h"

namespace corvane {

namespace {

// What each channel holds of the plugin, as its handlers' user data: one
// share of it, dropped by the handlers' destroy-notify.
using PluginShare = std::shared_ptr<CorvaneLinuxPlugin>;

void DropShare(gpointer share) {
  delete static_cast<PluginShare*>(share);
}

KnownAppMap LinuxDefaultApps() {
  KnownAppMap apps;
  AddLinuxDefaultKnownApps(apps);
  return apps;
}

}  // namespace

void CorvaneLinuxPlugin::Register(FlPluginRegistrar* registrar,
                                  ProbeFactory probe_factory,
                                  ApartmentFactory apartment_factory,
                                  std::chrono::milliseconds wake_settle,
                                  CameraProbeFactory camera_factory) {
  FlBinaryMessenger* messenger = fl_plugin_registrar_get_messenger(registrar);
  // Everything that can fail (only allocation can) comes before the first
  // handler is set, so a failure leaves nothing registered.
  PluginShare plugin(new CorvaneLinuxPlugin(
      std::move(probe_factory), std::move(apartment_factory), wake_settle,
      std::move(camera_factory)));
  auto method_share = std::make_unique<PluginShare>(plugin);
  auto event_share = std::make_unique<PluginShare>(plugin);

  g_autoptr(FlStandardMethodCodec) codec = fl_standard_method_codec_new();
  g_autoptr(FlMethodChannel) method_channel = fl_method_channel_new(
      messenger, MethodChannelName().c_str(), FL_METHOD_CODEC(codec));
  g_autoptr(FlEventChannel) event_channel = fl_event_channel_new(
      messenger, EventChannelName().c_str(), FL_METHOD_CODEC(codec));

  plugin->event_channel_ = event_channel;
  g_object_add_weak_pointer(
      G_OBJECT(event_channel),
      reinterpret_cast<gpointer*>(&plugin->event_channel_));
  fl_method_channel_set_method_call_handler(method_channel,
                                            &CorvaneLinuxPlugin::OnMethodCall,
                                            method_share.release(), &DropShare);
  fl_event_channel_set_stream_handlers(
      event_channel, &CorvaneLinuxPlugin::OnListen,
      &CorvaneLinuxPlugin::OnCancel, event_share.release(), &DropShare);
  // The messenger keeps both channels from here on.
}

struct CorvaneLinuxPlugin::DeliverySource {
  GSource source;
  CorvaneLinuxPlugin* plugin;
};

CorvaneLinuxPlugin::CorvaneLinuxPlugin(ProbeFactory probe_factory,
                                       ApartmentFactory apartment_factory,
                                       std::chrono::milliseconds wake_settle,
                                       CameraProbeFactory camera_factory)
    : protocol_(LinuxDefaultApps(),
                LinuxDefaultBrowsers(),
                &SameNameExactly,
                std::move(probe_factory),
                std::move(apartment_factory),
                *this,
                wake_settle,
                std::move(camera_factory)) {
  static GSourceFuncs delivery_funcs = {
      nullptr, nullptr, &CorvaneLinuxPlugin::DispatchDelivery,
      nullptr, nullptr, nullptr};
  delivery_source_ = g_source_new(&delivery_funcs, sizeof(DeliverySource));
  reinterpret_cast<DeliverySource*>(delivery_source_)->plugin = this;
  g_source_set_name(delivery_source_, "corvane events");
  // Drained promptly even while GTK has drawing to do.
  g_source_set_priority(delivery_source_, G_PRIORITY_DEFAULT);
  g_source_attach(delivery_source_, nullptr);
}

CorvaneLinuxPlugin::~CorvaneLinuxPlugin() {
  // The worker goes first, and no look's thread reaches the delivery any
  // more: after that nothing marks the source ready, and then it can go.
  protocol_.Shutdown();
  g_source_destroy(delivery_source_);
  g_source_unref(delivery_source_);
  // Their engine is going: what they waited for would reach no one.
  for (const auto& [id, call] : deferred_calls_) {
    g_object_unref(call);
  }
  if (event_channel_ != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(event_channel_),
                                 reinterpret_cast<gpointer*>(&event_channel_));
  }
}

void CorvaneLinuxPlugin::OnMethodCall(FlMethodChannel* /*channel*/,
                                      FlMethodCall* call,
                                      gpointer user_data) {
  // A C callback of the engine's: nothing may escape it.
  try {
    (*static_cast<PluginShare*>(user_data))->AnswerCall(call);
  } catch (...) {
  }
}

void CorvaneLinuxPlugin::AnswerCall(FlMethodCall* call) {
  MethodAnswer answer;
  try {
    answer = protocol_.HandleMethodCall(
        fl_method_call_get_name(call),
        ToChannelValue(fl_method_call_get_args(call)));
    if (answer.kind == MethodAnswer::Kind::kDeferred) {
      deferred_calls_.emplace(answer.deferred_call, call);
      g_object_ref(call);
      return;
    }
  } catch (const std::exception& error) {
    // Only running out of memory gets here (converting the arguments, or
    // keeping a deferred call, whose answer is then this one).
    answer = MethodAnswer::Error("INTERNAL_ERROR", error.what());
  }
  Respond(call, answer);
}

void CorvaneLinuxPlugin::SendAnswer(uint64_t id, const MethodAnswer& answer) {
  const auto deferred = deferred_calls_.find(id);
  if (deferred == deferred_calls_.end()) {
    return;
  }
  g_autoptr(FlMethodCall) call = deferred->second;
  deferred_calls_.erase(deferred);
  try {
    Respond(call, answer);
  } catch (const std::exception& error) {
    // Out of memory while converting the answer: the call still gets one.
    Respond(call, MethodAnswer::Error("INTERNAL_ERROR", error.what()));
  }
}

void CorvaneLinuxPlugin::Respond(FlMethodCall* call,
                                 const MethodAnswer& answer) {
  // Exactly one answer: a second would fail inside the engine, and none
  // would leave the Dart side waiting.
  switch (answer.kind) {
    case MethodAnswer::Kind::kSuccess: {
      g_autoptr(FlValue) value =
          answer.value ? ToFlValue(*answer.value) : fl_value_new_null();
      fl_method_call_respond_success(call, value, nullptr);
      break;
    }
    case MethodAnswer::Kind::kError:
      fl_method_call_respond_error(call, answer.error_code.c_str(),
                                   answer.error_message.c_str(), nullptr,
                                   nullptr);
      break;
    case MethodAnswer::Kind::kNotImplemented:
    case MethodAnswer::Kind::kDeferred:
      fl_method_call_respond_not_implemented(call, nullptr);
      break;
  }
}

FlMethodErrorResponse* CorvaneLinuxPlugin::OnListen(FlEventChannel* /*channel*/,
                                                    FlValue* /*arguments*/,
                                                    gpointer user_data) {
  (*static_cast<PluginShare*>(user_data))->protocol_.OnListen();
  return nullptr;
}

FlMethodErrorResponse* CorvaneLinuxPlugin::OnCancel(FlEventChannel* /*channel*/,
                                                    FlValue* /*arguments*/,
                                                    gpointer user_data) {
  (*static_cast<PluginShare*>(user_data))->protocol_.OnCancel();
  return nullptr;
}

bool CorvaneLinuxPlugin::RequestDrain() {
  // Ready at once: the main context dispatches the source as soon as its
  // loop comes round, and wakes for it if it sleeps.
  g_source_set_ready_time(delivery_source_, 0);
  return true;
}

gboolean CorvaneLinuxPlugin::DispatchDelivery(GSource* source,
                                              GSourceFunc /*callback*/,
                                              gpointer /*user_data*/) {
  // Unready before the drain, so that a drain requested during it makes
  // the source ready again.
  g_source_set_ready_time(source, -1);
  try {
    reinterpret_cast<DeliverySource*>(source)
        ->plugin->protocol_.DrainOnPlatformThread();
  } catch (...) {
  }
  return G_SOURCE_CONTINUE;
}

void CorvaneLinuxPlugin::SendEvent(const ChannelValue& event) {
  if (event_channel_ == nullptr) {
    return;
  }
  g_autoptr(FlValue) value = ToFlValue(event);
  fl_event_channel_send(event_channel_, value, nullptr, nullptr);
}

}  // namespace corvane
