#ifndef CORVANE_HOST_INCLUDE_FLUTTER_STANDARD_METHOD_CODEC_H_
#define CORVANE_HOST_INCLUDE_FLUTTER_STANDARD_METHOD_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encodable_value.h"
#include "method_call.h"
#include "method_codec.h"
#include "method_result.h"
#include "standard_codec_serializer.h"

namespace flutter {

// The standard method format. A call is the method name (a string value)
// followed by the arguments value. A success envelope is byte 0 and the
// value; an error envelope is byte 1, the code (a string), the message (a
// string, or null when empty) and the details (null when there are none).
// An empty reply means not-implemented. Input that is not exactly one call
// or envelope (malformed, truncated, or followed by further bytes) does not
// decode.
//
// The Encode functions throw std::invalid_argument for a value the
// serializer cannot write (see StandardCodecSerializer::WriteValue).
class StandardMethodCodec : public MethodCodec<EncodableValue> {
 public:
  // The codec that uses `serializer` (the standard one if null), one per
  // serializer for the life of the process. The serializer must outlive it.
  static const StandardMethodCodec& GetInstance(
      const StandardCodecSerializer* serializer = nullptr);

  ~StandardMethodCodec() override;

  StandardMethodCodec(StandardMethodCodec const&) = delete;
  StandardMethodCodec& operator=(StandardMethodCodec const&) = delete;

 protected:
  explicit StandardMethodCodec(const StandardCodecSerializer* serializer);

  std::unique_ptr<MethodCall<EncodableValue>> DecodeMethodCallInternal(
      const uint8_t* message,
      size_t message_size) const override;

  std::unique_ptr<std::vector<uint8_t>> EncodeMethodCallInternal(
      const MethodCall<EncodableValue>& method_call) const override;

  std::unique_ptr<std::vector<uint8_t>> EncodeSuccessEnvelopeInternal(
      const EncodableValue* result) const override;

  std::unique_ptr<std::vector<uint8_t>> EncodeErrorEnvelopeInternal(
      const std::string& error_code,
      const std::string& error_message,
      const EncodableValue* error_details) const override;

  bool DecodeAndProcessResponseEnvelopeInternal(
      const uint8_t* response,
      size_t response_size,
      MethodResult<EncodableValue>* result) const override;

 private:
  const StandardCodecSerializer* serializer_;
};

}  // namespace flutter

#endif  // CORVANE_HOST_INCLUDE_FLUTTER_STANDARD_METHOD_CODEC_H_
