/*
 * Encodes method calls and their responses by writing values back to back with a message codec
 * that the object holds. A call is a name followed by its arguments; a response starts with a flag
 * byte, followed by one result or by an error's code, message and details. The decoders carry one
 * offset from value to value, in the order the encoders wrote them, and reject leftover bytes. The
 * message codec must be set before any of this runs, which the two constructors take care of.
 */
#include "flutter_linux/fl_standard_method_codec.h"

#include "host/linux/src/fl_standard_message_codec_private.h"

namespace {

// The first byte of a response, which tells the decoder what values to expect after it. It is not
// a type byte of the message codec.
constexpr uint8_t kEnvelopeSuccess = 0;
constexpr uint8_t kEnvelopeError = 1;

}  // namespace

struct _FlStandardMethodCodec {
  FlMethodCodec parent_instance;

  // An owned reference, set by fl_standard_method_codec_new_with_message_codec and released in
  // dispose. An object made directly with g_object_new would have null here.
  FlStandardMessageCodec* message_codec;
};

G_DEFINE_TYPE(FlStandardMethodCodec,
              fl_standard_method_codec,
              fl_method_codec_get_type())

namespace {

// Consumes the array, so callers pass a stolen pointer.
GBytes* Finish(GByteArray* buffer) {
  return g_byte_array_free_to_bytes(buffer);
}

GBytes* EncodeMethodCall(FlMethodCodec* codec,
                         const gchar* name,
                         FlValue* args,
                         GError** error) {
  FlStandardMethodCodec* self = FL_STANDARD_METHOD_CODEC(codec);
  g_autoptr(GByteArray) buffer = g_byte_array_new();
  g_autoptr(FlValue) name_value = fl_value_new_string(name);
  // Both values share one buffer, so the name's length affects the padding in the arguments. The
  // name "a" takes 3 bytes; a float argument then has its type at 3, four zeros, and its number at
  // 8. Null arguments are written as a null value.
  if (!fl_standard_message_codec_write_value(self->message_codec, buffer,
                                             name_value, error) ||
      !fl_standard_message_codec_write_value(self->message_codec, buffer, args,
                                             error)) {
    return nullptr;
  }
  return Finish(static_cast<GByteArray*>(g_steal_pointer(&buffer)));
}

// The name and arguments are handed over only after every check has passed, so on FALSE the
// outputs are untouched. On TRUE the caller owns both.
gboolean DecodeMethodCall(FlMethodCodec* codec,
                          GBytes* message,
                          gchar** name,
                          FlValue** args,
                          GError** error) {
  FlStandardMethodCodec* self = FL_STANDARD_METHOD_CODEC(codec);
  size_t offset = 0;
  g_autoptr(FlValue) name_value = fl_standard_message_codec_read_value(
      self->message_codec, message, &offset, error);
  if (name_value == nullptr) {
    return FALSE;
  }
  // Any value can be decoded in this place, so the type is checked before the text is taken from
  // it.
  if (fl_value_get_type(name_value) != FL_VALUE_TYPE_STRING) {
    g_set_error(error, FL_MESSAGE_CODEC_ERROR, FL_MESSAGE_CODEC_ERROR_FAILED,
                "Method call name is not a string");
    return FALSE;
  }
  g_autoptr(FlValue) args_value = fl_standard_message_codec_read_value(
      self->message_codec, message, &offset, error);
  if (args_value == nullptr) {
    return FALSE;
  }
  // Every sender writes the name and the arguments and nothing more;
  // further bytes mean the call is not what the sender meant.
  if (!fl_standard_message_codec_check_end(message, offset, error)) {
    return FALSE;
  }
  *name = g_strdup(fl_value_get_string(name_value));
  *args = static_cast<FlValue*>(g_steal_pointer(&args_value));
  return TRUE;
}

GBytes* EncodeSuccessEnvelope(FlMethodCodec* codec,
                              FlValue* result,
                              GError** error) {
  FlStandardMethodCodec* self = FL_STANDARD_METHOD_CODEC(codec);
  g_autoptr(GByteArray) buffer = g_byte_array_new();
  // The flag counts towards the alignment of what follows, so the result can't be encoded
  // separately and appended afterwards.
  g_byte_array_append(buffer, &kEnvelopeSuccess, 1);
  if (!fl_standard_message_codec_write_value(self->message_codec, buffer,
                                             result, error)) {
    return nullptr;
  }
  return Finish(static_cast<GByteArray*>(g_steal_pointer(&buffer)));
}

GBytes* EncodeErrorEnvelope(FlMethodCodec* codec,
                            const gchar* code,
                            const gchar* message,
                            FlValue* details,
                            GError** error) {
  FlStandardMethodCodec* self = FL_STANDARD_METHOD_CODEC(codec);
  g_autoptr(GByteArray) buffer = g_byte_array_new();
  g_byte_array_append(buffer, &kEnvelopeError, 1);
  g_autoptr(FlValue) code_value = fl_value_new_string(code);
  // A missing message stays a null pointer, which the message codec writes as a null value. This
  // keeps it distinct from an empty string.
  g_autoptr(FlValue) message_value =
      message != nullptr ? fl_value_new_string(message) : nullptr;
  // The order of code, message and details is fixed by DecodeResponse. The first failure stops the
  // chain, and the partial buffer is released.
  if (!fl_standard_message_codec_write_value(self->message_codec, buffer,
                                             code_value, error) ||
      !fl_standard_message_codec_write_value(self->message_codec, buffer,
                                             message_value, error) ||
      !fl_standard_message_codec_write_value(self->message_codec, buffer,
                                             details, error)) {
    return nullptr;
  }
  return Finish(static_cast<GByteArray*>(g_steal_pointer(&buffer)));
}

FlMethodResponse* DecodeResponse(FlMethodCodec* codec,
                                 GBytes* message,
                                 GError** error) {
  FlStandardMethodCodec* self = FL_STANDARD_METHOD_CODEC(codec);
  size_t offset = 0;
  uint8_t flag = 0;
  // The size test keeps the flag from being read out of an empty message. Such a message keeps
  // flag 0 and offset 0, so it takes the success branch, where reading the result fails for lack
  // of data.
  if (g_bytes_get_size(message) > 0) {
    flag = static_cast<const uint8_t*>(g_bytes_get_data(message, nullptr))[0];
    // Starting at 1 in the whole message, rather than at 0 in a slice of it, keeps the padding in
    // line with the encoder.
    offset = 1;
  }
  g_autoptr(FlMethodResponse) response = nullptr;
  if (flag == kEnvelopeSuccess) {
    g_autoptr(FlValue) result = fl_standard_message_codec_read_value(
        self->message_codec, message, &offset, error);
    if (result == nullptr) {
      return nullptr;
    }
    response = FL_METHOD_RESPONSE(fl_method_success_response_new(result));
  } else if (flag == kEnvelopeError) {
    g_autoptr(FlValue) code = fl_standard_message_codec_read_value(
        self->message_codec, message, &offset, error);
    if (code == nullptr) {
      return nullptr;
    }
    g_autoptr(FlValue) error_message = fl_standard_message_codec_read_value(
        self->message_codec, message, &offset, error);
    if (error_message == nullptr) {
      return nullptr;
    }
    g_autoptr(FlValue) details = fl_standard_message_codec_read_value(
        self->message_codec, message, &offset, error);
    if (details == nullptr) {
      return nullptr;
    }
    FlValueType message_type = fl_value_get_type(error_message);
    // The code must be text, while the message may also be null, as EncodeErrorEnvelope allows.
    // The details may be of any type.
    if (fl_value_get_type(code) != FL_VALUE_TYPE_STRING ||
        (message_type != FL_VALUE_TYPE_STRING &&
         message_type != FL_VALUE_TYPE_NULL)) {
      g_set_error(error, FL_MESSAGE_CODEC_ERROR, FL_MESSAGE_CODEC_ERROR_FAILED,
                  "Error envelope without a string code and message");
      return nullptr;
    }
    // Null values turn back into null pointers, the form in which EncodeErrorEnvelope accepts a
    // missing message or details.
    response = FL_METHOD_RESPONSE(fl_method_error_response_new(
        fl_value_get_string(code),
        message_type == FL_VALUE_TYPE_STRING
            ? fl_value_get_string(error_message)
            : nullptr,
        fl_value_get_type(details) == FL_VALUE_TYPE_NULL ? nullptr : details));
  } else {
    g_set_error(error, FL_MESSAGE_CODEC_ERROR, FL_MESSAGE_CODEC_ERROR_FAILED,
                "Unknown response envelope %02x", flag);
    return nullptr;
  }
  // Further bytes mean the envelope is not what the sender meant.
  if (!fl_standard_message_codec_check_end(message, offset, error)) {
    return nullptr;
  }
  return FL_METHOD_RESPONSE(g_steal_pointer(&response));
}

}  // namespace

