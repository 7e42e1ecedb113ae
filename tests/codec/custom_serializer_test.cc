/*
 * Exercises the standard codecs with an app-defined serializer and with an app-defined reader.
 * PointSerializer claims one type byte for Point and passes other values to its base class, whose
 * handling of lists calls back into the overrides, so a Point can sit among standard values. The
 * tests cover the exact bytes, failures reported as a null result, the nesting limit, and the
 * codec instances kept per serializer. OpaqueReader then drives the serializer directly, where
 * running out of input surfaces as an exception.
 */
#include <flutter/byte_streams.h>
#include <flutter/encodable_value.h>
#include <flutter/standard_codec_serializer.h>
#include <flutter/standard_message_codec.h>
#include <flutter/standard_method_codec.h>
#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/codec_test_support.h"

namespace {

using codec_test::Bytes;
using codec_test::Concat;
using codec_test::Str;
using codec_test::Zeros;
using flutter::ByteStreamReader;
using flutter::ByteStreamWriter;
using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableValue;

struct Point {
  int32_t x;
  int32_t y;
};

constexpr uint8_t kPointType = 128;
constexpr uint8_t kThrowingType = 129;

// Has no base class, so a handler for std::exception alone would let it through.
struct NotAStandardException {};

// A codec extension as an app would write one: its own type byte for Point,
// everything else left to the standard serializer.
class PointSerializer : public flutter::StandardCodecSerializer {
 public:
  void WriteValue(const EncodableValue& value,
                  ByteStreamWriter* stream) const override {
    // A custom value may hold some other type, so the held type is checked too; whatever is not a
    // Point falls through to the base class.
    if (const auto* custom = std::get_if<CustomEncodableValue>(&value)) {
      if (custom->type() == typeid(Point)) {
        const auto& point =
            std::any_cast<const Point&>(static_cast<const std::any&>(*custom));
        stream->WriteByte(kPointType);
        stream->WriteInt32(point.x);
        stream->WriteInt32(point.y);
        return;
      }
    }
    StandardCodecSerializer::WriteValue(value, stream);
  }

 protected:
  // The type byte has already been consumed when this is called, so only the payload is read here,
  // in the order WriteValue wrote it.
  EncodableValue ReadValueOfType(uint8_t type,
                                 ByteStreamReader* stream) const override {
    if (type == kPointType) {
      Point point;
      point.x = stream->ReadInt32();
      point.y = stream->ReadInt32();
      return CustomEncodableValue(point);
    }
    if (type == kThrowingType) {
      throw NotAStandardException();
    }
    return StandardCodecSerializer::ReadValueOfType(type, stream);
  }
};

// Never destroyed, so references to it stay valid until the process ends. Each call returns the
// same address, which EachSerializerHasItsOwnCodecs relies on to get the same codec back.
const PointSerializer& Serializer() {
  static const auto* serializer = new PointSerializer();
  return *serializer;
}

const Point& AsPoint(const EncodableValue& value) {
  return std::any_cast<const Point&>(
      static_cast<const std::any&>(std::get<CustomEncodableValue>(value)));
}

TEST(CustomSerializerTest, WritesAndReadsItsOwnTypeAmongStandardOnes) {
  const auto& codec = flutter::StandardMessageCodec::GetInstance(&Serializer());
  EncodableValue value(EncodableList{
      EncodableValue("p"), EncodableValue(CustomEncodableValue(Point{1, -1})),
      EncodableValue(1.0)});
  Bytes encoded = *codec.EncodeMessage(value);
  // The list header takes 2 bytes, the string 3 and the Point 9, so the double's type byte is at
  // offset 14. Its payload must start at a multiple of 8, hence one zero at offset 15.
  EXPECT_EQ(encoded, Concat({{12, 3},
                             Str("p"),
                             {kPointType, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
                             {6},
                             Zeros(1),
                             {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}}));

  std::unique_ptr<EncodableValue> decoded = codec.DecodeMessage(encoded);
  ASSERT_NE(decoded, nullptr);
  const auto& list = std::get<EncodableList>(*decoded);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], EncodableValue("p"));
  // Compared field by field, because custom values are equal only to the same object, never to a
  // decoded copy.
  EXPECT_EQ(AsPoint(list[1]).x, 1);
  EXPECT_EQ(AsPoint(list[1]).y, -1);
  EXPECT_EQ(list[2], EncodableValue(1.0));
}

