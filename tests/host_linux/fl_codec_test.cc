// FlStandardMessageCodec and FlStandardMethodCodec against the byte tables
// that the Windows stand-in's codec is held to (tests/codec/wire_tables.h).

#include <flutter_linux/flutter_linux.h>
#include <gtest/gtest.h>
#include <standin/fl_method_codec_private.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "codec/codec_test_support.h"
#include "codec/wire_tables.h"
#include "host_linux/fl_test_support.h"

namespace {

using codec_test::Concat;
using codec_test::kOne;
using codec_test::Str;
using codec_test::Zeros;
using fl_test::Bytes;
using fl_test::Describe;
using fl_test::ToBytes;
using fl_test::ToFl;
using fl_test::ToGBytes;

// Made on first use and shared by the tests for the rest of the run. Callers borrow it and must
// not unref it.
FlMessageCodec* MessageCodec() {
  static FlStandardMessageCodec* codec = fl_standard_message_codec_new();
  return FL_MESSAGE_CODEC(codec);
}

FlMethodCodec* MethodCodec() {
  static FlStandardMethodCodec* codec = fl_standard_method_codec_new();
  return FL_METHOD_CODEC(codec);
}

// The codec reports failure as a null result with an error. The check is EXPECT because ASSERT
// returns without a value, which does not compile in a function that returns one. The bytes are
// copied out before the GBytes is released at the end of the scope.
Bytes Encode(FlValue* value) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GBytes) bytes =
      fl_message_codec_encode_message(MessageCodec(), value, &error);
  EXPECT_NE(bytes, nullptr) << (error != nullptr ? error->message : "");
  return ToBytes(bytes);
}

// The caller owns the returned value and must release it. On failure the result is null, and error
// is set if one was passed.
FlValue* Decode(const Bytes& bytes, GError** error = nullptr) {
  g_autoptr(GBytes) message = ToGBytes(bytes);
  return fl_message_codec_decode_message(MessageCodec(), message, error);
}

