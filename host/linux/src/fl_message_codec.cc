#include "flutter_linux/fl_message_codec.h"

// Not G_DEFINE_QUARK: its unguarded static would race when two threads first
// ask for the quark at once (an error set on a worker while the platform
// thread sets one); a function-local static is initialised once.
GQuark fl_message_codec_error_quark(void) {
  static const GQuark quark =
      g_quark_from_static_string("fl_message_codec_error_quark");
  return quark;
}

G_DEFINE_ABSTRACT_TYPE(FlMessageCodec, fl_message_codec, G_TYPE_OBJECT)

static void fl_message_codec_class_init(FlMessageCodecClass*) {}

static void fl_message_codec_init(FlMessageCodec*) {}

GBytes* fl_message_codec_encode_message(FlMessageCodec* self,
                                        FlValue* message,
                                        GError** error) {
  g_return_val_if_fail(FL_IS_MESSAGE_CODEC(self), nullptr);
  return FL_MESSAGE_CODEC_GET_CLASS(self)->encode_message(self, message, error);
}

FlValue* fl_message_codec_decode_message(FlMessageCodec* self,
                                         GBytes* message,
                                         GError** error) {
  g_return_val_if_fail(FL_IS_MESSAGE_CODEC(self), nullptr);
  g_return_val_if_fail(message != nullptr, nullptr);
  return FL_MESSAGE_CODEC_GET_CLASS(self)->decode_message(self, message, error);
}
