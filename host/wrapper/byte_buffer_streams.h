#ifndef CORVANE_HOST_WRAPPER_BYTE_BUFFER_STREAMS_H_
#define CORVANE_HOST_WRAPPER_BYTE_BUFFER_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "flutter/byte_streams.h"

namespace flutter {

// Reads a message held in memory. Every read is checked against the end of
// the buffer: one that would pass it throws std::out_of_range and leaves the
// position where it was.
class ByteBufferStreamReader : public ByteStreamReader {
 public:
  // The bytes must outlive the reader; `bytes` may be null when `size` is 0.
  ByteBufferStreamReader(const uint8_t* bytes, size_t size)
      : bytes_(bytes), size_(bytes ? size : 0) {}

  uint8_t ReadByte() override {
    CheckAvailable(1);
    return bytes_[location_++];
  }

  void ReadBytes(uint8_t* buffer, size_t length) override {
    CheckAvailable(length);
    if (length > 0) {
      std::memcpy(buffer, bytes_ + location_, length);
      location_ += length;
    }
  }

  // The padding is skipped unread, as every writer of the format fills it
  // with zeros and its content carries nothing.
  void ReadAlignment(uint8_t alignment) override {
    if (alignment <= 1) {
      return;
    }
    size_t misalignment = location_ % alignment;
    if (misalignment != 0) {
      size_t padding = alignment - misalignment;
      CheckAvailable(padding);
      location_ += padding;
    }
  }

  size_t remaining() const { return size_ - location_; }

 private:
  void CheckAvailable(size_t length) const {
    if (length > size_ - location_) {
      throw std::out_of_range("Read past the end of the message");
    }
  }

  const uint8_t* bytes_;
  size_t size_;
  size_t location_ = 0;
};

// Appends to a byte buffer; alignment counts from the start of the buffer,
// so the buffer must hold nothing but the message being written.
class ByteBufferStreamWriter : public ByteStreamWriter {
 public:
  // The buffer must outlive the writer.
  explicit ByteBufferStreamWriter(std::vector<uint8_t>* buffer)
      : buffer_(buffer) {}

  void WriteByte(uint8_t byte) override { buffer_->push_back(byte); }

  void WriteBytes(const uint8_t* bytes, size_t length) override {
    if (length > 0) {
      buffer_->insert(buffer_->end(), bytes, bytes + length);
    }
  }

  void WriteAlignment(uint8_t alignment) override {
    if (alignment <= 1) {
      return;
    }
    size_t misalignment = buffer_->size() % alignment;
    if (misalignment != 0) {
      buffer_->insert(buffer_->end(), alignment - misalignment, 0);
    }
  }

 private:
  std::vector<uint8_t>* buffer_;
};

}  // namespace flutter

#endif  // CORVANE_HOST_WRAPPER_BYTE_BUFFER_STREAMS_H_