// Where FlValue cannot say what EncodableValue says, the Linux embedding's
// bytes differ: an integer is written as int32 whenever it fits, whichever
// alternative it came from.
const std::map<std::string, Bytes>& LinuxBytes() {
  // Keys must match the names of the shared cases exactly: a renamed case would fall back to the
  // shared bytes and fail. The map is built once and not freed, so no destructor runs at exit.
  static const auto* bytes = new std::map<std::string, Bytes>{
      {"small int64 stays int64", {3, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"map keys by alternative then value",
       Concat({{13, 4, 3, 9, 0, 0, 0, 0, 3, 1, 0, 0, 0, 0},
               Str("a"),
               {0},
               Str("b"),
               {0}})},
  };
  return *bytes;
}

TEST(FlCodecTest, EncodesEachValueByteForByte) {
  for (const codec_test::WireCase& c : codec_test::WireCases()) {
    g_autoptr(FlValue) value = ToFl(c.value);
    auto linux_bytes = LinuxBytes().find(c.name);
    const Bytes& expected =
        linux_bytes != LinuxBytes().end() ? linux_bytes->second : c.bytes;
    EXPECT_EQ(Encode(value), expected) << c.name;
  }
}

TEST(FlCodecTest, DecodesEachEncodingToItsValue) {
  for (const codec_test::WireCase& c : codec_test::WireCases()) {
    g_autoptr(FlValue) expected = ToFl(c.value);
    // The shared bytes are used here without the Linux exceptions: the reader must accept an int64
    // that the writer would have put down as int32, and give the same FlValue.
    g_autoptr(FlValue) decoded = Decode(c.bytes);
    ASSERT_NE(decoded, nullptr) << c.name;
    EXPECT_TRUE(fl_value_equal(decoded, expected))
        << c.name << ": " << Describe(decoded);
  }
}

TEST(FlCodecTest, MapEntriesKeepTheirOrderOnTheWire) {
  g_autoptr(FlValue) map = fl_value_new_map();
  // The key b goes in first, so a codec that sorted its keys would write a first and fail. The
  // take functions hand the new value over to the map.
  fl_value_set_string_take(map, "b", fl_value_new_int(2));
  fl_value_set_string_take(map, "a", fl_value_new_int(1));
  EXPECT_EQ(
      Encode(map),
      Concat({{13, 2}, Str("b"), {3, 2, 0, 0, 0}, Str("a"), {3, 1, 0, 0, 0}}));
}

TEST(FlCodecTest, IntegersAreInt32WheneverTheyFit) {
  struct Case {
    int64_t value;
    Bytes bytes;
  };
  // The rows sit on both sides of each int32 limit: 2147483647 still takes four bytes after the
  // type byte, 2147483648 takes eight. The limits are widened to int64_t before one is added or
  // taken away, since the result does not fit an int32_t.
  const Case cases[] = {
      {0, {3, 0, 0, 0, 0}},
      {-1, {3, 0xFF, 0xFF, 0xFF, 0xFF}},
      {std::numeric_limits<int32_t>::max(), {3, 0xFF, 0xFF, 0xFF, 0x7F}},
      {std::numeric_limits<int32_t>::min(), {3, 0x00, 0x00, 0x00, 0x80}},
      {int64_t{std::numeric_limits<int32_t>::max()} + 1,
       {4, 0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0}},
      {int64_t{std::numeric_limits<int32_t>::min()} - 1,
       {4, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}},
      {std::numeric_limits<int64_t>::min(), {4, 0, 0, 0, 0, 0, 0, 0, 0x80}},
  };
  for (const Case& c : cases) {
    g_autoptr(FlValue) value = fl_value_new_int(c.value);
    EXPECT_EQ(Encode(value), c.bytes) << c.value;
  }
}

TEST(FlCodecTest, SizesUseOneThreeOrFiveBytes) {
  for (const codec_test::SizeCase& c : codec_test::kSizeCases) {
    std::string text(c.size, 'x');
    Bytes expected = Concat({{7}, c.header, Bytes(text.begin(), text.end())});
    g_autoptr(FlValue) value = fl_value_new_string(text.c_str());
    EXPECT_EQ(Encode(value), expected) << c.size;
    g_autoptr(FlValue) decoded = Decode(expected);
    ASSERT_NE(decoded, nullptr) << c.size;
    EXPECT_STREQ(fl_value_get_string(decoded), text.c_str()) << c.size;

    // The same through the codec's own size functions.
    g_autoptr(GByteArray) buffer = g_byte_array_new();
    fl_standard_message_codec_write_size(
        FL_STANDARD_MESSAGE_CODEC(MessageCodec()), buffer,
        static_cast<uint32_t>(c.size));
    EXPECT_EQ(Bytes(buffer->data, buffer->data + buffer->len), c.header);
    g_autoptr(GBytes) header = ToGBytes(c.header);
    // Both input and output: reading starts here and moves it past the header, so it ends up at 1,
    // 3 or 5.
    size_t offset = 0;
    uint32_t size = 0;
    EXPECT_TRUE(fl_standard_message_codec_read_size(
        FL_STANDARD_MESSAGE_CODEC(MessageCodec()), header, &offset, &size,
        nullptr));
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(offset, c.header.size());
  }
}

TEST(FlCodecTest, TypedListPaddingFollowsTheSizeLength) {
  std::vector<int32_t> short_list(253, 1);
  g_autoptr(FlValue) short_value =
      fl_value_new_int32_list(short_list.data(), short_list.size());
  // One type byte and one size byte end at offset 2. The int32 elements start at a multiple of
  // four, so two zeros follow and the first element begins at offset 4.
  Bytes encoded = Encode(short_value);
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 5),
            (Bytes{9, 253, 0, 0, 1}));

  std::vector<int32_t> medium_list(254, 1);
  g_autoptr(FlValue) medium_value =
      fl_value_new_int32_list(medium_list.data(), medium_list.size());
  // One element more needs a three-byte size. The type byte and the size now end at offset 4, so
  // there is no padding and the first element follows directly.
  encoded = Encode(medium_value);
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 5),
            (Bytes{9, 254, 254, 0, 1}));

  std::vector<double> long_list(0x10000, 1.0);
  g_autoptr(FlValue) long_value =
      fl_value_new_float_list(long_list.data(), long_list.size());
  // Here the size takes five bytes, so the header ends at offset 6. Doubles start at a multiple of
  // eight, which adds two zeros. The whole is 8 bytes of header and padding plus 65536 elements of
  // 8 bytes.
  encoded = Encode(long_value);
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 16),
            Concat({{11, 255, 0, 0, 1, 0}, Zeros(2), kOne}));
  EXPECT_EQ(encoded.size(), 8u + 8 * 0x10000);
}

