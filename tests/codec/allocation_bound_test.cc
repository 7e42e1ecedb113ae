#include <flutter/encodable_value.h>
#include <flutter/standard_message_codec.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "codec/codec_test_support.h"

// Counts what is requested from the heap while a test asks for it, to show
// that what a decoder allocates follows the input it reads rather than the
// sizes the input claims.
namespace {

std::atomic<bool> g_counting{false};
std::atomic<size_t> g_requested{0};

}  // namespace

void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_requested.fetch_add(size, std::memory_order_relaxed);
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace {

using codec_test::Bytes;
using codec_test::Concat;
using flutter::EncodableValue;

// Bytes requested from the heap while `bytes` is decoded (and fails).
size_t RequestedWhileDecoding(const Bytes& bytes) {
  const auto& codec = flutter::StandardMessageCodec::GetInstance();
  g_requested = 0;
  g_counting = true;
  bool decoded = codec.DecodeMessage(bytes.data(), bytes.size()) != nullptr;
  g_counting = false;
  EXPECT_FALSE(decoded);
  return g_requested;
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
    message.insert(message.end(), std::begin(kClaim), std::end(kClaim));
  }
  message.insert(message.end(), 60000, 0);
  // A decoded value takes a few dozen bytes and a growing list up to twice
  // that, so decoding the nulls accounts for about 120 bytes per input byte.
  EXPECT_LT(RequestedWhileDecoding(message), 256 * message.size());
}

}  // namespace
