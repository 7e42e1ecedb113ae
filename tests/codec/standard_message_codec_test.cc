#include <flutter/encodable_value.h>
#include <flutter/standard_codec_serializer.h>
#include <flutter/standard_message_codec.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "codec/codec_test_support.h"

namespace {

using codec_test::Bytes;
using codec_test::Concat;
using codec_test::Str;
using codec_test::Zeros;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

const flutter::StandardMessageCodec& Codec() {
  return flutter::StandardMessageCodec::GetInstance();
}

Bytes Encode(const EncodableValue& value) {
  return *Codec().EncodeMessage(value);
}

const Bytes kOne = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F};  // 1.0
const Bytes kOneAndHalf = {0x00, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0xF8, 0x3F};  // 1.5
const Bytes kTimestamp = {0x00, 0x00, 0x00, 0x40,
                          0xFC, 0x54, 0xD9, 0x41};  // 1700000000.0

struct WireCase {
  const char* name;
  EncodableValue value;
  Bytes bytes;
};

// Byte for byte what the other side of a channel writes and expects.
std::vector<WireCase> WireCases() {
  return {
      {"null", EncodableValue(), {0}},
      {"true", EncodableValue(true), {1}},
      {"false", EncodableValue(false), {2}},
      {"int32",
       EncodableValue(int32_t{0x12345678}),
       {3, 0x78, 0x56, 0x34, 0x12}},
      {"negative int32",
       EncodableValue(int32_t{-2}),
       {3, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"int64",
       EncodableValue(int64_t{0x0102030405060708}),
       {4, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"small int64 stays int64",
       EncodableValue(int64_t{-1}),
       {4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float64 pads to 8 from message start", EncodableValue(1.0),
       Concat({{6}, Zeros(7), kOne})},
      {"empty string", EncodableValue(""), {7, 0}},
      {"string", EncodableValue("Zoom"), {7, 4, 'Z', 'o', 'o', 'm'}},
      {"string is UTF-8 bytes",
       EncodableValue("\xC3\xA9\xF0\x9F\x8E\xA4"),
       {7, 6, 0xC3, 0xA9, 0xF0, 0x9F, 0x8E, 0xA4}},
      {"empty uint8 list", EncodableValue(std::vector<uint8_t>{}), {8, 0}},
      {"uint8 list has no padding",
       EncodableValue(std::vector<uint8_t>{1, 2, 255}),
       {8, 3, 1, 2, 255}},
      {"empty int32 list has no padding",
       EncodableValue(std::vector<int32_t>{}),
       {9, 0}},
      {"int32 list pads to 4",
       EncodableValue(std::vector<int32_t>{1, -1}),
       {9, 2, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"empty int64 list has no padding",
       EncodableValue(std::vector<int64_t>{}),
       {10, 0}},
      {"int64 list pads to 8", EncodableValue(std::vector<int64_t>{2}),
       Concat({{10, 1}, Zeros(6), {2, 0, 0, 0, 0, 0, 0, 0}})},
      {"empty float64 list has no padding",
       EncodableValue(std::vector<double>{}),
       {11, 0}},
      {"float64 list pads to 8", EncodableValue(std::vector<double>{1.0, 1.5}),
       Concat({{11, 2}, Zeros(6), kOne, kOneAndHalf})},
      {"empty float32 list has no padding",
       EncodableValue(std::vector<float>{}),
       {14, 0}},
      {"float32 list pads to 4",
       EncodableValue(std::vector<float>{1.0f, -2.5f}),
       {14, 2, 0, 0, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0}},
      {"empty list", EncodableValue(EncodableList{}), {12, 0}},
      {"list",
       EncodableValue(EncodableList{EncodableValue(), EncodableValue(true),
                                    EncodableValue("a")}),
       {12, 3, 0, 1, 7, 1, 'a'}},
      {"empty map", EncodableValue(EncodableMap{}), {13, 0}},
      {"map",
       EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(1)}}),
       {13, 1, 7, 1, 'a', 3, 1, 0, 0, 0}},
      {"float64 in a list pads from message start",
       EncodableValue(EncodableList{EncodableValue(1.0)}),
       Concat({{12, 1, 6}, Zeros(5), kOne})},
      {"aligned float64 in a list gets no padding",
       EncodableValue(
           EncodableList{EncodableValue("abc"), EncodableValue(1.0)}),
       Concat({{12, 2}, Str("abc"), {6}, kOne})},
      {"float64 in a map pads from message start",
       EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(1.5)}}),
       Concat({{13, 1}, Str("k"), {6}, Zeros(2), kOneAndHalf})},
      {"int32 list in a list pads from message start",
       EncodableValue(EncodableList{EncodableValue("a"),
                                    EncodableValue(std::vector<int32_t>{7})}),
       {12, 2, 7, 1, 'a', 9, 1, 0, 7, 0, 0, 0}},
      {"float64 list in a map pads from message start",
       EncodableValue(EncodableMap{{EncodableValue(int32_t{1}),
                                    EncodableValue(std::vector<double>{1.0})}}),
       Concat({{13, 1, 3, 1, 0, 0, 0, 11, 1}, Zeros(7), kOne})},
      {"map keys by alternative then value",
       EncodableValue(EncodableMap{
           {EncodableValue("b"), EncodableValue()},
           {EncodableValue(int64_t{1}), EncodableValue()},
           {EncodableValue("a"), EncodableValue()},
           {EncodableValue(int32_t{9}), EncodableValue()},
       }),
       Concat({{13, 4, 3, 9, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0},
               Str("a"),
               {0},
               Str("b"),
               {0}})},
      {"meeting event",
       EncodableValue(EncodableMap{
           {EncodableValue("type"), EncodableValue("meeting_started")},
           {EncodableValue("appBundleId"), EncodableValue("Zoom.exe")},
           {EncodableValue("appDisplayName"), EncodableValue("Zoom")},
           {EncodableValue("timestamp"), EncodableValue(1700000000.0)},
       }),
       Concat({{13, 4},
               Str("appBundleId"),
               Str("Zoom.exe"),
               Str("appDisplayName"),
               Str("Zoom"),
               Str("timestamp"),
               {6},
               Zeros(5),  // the type byte is at offset 58
               kTimestamp,
               Str("type"),
               Str("meeting_started")})},
  };
}

