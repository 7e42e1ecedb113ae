#ifndef CORVANE_HOST_INCLUDE_FLUTTER_STANDARD_MESSAGE_CODEC_H_
#define CORVANE_HOST_INCLUDE_FLUTTER_STANDARD_MESSAGE_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "encodable_value.h"
#include "message_codec.h"
#include "standard_codec_serializer.h"

namespace flutter {

// The standard message format: one value per message. An empty message
// decodes as null; a message that is not exactly one value (malformed,
// truncated, or followed by further bytes) does not decode.
//
// EncodeMessage throws std::invalid_argument for a value the serializer
// cannot write (see StandardCodecSerializer::WriteValue).
class StandardMessageCodec : public MessageCodec<EncodableValue> {
 public:
  // The codec that uses `serializer` (the standard one if null), one per
  // serializer for the life of the process. The serializer must outlive it.
  static const StandardMessageCodec& GetInstance(
      const StandardCodecSerializer* serializer = nullptr);

  ~StandardMessageCodec() override;

  StandardMessageCodec(StandardMessageCodec const&) = delete;
  StandardMessageCodec& operator=(StandardMessageCodec const&) = delete;

 protected:
  explicit StandardMessageCodec(const StandardCodecSerializer* serializer);

  std::unique_ptr<EncodableValue> DecodeMessageInternal(
      const uint8_t* binary_message,
      const size_t message_size) const override;

  std::unique_ptr<std::vector<uint8_t>> EncodeMessageInternal(
      const EncodableValue& message) const override;

 private:
  const StandardCodecSerializer* serializer_;
};

}  // namespace flutter

#endif  // CORVANE_HOST_INCLUDE_FLUTTER_STANDARD_MESSAGE_CODEC_H_