static void fl_standard_method_codec_dispose(GObject* object) {
  FlStandardMethodCodec* self = FL_STANDARD_METHOD_CODEC(object);
  // Dispose can run more than once on a GObject; clearing the field to null makes a second run do
  // nothing here.
  g_clear_object(&self->message_codec);
  G_OBJECT_CLASS(fl_standard_method_codec_parent_class)->dispose(object);
}

static void fl_standard_method_codec_class_init(
    FlStandardMethodCodecClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = fl_standard_method_codec_dispose;
  FlMethodCodecClass* codec_class = FL_METHOD_CODEC_CLASS(klass);
  codec_class->encode_method_call = EncodeMethodCall;
  codec_class->decode_method_call = DecodeMethodCall;
  codec_class->encode_success_envelope = EncodeSuccessEnvelope;
  codec_class->encode_error_envelope = EncodeErrorEnvelope;
  codec_class->decode_response = DecodeResponse;
}

static void fl_standard_method_codec_init(FlStandardMethodCodec*) {}

FlStandardMethodCodec* fl_standard_method_codec_new(void) {
  g_autoptr(FlStandardMessageCodec) message_codec =
      fl_standard_message_codec_new();
  // The new object takes its own reference, so the local one can be dropped on return.
  return fl_standard_method_codec_new_with_message_codec(message_codec);
}

// Passing a derived message codec makes its custom types usable in calls, results and error
// details.
FlStandardMethodCodec* fl_standard_method_codec_new_with_message_codec(
    FlStandardMessageCodec* message_codec) {
  g_return_val_if_fail(FL_IS_STANDARD_MESSAGE_CODEC(message_codec), nullptr);
  FlStandardMethodCodec* self = FL_STANDARD_METHOD_CODEC(
      g_object_new(fl_standard_method_codec_get_type(), nullptr));
  // The caller keeps its own reference and must still release it.
  self->message_codec = FL_STANDARD_MESSAGE_CODEC(g_object_ref(message_codec));
  return self;
}
