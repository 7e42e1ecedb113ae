#include "src/embedding/linux/corvane_linux_plugin.h"

#include <exception>
#include <new>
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
                                  ApartmentFactory apartment_factory) {
  FlBinaryMessenger* messenger = fl_plugin_registrar_get_messenger(registrar);
  // Everything that can fail (only allocation can) comes before the first
  // handler is set, so a failure leaves nothing registered.
  PluginShare plugin(new CorvaneLinuxPlugin(std::move(probe_factory),
                                            std::move(apartment_factory)));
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
  fl_method_channel_set_method_call_handler(
      method_channel, &CorvaneLinuxPlugin::OnMethodCall,
      method_share.release(), &DropShare);
  fl_event_channel_set_stream_handlers(
      event_channel, &CorvaneLinuxPlugin::OnListen,
      &CorvaneLinuxPlugin::OnCancel, event_share.release(), &DropShare);
  // The messenger keeps both channels from here on.
}

CorvaneLinuxPlugin::CorvaneLinuxPlugin(ProbeFactory probe_factory,
                                       ApartmentFactory apartment_factory)
    : delivery_target_(std::make_shared<DeliveryTarget>()),
      protocol_(LinuxDefaultApps(),
                std::move(probe_factory),
                std::move(apartment_factory),
                *this) {
  delivery_target_->plugin = this;
}

CorvaneLinuxPlugin::~CorvaneLinuxPlugin() {
  // The worker goes first: after the join nothing hands off any more, and
  // a hand-off still queued finds no plugin.
  protocol_.StopMonitoring();
  delivery_target_->plugin = nullptr;
  if (event_channel_ != nullptr) {
    g_object_remove_weak_pointer(
        G_OBJECT(event_channel_),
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
  } catch (const std::exception& error) {
    // Only running out of memory gets here (converting the arguments).
    answer = MethodAnswer::Error("INTERNAL_ERROR", error.what());
  }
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

void CorvaneLinuxPlugin::EventQueued() {
  // Allocated before the flag is taken, so that a failure cannot leave it
  // set with no hand-off to clear it.
  auto target = std::make_unique<std::shared_ptr<DeliveryTarget>>(
      delivery_target_);
  if (delivery_target_->handed_off.exchange(true)) {
    return;
  }
  // An idle source on the default context always runs on the thread that
  // iterates it, the platform thread. (g_main_context_invoke could run the
  // drain right here, on the worker, whenever the platform thread is not
  // inside its main loop.)
  g_idle_add_full(G_PRIORITY_DEFAULT, &CorvaneLinuxPlugin::OnHandOff,
                  target.release(), &CorvaneLinuxPlugin::DropHandOff);
}

gboolean CorvaneLinuxPlugin::OnHandOff(gpointer user_data) {
  DeliveryTarget& target =
      **static_cast<std::shared_ptr<DeliveryTarget>*>(user_data);
  // Cleared before the drain, so that an event queued during it gets a
  // hand-off of its own.
  target.handed_off = false;
  if (target.plugin != nullptr) {
    try {
      target.plugin->protocol_.DeliverQueuedEvents();
    } catch (...) {
    }
  }
  return G_SOURCE_REMOVE;
}

void CorvaneLinuxPlugin::DropHandOff(gpointer user_data) {
  delete static_cast<std::shared_ptr<DeliveryTarget>*>(user_data);
}

void CorvaneLinuxPlugin::SendEvent(const ChannelValue& event) {
  if (event_channel_ == nullptr) {
    return;
  }
  g_autoptr(FlValue) value = ToFlValue(event);
  fl_event_channel_send(event_channel_, value, nullptr, nullptr);
}

}  // namespace corvane
