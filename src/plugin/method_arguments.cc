#include "src/plugin/method_arguments.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "src/catalogue/text_conversion.h"

namespace corvane {

namespace {

constexpr int32_t kDefaultIntervalSeconds = 5;
constexpr double kLongestDelaySeconds = 3600;

constexpr char kInvalidArgs[] = "INVALID_ARGS";

// Arguments that are not a map hold no key.
const ChannelValue* FindKey(const ChannelValue& arguments, const char* key) {
  return arguments.Find(key);
}

ArgumentError Invalid(std::string message) {
  return ArgumentError{kInvalidArgs, std::move(message)};
}

constexpr char kIntervalRule[] =
    "pollingIntervalSeconds must be a whole number from 1 to 2147483647";

// A whole number of seconds that fits a positive 32-bit integer: a larger
// one must not wrap (2^32 kept its low bits, 0, and ran the passes back to
// back), and 0 or less would run them so. A value of another type means the
// default, as it always did.
std::optional<int32_t> PollingInterval(const ChannelValue* value) {
  if (value == nullptr) {
    return kDefaultIntervalSeconds;
  }
  if (const int64_t* integer = value->AsInt()) {
    if (*integer < 1 || *integer > std::numeric_limits<int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<int32_t>(*integer);
  }
  return kDefaultIntervalSeconds;
}

// A string that holds a NUL character is refused wherever a name is read:
// the platform's names end at the first one, so "Zoom.exe\0x" would be a
// second entry that lists as Zoom's, and "\0" an empty name.
bool HoldsNul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

ArgumentError NulIn(const char* key) {
  return Invalid(std::string(key) + " must not contain a NUL character");
}

// Empty for a value that is not a string as well as for an unknown word; the match is exact, so
// "Default" is refused.
std::optional<CaptureDevices> CaptureDevicesFrom(const ChannelValue& value) {
  const std::string* text = value.AsString();
  if (text == nullptr) {
    return std::nullopt;
  }
  if (*text == "default") {
    return CaptureDevices::kDefault;
  }
  if (*text == "all") {
    return CaptureDevices::kAll;
  }
  return std::nullopt;
}

constexpr char kCaptureDevicesRule[] =
    "captureDevices must be \"default\" or \"all\"";

// A whole or fractional number of seconds from 0 to 3600. NaN and the
// infinities fail the range test like any number outside it.
std::optional<std::chrono::nanoseconds> DelayFrom(const ChannelValue& value) {
  double seconds = 0;
  if (const int64_t* integer = value.AsInt()) {
    // Tested as an integer, before the conversion, because a double cannot hold every 64-bit value
    // exactly.
    if (*integer < 0 || *integer > static_cast<int64_t>(kLongestDelaySeconds)) {
      return std::nullopt;
    }
    // Exact: the value is at most 3600.
    seconds = static_cast<double>(*integer);
  } else if (const double* real = value.AsDouble()) {
    seconds = *real;
  } else {
    return std::nullopt;
  }
  // Negated on purpose: comparisons with NaN are false, so testing for seconds < 0 || seconds >
  // 3600 would let NaN through.
  if (!(seconds >= 0 && seconds <= kLongestDelaySeconds)) {
    return std::nullopt;
  }
  // The range keeps the count at 3.6e12 nanoseconds at most, well inside 64 bits. Fractions below
  // a nanosecond are cut off; 1.5 gives 1500000000.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(seconds));
}

// Returns the error, so an empty result means success. `delay` is written only when a valid value
// was read; otherwise it keeps what the caller put there.
std::optional<ArgumentError> ReadDelay(const ChannelValue& arguments,
                                       const char* key,
                                       std::chrono::nanoseconds& delay) {
  const ChannelValue* value = FindKey(arguments, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  const std::optional<std::chrono::nanoseconds> read = DelayFrom(*value);
  if (!read) {
    return Invalid(std::string(key) + " must be a number from 0 to 3600");
  }
  delay = *read;
  return std::nullopt;
}

// Null both for an absent key and for a value that is not a string, which is why callers give one
// message for both.
const std::string* StringAt(const ChannelValue& arguments, const char* key) {
  const ChannelValue* value = FindKey(arguments, key);
  return value ? value->AsString() : nullptr;
}

}  // namespace

Parsed<MonitorOptions> ParseStartMonitoringArguments(
    const ChannelValue& arguments) {
  if (!arguments.IsNull() && arguments.AsMap() == nullptr) {
    return Invalid("startMonitoring takes a map of options");
  }
  MonitorOptions options;
  const std::optional<int32_t> interval =
      PollingInterval(FindKey(arguments, "pollingIntervalSeconds"));
  if (!interval) {
    return Invalid(kIntervalRule);
  }
  options.interval_seconds = *interval;

  if (const ChannelValue* value = FindKey(arguments, "captureDevices")) {
    const std::optional<CaptureDevices> devices = CaptureDevicesFrom(*value);
    if (!devices) {
      return Invalid(kCaptureDevicesRule);
    }
    options.capture_devices = *devices;
  }
  if (auto error =
          ReadDelay(arguments, "startDelaySeconds", options.start_delay)) {
    return *error;
  }
  if (auto error = ReadDelay(arguments, "endGraceSeconds", options.end_grace)) {
    return *error;
  }
  if (const ChannelValue* value = FindKey(arguments, "wakeOnChange")) {
    const bool* wake = value->AsBool();
    if (wake == nullptr) {
      return Invalid("wakeOnChange must be true or false");
    }
    options.wake_on_change = *wake;
  }
  if (const ChannelValue* value = FindKey(arguments, "detectCalls")) {
    const bool* detect = value->AsBool();
    if (detect == nullptr) {
      return Invalid("detectCalls must be true or false");
    }
    options.call_rule.detect_calls = *detect;
  }
  if (const ChannelValue* value = FindKey(arguments, "detectCamera")) {
    const bool* detect = value->AsBool();
    if (detect == nullptr) {
      return Invalid("detectCamera must be true or false");
    }
    options.detect_camera = *detect;
  }
  if (const ChannelValue* value = FindKey(arguments, "ignoredApps")) {
    constexpr char kIgnoredAppsRule[] =
        "ignoredApps must be a list of names that are not empty";
    const ChannelValue::List* names = value->AsList();
    if (names == nullptr) {
      return Invalid(kIgnoredAppsRule);
    }
    for (const ChannelValue& name : *names) {
      const std::string* text = name.AsString();
      if (text == nullptr || text->empty()) {
        return Invalid(kIgnoredAppsRule);
      }
      if (HoldsNul(*text)) {
        return NulIn("ignoredApps");
      }
      options.call_rule.ignored.insert(Utf16FromUtf8(*text));
    }
  }
  return options;
}

Parsed<CustomApp> ParseAddCustomMeetingAppArguments(
    const ChannelValue& arguments) {
  const std::string* bundle_id = StringAt(arguments, "bundleId");
  const std::string* display_name = StringAt(arguments, "displayName");
  // A process whose name cannot be read is named "", so an app of that name
  // would take every such process for a meeting.
  if (bundle_id == nullptr || bundle_id->empty() || display_name == nullptr) {
    return Invalid("bundleId and displayName are required");
  }
  if (HoldsNul(*bundle_id)) {
    return NulIn("bundleId");
  }
  if (HoldsNul(*display_name)) {
    return NulIn("displayName");
  }
  return CustomApp{Utf16FromUtf8(*bundle_id), Utf16FromUtf8(*display_name)};
}

Parsed<Utf16String> ParseRemoveMeetingAppArguments(
    const ChannelValue& arguments) {
  const std::string* bundle_id = StringAt(arguments, "bundleId");
  if (bundle_id == nullptr || bundle_id->empty()) {
    return Invalid("bundleId is required");
  }
  if (HoldsNul(*bundle_id)) {
    return NulIn("bundleId");
  }
  return Utf16FromUtf8(*bundle_id);
}

Parsed<std::optional<CaptureDevices>> ParseGetCaptureSessionsArguments(
    const ChannelValue& arguments) {
  const ChannelValue* value = FindKey(arguments, "captureDevices");
  if (value == nullptr) {
    // Success holding an empty optional: the caller named no devices, which stays distinct from a
    // refusal.
    return std::optional<CaptureDevices>();
  }
  const std::optional<CaptureDevices> devices = CaptureDevicesFrom(*value);
  if (!devices) {
    return Invalid(kCaptureDevicesRule);
  }
  return devices;
}

}  // namespace corvane