TEST(CustomSerializerTest, StandardCodecDoesNotKnowTheType) {
  Bytes point = {kPointType, 1, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(flutter::StandardMessageCodec::GetInstance().DecodeMessage(point),
            nullptr);
  EXPECT_NE(flutter::StandardMessageCodec::GetInstance(&Serializer())
                .DecodeMessage(point),
            nullptr);
}

TEST(CustomSerializerTest, AnythingItThrowsIsADecodingFailure) {
  // A list of one element whose type byte makes ReadValueOfType throw, so the exception starts
  // below the top level.
  Bytes message = {12, 1, kThrowingType};
  EXPECT_EQ(flutter::StandardMessageCodec::GetInstance(&Serializer())
                .DecodeMessage(message),
            nullptr);
  EXPECT_EQ(flutter::StandardMethodCodec::GetInstance(&Serializer())
                .DecodeMethodCall(Concat({Str("m"), message})),
            nullptr);
}

TEST(CustomSerializerTest, NestingBoundCoversItsOwnRecursion) {
  // Every value of the extension still goes through ReadValue, so the bound
  // holds for nesting the standard serializer never sees.
  Bytes deep;
  // Each pair of bytes opens a list of one element. The input ends in a complete Point, so the
  // depth alone makes decoding fail.
  for (int i = 0; i < 200; ++i) {
    deep.push_back(12);
    deep.push_back(1);
  }
  deep = Concat({deep, {kPointType, 0, 0, 0, 0, 0, 0, 0, 0}});
  EXPECT_EQ(flutter::StandardMessageCodec::GetInstance(&Serializer())
                .DecodeMessage(deep),
            nullptr);
}

TEST(CustomSerializerTest, EachSerializerHasItsOwnCodecs) {
  const auto& standard = flutter::StandardMethodCodec::GetInstance();
  const auto& custom = flutter::StandardMethodCodec::GetInstance(&Serializer());
  EXPECT_NE(&standard, &custom);
  EXPECT_EQ(&custom, &flutter::StandardMethodCodec::GetInstance(&Serializer()));
  EXPECT_NE(&flutter::StandardMessageCodec::GetInstance(),
            &flutter::StandardMessageCodec::GetInstance(&Serializer()));
}

// A reader that cannot tell how much input is left, as an app's own might
// be: the serializer must still read correctly and stop at the end.
class OpaqueReader : public ByteStreamReader {
 public:
  // Keeps a reference, so the bytes must outlive the reader.
  explicit OpaqueReader(const Bytes& bytes) : bytes_(bytes) {}

  uint8_t ReadByte() override {
    uint8_t byte;
    ReadBytes(&byte, 1);
    return byte;
  }
  void ReadBytes(uint8_t* buffer, size_t length) override {
    // location_ never passes the size, so the subtraction cannot wrap, whereas location_ + length
    // could for a huge length.
    if (length > bytes_.size() - location_) {
      throw std::out_of_range("end of input");
    }
    // An empty read may come with a null buffer, which memcpy does not accept even for zero bytes.
    if (length > 0) {
      std::memcpy(buffer, bytes_.data() + location_, length);
    }
    location_ += length;
  }
  // Skips padding through ReadByte, so padding that runs past the end throws as well. The
  // alignment must not be zero.
  void ReadAlignment(uint8_t alignment) override {
    while (location_ % alignment != 0) {
      ReadByte();
    }
  }

 private:
  const Bytes& bytes_;
  size_t location_ = 0;
};

TEST(CustomSerializerTest, ReadsFromAReaderThatCannotTellItsSize) {
  // 70000 does not fit in 16 bits, so these two sizes are written in the four-byte form.
  EncodableValue value(EncodableList{
      EncodableValue(std::string(70000, 'q')),
      EncodableValue(std::vector<uint8_t>(70000, 3)),
      EncodableValue(std::vector<int64_t>{1, 2, 3}),
      EncodableValue(std::vector<float>{0.5f}),
  });
  Bytes encoded =
      *flutter::StandardMessageCodec::GetInstance().EncodeMessage(value);
  const auto& serializer = flutter::StandardCodecSerializer::GetInstance();
  OpaqueReader reader(encoded);
  EXPECT_EQ(serializer.ReadValue(&reader), value);

  // Cuts the last byte of the float at the end, so everything before it still reads and only the
  // final element runs out.
  Bytes truncated(encoded.begin(), encoded.end() - 1);
  OpaqueReader short_reader(truncated);
  EXPECT_THROW(serializer.ReadValue(&short_reader), std::out_of_range);

  // A string that claims 4294967295 bytes and has one. The expected error is the reader's own, not
  // a failed allocation.
  Bytes huge = {7, 255, 0xFF, 0xFF, 0xFF, 0xFF, 'a'};
  OpaqueReader huge_reader(huge);
  EXPECT_THROW(serializer.ReadValue(&huge_reader), std::out_of_range);
}

}  // namespace
