/*
 * Turns bytes of fuzz input into encoded method calls, as the bytes a channel would carry.
 * ReadCall takes one byte to pick a call, then the operands that call needs, and hands back the
 * channel's name with the message. Its helpers build the argument maps, either from raw integers
 * and strings or by picking from short lists of option values. The only state is the position in
 * the ChannelInput, which moves forward with each read, so the order of reads decides what each
 * byte means.
 */
#ifndef CORVANE_FUZZ_CHANNEL_CALLS_H_
#define CORVANE_FUZZ_CHANNEL_CALLS_H_

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/standard_method_codec.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/channel_input.h"

namespace corvane_fuzz {

inline constexpr char kMethodChannel[] = "dev.corvane/corvane";
inline constexpr char kEventChannel[] = "dev.corvane/meeting_events";

inline std::vector<uint8_t> EncodeCall(const std::string& method,
                                       flutter::EncodableValue arguments) {
  // The call owns its arguments through a unique_ptr, so they are moved to the heap first.
  flutter::MethodCall<flutter::EncodableValue> call(
      method, std::make_unique<flutter::EncodableValue>(std::move(arguments)));
  // The encoder's buffer is a temporary, so its bytes are copied out before it is freed.
  return *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
}

// One message of a kCall step, as the Dart side encodes it.
struct CallMessage {
  // Not owned: it points at one of the constants above, which live as long as the program.
  const char* channel;  // kMethodChannel or kEventChannel
  std::vector<uint8_t> bytes;

