// Any bytes through the standard codec's three decoders. Whatever decodes
// must survive an encode and a second decode unchanged, and encoding must
// reach a fixed point at once: the format has several spellings of one value
// (type 5 for a string, padding bytes that are skipped, map entries in any
// order, sizes written longer than needed), but the encoder writes only one.

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/standard_message_codec.h>
#include <flutter/standard_method_codec.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <variant>
#include <vector>

#include "fuzz/reply_recorder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using corvane_fuzz::ReplyRecorder;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "codec_fuzzer: %s\n", what);
  std::abort();
}

const flutter::StandardMessageCodec& MessageCodec() {
  return flutter::StandardMessageCodec::GetInstance();
}

const flutter::StandardMethodCodec& MethodCodec() {
  return flutter::StandardMethodCodec::GetInstance();
}

template <typename Number>
bool AnyNaN(const std::vector<Number>& numbers) {
  for (Number number : numbers) {
    if (std::isnan(number)) {
      return true;
    }
  }
  return false;
}

// A NaN compares unequal to itself, so a value holding one cannot be
// compared with its copy; the fixed-point check on the bytes still covers it.
bool HasNaN(const EncodableValue& value) {
  if (const auto* number = std::get_if<double>(&value)) {
    return std::isnan(*number);
  }
  if (const auto* numbers = std::get_if<std::vector<double>>(&value)) {
    return AnyNaN(*numbers);
  }
  if (const auto* numbers = std::get_if<std::vector<float>>(&value)) {
    return AnyNaN(*numbers);
  }
  if (const auto* list = std::get_if<EncodableList>(&value)) {
    for (const EncodableValue& element : *list) {
      if (HasNaN(element)) {
        return true;
      }
    }
    return false;
  }
  if (const auto* map = std::get_if<EncodableMap>(&value)) {
    for (const auto& [key, element] : *map) {
      if (HasNaN(key) || HasNaN(element)) {
        return true;
      }
    }
  }
  return false;
}

// EncodableMap orders its keys as the variant does, comparing doubles with <,
// as the real client wrapper does. A NaN is then equivalent to every number,
// which is no strict weak order: among keys that hold one, which count as
// repeated and the order they are kept in depend on the order of insertion,
// so a round trip may reorder them or find a repeated key where the first
// decode found none. Such values are still decoded and encoded here, under
// the sanitizers, but their round trip is not checked.
bool HasNaNInMapKey(const EncodableValue& value) {
  if (const auto* list = std::get_if<EncodableList>(&value)) {
    for (const EncodableValue& element : *list) {
      if (HasNaNInMapKey(element)) {
        return true;
      }
    }
    return false;
  }
  if (const auto* map = std::get_if<EncodableMap>(&value)) {
    for (const auto& [key, element] : *map) {
      if (HasNaN(key) || HasNaNInMapKey(element)) {
        return true;
      }
    }
  }
  return false;
}

bool SameValue(const EncodableValue& a, const EncodableValue& b) {
  return HasNaN(a) || a == b;
}

bool SameValue(const std::optional<EncodableValue>& a,
               const std::optional<EncodableValue>& b) {
  if (a.has_value() != b.has_value()) {
    return false;
  }
  return !a || SameValue(*a, *b);
}

void CheckMessage(const uint8_t* data, size_t size) {
  std::unique_ptr<EncodableValue> value =
      MessageCodec().DecodeMessage(data, size);
  if (!value) {
    return;
  }
  const Bytes once = *MessageCodec().EncodeMessage(*value);
  if (HasNaNInMapKey(*value)) {
    return;
  }
  std::unique_ptr<EncodableValue> again = MessageCodec().DecodeMessage(once);
  if (!again) {
    Fail("the encoding of a decoded message does not decode");
  }
  if (!SameValue(*value, *again)) {
    Fail("a message changes when encoded and decoded again");
  }
  if (*MessageCodec().EncodeMessage(*again) != once) {
    Fail("encoding a decoded message is not a fixed point");
  }
}

void CheckMethodCall(const uint8_t* data, size_t size) {
  std::unique_ptr<flutter::MethodCall<EncodableValue>> call =
      MethodCodec().DecodeMethodCall(data, size);
  if (!call) {
    return;
  }
  if (!call->arguments()) {
    Fail("a decoded call has no arguments value");
  }
  const Bytes once = *MethodCodec().EncodeMethodCall(*call);
  if (HasNaNInMapKey(*call->arguments())) {
    return;
  }
  std::unique_ptr<flutter::MethodCall<EncodableValue>> again =
      MethodCodec().DecodeMethodCall(once);
  if (!again) {
    Fail("the encoding of a decoded call does not decode");
  }
  if (again->method_name() != call->method_name() || !again->arguments() ||
      !SameValue(*call->arguments(), *again->arguments())) {
    Fail("a call changes when encoded and decoded again");
  }
  if (*MethodCodec().EncodeMethodCall(*again) != once) {
    Fail("encoding a decoded call is not a fixed point");
  }
}

// The bytes a sender writes for what `reply` received.
Bytes Reencode(const ReplyRecorder& reply) {
  const EncodableValue* value = reply.value() ? &*reply.value() : nullptr;
  switch (reply.kind()) {
    case ReplyRecorder::Kind::kSuccess:
      return *MethodCodec().EncodeSuccessEnvelope(value);
    case ReplyRecorder::Kind::kError:
      return *MethodCodec().EncodeErrorEnvelope(reply.error_code(),
                                                reply.error_message(), value);
    case ReplyRecorder::Kind::kNotImplemented:
    case ReplyRecorder::Kind::kNone:
      break;
  }
  return Bytes();
}

void CheckEnvelope(const uint8_t* data, size_t size) {
  ReplyRecorder reply;
  const bool decoded = reply.Decode(data, size);
  if (reply.calls() != (decoded ? 1 : 0)) {
    Fail(
        "an envelope did not reach its result exactly once when decoded, "
        "or at all when rejected");
  }
  if (!decoded) {
    return;
  }
  const Bytes once = Reencode(reply);
  if (reply.value() && HasNaNInMapKey(*reply.value())) {
    return;
  }
  ReplyRecorder again;
  if (!again.Decode(once.data(), once.size()) || again.calls() != 1) {
    Fail("the encoding of a decoded envelope does not decode");
  }
  if (again.kind() != reply.kind() ||
      again.error_code() != reply.error_code() ||
      again.error_message() != reply.error_message() ||
      !SameValue(reply.value(), again.value())) {
    Fail("an envelope changes when encoded and decoded again");
  }
  if (Reencode(again) != once) {
    Fail("encoding a decoded envelope is not a fixed point");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckMessage(data, size);
  CheckMethodCall(data, size);
  CheckEnvelope(data, size);
  return 0;
}
