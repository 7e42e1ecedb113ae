/*
 * Checks that the standard message and method codecs refuse ill-formed bytes with a null or false
 * result. Three helpers reduce the decoding of a message, a method call or a response envelope to
 * a bool, and the tests feed them table cases, trailing bytes, truncated encodings, deep nesting
 * and repeated map keys. Inputs are assembled from byte pieces, so the same bad value can stand
 * alone, follow a method name or sit inside an envelope. The codecs come from GetInstance and are
 * shared between tests, so state left by one decode could change the outcome of a later one.
 */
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
#include "codec/wire_tables.h"

namespace {

using codec_test::Bytes;
using codec_test::Concat;
using codec_test::kMalformedCalls;
using codec_test::kMalformedEnvelopes;
using codec_test::kMalformedValues;
using codec_test::MalformedCase;
using codec_test::MapOfChainKeys;
using codec_test::NestedLists;
using codec_test::NestedMaps;
using codec_test::Outcome;
using codec_test::RecordingResult;
using codec_test::RichValue;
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

// Null means the decode failed. A decoded null value is still a non-null pointer to an
// EncodableValue, so {0} counts as decoded.
bool MessageDecodes(const Bytes& bytes) {
  return MessageCodec().DecodeMessage(bytes.data(), bytes.size()) != nullptr;
}

bool CallDecodes(const Bytes& bytes) {
  return MethodCodec().DecodeMethodCall(bytes.data(), bytes.size()) != nullptr;
}

// Whether the envelope decodes; a failure must leave the result untouched.
bool EnvelopeDecodes(const Bytes& bytes) {
  // A fresh recorder for each envelope starts the call count at zero, so the check below sees this
  // decode alone.
  RecordingResult result;
  bool decoded = MethodCodec().DecodeAndProcessResponseEnvelope(
      bytes.data(), bytes.size(), &result);
  // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions that return
  // void.
  EXPECT_EQ(result.outcome().calls, decoded ? 1 : 0);
  return decoded;
}

TEST(MalformedInputTest, MessageFailsCleanly) {
  for (const MalformedCase& c : kMalformedValues) {
    EXPECT_FALSE(MessageDecodes(c.bytes)) << c.name;
  }
}

TEST(MalformedInputTest, CallWithMalformedArgumentsFailsCleanly) {
  for (const MalformedCase& c : kMalformedValues) {
    // The name is well formed, so the failure has to come from the arguments that follow it.
    EXPECT_FALSE(CallDecodes(Concat({Str("startMonitoring"), c.bytes})))
        << c.name;
  }
}

TEST(MalformedInputTest, EnvelopeWithMalformedValueFailsCleanly) {
  for (const MalformedCase& c : kMalformedValues) {
    EXPECT_FALSE(EnvelopeDecodes(Concat({{0}, c.bytes}))) << c.name;
    // The bad bytes stand in the details slot: error flag 1, code "E", a null message, then the
    // value.
    EXPECT_FALSE(EnvelopeDecodes(Concat({{1}, Str("E"), {0}, c.bytes})))
        << c.name;
  }
}

// A complete value is not enough; the input must end with it. In {0, 0} the first byte is already
// a whole null, and the second makes the decode fail. For a success envelope, {0, 0} is flag plus
// null, so it takes a third byte to be one too many.
TEST(MalformedInputTest, TrailingBytesFail) {
  EXPECT_FALSE(MessageDecodes({0, 0}));
  EXPECT_FALSE(MessageDecodes(Concat({Str("a"), {1}})));
  EXPECT_FALSE(CallDecodes(Concat({Str("isMonitoring"), {0}, {0}})));
  EXPECT_FALSE(EnvelopeDecodes({0, 0, 0}));
  // Code, null message and null details complete the error envelope, which leaves the string "x"
  // as the surplus.
  EXPECT_FALSE(EnvelopeDecodes(Concat({{1}, Str("E"), {0}, {0}, Str("x")})));
}

TEST(MalformedInputTest, CallNeedsStringNameAndArguments) {
  for (const MalformedCase& c : kMalformedCalls) {
    EXPECT_FALSE(CallDecodes(c.bytes)) << c.name;
  }
}

TEST(MalformedInputTest, EnvelopeNeedsKnownFlagAndStringCode) {
  for (const MalformedCase& c : kMalformedEnvelopes) {
    EXPECT_FALSE(EnvelopeDecodes(c.bytes)) << c.name;
  }
}

// A null pointer is refused when the size claims four bytes. The result handler must stay uncalled
// as well.
TEST(MalformedInputTest, NullPointerWithSizeFails) {
  EXPECT_EQ(MessageCodec().DecodeMessage(nullptr, 4), nullptr);
  EXPECT_EQ(MethodCodec().DecodeMethodCall(nullptr, 4), nullptr);
  RecordingResult result;
  EXPECT_FALSE(
      MethodCodec().DecodeAndProcessResponseEnvelope(nullptr, 4, &result));
  EXPECT_EQ(result.outcome().calls, 0);
}

TEST(MalformedInputTest, MessageCutAtAnyByteFails) {
  Bytes whole = *MessageCodec().EncodeMessage(RichValue());
  // Shows that the full encoding decodes; otherwise the failures below would prove nothing about
  // the cut.
  ASSERT_TRUE(MessageDecodes(whole));
  // Starts at 1 because an empty message decodes to null instead of failing. The loop stops one
  // byte short of the whole.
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
  // Starts at 0, unlike the message test: a call needs at least a name, so empty input fails too.
  for (size_t size = 0; size < whole.size(); ++size) {
    EXPECT_FALSE(CallDecodes(Bytes(whole.begin(), whole.begin() + size)))
        << "cut at " << size;
  }
}

TEST(MalformedInputTest, EnvelopeCutAtAnyByteFails) {
  EncodableValue rich = RichValue();
  // Both envelope kinds carry the same rich value, so cuts fall in the flag, the code, the message
  // and the value itself.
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

TEST(MalformedInputTest, NestingBoundIs128Levels) {
  constexpr int kLimit = flutter::StandardCodecSerializer::kMaxNestingDepth;
  // Changing the constant breaks the build here, before any depth case runs with a different
  // limit.
  static_assert(kLimit == 128, "the bound the other side relies on");
  struct DepthCase {
    const char* name;
    Bytes at_limit;
    Bytes past_limit;
  };
  // Each row pairs 128 levels with 129. The leaf varies to show that a null or a string inside the
  // innermost list does not use up a level of its own.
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
    // A method name or envelope header in front does not count as nesting, so the limit stays the
    // same in all four positions.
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

TEST(MalformedInputTest, RepeatedKeyIsFoundBelowADeepSharedPrefix) {
  // The innermost int of each key sits at level 123 of the 128 allowed;
  // telling the keys apart means comparing the whole shared prefix.
  constexpr int kDepth = 120;
  // The two keys differ only in their innermost int, 1 against 2, so both entries must survive.
  std::unique_ptr<EncodableValue> distinct =
      MessageCodec().DecodeMessage(MapOfChainKeys(kDepth, 1, 2));
  ASSERT_TRUE(distinct);
  const auto* map = std::get_if<EncodableMap>(distinct.get());
  ASSERT_TRUE(map);
  ASSERT_EQ(map->size(), 2u);
  // The map is ordered, so the key holding 1 comes first and the key holding 2 last. Element 1 of
  // the outer list holds the int.
  EXPECT_EQ(std::get<EncodableList>(map->begin()->first)[1], EncodableValue(1));
  EXPECT_EQ(std::get<EncodableList>(map->rbegin()->first)[1],
            EncodableValue(2));

  // With 2 in both chains the keys are equal, and a repeated key fails the whole decode instead of
  // one entry replacing the other.
  EXPECT_FALSE(MessageDecodes(MapOfChainKeys(kDepth, 2, 2)));
  EXPECT_FALSE(CallDecodes(Concat({Str("m"), MapOfChainKeys(kDepth, 2, 2)})));
}

// Decoding must stop at the nesting bound. A reader that recursed through a million levels would
// crash the test process instead of returning null.
TEST(MalformedInputTest, DeepNestingFailsWithoutExhaustingTheStack) {
  EXPECT_FALSE(MessageDecodes(NestedLists(1000000, {0})));
  EXPECT_FALSE(MessageDecodes(NestedMaps(1000000)));
}

TEST(MalformedInputTest, FailureLeavesNoNestingBehind) {
  // Each failed decode unwinds from deep inside; if it left its levels
  // counted, the decode at the limit would fail afterwards.
  for (int i = 0; i < 3; ++i) {
    // Three ways to fail: one level past the limit, then two bad leaves at a permitted depth of
    // 100. The leaf {3, 1} is an int32 with one of its four bytes present.
    EXPECT_FALSE(MessageDecodes(NestedLists(129, {0})));
    EXPECT_FALSE(MessageDecodes(NestedLists(100, {42})));
    EXPECT_FALSE(MessageDecodes(NestedLists(100, {3, 1})));
  }
  // Uses the full allowance, so even a single level still counted from the failures above would
  // push it past 128.
  EXPECT_TRUE(MessageDecodes(NestedLists(128, {0})));
}

}  // namespace