TEST(FlCodecTest, ReadsWhatOnlyReadersSee) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* expected;  // fl_value_to_string of the value
  };
  // The digits in the first row stay text and are not turned into a number. In the second row the
  // type byte and seven filler bytes put the double at offset 8.
  const Case cases[] = {
      {"type five is a string", {5, 3, '1', '2', '3'}, "123"},
      {"padding is skipped whatever it holds",
       Concat({{6, 1, 2, 3, 4, 5, 6, 7}, kOne}), "1.0"},
      {"an empty message is null", {}, "null"},
      // A string value is a C string: it ends at its first NUL.
      {"string with a NUL", {7, 3, 'a', 0, 'b'}, "a"},
  };
  for (const Case& c : cases) {
    g_autoptr(FlValue) decoded = Decode(c.bytes);
    ASSERT_NE(decoded, nullptr) << c.name;
    EXPECT_EQ(Describe(decoded), c.expected) << c.name;
  }
}

TEST(FlCodecTest, RoundTripsExtremeAndNestedValues) {
  for (const flutter::EncodableValue& source : codec_test::RoundTripValues()) {
    g_autoptr(FlValue) value = ToFl(source);
    Bytes encoded = Encode(value);
    g_autoptr(FlValue) decoded = Decode(encoded);
    ASSERT_NE(decoded, nullptr) << Describe(value);
    EXPECT_TRUE(fl_value_equal(decoded, value)) << Describe(value);
    // Equal values could still differ in their form on the wire, so the bytes are compared as
    // well.
    EXPECT_EQ(Encode(decoded), encoded) << Describe(value);
  }
}

TEST(FlCodecTest, RoundTripsNotANumberBitForBit) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  g_autoptr(FlValue) value = fl_value_new_float(nan);
  g_autoptr(FlValue) decoded = Decode(Encode(value));
  ASSERT_NE(decoded, nullptr);
  double result = fl_value_get_float(decoded);
  // NaN is unequal to itself, so a comparison of values would fail even for a perfect copy; the
  // bits are compared instead.
  EXPECT_EQ(std::memcmp(&result, &nan, sizeof(nan)), 0);
}

TEST(FlCodecTest, CustomValueIsRefusedNotWritten) {
  static int payload = 1;
  // The null destroy function means that payload is borrowed and is not freed with the value.
  g_autoptr(FlValue) custom = fl_value_new_custom(42, &payload, nullptr);
  g_autoptr(FlValue) list = fl_value_new_list();
  fl_value_append_take(list, fl_value_new_int(1));
  // Adds a reference of its own instead of taking over the caller's, so both the list and the
  // g_autoptr can release custom.
  fl_value_append(list, custom);
  // The list has an encodable element ahead of the custom one: the failure must come up from
  // inside it and leave no partial bytes.
  for (FlValue* value : {custom, list}) {
    // Declared inside the loop because GLib wants a null GError at the start of a call.
    g_autoptr(GError) error = nullptr;
    g_autoptr(GBytes) bytes =
        fl_message_codec_encode_message(MessageCodec(), value, &error);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_TRUE(g_error_matches(error, FL_MESSAGE_CODEC_ERROR,
                                FL_MESSAGE_CODEC_ERROR_UNSUPPORTED_TYPE));
  }
}

// A codec with one type of its own (128: a point of two int32s), as an
// application derives one: it writes and reads its type and chains up for
// the rest, also inside lists and maps.
G_DECLARE_FINAL_TYPE(TestPointCodec,
                     test_point_codec,
                     TEST,
                     POINT_CODEC,
                     FlStandardMessageCodec)

struct _TestPointCodec {
  // Must stay the first member: GObject casts between the type and its parent use the same
  // address.
  FlStandardMessageCodec parent_instance;
};

