// The Linux engine's stand-in, as a Flutter Linux app's runner has it: the
// generated registrant's call of corvane_plugin_register_with_registrar,
// replies and events through the default main context, which the platform
// thread runs.

#include <corvane/corvane_plugin.h>
#include <flutter_linux/flutter_linux.h>
#include <standin/fl_engine.h>

#include <memory>
#include <vector>

#include "tools/corvane_watch/plugin_host.h"

namespace corvane {
namespace watch {

namespace {

// Every answer of the plugin's comes within milliseconds (getCaptureSessions
// gives up on a hung audio service after 2 s).
constexpr guint kReplyTimeoutMs = 10000;

// One reply on its way; shared with the engine, which may hand it over
// after Send stopped waiting.
struct PendingReply {
  bool arrived = false;
  std::vector<uint8_t> bytes;
};

using ReplyShare = std::shared_ptr<PendingReply>;

void OnReply(GBytes* reply, gpointer user_data) {
  PendingReply& pending = **static_cast<ReplyShare*>(user_data);
  gsize size = 0;
  const auto* data =
      static_cast<const uint8_t*>(g_bytes_get_data(reply, &size));
  pending.bytes.assign(data, data + size);
  pending.arrived = true;
}

void DropReplyShare(gpointer user_data) {
  delete static_cast<ReplyShare*>(user_data);
}

gboolean OnReplyTimeout(gpointer user_data) {
  *static_cast<bool*>(user_data) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

struct PluginHost::Engine {
  StandInFlEngine* handle = nullptr;

  static void OnSent(const gchar* channel,
                     GBytes* message,
                     gpointer user_data) {
    gsize size = 0;
    const auto* data =
        static_cast<const uint8_t*>(g_bytes_get_data(message, &size));
    static_cast<PluginHost*>(user_data)->Sent(channel, data, size);
  }
};

PluginHost::PluginHost() : engine_(std::make_unique<Engine>()) {
  engine_->handle = stand_in_fl_engine_new();
  stand_in_fl_engine_set_sent_callback(engine_->handle, &Engine::OnSent, this);
  g_autoptr(FlPluginRegistrar) registrar =
      fl_plugin_registry_get_registrar_for_plugin(
          stand_in_fl_engine_get_registry(engine_->handle), "CorvanePlugin");
  corvane_plugin_register_with_registrar(registrar);
}

PluginHost::~PluginHost() {
  stand_in_fl_engine_shutdown(engine_->handle);
  g_object_unref(engine_->handle);
}

void PluginHost::DestroyRegistrar() {
  stand_in_fl_engine_shutdown(engine_->handle);
}

MethodReply PluginHost::Send(const char* channel,
                             const std::vector<uint8_t>& message) {
  g_autoptr(GBytes) bytes = g_bytes_new(message.data(), message.size());
  const ReplyShare pending = std::make_shared<PendingReply>();
  stand_in_fl_engine_send_message(engine_->handle, channel, bytes, &OnReply,
                                  new ReplyShare(pending), &DropReplyShare);
  // The reply comes through the main context, as everything the engine
  // hands to the platform thread does.
  bool timed_out = false;
  const guint timeout =
      g_timeout_add(kReplyTimeoutMs, &OnReplyTimeout, &timed_out);
  while (!pending->arrived && !timed_out) {
    g_main_context_iteration(nullptr, TRUE);
  }
  if (!timed_out) {
    g_source_remove(timeout);
  }
  if (!pending->arrived) {
    return MethodReply();
  }
  return DecodeMethodReply(pending->bytes.data(), pending->bytes.size());
}

}  // namespace watch
}  // namespace corvane