TEST(StandardMessageCodecTest, EncodesEachValueByteForByte) {
  for (const WireCase& c : WireCases()) {
    EXPECT_EQ(Encode(c.value), c.bytes) << c.name;
  }
}

TEST(StandardMessageCodecTest, DecodesEachEncodingToItsValue) {
  for (const WireCase& c : WireCases()) {
    std::unique_ptr<EncodableValue> decoded = Codec().DecodeMessage(c.bytes);
    ASSERT_NE(decoded, nullptr) << c.name;
    EXPECT_EQ(*decoded, c.value) << c.name;
  }
}

struct SizeCase {
  size_t size;
  Bytes header;  // the size as encoded
};

const SizeCase kSizeCases[] = {
    {0, {0}},
    {253, {253}},
    {254, {254, 254, 0}},
    {0xFFFF, {254, 0xFF, 0xFF}},
    {0x10000, {255, 0x00, 0x00, 0x01, 0x00}},
    {0x123456, {255, 0x56, 0x34, 0x12, 0x00}},
};

TEST(StandardMessageCodecTest, SizesUseOneThreeOrFiveBytes) {
  for (const SizeCase& c : kSizeCases) {
    std::string text(c.size, 'x');
    Bytes expected = Concat({{7}, c.header, Bytes(text.begin(), text.end())});
    EXPECT_EQ(Encode(EncodableValue(text)), expected) << c.size;

    std::unique_ptr<EncodableValue> decoded = Codec().DecodeMessage(expected);
    ASSERT_NE(decoded, nullptr) << c.size;
    EXPECT_EQ(*decoded, EncodableValue(text)) << c.size;
  }
}

TEST(StandardMessageCodecTest, ListAndMapSizesUseTheSameForm) {
  EncodableList list(254, EncodableValue());
  EXPECT_EQ(Encode(EncodableValue(list)),
            Concat({{12, 254, 254, 0}, Zeros(254)}));

  EncodableMap map;
  for (int32_t i = 0; i < 0x10000; ++i) {
    map[EncodableValue(i)] = EncodableValue();
  }
  Bytes encoded = Encode(EncodableValue(map));
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 6),
            (Bytes{13, 255, 0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(encoded.size(), 6u + 0x10000 * 6);
}

TEST(StandardMessageCodecTest, TypedListPaddingFollowsTheSizeLength) {
  // The elements start after the type byte and the size: at offset 2 for a
  // one-byte size, 4 for a three-byte size and 6 for a five-byte size.
  std::vector<int32_t> short_list(253, 1);
  Bytes encoded = Encode(EncodableValue(short_list));
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 5),
            (Bytes{9, 253, 0, 0, 1}));

  std::vector<int32_t> medium_list(254, 1);
  encoded = Encode(EncodableValue(medium_list));
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 5),
            (Bytes{9, 254, 254, 0, 1}));

  std::vector<double> long_list(0x10000, 1.0);
  encoded = Encode(EncodableValue(long_list));
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 16),
            Concat({{11, 255, 0, 0, 1, 0}, Zeros(2), kOne}));
  EXPECT_EQ(encoded.size(), 8u + 8 * 0x10000);
}