// Also generates test_point_codec_parent_class, through which the two overrides below reach the
// parent's methods.
G_DEFINE_TYPE(TestPointCodec,
              test_point_codec,
              fl_standard_message_codec_get_type())

constexpr int kPointType = 128;

// Its memory is the wire form: two int32_t side by side, 8 bytes with no gap, in the host's byte
// order. A new member or another member type changes the encoding.
struct Point {
  int32_t x;
  int32_t y;
};

// Appends the type byte and the raw point, or leaves the value to the parent. A null value goes to
// the parent too; it is tested first because the type can be read only from a real value.
gboolean WritePoint(FlStandardMessageCodec* codec,
                    GByteArray* buffer,
                    FlValue* value,
                    GError** error) {
  if (value != nullptr && fl_value_get_type(value) == FL_VALUE_TYPE_CUSTOM &&
      fl_value_get_custom_type(value) == kPointType) {
    const auto* point =
        static_cast<const Point*>(fl_value_get_custom_value(value));
    const uint8_t type = kPointType;
    g_byte_array_append(buffer, &type, 1);
    g_byte_array_append(buffer, reinterpret_cast<const guint8*>(point),
                        sizeof(Point));
    return TRUE;
  }
  // The parent gets the same codec object, so a point inside a list that the parent writes comes
  // back to this override.
  return FL_STANDARD_MESSAGE_CODEC_CLASS(test_point_codec_parent_class)
      ->write_value(codec, buffer, value, error);
}

// Called with the type byte already read, so *offset is at the point's first byte. On success it
// moves 8 bytes on; when data runs out it stays put and the result is null with an error.
FlValue* ReadPoint(FlStandardMessageCodec* codec,
                   GBytes* buffer,
                   size_t* offset,
                   int type,
                   GError** error) {
  if (type == kPointType) {
    // Compares what is left with what is needed: with 7 bytes left the read is refused. *offset
    // must not be past the end, or the unsigned difference would wrap.
    if (g_bytes_get_size(buffer) - *offset < sizeof(Point)) {
      g_set_error(error, FL_MESSAGE_CODEC_ERROR,
                  FL_MESSAGE_CODEC_ERROR_OUT_OF_DATA, "short point");
      return nullptr;
    }
    // Copied with memcpy because a point gets no padding and may sit at an unaligned address. The
    // copy belongs to the new value, which releases it with g_free, the partner of g_new.
    auto* point = g_new(Point, 1);
    std::memcpy(point,
                static_cast<const uint8_t*>(g_bytes_get_data(buffer, nullptr)) +
                    *offset,
                sizeof(Point));
    *offset += sizeof(Point);
    return fl_value_new_custom(kPointType, point, g_free);
  }
  return FL_STANDARD_MESSAGE_CODEC_CLASS(test_point_codec_parent_class)
      ->read_value_of_type(codec, buffer, offset, type, error);
}

// Runs once, before the first instance exists. Slots that are not set here keep the parent's
// methods.
void test_point_codec_class_init(TestPointCodecClass* klass) {
  FL_STANDARD_MESSAGE_CODEC_CLASS(klass)->write_value = WritePoint;
  FL_STANDARD_MESSAGE_CODEC_CLASS(klass)->read_value_of_type = ReadPoint;
}

void test_point_codec_init(TestPointCodec*) {}

TEST(FlCodecTest, DerivedCodecAddsItsOwnTypeEverywhere) {
  g_autoptr(FlStandardMessageCodec) point_codec = FL_STANDARD_MESSAGE_CODEC(
      g_object_new(test_point_codec_get_type(), nullptr));
  g_autoptr(FlStandardMethodCodec) method_codec =
      fl_standard_method_codec_new_with_message_codec(point_codec);
  // Borrowed by the custom value, as the null destroy function says, so it must outlive args.
  static const Point point = {1, -1};
  g_autoptr(FlValue) args = fl_value_new_list();
  fl_value_append_take(args, fl_value_new_string("p"));
  fl_value_append_take(args, fl_value_new_custom(kPointType, &point, nullptr));

  g_autoptr(GBytes) call = fl_method_codec_encode_method_call(
      FL_METHOD_CODEC(method_codec), "draw", args, nullptr);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(ToBytes(call), Concat({Str("draw"),
                                   {12, 2},
                                   Str("p"),
                                   {128, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}}));

  g_autofree gchar* name = nullptr;
  g_autoptr(FlValue) decoded = nullptr;
  ASSERT_TRUE(fl_method_codec_decode_method_call(
      FL_METHOD_CODEC(method_codec), call, &name, &decoded, nullptr));
  EXPECT_STREQ(name, "draw");
  // Borrowed from the list: it must not be unreffed and goes when decoded does.
  FlValue* decoded_point = fl_value_get_list_value(decoded, 1);
  ASSERT_EQ(fl_value_get_custom_type(decoded_point), kPointType);
  const auto* read =
      static_cast<const Point*>(fl_value_get_custom_value(decoded_point));
  EXPECT_EQ(read->x, 1);
  EXPECT_EQ(read->y, -1);
}

