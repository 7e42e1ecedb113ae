// What the Linux codecs make of bytes that are not what a sender writes: the
// tables that the Windows stand-in's codec is held to, and the same bound on
// nesting.

#include <flutter_linux/flutter_linux.h>
#include <gtest/gtest.h>
#include <standin/fl_method_codec_private.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec_test_support.h"
#include "codec/wire_tables.h"
#include "host_linux/fl_test_support.h"

namespace {

using codec_test::Concat;
using codec_test::MalformedCase;
using codec_test::MapOfChainKeys;
using codec_test::NestedLists;
using codec_test::NestedMaps;
using codec_test::Str;
using fl_test::Bytes;
using fl_test::ToBytes;
using fl_test::ToFl;
using fl_test::ToGBytes;

// Created on first use and kept for the whole run, so the tests share one codec and a state left
// behind by a failed decode would show in a later one.
FlMessageCodec* MessageCodec() {
  static FlStandardMessageCodec* codec = fl_standard_message_codec_new();
  return FL_MESSAGE_CODEC(codec);
}

FlMethodCodec* MethodCodec() {
  static FlStandardMethodCodec* codec = fl_standard_method_codec_new();
  return FL_METHOD_CODEC(codec);
}

// Each decoder reports a failure as NULL (or FALSE) with an error in the
// message codec's domain, never a crash or a half-built value.
bool MessageDecodes(const Bytes& bytes) {
  g_autoptr(GBytes) message = ToGBytes(bytes);
  g_autoptr(GError) error = nullptr;
  g_autoptr(FlValue) value =
      fl_message_codec_decode_message(MessageCodec(), message, &error);
  // Exactly one of the two must be set; an error beside a value, or neither, fails here even if
  // the caller only looks at the result.
  EXPECT_EQ(value == nullptr, error != nullptr);
  if (error != nullptr) {
    EXPECT_EQ(error->domain, FL_MESSAGE_CODEC_ERROR);
  }
  return value != nullptr;
}

// Returns what the codec reports, after checking that it agrees with the outputs: success means no
// error and both a name and arguments.
bool CallDecodes(const Bytes& bytes) {
  g_autoptr(GBytes) message = ToGBytes(bytes);
  g_autofree gchar* name = nullptr;
  g_autoptr(FlValue) args = nullptr;
  g_autoptr(GError) error = nullptr;
  bool decoded = fl_method_codec_decode_method_call(MethodCodec(), message,
                                                    &name, &args, &error);
  EXPECT_EQ(decoded, error == nullptr);
  EXPECT_EQ(decoded, name != nullptr && args != nullptr);
  return decoded;
}

bool EnvelopeDecodes(const Bytes& bytes) {
  g_autoptr(GBytes) message = ToGBytes(bytes);
  g_autoptr(GError) error = nullptr;
  g_autoptr(FlMethodResponse) response =
      fl_method_codec_decode_response(MethodCodec(), message, &error);
  EXPECT_EQ(response == nullptr, error != nullptr);
  return response != nullptr;
}

TEST(FlMalformedInputTest, MessageFailsCleanly) {
  for (const MalformedCase& c : codec_test::kMalformedValues) {
    EXPECT_FALSE(MessageDecodes(c.bytes)) << c.name;
  }
}

TEST(FlMalformedInputTest, CallWithMalformedArgumentsFailsCleanly) {
  for (const MalformedCase& c : codec_test::kMalformedValues) {
    EXPECT_FALSE(CallDecodes(Concat({Str("startMonitoring"), c.bytes})))
        << c.name;
  }
}

TEST(FlMalformedInputTest, EnvelopeWithMalformedValueFailsCleanly) {
  for (const MalformedCase& c : codec_test::kMalformedValues) {
    // Flag 0 opens a success envelope, with the value right after it. Flag 1 opens an error, where
    // the value follows a code and a null message, as its details.
    EXPECT_FALSE(EnvelopeDecodes(Concat({{0}, c.bytes}))) << c.name;
    EXPECT_FALSE(EnvelopeDecodes(Concat({{1}, Str("E"), {0}, c.bytes})))
        << c.name;
  }
}

TEST(FlMalformedInputTest, CallNeedsStringNameAndArguments) {
  for (const MalformedCase& c : codec_test::kMalformedCalls) {
    EXPECT_FALSE(CallDecodes(c.bytes)) << c.name;
  }
}

TEST(FlMalformedInputTest, EnvelopeNeedsKnownFlagAndStringCode) {
  for (const MalformedCase& c : codec_test::kMalformedEnvelopes) {
    EXPECT_FALSE(EnvelopeDecodes(c.bytes)) << c.name;
  }
}

TEST(FlMalformedInputTest, TrailingBytesFail) {
  // {0} alone is a complete null; the second byte is left over. The cases below likewise add one
  // value too many to a whole input.
  EXPECT_FALSE(MessageDecodes({0, 0}));
  EXPECT_FALSE(MessageDecodes(Concat({Str("a"), {1}})));
  EXPECT_FALSE(CallDecodes(Concat({Str("isMonitoring"), {0}, {0}})));
  EXPECT_FALSE(EnvelopeDecodes({0, 0, 0}));
  EXPECT_FALSE(EnvelopeDecodes(Concat({{1}, Str("E"), {0}, {0}, Str("x")})));
}

TEST(FlMalformedInputTest, IntegersOfEitherWidthAreTheSameKey) {
  // Distinct keys to the Windows codec, which keeps both alternatives; one
  // key to FlValue, so the map would lose an entry.
  EXPECT_FALSE(
      MessageDecodes({13, 2, 3, 1, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Tag 13 with size 2 opens the map; 3 marks a 32-bit key and 4 a 64-bit one, each followed by 0
  // for a null value. Here the keys are 1 and 2, above both were 1.
  EXPECT_TRUE(
      MessageDecodes({13, 2, 3, 1, 0, 0, 0, 0, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
}

Bytes EncodedRichValue() {
  g_autoptr(FlValue) rich = ToFl(codec_test::RichValue());
  g_autoptr(GBytes) bytes =
      fl_message_codec_encode_message(MessageCodec(), rich, nullptr);
  return ToBytes(bytes);
}

TEST(FlMalformedInputTest, AnythingCutAtAnyByteFails) {
  g_autoptr(FlValue) rich = ToFl(codec_test::RichValue());
  g_autoptr(GBytes) call = fl_method_codec_encode_method_call(
      MethodCodec(), "startMonitoring", rich, nullptr);
  g_autoptr(GBytes) success =
      fl_method_codec_encode_success_envelope(MethodCodec(), rich, nullptr);
  g_autoptr(GBytes) error = fl_method_codec_encode_error_envelope(
      MethodCodec(), "CODE", "message", rich, nullptr);
  struct Case {
    const char* name;
    Bytes whole;
    bool (*decodes)(const Bytes&);
    size_t shortest;  // cut to nothing, an envelope is a not-implemented reply
  };
  const Case cases[] = {
      {"message", EncodedRichValue(), MessageDecodes, 1},
      {"call", ToBytes(call), CallDecodes, 0},
      {"success envelope", ToBytes(success), EnvelopeDecodes, 1},
      {"error envelope", ToBytes(error), EnvelopeDecodes, 1},
  };
  for (const Case& c : cases) {
    // If the whole input did not decode, the failures of its cuts would prove nothing.
    ASSERT_TRUE(c.decodes(c.whole)) << c.name;
    // Stops short of the full size: a 10-byte input is tried at 1 to 9 bytes, or from 0 for a
    // call.
    for (size_t size = c.shortest; size < c.whole.size(); ++size) {
      EXPECT_FALSE(c.decodes(Bytes(c.whole.begin(), c.whole.begin() + size)))
          << c.name << " cut at " << size;
    }
  }
}

TEST(FlMalformedInputTest, NestingBoundIs128Levels) {
  constexpr int kLimit = 128;
  struct DepthCase {
    const char* name;
    Bytes at_limit;
    Bytes past_limit;
  };
  // The innermost list is empty, holds a null or holds a string, and the limit stays the same, so
  // a plain value inside takes up no level.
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
    // The method name and the envelope fields do not count as levels, so arguments, result and
    // details each get all 128.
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

TEST(FlMalformedInputTest, RepeatedKeyIsFoundBelowADeepSharedPrefix) {
  constexpr int kDepth = 120;
  // Item 1 of the two list keys is the 1 and the 2 passed here, which keeps them apart.
  g_autoptr(GBytes) distinct = ToGBytes(MapOfChainKeys(kDepth, 1, 2));
  g_autoptr(FlValue) map =
      fl_message_codec_decode_message(MessageCodec(), distinct, nullptr);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(fl_value_get_length(map), 2u);
  EXPECT_EQ(fl_value_get_int(
                fl_value_get_list_value(fl_value_get_map_key(map, 0), 1)),
            1);
  EXPECT_EQ(fl_value_get_int(
                fl_value_get_list_value(fl_value_get_map_key(map, 1), 1)),
            2);

  // The same depth decoded above, so only the equal keys can make this fail.
  EXPECT_FALSE(MessageDecodes(MapOfChainKeys(kDepth, 2, 2)));
  EXPECT_FALSE(CallDecodes(Concat({Str("m"), MapOfChainKeys(kDepth, 2, 2)})));
}

TEST(FlMalformedInputTest, ManyKeysAreCheckedInLinearTime) {
  // 65536 distinct keys, then one repeated. A pairwise check would compare
  // two billion pairs, so a hostile message of 400 kB would hold the
  // platform thread for minutes.
  Bytes bytes = {13, 255, 0x01, 0x00, 0x01, 0x00};
  // The bound is included: 65537 entries, as the size in the header says, 255 followed by
  // 0x00010001 in little-endian order.
  for (uint32_t i = 0; i <= 0x10000; ++i) {
    // 77 was already written when i was 77, so the last entry repeats a key.
    const uint32_t key = i == 0x10000 ? 77 : i;
    // Six bytes: the tag, the key in little-endian order and a null value. Key 300 gives {3, 44,
    // 1, 0, 0, 0}.
    Bytes entry = {3,
                   static_cast<uint8_t>(key),
                   static_cast<uint8_t>(key >> 8),
                   static_cast<uint8_t>(key >> 16),
                   0,
                   0};
    bytes.insert(bytes.end(), entry.begin(), entry.end());
  }
  EXPECT_FALSE(MessageDecodes(bytes));
  bytes[2] = 0x00;  // 65536 entries: all distinct
  // Removes the last entry, the repeated 77, to match the lowered size; otherwise its six bytes
  // would be trailing data and fail.
  bytes.resize(bytes.size() - 6);
  EXPECT_TRUE(MessageDecodes(bytes));
}

TEST(FlMalformedInputTest, DeepNestingFailsWithoutExhaustingTheStack) {
  // A million levels are far beyond the bound, so the decoder has to give up early rather than
  // descend through them all.
  EXPECT_FALSE(MessageDecodes(NestedLists(1000000, {0})));
  EXPECT_FALSE(MessageDecodes(NestedMaps(1000000)));
}

TEST(FlMalformedInputTest, FailureLeavesNoNestingBehind) {
  for (int i = 0; i < 3; ++i) {
    // The failures differ in kind: too deep, an unknown type tag inside 100 lists, and an integer
    // cut after one of its four bytes.
    EXPECT_FALSE(MessageDecodes(NestedLists(129, {0})));
    EXPECT_FALSE(MessageDecodes(NestedLists(100, {42})));
    EXPECT_FALSE(MessageDecodes(NestedLists(100, {3, 1})));
  }
  // Exactly at the limit, so a single level left over from the failures above would make this
  // fail.
  EXPECT_TRUE(MessageDecodes(NestedLists(128, {0})));
}

}  // namespace
