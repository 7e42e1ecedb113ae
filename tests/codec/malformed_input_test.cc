#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/standard_codec_serializer.h>
#include <flutter/standard_message_codec.h>
#include <flutter/standard_method_codec.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/codec_test_support.h"

namespace {

using codec_test::Bytes;
using codec_test::Concat;
using codec_test::Outcome;
using codec_test::RecordingResult;
using codec_test::Str;
using codec_test::Zeros;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

const flutter::StandardMessageCodec& MessageCodec() {
  return flutter::StandardMessageCodec::GetInstance();
}

const flutter::StandardMethodCodec& MethodCodec() {
  return flutter::StandardMethodCodec::GetInstance();
}

bool MessageDecodes(const Bytes& bytes) {
  return MessageCodec().DecodeMessage(bytes.data(), bytes.size()) != nullptr;
}

bool CallDecodes(const Bytes& bytes) {
  return MethodCodec().DecodeMethodCall(bytes.data(), bytes.size()) != nullptr;
}

// Whether the envelope decodes; a failure must leave the result untouched.
bool EnvelopeDecodes(const Bytes& bytes) {
  RecordingResult result;
  bool decoded = MethodCodec().DecodeAndProcessResponseEnvelope(
      bytes.data(), bytes.size(), &result);
  EXPECT_EQ(result.outcome().calls, decoded ? 1 : 0);
  return decoded;
}

const Bytes kHugeSize = {255, 0xFF, 0xFF, 0xFF, 0xFF};

struct MalformedCase {
  const char* name;
  Bytes bytes;
};

// Values that must not decode, alone or as the arguments of a call or the
// value of a success envelope. Each is short whatever padding its position
// calls for.
const MalformedCase kMalformedValues[] = {
    {"unknown type byte 15", {15}},
    {"unknown type byte 128", {128}},
    {"unknown type byte 255", {255}},
    {"unknown type byte inside a list", {12, 2, 0, 42}},
    {"int32 cut short", {3, 1, 2, 3}},
    {"int64 cut short", {4, 1, 2, 3, 4, 5, 6, 7}},
    {"float64 without padding", {6}},
    {"float64 cut short", Concat({{6}, Zeros(6)})},
    {"string without size", {7}},
    {"string shorter than its size", {7, 5, 'a', 'b'}},
    {"three-byte size cut short", {7, 254, 1}},
    {"five-byte size cut short", {7, 255, 1, 0, 0}},
    {"string of 4 GiB", Concat({{7}, kHugeSize, {'a'}})},
    {"uint8 list of 4 GiB", Concat({{8}, kHugeSize, {1}})},
    {"int32 list without padding", {9, 1}},
    {"int32 list shorter than its size", {9, 2, 0, 0, 1, 0, 0, 0}},
    {"int32 list of 4 G elements", Concat({{9}, kHugeSize, Zeros(8)})},
    {"int64 list needing 8 bytes per element", Concat({{10, 3}, Zeros(16)})},
    {"int64 list of 4 G elements", Concat({{10}, kHugeSize, Zeros(8)})},
    {"float64 list of 4 G elements", Concat({{11}, kHugeSize, Zeros(8)})},
    {"float32 list of 4 G elements", Concat({{14}, kHugeSize, Zeros(8)})},
    {"float32 list shorter than its size", {14, 2, 0, 0, 0, 0, 0x80, 0x3F}},
    {"list shorter than its size", {12, 3, 0, 0}},
    {"list of 4 G elements", Concat({{12}, kHugeSize, {0, 0}})},
    {"map without the last value", {13, 1, 0}},
    {"map needing 2 bytes per entry", {13, 2, 0, 0, 0}},
    {"map of 4 G entries", Concat({{13}, kHugeSize, {0, 0}})},
    {"map with a repeated key",
     Concat({{13, 2}, Str("k"), {1}, Str("k"), {2}})},
};

TEST(MalformedInputTest, MessageFailsCleanly) {
  for (const MalformedCase& c : kMalformedValues) {
    EXPECT_FALSE(MessageDecodes(c.bytes)) << c.name;
  }
}

TEST(MalformedInputTest, CallWithMalformedArgumentsFailsCleanly) {
  for (const MalformedCase& c : kMalformedValues) {
    EXPECT_FALSE(CallDecodes(Concat({Str("startMonitoring"), c.bytes})))
        << c.name;
  }
}

TEST(MalformedInputTest, EnvelopeWithMalformedValueFailsCleanly) {
  for (const MalformedCase& c : kMalformedValues) {
    EXPECT_FALSE(EnvelopeDecodes(Concat({{0}, c.bytes}))) << c.name;
    EXPECT_FALSE(EnvelopeDecodes(Concat({{1}, Str("E"), {0}, c.bytes})))
        << c.name;
  }
}

TEST(MalformedInputTest, TrailingBytesFail) {
  EXPECT_FALSE(MessageDecodes({0, 0}));
  EXPECT_FALSE(MessageDecodes(Concat({Str("a"), {1}})));
  EXPECT_FALSE(CallDecodes(Concat({Str("isMonitoring"), {0}, {0}})));
  EXPECT_FALSE(EnvelopeDecodes({0, 0, 0}));
  EXPECT_FALSE(EnvelopeDecodes(Concat({{1}, Str("E"), {0}, {0}, Str("x")})));
}

TEST(MalformedInputTest, CallNeedsStringNameAndArguments) {
  const MalformedCase cases[] = {
      {"empty", {}},
      {"name only", Str("isMonitoring")},
      {"null name", {0, 0}},
      {"int32 name", {3, 1, 0, 0, 0, 0}},
      {"list name", Concat({{12, 1}, Str("isMonitoring"), {0}})},
  };
  for (const MalformedCase& c : cases) {
    EXPECT_FALSE(CallDecodes(c.bytes)) << c.name;
  }
}

TEST(MalformedInputTest, EnvelopeNeedsKnownFlagAndStringCode) {
  const MalformedCase cases[] = {
      {"flag 2", {2, 0}},
      {"flag 255", {255}},
      {"success without value", {0}},
      {"error without anything", {1}},
      {"error without details", Concat({{1}, Str("E"), {0}})},
      {"error with null code", {1, 0, 0, 0}},
      {"error with int32 code", {1, 3, 1, 0, 0, 0, 0, 0}},
      {"error with int32 message", Concat({{1}, Str("E"), {3, 1, 0, 0, 0, 0}})},
  };
  for (const MalformedCase& c : cases) {
    EXPECT_FALSE(EnvelopeDecodes(c.bytes)) << c.name;
  }
}

TEST(MalformedInputTest, NullPointerWithSizeFails) {
  EXPECT_EQ(MessageCodec().DecodeMessage(nullptr, 4), nullptr);
  EXPECT_EQ(MethodCodec().DecodeMethodCall(nullptr, 4), nullptr);
  RecordingResult result;
  EXPECT_FALSE(
      MethodCodec().DecodeAndProcessResponseEnvelope(nullptr, 4, &result));
  EXPECT_EQ(result.outcome().calls, 0);
}

// A value that touches every kind of value, padding included.
EncodableValue RichValue() {
  return EncodableValue(EncodableMap{
      {EncodableValue("a"),
       EncodableValue(EncodableList{
           EncodableValue(), EncodableValue(true), EncodableValue(false),
           EncodableValue(int32_t{-7}), EncodableValue(int64_t{1} << 40),
           EncodableValue(0.5), EncodableValue(std::string(300, 's'))})},
      {EncodableValue(int32_t{2}), EncodableValue(std::vector<uint8_t>{1, 2})},
      {EncodableValue(int64_t{3}), EncodableValue(std::vector<int32_t>{1, 2})},
      {EncodableValue(4.0), EncodableValue(std::vector<int64_t>{5})},
      {EncodableValue("b"), EncodableValue(std::vector<double>{0.25})},
      {EncodableValue("c"), EncodableValue(std::vector<float>{0.75f})},
      {EncodableValue("d"),
       EncodableValue(EncodableMap{{EncodableValue(), EncodableValue()}})},
  });
}

TEST(MalformedInputTest, MessageCutAtAnyByteFails) {
  Bytes whole = *MessageCodec().EncodeMessage(RichValue());
  ASSERT_TRUE(MessageDecodes(whole));
  for (size_t size = 1; size < whole.size(); ++size) {
    EXPECT_FALSE(MessageDecodes(Bytes(whole.begin(), whole.begin() + size)))
        << "cut at " << size;
  }
}

TEST(MalformedInputTest, CallCutAtAnyByteFails) {
  Bytes whole =
      *MethodCodec().EncodeMethodCall(flutter::MethodCall<EncodableValue>(
          "startMonitoring", std::make_unique<EncodableValue>(RichValue())));
  ASSERT_TRUE(CallDecodes(whole));
  for (size_t size = 0; size < whole.size(); ++size) {
    EXPECT_FALSE(CallDecodes(Bytes(whole.begin(), whole.begin() + size)))
        << "cut at " << size;
  }
}

TEST(MalformedInputTest, EnvelopeCutAtAnyByteFails) {
  EncodableValue rich = RichValue();
  const Bytes envelopes[] = {
      *MethodCodec().EncodeSuccessEnvelope(&rich),
      *MethodCodec().EncodeErrorEnvelope("CODE", "message", &rich),
  };
  for (const Bytes& whole : envelopes) {
    ASSERT_TRUE(EnvelopeDecodes(whole));
    // Cut to nothing, it is an empty reply, which means not-implemented.
    for (size_t size = 1; size < whole.size(); ++size) {
      EXPECT_FALSE(EnvelopeDecodes(Bytes(whole.begin(), whole.begin() + size)))
          << "cut at " << size;
    }
  }
}

// `depth` levels of values: lists around lists, the innermost one holding
// `leaf` (or empty if `leaf` is empty).
Bytes NestedLists(int depth, const Bytes& leaf) {
  Bytes bytes;
  for (int level = 1; level < depth; ++level) {
    bytes.push_back(12);
    bytes.push_back(1);
  }
  return Concat({bytes, leaf.empty() ? Bytes{12, 0} : leaf});
}

// The same with maps, each holding its inner value under a null key.
Bytes NestedMaps(int depth) {
  Bytes bytes;
  for (int level = 1; level < depth; ++level) {
    bytes.push_back(13);
    bytes.push_back(1);
    bytes.push_back(0);
  }
  return Concat({bytes, {13, 0}});
}

TEST(MalformedInputTest, NestingBoundIs128Levels) {
  constexpr int kLimit = flutter::StandardCodecSerializer::kMaxNestingDepth;
  static_assert(kLimit == 128, "the bound the other side relies on");
  struct DepthCase {
    const char* name;
    Bytes at_limit;
    Bytes past_limit;
  };
  const DepthCase cases[] = {
      {"empty lists", NestedLists(kLimit, {}), NestedLists(kLimit + 1, {})},
      {"lists around a null", NestedLists(kLimit, {0}),
       NestedLists(kLimit + 1, {0})},
      {"lists around a string", NestedLists(kLimit, Str("leaf")),
       NestedLists(kLimit + 1, Str("leaf"))},
      {"maps", NestedMaps(kLimit), NestedMaps(kLimit + 1)},
  };
  for (const DepthCase& c : cases) {
    EXPECT_TRUE(MessageDecodes(c.at_limit)) << c.name;
    EXPECT_FALSE(MessageDecodes(c.past_limit)) << c.name;
    EXPECT_TRUE(CallDecodes(Concat({Str("m"), c.at_limit}))) << c.name;
    EXPECT_FALSE(CallDecodes(Concat({Str("m"), c.past_limit}))) << c.name;
    EXPECT_TRUE(EnvelopeDecodes(Concat({{0}, c.at_limit}))) << c.name;
    EXPECT_FALSE(EnvelopeDecodes(Concat({{0}, c.past_limit}))) << c.name;
    EXPECT_TRUE(EnvelopeDecodes(Concat({{1}, Str("E"), {0}, c.at_limit})))
        << c.name;
    EXPECT_FALSE(EnvelopeDecodes(Concat({{1}, Str("E"), {0}, c.past_limit})))
        << c.name;
  }
}

// The list L(depth), with L(0) the int32 0 and L(d) the list [L(d - 1), 0].
Bytes ZeroChain(int depth) {
  const Bytes zero = {3, 0, 0, 0, 0};
  Bytes bytes = zero;
  for (int level = 0; level < depth; ++level) {
    bytes = Concat({{12, 2}, bytes, zero});
  }
  return bytes;
}

// A map of two entries with the keys [L(depth), first] and
// [L(depth), second] and null values.
Bytes MapOfChainKeys(int depth, uint8_t first, uint8_t second) {
  const Bytes prefix = ZeroChain(depth);
  return Concat({{13, 2, 12, 2},
                 prefix,
                 {3, first, 0, 0, 0, 0, 12, 2},
                 prefix,
                 {3, second, 0, 0, 0, 0}});
}

TEST(MalformedInputTest, RepeatedKeyIsFoundBelowADeepSharedPrefix) {
  // The innermost int of each key sits at level 123 of the 128 allowed;
  // telling the keys apart means comparing the whole shared prefix.
  constexpr int kDepth = 120;
  std::unique_ptr<EncodableValue> distinct =
      MessageCodec().DecodeMessage(MapOfChainKeys(kDepth, 1, 2));
  ASSERT_TRUE(distinct);
  const auto* map = std::get_if<EncodableMap>(distinct.get());
  ASSERT_TRUE(map);
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(std::get<EncodableList>(map->begin()->first)[1], EncodableValue(1));
  EXPECT_EQ(std::get<EncodableList>(map->rbegin()->first)[1],
            EncodableValue(2));

  EXPECT_FALSE(MessageDecodes(MapOfChainKeys(kDepth, 2, 2)));
  EXPECT_FALSE(CallDecodes(Concat({Str("m"), MapOfChainKeys(kDepth, 2, 2)})));
}

TEST(MalformedInputTest, DeepNestingFailsWithoutExhaustingTheStack) {
  EXPECT_FALSE(MessageDecodes(NestedLists(1000000, {0})));
  EXPECT_FALSE(MessageDecodes(NestedMaps(1000000)));
}

TEST(MalformedInputTest, FailureLeavesNoNestingBehind) {
  // Each failed decode unwinds from deep inside; if it left its levels
  // counted, the decode at the limit would fail afterwards.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(MessageDecodes(NestedLists(129, {0})));
    EXPECT_FALSE(MessageDecodes(NestedLists(100, {42})));
    EXPECT_FALSE(MessageDecodes(NestedLists(100, {3, 1})));
  }
  EXPECT_TRUE(MessageDecodes(NestedLists(128, {0})));
}

}  // namespace
