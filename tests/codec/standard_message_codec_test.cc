/*
 * Pins the standard message codec to exact bytes in both directions. Shared tables supply value
 * and encoding pairs, which are checked once by encoding and once by decoding, while separate
 * tests build the size headers, alignment padding and special values by hand. The remaining tests
 * cover round trips, the refusal of custom values and the identity of the shared codec instance.
 */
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
#include "codec/wire_tables.h"

namespace {

using codec_test::Bytes;
using codec_test::Concat;
using codec_test::kOne;
using codec_test::kSizeCases;
using codec_test::RoundTripValues;
using codec_test::SizeCase;
using codec_test::Str;
using codec_test::WireCase;
using codec_test::WireCases;
using codec_test::Zeros;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

const flutter::StandardMessageCodec& Codec() {
  return flutter::StandardMessageCodec::GetInstance();
}

// Copies the bytes out of the buffer that EncodeMessage returns, so tests can compare them
// directly.
Bytes Encode(const EncodableValue& value) {
  return *Codec().EncodeMessage(value);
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

TEST(StandardMessageCodecTest, SizesUseOneThreeOrFiveBytes) {
  for (const SizeCase& c : kSizeCases) {
    // The expected bytes are type 7, the size header from the table, then the text. The same bytes
    // are then decoded, so both directions agree on the header form.
    std::string text(c.size, 'x');
    Bytes expected = Concat({{7}, c.header, Bytes(text.begin(), text.end())});
    EXPECT_EQ(Encode(EncodableValue(text)), expected) << c.size;

    std::unique_ptr<EncodableValue> decoded = Codec().DecodeMessage(expected);
    ASSERT_NE(decoded, nullptr) << c.size;
    EXPECT_EQ(*decoded, EncodableValue(text)) << c.size;
  }
}

TEST(StandardMessageCodecTest, ListAndMapSizesUseTheSameForm) {
  // 254 is the first count that no longer fits the one-byte form. It is written as marker 254 and
  // then the count in two bytes, low byte first: 254, 0. The 254 nulls follow at one zero byte
  // apiece.
  EncodableList list(254, EncodableValue());
  EXPECT_EQ(Encode(EncodableValue(list)),
            Concat({{12, 254, 254, 0}, Zeros(254)}));

  EncodableMap map;
  // 0x10000 entries exceed what two bytes can count, which forces marker 255 and a four-byte size.
  for (int32_t i = 0; i < 0x10000; ++i) {
    map[EncodableValue(i)] = EncodableValue();
  }
  Bytes encoded = Encode(EncodableValue(map));
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 6),
            (Bytes{13, 255, 0x00, 0x00, 0x01, 0x00}));
  // An entry takes 6 bytes: 5 for the int32 key with its type byte and 1 for the null. With the
  // 6-byte header that makes 393222.
  EXPECT_EQ(encoded.size(), 6u + 0x10000 * 6);
}

TEST(StandardMessageCodecTest, TypedListPaddingFollowsTheSizeLength) {
  // The elements start after the type byte and the size: at offset 2 for a
  // one-byte size, 4 for a three-byte size and 6 for a five-byte size.
  std::vector<int32_t> short_list(253, 1);
  // The header ends at offset 2, so two zero bytes bring the first int32 to offset 4.
  Bytes encoded = Encode(EncodableValue(short_list));
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 5),
            (Bytes{9, 253, 0, 0, 1}));

  std::vector<int32_t> medium_list(254, 1);
  // One more element lengthens the header to 4 bytes, which is already aligned, so the elements
  // follow without padding.
  encoded = Encode(EncodableValue(medium_list));
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 5),
            (Bytes{9, 254, 254, 0, 1}));

  // Doubles align to 8: the 6-byte header needs two bytes of padding, and the first element starts
  // at offset 8.
  std::vector<double> long_list(0x10000, 1.0);
  encoded = Encode(EncodableValue(long_list));
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 16),
            Concat({{11, 255, 0, 0, 1, 0}, Zeros(2), kOne}));
  EXPECT_EQ(encoded.size(), 8u + 8 * 0x10000);
}

// Type 5 is laid out like a string, a size and then characters, and decodes to the text "123", not
// to a number.
TEST(StandardMessageCodecTest, ReadsTypeFiveAsString) {
  std::unique_ptr<EncodableValue> decoded =
      Codec().DecodeMessage(Bytes{5, 3, '1', '2', '3'});
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(*decoded, EncodableValue("123"));
}

TEST(StandardMessageCodecTest, SkipsPaddingWhateverItHolds) {
  // Type byte 6 is at offset 0 and the double at 8, so bytes 1 to 7 are padding. They hold nonzero
  // values here and must not affect the result.
  std::unique_ptr<EncodableValue> decoded =
      Codec().DecodeMessage(Concat({{6, 1, 2, 3, 4, 5, 6, 7}, kOne}));
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(*decoded, EncodableValue(1.0));
}

// An empty message is a successful decode to a null value, not a failure, so the pointer is set
// and the value it holds is null.
TEST(StandardMessageCodecTest, EmptyMessageIsNull) {
  std::unique_ptr<EncodableValue> decoded = Codec().DecodeMessage(nullptr, 0);
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->IsNull());
  decoded = Codec().DecodeMessage(Bytes{});
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->IsNull());
}

TEST(StandardMessageCodecTest, RoundTripsExtremeAndNestedValues) {
  const std::vector<EncodableValue> values = RoundTripValues();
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
  // NaN compares unequal to itself, so EXPECT_EQ would fail even on a perfect round trip.
  // Comparing the memory also catches a changed payload or sign bit.
  EXPECT_EQ(std::memcmp(&result, &nan, sizeof(nan)), 0);
}

TEST(StandardMessageCodecTest, CustomValueIsRefusedNotWritten) {
  EncodableValue custom(flutter::CustomEncodableValue(std::any(1)));
  EXPECT_THROW(Codec().EncodeMessage(custom), std::invalid_argument);
  // The custom value comes second in the list, so the exception must also get out when encoding
  // has already passed a valid element.
  EXPECT_THROW(Codec().EncodeMessage(
                   EncodableValue(EncodableList{EncodableValue(1), custom})),
               std::invalid_argument);
}

TEST(StandardMessageCodecTest, OneInstancePerSerializer) {
  const auto& standard = flutter::StandardCodecSerializer::GetInstance();
  // Compares addresses: passing the standard serializer explicitly must give the same codec object
  // as passing none.
  EXPECT_EQ(&flutter::StandardMessageCodec::GetInstance(),
            &flutter::StandardMessageCodec::GetInstance(&standard));
  EXPECT_EQ(&flutter::StandardMessageCodec::GetInstance(),
            &flutter::StandardMessageCodec::GetInstance());
}

}  // namespace
