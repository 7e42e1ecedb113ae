/*
 * Pins the standard method codec to exact bytes for method calls and response envelopes, and
 * checks which result handler a decoded envelope reaches. One helper encodes a call from a name
 * and arguments; another decodes a reply into a recorder and returns what was recorded. Calls are
 * written as a name followed by one arguments value, and envelopes as a flag byte followed by
 * either a success value or an error code, message and details. Later tests send encoded output
 * back through the decoder.
 */
#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/standard_codec_serializer.h>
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
using codec_test::EnvelopeCase;
using codec_test::EnvelopeCases;
using codec_test::kOne;
using codec_test::Outcome;
using codec_test::RecordingResult;
using codec_test::Str;
using codec_test::Zeros;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using flutter::MethodCall;

const flutter::StandardMethodCodec& Codec() {
  return flutter::StandardMethodCodec::GetInstance();
}

// Takes ownership of the arguments. A null pointer is accepted and is encoded as a null value.
Bytes EncodeCall(const std::string& name,
                 std::unique_ptr<EncodableValue> arguments) {
  return *Codec().EncodeMethodCall(
      MethodCall<EncodableValue>(name, std::move(arguments)));
}

// Expects the reply to decode and returns a copy of the outcome, since the recorder itself ends
// with this function. If decoding fails, the test is marked failed but the caller still gets an
// outcome to check.
Outcome Process(const Bytes& reply) {
  RecordingResult result;
  EXPECT_TRUE(Codec().DecodeAndProcessResponseEnvelope(reply.data(),
                                                       reply.size(), &result));
  return result.outcome();
}

TEST(StandardMethodCodecTest, EncodesCallAsNameThenArguments) {
  auto arguments = std::make_unique<EncodableValue>(EncodableMap{
      {EncodableValue("pollingIntervalSeconds"), EncodableValue(5)}});
  // After the move the local pointer is empty, so the arguments cannot be used again in this test.
  EXPECT_EQ(EncodeCall("startMonitoring", std::move(arguments)),
            Concat({Str("startMonitoring"),
                    {13, 1},
                    Str("pollingIntervalSeconds"),
                    {3, 5, 0, 0, 0}}));
}

TEST(StandardMethodCodecTest, EncodesMissingArgumentsAsNull) {
  // A null pointer still produces one zero byte, because the call format needs an arguments value
  // after the name.
  EXPECT_EQ(EncodeCall("isMonitoring", nullptr),
            Concat({Str("isMonitoring"), {0}}));
}

TEST(StandardMethodCodecTest, PadsArgumentsFromTheStartOfTheCall) {
  // The float64 type byte sits at offset 3, so its value starts at 8, not at
  // 8 bytes past the start of the arguments.
  EXPECT_EQ(EncodeCall("m", std::make_unique<EncodableValue>(1.0)),
            Concat({Str("m"), {6}, Zeros(4), kOne}));
  // Str("mm") takes 4 bytes and the list header 2, which ends at offset 6. Two zeros then align
  // the first int32 to 8.
  EXPECT_EQ(EncodeCall("mm", std::make_unique<EncodableValue>(
                                 std::vector<int32_t>{1})),
            Concat({Str("mm"), {9, 1}, Zeros(2), {1, 0, 0, 0}}));
}

TEST(StandardMethodCodecTest, DecodesCallWithArguments) {
  // The map header {13, 2} counts entries, not values, so four strings follow: key, value, key,
  // value.
  Bytes bytes = Concat({Str("addCustomMeetingApp"),
                        {13, 2},
                        Str("bundleId"),
                        Str("x.exe"),
                        Str("displayName"),
                        Str("X")});
  std::unique_ptr<MethodCall<EncodableValue>> call =
      Codec().DecodeMethodCall(bytes);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->method_name(), "addCustomMeetingApp");
  ASSERT_NE(call->arguments(), nullptr);
  EXPECT_EQ(*call->arguments(),
            EncodableValue(EncodableMap{
                {EncodableValue("bundleId"), EncodableValue("x.exe")},
                {EncodableValue("displayName"), EncodableValue("X")}}));
}

TEST(StandardMethodCodecTest, DecodedCallWithoutArgumentsHasNullArguments) {
  std::unique_ptr<MethodCall<EncodableValue>> call =
      Codec().DecodeMethodCall(Concat({Str("stopMonitoring"), {0}}));
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->method_name(), "stopMonitoring");
  // Missing arguments come back as a pointer to a null value, not as a null pointer, so
  // arguments() can be dereferenced before testing IsNull.
  ASSERT_NE(call->arguments(), nullptr);
  EXPECT_TRUE(call->arguments()->IsNull());
}

TEST(StandardMethodCodecTest, CallRoundTripsThroughBothOverloads) {
  // Mixes a double, a float list and a nested map, so alignment after the name "listen" matters in
  // both directions.
  EncodableValue arguments(EncodableList{
      EncodableValue(2.5), EncodableValue(std::vector<float>{1.f}),
      EncodableValue(
          EncodableMap{{EncodableValue(1), EncodableValue("one")}})});
  // Encodes a copy, because the original is needed for the comparison below.
  Bytes bytes =
      EncodeCall("listen", std::make_unique<EncodableValue>(arguments));
  // Decodes the same bytes once from the vector and once from pointer and size; both must give an
  // equal call.
  std::unique_ptr<MethodCall<EncodableValue>> calls[] = {
      Codec().DecodeMethodCall(bytes),
      Codec().DecodeMethodCall(bytes.data(), bytes.size())};
  for (const auto& call : calls) {
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->method_name(), "listen");
    EXPECT_EQ(*call->arguments(), arguments);
  }
}