TEST(StandardMessageCodecTest, ReadsTypeFiveAsString) {
  std::unique_ptr<EncodableValue> decoded =
      Codec().DecodeMessage(Bytes{5, 3, '1', '2', '3'});
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(*decoded, EncodableValue("123"));
}

TEST(StandardMessageCodecTest, SkipsPaddingWhateverItHolds) {
  std::unique_ptr<EncodableValue> decoded =
      Codec().DecodeMessage(Concat({{6, 1, 2, 3, 4, 5, 6, 7}, kOne}));
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(*decoded, EncodableValue(1.0));
}

TEST(StandardMessageCodecTest, EmptyMessageIsNull) {
  std::unique_ptr<EncodableValue> decoded = Codec().DecodeMessage(nullptr, 0);
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->IsNull());
  decoded = Codec().DecodeMessage(Bytes{});
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->IsNull());
}

TEST(StandardMessageCodecTest, RoundTripsExtremeAndNestedValues) {
  const std::vector<EncodableValue> values = {
      EncodableValue(std::numeric_limits<int32_t>::min()),
      EncodableValue(std::numeric_limits<int32_t>::max()),
      EncodableValue(std::numeric_limits<int64_t>::min()),
      EncodableValue(std::numeric_limits<int64_t>::max()),
      EncodableValue(-0.0),
      EncodableValue(std::numeric_limits<double>::infinity()),
      EncodableValue(std::numeric_limits<double>::denorm_min()),
      EncodableValue(std::string("nul\0inside", 10)),
      EncodableValue(std::string(70000, 'z')),
      EncodableValue(std::vector<uint8_t>(300, 0xAB)),
      EncodableValue(
          std::vector<int32_t>{std::numeric_limits<int32_t>::min(), 0, 1}),
      EncodableValue(std::vector<int64_t>{std::numeric_limits<int64_t>::max()}),
      EncodableValue(std::vector<double>{-1.25, 1e-300}),
      EncodableValue(std::vector<float>{3.5f, -0.0f}),
      EncodableValue(EncodableList{
          EncodableValue("a"),
          EncodableValue(EncodableList{EncodableValue(std::vector<float>{1.f}),
                                       EncodableValue(2.0)}),
          EncodableValue(EncodableMap{
              {EncodableValue(EncodableList{EncodableValue(1)}),
               EncodableValue(EncodableMap{
                   {EncodableValue(0.25), EncodableValue(int64_t{3})}})}})}),
  };
  for (const EncodableValue& value : values) {
    std::unique_ptr<EncodableValue> decoded =
        Codec().DecodeMessage(Encode(value));
    ASSERT_NE(decoded, nullptr) << ::testing::PrintToString(value);
    EXPECT_EQ(*decoded, value) << ::testing::PrintToString(value);
  }
}

TEST(StandardMessageCodecTest, RoundTripsNotANumberBitForBit) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  std::unique_ptr<EncodableValue> decoded =
      Codec().DecodeMessage(Encode(EncodableValue(nan)));
  ASSERT_NE(decoded, nullptr);
  double result = std::get<double>(*decoded);
  EXPECT_EQ(std::memcmp(&result, &nan, sizeof(nan)), 0);
}

TEST(StandardMessageCodecTest, CustomValueIsRefusedNotWritten) {
  EncodableValue custom(flutter::CustomEncodableValue(std::any(1)));
  EXPECT_THROW(Codec().EncodeMessage(custom), std::invalid_argument);
  EXPECT_THROW(Codec().EncodeMessage(
                   EncodableValue(EncodableList{EncodableValue(1), custom})),
               std::invalid_argument);
}

TEST(StandardMessageCodecTest, OneInstancePerSerializer) {
  const auto& standard = flutter::StandardCodecSerializer::GetInstance();
  EXPECT_EQ(&flutter::StandardMessageCodec::GetInstance(),
            &flutter::StandardMessageCodec::GetInstance(&standard));
  EXPECT_EQ(&flutter::StandardMessageCodec::GetInstance(),
            &flutter::StandardMessageCodec::GetInstance());
}

}  // namespace