TEST(FlMethodCodecTest, EncodesCallsAsNameThenArguments) {
  g_autoptr(FlValue) options = fl_value_new_map();
  fl_value_set_string_take(options, "pollingIntervalSeconds",
                           fl_value_new_int(5));
  g_autoptr(FlValue) one = fl_value_new_float(1.0);
  const int32_t element = 1;
  g_autoptr(FlValue) int32_list = fl_value_new_int32_list(&element, 1);
  struct Case {
    const char* method;
    FlValue* args;
    Bytes bytes;
  };
  // In the m row the name takes three bytes (type, size, letter) and the argument's type byte is
  // the fourth, so four zeros bring the double to offset 8. Counted from the argument alone it
  // would be seven. In the mm row four bytes of name and two of list header need two zeros.
  const Case cases[] = {
      {"startMonitoring", options,
       Concat({Str("startMonitoring"),
               {13, 1},
               Str("pollingIntervalSeconds"),
               {3, 5, 0, 0, 0}})},
      {"isMonitoring", nullptr, Concat({Str("isMonitoring"), {0}})},
      // Padding counts from the start of the call, not of the arguments.
      {"m", one, Concat({Str("m"), {6}, Zeros(4), kOne})},
      {"mm", int32_list, Concat({Str("mm"), {9, 1}, Zeros(2), {1, 0, 0, 0}})},
  };
  for (const Case& c : cases) {
    g_autoptr(GBytes) bytes = fl_method_codec_encode_method_call(
        MethodCodec(), c.method, c.args, nullptr);
    EXPECT_EQ(ToBytes(bytes), c.bytes) << c.method;

    g_autofree gchar* name = nullptr;
    g_autoptr(FlValue) args = nullptr;
    ASSERT_TRUE(fl_method_codec_decode_method_call(MethodCodec(), bytes, &name,
                                                   &args, nullptr))
        << c.method;
    EXPECT_STREQ(name, c.method);
    // Missing arguments come back as a null value, never as NULL.
    ASSERT_NE(args, nullptr) << c.method;
    if (c.args == nullptr) {
      EXPECT_EQ(fl_value_get_type(args), FL_VALUE_TYPE_NULL);
    } else {
      EXPECT_TRUE(fl_value_equal(args, c.args)) << c.method;
    }
  }
}

TEST(FlMethodCodecTest, EncodesEnvelopesByteForByte) {
  g_autoptr(FlValue) yes = fl_value_new_bool(true);
  g_autoptr(FlValue) one = fl_value_new_float(1.0);
  g_autoptr(FlValue) details = fl_value_new_list();
  fl_value_append_take(details, fl_value_new_int(1));
  FlMethodCodec* codec = MethodCodec();
  // In the order of the shared table. The message NULL writes null, as the
  // Windows codec writes an empty message.
  GBytes* encoded[] = {
      fl_method_codec_encode_success_envelope(codec, nullptr, nullptr),
      fl_method_codec_encode_success_envelope(codec, yes, nullptr),
      fl_method_codec_encode_success_envelope(codec, one, nullptr),
      fl_method_codec_encode_error_envelope(codec, "INVALID_ARGS", "bad",
                                            nullptr, nullptr),
      fl_method_codec_encode_error_envelope(codec, "E", nullptr, nullptr,
                                            nullptr),
      fl_method_codec_encode_error_envelope(codec, "E", "m", details, nullptr),
      fl_method_codec_encode_error_envelope(codec, "E", "msg", one, nullptr),
  };
  const std::vector<codec_test::EnvelopeCase> cases =
      codec_test::EnvelopeCases();
  // Cases and results are paired by position, so a row added to the shared table without a call
  // here stops the test before the loop reads past the array.
  ASSERT_EQ(cases.size(), std::size(encoded));
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ToBytes(encoded[i]), cases[i].bytes) << cases[i].name;
    // The array holds plain pointers, so each reference is given back by hand.
    g_bytes_unref(encoded[i]);
  }
}