TEST(StandardMethodCodecTest, EncodesEnvelopesByteForByte) {
  // The envelope encoders take values by pointer, so these are named locals.
  EncodableValue yes(true);
  EncodableValue one(1.0);
  EncodableValue details(EncodableList{EncodableValue(1)});
  const std::vector<EnvelopeCase> cases = EnvelopeCases();
  // The order must match EnvelopeCases(), because the two are paired by index. A new case has to
  // be added at the same position in both.
  const Bytes encoded[] = {
      *Codec().EncodeSuccessEnvelope(),
      *Codec().EncodeSuccessEnvelope(&yes),
      *Codec().EncodeSuccessEnvelope(&one),
      *Codec().EncodeErrorEnvelope("INVALID_ARGS", "bad"),
      *Codec().EncodeErrorEnvelope("E"),
      *Codec().EncodeErrorEnvelope("E", "m", &details),
      *Codec().EncodeErrorEnvelope("E", "msg", &one),
  };
  // A fatal check, so that the loop below cannot index past the end of the shorter sequence.
  ASSERT_EQ(cases.size(), std::size(encoded));
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(encoded[i], cases[i].bytes) << cases[i].name;
  }
}

TEST(StandardMethodCodecTest, SuccessEnvelopeReachesSuccess) {
  // Flag 0 marks success, and what follows is a single encoded value.
  Outcome outcome = Process(Concat({{0}, Str("ok")}));
  EXPECT_EQ(outcome.kind, Outcome::Kind::kSuccess);
  EXPECT_EQ(outcome.calls, 1);
  ASSERT_TRUE(outcome.has_value);
  EXPECT_EQ(outcome.value, EncodableValue("ok"));
}

TEST(StandardMethodCodecTest, NullSuccessReachesSuccessWithoutValue) {
  // The first zero is the success flag and the second a null value. The handler is called, but
  // without a value.
  Outcome outcome = Process({0, 0});
  EXPECT_EQ(outcome.kind, Outcome::Kind::kSuccess);
  EXPECT_FALSE(outcome.has_value);
}

TEST(StandardMethodCodecTest, ErrorEnvelopeReachesError) {
  // After flag 1 come code, message and details in that order. The null details are reported as no
  // value.
  Outcome outcome = Process(
      Concat({{1}, Str("error"), Str("No active stream to cancel"), {0}}));
  EXPECT_EQ(outcome.kind, Outcome::Kind::kError);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.error_code, "error");
  EXPECT_EQ(outcome.error_message, "No active stream to cancel");
  EXPECT_FALSE(outcome.has_value);
}

TEST(StandardMethodCodecTest, ErrorWithNullMessageAndDetails) {
  // The null message arrives as an empty string, while the details still decode to the int 7, so a
  // missing message does not hide what follows it.
  Outcome outcome = Process(Concat({{1}, Str("E"), {0}, {3, 7, 0, 0, 0}}));
  EXPECT_EQ(outcome.kind, Outcome::Kind::kError);
  EXPECT_EQ(outcome.error_code, "E");
  EXPECT_EQ(outcome.error_message, "");
  ASSERT_TRUE(outcome.has_value);
  EXPECT_EQ(outcome.value, EncodableValue(7));
}

// A reply of zero bytes has no flag to read, yet it counts as decoded: the function returns true
// and reports not-implemented exactly once.
TEST(StandardMethodCodecTest, EmptyReplyIsNotImplemented) {
  RecordingResult result;
  EXPECT_TRUE(Codec().DecodeAndProcessResponseEnvelope(nullptr, 0, &result));
  EXPECT_EQ(result.outcome().kind, Outcome::Kind::kNotImplemented);
  EXPECT_EQ(result.outcome().calls, 1);
}

TEST(StandardMethodCodecTest, EnvelopesRoundTrip) {
  EncodableValue value(
      EncodableMap{{EncodableValue("timestamp"), EncodableValue(1700000000.0)},
                   {EncodableValue("type"), EncodableValue("meeting_ended")}});
  // The same map travels as a success value and then as error details, and must come back equal
  // from both positions.
  Outcome success = Process(*Codec().EncodeSuccessEnvelope(&value));
  EXPECT_EQ(success.kind, Outcome::Kind::kSuccess);
  EXPECT_EQ(success.value, value);

  Outcome error = Process(*Codec().EncodeErrorEnvelope("C", "M", &value));
  EXPECT_EQ(error.kind, Outcome::Kind::kError);
  EXPECT_EQ(error.error_code, "C");
  EXPECT_EQ(error.error_message, "M");
  EXPECT_EQ(error.value, value);
}

// Leaving the serializer out, passing null and passing the standard one must all give the same
// codec object, compared by address.
TEST(StandardMethodCodecTest, OneInstancePerSerializer) {
  const auto& standard = flutter::StandardCodecSerializer::GetInstance();
  EXPECT_EQ(&flutter::StandardMethodCodec::GetInstance(),
            &flutter::StandardMethodCodec::GetInstance(&standard));
  EXPECT_EQ(&flutter::StandardMethodCodec::GetInstance(nullptr),
            &flutter::StandardMethodCodec::GetInstance());
}

}  // namespace
