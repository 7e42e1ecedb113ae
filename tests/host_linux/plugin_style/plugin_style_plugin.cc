/*
 * Answers method calls on one channel and sends events on another, through a GObject that holds
 * the state they share. Registration creates the object and gives a reference to the handlers of
 * both channels, so the handlers, not the registering function, keep it alive. Listening and
 * cancelling flip one flag, and an emit call sends an event only while that flag is set. A count
 * goes up in init and down in finalize, so it shows whether the references were released.
 */
#include "host_linux/plugin_style/plugin_style_plugin.h"

#include <flutter_linux/flutter_linux.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> g_live_count{0};

}  // namespace

G_DECLARE_FINAL_TYPE(PluginStylePlugin,
                     plugin_style_plugin,
                     PLUGIN_STYLE,
                     PLUGIN,
                     GObject)

struct _PluginStylePlugin {
  GObject parent_instance;

  FlEventChannel* events;
  // Starts as FALSE, because GObject zero-fills a new instance.
  gboolean listening;
};

G_DEFINE_TYPE(PluginStylePlugin, plugin_style_plugin, G_TYPE_OBJECT)

namespace {

void HandleMethodCall(PluginStylePlugin* self, FlMethodCall* method_call) {
  g_autoptr(FlMethodResponse) response = nullptr;
  const gchar* method = fl_method_call_get_name(method_call);
  if (strcmp(method, "getPlatformVersion") == 0) {
    g_autoptr(FlValue) result = fl_value_new_string("Linux stand-in");
    response = FL_METHOD_RESPONSE(fl_method_success_response_new(result));
  } else if (strcmp(method, "echo") == 0) {
    response = FL_METHOD_RESPONSE(
        fl_method_success_response_new(fl_method_call_get_args(method_call)));
  } else if (strcmp(method, "emit") == 0) {
    // Only ListenCb sets this flag, and it is reached through events, so that channel has been
    // created by then. With no listener the call sends nothing and still succeeds.
    if (self->listening) {
      g_autoptr(FlValue) event = fl_value_new_map();
      // Takes ownership of the new string, so only the map needs releasing.
      fl_value_set_string_take(event, "type", fl_value_new_string("tick"));
      fl_event_channel_send(self->events, event, nullptr, nullptr);
    }
    response = FL_METHOD_RESPONSE(fl_method_success_response_new(nullptr));
  } else {
    response = FL_METHOD_RESPONSE(fl_method_not_implemented_response_new());
  }
  g_autoptr(GError) error = nullptr;
  if (!fl_method_call_respond(method_call, response, &error)) {
    g_warning("Failed to send response: %s", error->message);
  }
}

void MethodCallCb(FlMethodChannel*,
                  FlMethodCall* method_call,
                  gpointer user_data) {
  HandleMethodCall(PLUGIN_STYLE_PLUGIN(user_data), method_call);
}

FlMethodErrorResponse* ListenCb(FlEventChannel*, FlValue*, gpointer user_data) {
  PLUGIN_STYLE_PLUGIN(user_data)->listening = TRUE;
  return nullptr;
}

FlMethodErrorResponse* CancelCb(FlEventChannel*, FlValue*, gpointer user_data) {
  PLUGIN_STYLE_PLUGIN(user_data)->listening = FALSE;
  return nullptr;
}

}  // namespace

static void plugin_style_plugin_dispose(GObject* object) {
  PluginStylePlugin* self = PLUGIN_STYLE_PLUGIN(object);
  // Dispose can run more than once on a GObject; the cleared pointer makes a second run pass over
  // it.
  g_clear_object(&self->events);
  G_OBJECT_CLASS(plugin_style_plugin_parent_class)->dispose(object);
}

static void plugin_style_plugin_finalize(GObject* object) {
  // Finalize runs once per object, unlike dispose, so it matches the single increment in init.
  --g_live_count;
  G_OBJECT_CLASS(plugin_style_plugin_parent_class)->finalize(object);
}

static void plugin_style_plugin_class_init(PluginStylePluginClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = plugin_style_plugin_dispose;
  G_OBJECT_CLASS(klass)->finalize = plugin_style_plugin_finalize;
}

static void plugin_style_plugin_init(PluginStylePlugin*) {
  ++g_live_count;
}

void plugin_style_plugin_register_with_registrar(FlPluginRegistrar* registrar) {
  PluginStylePlugin* plugin = PLUGIN_STYLE_PLUGIN(
      g_object_new(plugin_style_plugin_get_type(), nullptr));
  FlBinaryMessenger* messenger = fl_plugin_registrar_get_messenger(registrar);
  g_autoptr(FlStandardMethodCodec) codec = fl_standard_method_codec_new();
  g_autoptr(FlMethodChannel) channel = fl_method_channel_new(
      messenger, "plugin_style/methods", FL_METHOD_CODEC(codec));
  fl_method_channel_set_method_call_handler(
      channel, MethodCallCb, g_object_ref(plugin), g_object_unref);
  plugin->events = fl_event_channel_new(messenger, "plugin_style/events",
                                        FL_METHOD_CODEC(codec));
  fl_event_channel_set_stream_handlers(plugin->events, ListenCb, CancelCb,
                                       g_object_ref(plugin), g_object_unref);
  // Drops the reference from g_object_new. The two handlers' references remain, each released by
  // g_object_unref when its handler goes.
  g_object_unref(plugin);
}

int plugin_style_plugin_live_count(void) {
  return g_live_count.load();
}
