#ifndef CORVANE_FUZZ_REPLY_RECORDER_H_
#define CORVANE_FUZZ_REPLY_RECORDER_H_

#include <flutter/encodable_value.h>
#include <flutter/method_result.h>
#include <flutter/standard_method_codec.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane_fuzz {

// Records what a decoded reply envelope told its result, and how often it
// was told anything: a codec that answers twice, or touches the result of an
// envelope it rejects, is as wrong as one that crashes.
class ReplyRecorder : public flutter::MethodResult<flutter::EncodableValue> {
 public:
  enum class Kind { kNone, kSuccess, kError, kNotImplemented };

  Kind kind() const { return kind_; }
  int calls() const { return calls_; }
  // The success value or the error details; empty when none was given.
  const std::optional<flutter::EncodableValue>& value() const { return value_; }
  const std::string& error_code() const { return error_code_; }
  const std::string& error_message() const { return error_message_; }

  // Decodes `size` bytes as a reply envelope into this recorder; false when
  // they are not one.
  bool Decode(const uint8_t* data, size_t size) {
    return flutter::StandardMethodCodec::GetInstance()
        .DecodeAndProcessResponseEnvelope(data, size, this);
  }

 protected:
  void SuccessInternal(const flutter::EncodableValue* result) override {
    Record(Kind::kSuccess, result);
  }

  void ErrorInternal(const std::string& error_code,
                     const std::string& error_message,
                     const flutter::EncodableValue* error_details) override {
    Record(Kind::kError, error_details);
    error_code_ = error_code;
    error_message_ = error_message;
  }

  void NotImplementedInternal() override {
    Record(Kind::kNotImplemented, nullptr);
  }

 private:
  void Record(Kind kind, const flutter::EncodableValue* value) {
    ++calls_;
    kind_ = kind;
    if (value) {
      value_ = *value;
    } else {
      value_.reset();
    }
  }

  Kind kind_ = Kind::kNone;
  int calls_ = 0;
  std::optional<flutter::EncodableValue> value_;
  std::string error_code_;
  std::string error_message_;
};

}  // namespace corvane_fuzz

#endif  // CORVANE_FUZZ_REPLY_RECORDER_H_
