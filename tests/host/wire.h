/*
 * Turns method calls into channel bytes and reply bytes into a plain struct, so that a test can
 * play the Dart side and compare fields. Both directions go through one shared codec instance.
 * Encoding hands the call, value or error to the codec and returns the bytes by value; decoding
 * lets the codec call back into a small result object that fills the struct.
 */
#ifndef CORVANE_TESTS_HOST_WIRE_H_
#define CORVANE_TESTS_HOST_WIRE_H_

// The Dart side's view of the bytes on a channel: method calls encoded with
// the standard method codec, replies and events decoded from envelopes.

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/method_result.h>
#include <flutter/standard_method_codec.h>
#include <standin/engine.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace host_test {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

inline const flutter::StandardMethodCodec& Codec() {
  return flutter::StandardMethodCodec::GetInstance();
}

// One decoded envelope.
struct Envelope {
  enum class Kind { kSuccess, kError, kNotImplemented, kUndecodable };
  Kind kind = Kind::kUndecodable;
  EncodableValue value;  // the success value or the error details
  std::string error_code;
  std::string error_message;
};

inline Envelope Decode(const standin::Bytes& bytes) {
  // The codec reports what it finds by calling one of these methods before it returns, so the
  // borrowed pointer to the local envelope stays valid.
  class Capture : public flutter::MethodResult<EncodableValue> {
   public:
    explicit Capture(Envelope* envelope) : envelope_(envelope) {}

   protected:
    void SuccessInternal(const EncodableValue* result) override {
      envelope_->kind = Envelope::Kind::kSuccess;
      envelope_->value = result ? *result : EncodableValue();
    }
    void ErrorInternal(const std::string& code,
                       const std::string& message,
                       const EncodableValue* details) override {
      envelope_->kind = Envelope::Kind::kError;
      envelope_->error_code = code;
      envelope_->error_message = message;
      envelope_->value = details ? *details : EncodableValue();
    }
    void NotImplementedInternal() override {
      envelope_->kind = Envelope::Kind::kNotImplemented;
    }

   private:
    Envelope* envelope_;
  };
  Envelope envelope;
  // A reply without bytes is how a channel says that nobody handled the call. It holds no
  // envelope, so the codec is not asked.
  if (bytes.empty()) {
    envelope.kind = Envelope::Kind::kNotImplemented;
    return envelope;
  }
  Capture capture(&envelope);
  if (!Codec().DecodeAndProcessResponseEnvelope(bytes.data(), bytes.size(),
                                                &capture)) {
    envelope.kind = Envelope::Kind::kUndecodable;
  }
  return envelope;
}

inline standin::Bytes EncodeCall(const std::string& method,
                                 std::optional<EncodableValue> arguments) {
  // MethodCall takes its arguments by unique_ptr; nullopt leaves it null, which differs from a
  // pointer to a null value.
  std::unique_ptr<EncodableValue> owned;
  if (arguments) {
    owned = std::make_unique<EncodableValue>(std::move(*arguments));
  }
  flutter::MethodCall<EncodableValue> call(method, std::move(owned));
  // The codec returns a unique_ptr that dies with this statement, so the bytes are copied out of
  // it.
  return *Codec().EncodeMethodCall(call);
}

inline standin::Bytes SuccessEnvelope(const EncodableValue& value) {
  return *Codec().EncodeSuccessEnvelope(&value);
}

inline standin::Bytes ErrorEnvelope(const std::string& code,
                                    const std::string& message,
                                    const EncodableValue* details = nullptr) {
  return *Codec().EncodeErrorEnvelope(code, message, details);
}

}  // namespace host_test

#endif  // CORVANE_TESTS_HOST_WIRE_H_