TEST(FlMethodCodecTest, EmptyMessageIsAStringNotNull) {
  // Unlike the Windows codec, which writes an empty message as null, the
  // Linux one writes what it is given.
  EXPECT_EQ(fl_test::ErrorEnvelope("E", ""),
            Concat({{1}, Str("E"), {7, 0}, {0}}));
}

TEST(FlMethodCodecTest, DecodesEachKindOfReply) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* kind;
    const char* result;  // success: the value; error: "code|message|details"
  };
  // Two words tell two absences apart: a success without a value holds a null FlValue, printed as
  // null, while an error without message or details has NULL pointers, printed as none.
  const Case cases[] = {
      {"success", Concat({{0}, Str("ok")}), "success", "ok"},
      {"null success", {0, 0}, "success", "null"},
      {"error", Concat({{1}, Str("error"), Str("No active stream"), {0}}),
       "error", "error|No active stream|none"},
      {"error with null message and details",
       Concat({{1}, Str("E"), {0}, {3, 7, 0, 0, 0}}), "error", "E|none|7"},
      {"empty reply", {}, "not implemented", ""},
  };
  for (const Case& c : cases) {
    g_autoptr(FlMethodResponse) response = fl_test::DecodeReply(c.bytes);
    ASSERT_NE(response, nullptr) << c.name;
    // Both stay empty if no branch matches, and an empty kind then fails the check. For a reply
    // that is not implemented the result is meant to stay empty.
    std::string kind;
    std::string result;
    if (FL_IS_METHOD_SUCCESS_RESPONSE(response)) {
      kind = "success";
      result = Describe(fl_method_success_response_get_result(
          FL_METHOD_SUCCESS_RESPONSE(response)));
    } else if (FL_IS_METHOD_ERROR_RESPONSE(response)) {
      kind = "error";
      FlMethodErrorResponse* error = FL_METHOD_ERROR_RESPONSE(response);
      const gchar* message = fl_method_error_response_get_message(error);
      FlValue* details = fl_method_error_response_get_details(error);
      result = std::string(fl_method_error_response_get_code(error)) + "|" +
               (message != nullptr ? message : "none") + "|" +
               (details != nullptr ? Describe(details) : "none");
    } else if (FL_IS_METHOD_NOT_IMPLEMENTED_RESPONSE(response)) {
      kind = "not implemented";
    }
    EXPECT_EQ(kind, c.kind) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
  }
}

TEST(FlMethodCodecTest, ResponseResultReportsErrorsAsGErrors) {
  struct Case {
    Bytes bytes;
    gint code;
  };
  const Case cases[] = {
      {Concat({{1}, Str("E"), Str("bad"), {0}}),
       FL_METHOD_RESPONSE_ERROR_REMOTE_ERROR},
      {{}, FL_METHOD_RESPONSE_ERROR_NOT_IMPLEMENTED},
  };
  for (const Case& c : cases) {
    g_autoptr(FlMethodResponse) response = fl_test::DecodeReply(c.bytes);
    g_autoptr(GError) error = nullptr;
    // An error reply and a missing implementation both give NULL here and are told apart by the
    // code of the GError.
    EXPECT_EQ(fl_method_response_get_result(response, &error), nullptr);
    EXPECT_TRUE(g_error_matches(error, FL_METHOD_RESPONSE_ERROR, c.code));
  }
  g_autoptr(FlMethodResponse) success =
      fl_test::DecodeReply(Concat({{0}, Str("ok")}));
  // Borrowed from the response, so it must be used while success lives.
  FlValue* result = fl_method_response_get_result(success, nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(fl_value_get_string(result), "ok");
}

}  // namespace