  bool on_event_channel() const {
    // Compares the text, not the pointer, so any copy of the name matches.
    return std::strcmp(channel, kEventChannel) == 0;
  }
};

namespace internal {

using flutter::EncodableMap;
using flutter::EncodableValue;
using Bytes = std::vector<uint8_t>;

// Keeps the integer type it is given, since the codec writes 32-bit and 64-bit integers under
// different type tags.
inline EncodableValue IntervalArguments(EncodableValue interval) {
  return EncodableValue(EncodableMap{
      {EncodableValue("pollingIntervalSeconds"), std::move(interval)}});
}

// Reads the last byte first, so the first ends up lowest: 10 0E 00 00 (hex) gives 0x0E, then
// 0x0E10, which is 3600. FF FF FF FF as int32_t is -1. No bytes give 0, and no more than eight
// fit.
template <typename Integer>
Integer LittleEndian(const Bytes& bytes) {
  uint64_t bits = 0;
  for (size_t i = bytes.size(); i > 0; --i) {
    bits = (bits << 8) | bytes[i - 1];
  }
  return static_cast<Integer>(bits);
}

// The values an option is given; an empty one leaves it out. Most are
// valid, so that inputs mostly start monitoring.
using Choices = std::vector<std::optional<EncodableValue>>;

// An interval outside 1 to 2^31 - 1 is refused; one of another type means
// the default.
inline Choices IntervalChoices() {
  // 3600 is listed twice, so two of the eight remainders pick it. 2^31 needs the 64-bit type,
  // being one more than an int32_t holds.
  return {std::nullopt,
          EncodableValue(1),
          EncodableValue(3600),
          EncodableValue(3600),
          EncodableValue(2),
          EncodableValue(0),
          EncodableValue(int64_t{1} << 31),
          EncodableValue("5")};
}

inline Choices DevicesChoices() {
  // The last two are a wrong letter case and a wrong type.
  return {std::nullopt,          EncodableValue("default"),
          EncodableValue("all"), EncodableValue("all"),
          EncodableValue("All"), EncodableValue(1)};
}

inline Choices DelayChoices() {
  // Serves both the start delay and the end grace. The numbers mix 32-bit, 64-bit and floating
  // types, with a negative, a fraction above 3600 and a NaN among them.
  return {std::nullopt,
          EncodableValue(0),
          EncodableValue(0.01),
          EncodableValue(1),
          EncodableValue(int64_t{3600}),
          EncodableValue(-1),
          EncodableValue(3600.5),
          EncodableValue(std::nan("")),
          EncodableValue("3")};
}

inline Choices WakeChoices() {
  return {std::nullopt, EncodableValue(true), EncodableValue(false),
          EncodableValue(1)};
}

inline void Choose(EncodableMap& arguments,
                   const char* key,
                   const Choices& choices,
                   uint8_t choice) {
  // The remainder makes every byte a valid index, provided the list is not empty: with the eight
  // intervals, 13 picks index 5, the value 0.
  const std::optional<EncodableValue>& value = choices[choice % choices.size()];
  if (value) {
    // An empty choice never gets here, so the key is absent from the map rather than present with
    // a null.
    arguments[EncodableValue(key)] = *value;
  }
}

inline CallMessage OnMethodChannel(const std::string& method,
                                   EncodableValue arguments) {
  return {kMethodChannel, EncodeCall(method, std::move(arguments))};
}

}  // namespace internal

// Reads a kCall step (the call byte and its operands, see Call) and encodes
// its call; empty once the input runs out.
inline std::optional<CallMessage> ReadCall(ChannelInput& input) {
  using internal::Bytes;
  using internal::Choose;
  using internal::EncodableMap;
  using internal::EncodableValue;
  using internal::IntervalArguments;
  using internal::LittleEndian;
  using internal::OnMethodChannel;
  uint8_t call_byte;
  if (!input.ReadByte(&call_byte)) {
    return std::nullopt;
  }
  Bytes operand;
  // Every byte value selects some call. The enum's numbering decides which one, so reordering it
  // changes what existing inputs mean.
  switch (static_cast<Call>(call_byte % static_cast<uint8_t>(Call::kCount))) {
    case Call::kStartBackToBack:
      return OnMethodChannel(
          "startMonitoring",
          EncodableValue(EncodableMap{
              {EncodableValue("pollingIntervalSeconds"), EncodableValue(3600)},
              {EncodableValue("wakeOnChange"), EncodableValue(true)}}));
    case Call::kStartInterval1:
      return OnMethodChannel("startMonitoring",
                             IntervalArguments(EncodableValue(1)));
    case Call::kStartInt32:
      if (!input.ReadFixed(4, &operand)) {
        return std::nullopt;
      }
      return OnMethodChannel(
          "startMonitoring",
          IntervalArguments(EncodableValue(LittleEndian<int32_t>(operand))));
    case Call::kStartInt64:
      // Sent as a 64-bit integer even when the value is small, and can reach intervals the 32-bit
      // call cannot.
      if (!input.ReadFixed(8, &operand)) {
        return std::nullopt;
      }
      return OnMethodChannel(
          "startMonitoring",
          IntervalArguments(EncodableValue(LittleEndian<int64_t>(operand))));
    case Call::kStartNoArguments:
      // Null arguments, unlike kStartWithOptions with every option left out, which sends an empty
      // map.
      return OnMethodChannel("startMonitoring", EncodableValue());
    case Call::kStop:
      return OnMethodChannel("stopMonitoring", EncodableValue());
    case Call::kIsMonitoring:
      return OnMethodChannel("isMonitoring", EncodableValue());
    case Call::kGetKnownApps:
      return OnMethodChannel("getKnownMeetingApps", EncodableValue());
    case Call::kAddApp: {
      Bytes display;
      // The identifier comes first, then the display name. If the second cannot be read, the whole
      // call is dropped.
      if (!input.ReadBlob(&operand) || !input.ReadBlob(&display)) {
        return std::nullopt;
      }
      return OnMethodChannel(
          "addCustomMeetingApp",
          EncodableValue(EncodableMap{
              {EncodableValue("bundleId"),
               EncodableValue(std::string(operand.begin(), operand.end()))},
              {EncodableValue("displayName"),
               EncodableValue(std::string(display.begin(), display.end()))},
          }));
    }
    case Call::kListen:
      return CallMessage{kEventChannel, EncodeCall("listen", EncodableValue())};
    case Call::kCancel:
      return CallMessage{kEventChannel, EncodeCall("cancel", EncodableValue())};
    case Call::kStartWithOptions: {
      // One byte for each option, read together, so a short input gives no call rather than a
      // partly filled one. Bytes 2, 2, 0, 3, 1 give interval 3600, "all", no start delay, an end
      // grace of 1 and wakeOnChange true.
      if (!input.ReadFixed(5, &operand)) {
        return std::nullopt;
      }
      EncodableMap arguments;
      Choose(arguments, "pollingIntervalSeconds", internal::IntervalChoices(),
             operand[0]);
      Choose(arguments, "captureDevices", internal::DevicesChoices(),
             operand[1]);
      Choose(arguments, "startDelaySeconds", internal::DelayChoices(),
             operand[2]);
      Choose(arguments, "endGraceSeconds", internal::DelayChoices(),
             operand[3]);
      Choose(arguments, "wakeOnChange", internal::WakeChoices(), operand[4]);
      return OnMethodChannel("startMonitoring",
                             EncodableValue(std::move(arguments)));
    }
    case Call::kRemoveApp:
      if (!input.ReadBlob(&operand)) {
        return std::nullopt;
      }
      return OnMethodChannel(
          "removeMeetingApp",
          EncodableValue(EncodableMap{
              {EncodableValue("bundleId"),
               EncodableValue(std::string(operand.begin(), operand.end()))},
          }));
    case Call::kGetSessions: {
      if (!input.ReadFixed(1, &operand)) {
        return std::nullopt;
      }
      EncodableMap arguments;
      Choose(arguments, "captureDevices", internal::DevicesChoices(),
             operand[0]);
      return OnMethodChannel("getCaptureSessions",
                             EncodableValue(std::move(arguments)));
    }
    case Call::kGetActiveMeetings:
      return OnMethodChannel("getActiveMeetings", EncodableValue());
    case Call::kCount:
      break;
  }
  // The modulo above leaves no other value.
  return std::nullopt;
}

}  // namespace corvane_fuzz

#endif  // CORVANE_FUZZ_CHANNEL_CALLS_H_
