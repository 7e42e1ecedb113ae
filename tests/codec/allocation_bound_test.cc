#include <flutter/encodable_value.h>
#include <flutter/standard_message_codec.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/allocation_counter.h"
#include "codec/codec_test_support.h"

namespace {

using codec_test::Bytes;
using codec_test::Concat;
using flutter::EncodableValue;

// What a decoder allocates must follow the input it reads, not the sizes the
// input claims. Returns the bytes requested from the heap while `bytes` is
// decoded (and fails).
size_t RequestedWhileDecoding(const Bytes& bytes) {
  const auto& codec = flutter::StandardMessageCodec::GetInstance();
  codec_test::StartCountingAllocations();
  bool decoded = codec.DecodeMessage(bytes.data(), bytes.size()) != nullptr;
  size_t requested = codec_test::StopCountingAllocations();
  EXPECT_FALSE(decoded);
  return requested;
}

TEST(AllocationBoundTest, CountsWhatADecodeAllocates) {
  Bytes message = Concat({{7, 254, 0xE8, 0x03}, Bytes(1000, 'x')});
  const auto& codec = flutter::StandardMessageCodec::GetInstance();
  codec_test::StartCountingAllocations();
  std::unique_ptr<EncodableValue> decoded = codec.DecodeMessage(message);
  size_t requested = codec_test::StopCountingAllocations();
  ASSERT_NE(decoded, nullptr);
  EXPECT_GE(requested, 1000u);
}

TEST(AllocationBoundTest, ClaimedSizesAloneAllocateNothingLarge) {
  const Bytes kHugeSize = {255, 0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes messages[] = {
      Concat({{7}, kHugeSize, {'a'}}),
      Concat({{8}, kHugeSize, {1}}),
      Concat({{9}, kHugeSize, {0, 0, 0, 0}}),
      Concat({{10}, kHugeSize, {0}}),
      Concat({{11}, kHugeSize, {0}}),
      Concat({{14}, kHugeSize, {0}}),
      Concat({{12}, kHugeSize, {0}}),
      Concat({{13}, kHugeSize, {0, 0}}),
      Concat({{12, 1, 12, 1, 12}, kHugeSize}),
      Concat({{7, 254, 0xFF, 0xFF}}),
  };
  for (const Bytes& message : messages) {
    EXPECT_LT(RequestedWhileDecoding(message), 1024u);
  }
}

TEST(AllocationBoundTest, NestedClaimsDoNotMultiplyTheInput) {
  // 126 lists each claiming 60000 elements, which the input could just hold,
  // around a list that does hold 60000 nulls; then the input ends. Reserving
  // each claim would take 126 times the input's worth of values.
  constexpr uint8_t kClaim[] = {254, 0x60, 0xEA};  // 60000
  Bytes message;
  for (int i = 0; i < 127; ++i) {
    message.push_back(12);
    for (uint8_t byte : kClaim) {
      message.push_back(byte);
    }
  }
  message.resize(message.size() + 60000);
  // A decoded value takes a few dozen bytes and a growing list up to twice
  // that, so decoding the nulls accounts for about 120 bytes per input byte.
  EXPECT_LT(RequestedWhileDecoding(message), 256 * message.size());
}

}  // namespace
