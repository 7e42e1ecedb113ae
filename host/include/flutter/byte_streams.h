#ifndef CORVANE_HOST_INCLUDE_FLUTTER_BYTE_STREAMS_H_
#define CORVANE_HOST_INCLUDE_FLUTTER_BYTE_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace flutter {

// The source of the bytes a serializer decodes. The interface has no error
// result, so a reader that runs out of bytes must throw (the codecs' own
// reader throws std::out_of_range); the codecs turn that into a decoding
// failure. Multi-byte numbers are little-endian whatever the host's order.
class ByteStreamReader {
 public:
  ByteStreamReader() = default;
  virtual ~ByteStreamReader() = default;

  virtual uint8_t ReadByte() = 0;

  // Reads the next `length` bytes into `buffer`, which holds at least that.
  virtual void ReadBytes(uint8_t* buffer, size_t length) = 0;

  // Skips to the next multiple of `alignment` counted from the start of the
  // stream, unless already there.
  virtual void ReadAlignment(uint8_t alignment) = 0;

  int32_t ReadInt32() {
    return static_cast<int32_t>(static_cast<uint32_t>(ReadLittleEndian(4)));
  }

  int64_t ReadInt64() { return static_cast<int64_t>(ReadLittleEndian(8)); }

  double ReadDouble() {
    uint64_t bits = ReadLittleEndian(8);
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
  }

 private:
  uint64_t ReadLittleEndian(size_t size) {
    uint8_t bytes[8] = {};
    ReadBytes(bytes, size);
    uint64_t value = 0;
    for (size_t i = size; i > 0; --i) {
      value = (value << 8) | bytes[i - 1];
    }
    return value;
  }
};

// The sink of the bytes a serializer encodes. Multi-byte numbers are written
// little-endian whatever the host's order.
class ByteStreamWriter {
 public:
  ByteStreamWriter() = default;
  virtual ~ByteStreamWriter() = default;

  virtual void WriteByte(uint8_t byte) = 0;

  virtual void WriteBytes(const uint8_t* bytes, size_t length) = 0;

  // Writes zero bytes up to the next multiple of `alignment` counted from
  // the start of the stream, unless already there.
  virtual void WriteAlignment(uint8_t alignment) = 0;

  void WriteInt32(int32_t value) {
    WriteLittleEndian(static_cast<uint32_t>(value), 4);
  }

  void WriteInt64(int64_t value) {
    WriteLittleEndian(static_cast<uint64_t>(value), 8);
  }

  void WriteDouble(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    WriteLittleEndian(bits, 8);
  }

 private:
  void WriteLittleEndian(uint64_t value, size_t size) {
    uint8_t bytes[8];
    for (size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    WriteBytes(bytes, size);
  }
};

}  // namespace flutter

#endif  // CORVANE_HOST_INCLUDE_FLUTTER_BYTE_STREAMS_H_
