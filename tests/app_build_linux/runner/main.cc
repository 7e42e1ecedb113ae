// The app's runner, cut down to what concerns the plugin: the engine comes
// up, the generated registrant registers the plugins on the platform thread,
// the Dart side asks the plugin for its table once, and the engine shuts
// down. The messages are written as the standard codec writes them, so the
// runner needs nothing beyond the embedding's API.

#include <flutter_linux/flutter_linux.h>
#include <standin/fl_engine.h>

#include <cstdio>

#include "generated_plugin_registrant.h"

namespace {

struct Reply {
  bool arrived = false;
  GBytes* bytes = nullptr;
};

void OnReply(GBytes* reply, gpointer user_data) {
  Reply* pending = static_cast<Reply*>(user_data);
  pending->bytes = g_bytes_ref(reply);
  pending->arrived = true;
}

gboolean OnTimeout(gpointer user_data) {
  *static_cast<bool*>(user_data) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  StandInFlEngine* engine = stand_in_fl_engine_new();
  fl_register_plugins(stand_in_fl_engine_get_registry(engine));

  // "getKnownMeetingApps" with no arguments, as the Dart side sends it: the
  // name as a string value, then null.
  g_autoptr(FlStandardMessageCodec) values = fl_standard_message_codec_new();
  g_autoptr(GByteArray) message = g_byte_array_new();
  const guint8 string_type = 7;
  const char* name = "getKnownMeetingApps";
  const guint8 length = 19;
  g_byte_array_append(message, &string_type, 1);
  g_byte_array_append(message, &length, 1);
  g_byte_array_append(message, reinterpret_cast<const guint8*>(name), length);
  const guint8 null_type = 0;
  g_byte_array_append(message, &null_type, 1);
  g_autoptr(GBytes) bytes = g_bytes_new(message->data, message->len);

  Reply reply;
  bool timed_out = false;
  stand_in_fl_engine_send_message(engine, "dev.corvane/corvane", bytes,
                                  &OnReply, &reply, nullptr);
  const guint timeout = g_timeout_add(10000, &OnTimeout, &timed_out);
  while (!reply.arrived && !timed_out) {
    g_main_context_iteration(nullptr, TRUE);
  }
  if (!timed_out) {
    g_source_remove(timeout);
  }
  int status = 1;
  if (reply.arrived) {
    // A success envelope: 0, then the list.
    g_autoptr(GError) error = nullptr;
    gsize size = 0;
    const guint8* data =
        static_cast<const guint8*>(g_bytes_get_data(reply.bytes, &size));
    if (size > 1 && data[0] == 0) {
      g_autoptr(GBytes) list =
          g_bytes_new_from_bytes(reply.bytes, 1, size - 1);
      g_autoptr(FlValue) apps = fl_message_codec_decode_message(
          FL_MESSAGE_CODEC(values), list, &error);
      if (apps != nullptr && fl_value_get_type(apps) == FL_VALUE_TYPE_LIST) {
        std::printf("registered\ngetKnownMeetingApps answered %zu apps\n",
                    fl_value_get_length(apps));
        status = 0;
      }
    }
    g_bytes_unref(reply.bytes);
  }
  if (status != 0) {
    std::fprintf(stderr, "no readable answer to getKnownMeetingApps\n");
  }
  stand_in_fl_engine_shutdown(engine);
  g_object_unref(engine);
  return status;
}
