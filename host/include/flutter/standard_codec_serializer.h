#ifndef CORVANE_HOST_INCLUDE_FLUTTER_STANDARD_CODEC_SERIALIZER_H_
#define CORVANE_HOST_INCLUDE_FLUTTER_STANDARD_CODEC_SERIALIZER_H_

#include <cstddef>
#include <cstdint>

#include "byte_streams.h"
#include "encodable_value.h"

namespace flutter {

// Reads and writes EncodableValue in the standard message format. A codec
// with its own types derives from this class, writes them in WriteValue and
// reads them in ReadValueOfType, handing every other value to the base.
//
// Failures are thrown, because the stream interface has no error result;
// StandardMessageCodec and StandardMethodCodec catch them and report a
// decoding failure instead.
class StandardCodecSerializer {
 public:
  StandardCodecSerializer();
  virtual ~StandardCodecSerializer();

  StandardCodecSerializer(StandardCodecSerializer const&) = delete;
  StandardCodecSerializer& operator=(StandardCodecSerializer const&) = delete;

  // The serializer of the standard types only, shared for the life of the
  // process.
  static const StandardCodecSerializer& GetInstance();

  // Reads one value. Throws what the stream throws when it runs out of bytes
  // (std::out_of_range from the codecs' own reader, also as soon as a size
  // claims more than the rest of its input could hold), and
  // std::invalid_argument for a type byte it does not know, a map with a
  // repeated key, or a value nested more than kMaxNestingDepth levels deep (a
  // value that is not inside a list or map is at level 1).
  EncodableValue ReadValue(ByteStreamReader* stream) const;

  // Writes one value. Throws std::invalid_argument for a value the standard
  // format cannot hold: a CustomEncodableValue, or a string or list of more
  // than 0xFFFFFFFF elements. What was written before the throw is left in
  // the stream, so the caller discards the whole output.
  virtual void WriteValue(const EncodableValue& value,
                          ByteStreamWriter* stream) const;

  // Bounds the recursion of ReadValue, so that a message cannot exhaust the
  // stack however deeply it nests.
  static constexpr int kMaxNestingDepth = 128;

 protected:
  // Reads the payload of a value whose type byte is `type`.
  virtual EncodableValue ReadValueOfType(uint8_t type,
                                         ByteStreamReader* stream) const;

  // Reads a size or element count in the variable-length form.
  size_t ReadSize(ByteStreamReader* stream) const;

  // Writes a size or element count in the variable-length form. Throws
  // std::invalid_argument above 0xFFFFFFFF.
  void WriteSize(size_t size, ByteStreamWriter* stream) const;
};

}  // namespace flutter

#endif  // CORVANE_HOST_INCLUDE_FLUTTER_STANDARD_CODEC_SERIALIZER_H_
