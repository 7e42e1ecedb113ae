#ifndef CORVANE_TESTS_HOST_LINUX_FL_TEST_SUPPORT_H_
#define CORVANE_TESTS_HOST_LINUX_FL_TEST_SUPPORT_H_

// The Linux suite's view of the wire: FlValue built from the shared tables'
// EncodableValue, bytes in and out of GBytes, the Dart side's encoding of
// calls and decoding of replies, and a capture of what GLib logs.

#include <flutter/encodable_value.h>
#include <flutter_linux/flutter_linux.h>
#include <gtest/gtest.h>
#include <standin/fl_engine.h>
#include <standin/fl_method_codec_private.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace fl_test {

using Bytes = std::vector<uint8_t>;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

inline GBytes* ToGBytes(const Bytes& bytes) {
  return g_bytes_new(bytes.data(), bytes.size());
}

inline Bytes ToBytes(GBytes* bytes) {
  if (bytes == nullptr) {
    return {};
  }
  gsize size = 0;
  const auto* data =
      static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size));
  return size == 0 ? Bytes() : Bytes(data, data + size);
}

// The FlValue that the Linux embedding would build for `value`: both integer
// alternatives become FL_VALUE_TYPE_INT, map entries keep the EncodableMap's
// order.
inline FlValue* ToFl(const EncodableValue& value) {
  if (value.IsNull()) {
    return fl_value_new_null();
  }
  if (const auto* v = std::get_if<bool>(&value)) {
    return fl_value_new_bool(*v);
  }
  if (const auto* v = std::get_if<int32_t>(&value)) {
    return fl_value_new_int(*v);
  }
  if (const auto* v = std::get_if<int64_t>(&value)) {
    return fl_value_new_int(*v);
  }
  if (const auto* v = std::get_if<double>(&value)) {
    return fl_value_new_float(*v);
  }
  if (const auto* v = std::get_if<std::string>(&value)) {
    return fl_value_new_string_sized(v->data(), v->size());
  }
  if (const auto* v = std::get_if<std::vector<uint8_t>>(&value)) {
    return fl_value_new_uint8_list(v->data(), v->size());
  }
  if (const auto* v = std::get_if<std::vector<int32_t>>(&value)) {
    return fl_value_new_int32_list(v->data(), v->size());
  }
  if (const auto* v = std::get_if<std::vector<int64_t>>(&value)) {
    return fl_value_new_int64_list(v->data(), v->size());
  }
  if (const auto* v = std::get_if<std::vector<double>>(&value)) {
    return fl_value_new_float_list(v->data(), v->size());
  }
  if (const auto* v = std::get_if<std::vector<float>>(&value)) {
    return fl_value_new_float32_list(v->data(), v->size());
  }
  if (const auto* v = std::get_if<EncodableList>(&value)) {
    FlValue* list = fl_value_new_list();
    for (const EncodableValue& element : *v) {
      fl_value_append_take(list, ToFl(element));
    }
    return list;
  }
  if (const auto* v = std::get_if<EncodableMap>(&value)) {
    FlValue* map = fl_value_new_map();
    for (const auto& [key, element] : *v) {
      fl_value_set_take(map, ToFl(key), ToFl(element));
    }
    return map;
  }
  ADD_FAILURE() << "no FlValue for alternative " << value.index();
  return fl_value_new_null();
}

inline std::string Describe(FlValue* value) {
  if (value == nullptr) {
    return "(no value)";
  }
  g_autofree gchar* text = fl_value_to_string(value);
  return text;
}

// The Dart side's encoding of a method call; `args` is borrowed, NULL
// writes a null value.
inline Bytes EncodeCall(const char* method, FlValue* args) {
  g_autoptr(FlStandardMethodCodec) codec = fl_standard_method_codec_new();
  g_autoptr(GError) error = nullptr;
  g_autoptr(GBytes) bytes = fl_method_codec_encode_method_call(
      FL_METHOD_CODEC(codec), method, args, &error);
  EXPECT_NE(bytes, nullptr) << (error != nullptr ? error->message : "");
  return ToBytes(bytes);
}

inline Bytes SuccessEnvelope(FlValue* result) {
  g_autoptr(FlStandardMethodCodec) codec = fl_standard_method_codec_new();
  g_autoptr(GBytes) bytes = fl_method_codec_encode_success_envelope(
      FL_METHOD_CODEC(codec), result, nullptr);
  return ToBytes(bytes);
}

inline Bytes ErrorEnvelope(const char* code,
                           const char* message,
                           FlValue* details = nullptr) {
  g_autoptr(FlStandardMethodCodec) codec = fl_standard_method_codec_new();
  g_autoptr(GBytes) bytes = fl_method_codec_encode_error_envelope(
      FL_METHOD_CODEC(codec), code, message, details, nullptr);
  return ToBytes(bytes);
}

// A reply as the Dart side reads it; NULL when it does not decode.
inline FlMethodResponse* DecodeReply(const Bytes& reply) {
  g_autoptr(FlStandardMethodCodec) codec = fl_standard_method_codec_new();
  g_autoptr(GBytes) bytes = ToGBytes(reply);
  return fl_method_codec_decode_response(FL_METHOD_CODEC(codec), bytes,
                                         nullptr);
}

// What GLib logs while it is alive (warnings and criticals included), from
// any thread, kept instead of printed. Messages at G_LOG_LEVEL_ERROR still
// abort.
class LogCapture {
 public:
  LogCapture() {
    previous_ = g_log_set_default_handler(&LogCapture::OnLog, this);
  }
  ~LogCapture() { g_log_set_default_handler(previous_, nullptr); }

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

  // How many messages contain `text`.
  size_t Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const std::string& message : messages_) {
      if (message.find(text) != std::string::npos) {
        ++count;
      }
    }
    return count;
  }

 private:
  static void OnLog(const gchar*,
                    GLogLevelFlags,
                    const gchar* message,
                    gpointer user_data) {
    auto* self = static_cast<LogCapture*>(user_data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->messages_.push_back(message);
  }

  GLogFunc previous_;
  // Off-thread calls log from their own thread.
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

}  // namespace fl_test

#endif  // CORVANE_TESTS_HOST_LINUX_FL_TEST_SUPPORT_H_
