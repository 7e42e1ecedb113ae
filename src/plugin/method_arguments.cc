#include "src/plugin/method_arguments.h"

#include <chrono>
#include <cstdint>

#include "src/catalogue/text_conversion.h"

namespace corvane {

namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;

constexpr int32_t kDefaultIntervalSeconds = 5;
constexpr double kLongestDelaySeconds = 3600;

constexpr char kInvalidArgs[] = "INVALID_ARGS";

const EncodableMap* AsMap(const EncodableValue* arguments) {
  return arguments ? std::get_if<EncodableMap>(arguments) : nullptr;
}

const EncodableValue* FindKey(const EncodableMap* map, const char* key) {
  if (map == nullptr) {
    return nullptr;
  }
  const auto it = map->find(EncodableValue(key));
  return it == map->end() ? nullptr : &it->second;
}

ArgumentError Invalid(std::string message) {
  return ArgumentError{kInvalidArgs, std::move(message)};
}

// The standard codec carries integers outside the 32-bit range as 64-bit
// ones; such a value keeps its low 32 bits, read as a signed number.
int32_t PollingInterval(const EncodableValue* value) {
  if (value == nullptr) {
    return kDefaultIntervalSeconds;
  }
  if (const auto* small = std::get_if<int32_t>(value)) {
    return *small;
  }
  if (const auto* large = std::get_if<int64_t>(value)) {
    return static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<uint64_t>(*large) & 0xFFFFFFFFu));
  }
  return kDefaultIntervalSeconds;
}

std::optional<CaptureDevices> CaptureDevicesFrom(const EncodableValue& value) {
  const auto* text = std::get_if<std::string>(&value);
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
std::optional<std::chrono::nanoseconds> DelayFrom(const EncodableValue& value) {
  double seconds = 0;
  if (const auto* small = std::get_if<int32_t>(&value)) {
    seconds = *small;
  } else if (const auto* large = std::get_if<int64_t>(&value)) {
    if (*large < 0 || *large > static_cast<int64_t>(kLongestDelaySeconds)) {
      return std::nullopt;
    }
    // Exact: the value is at most 3600.
    seconds = static_cast<double>(*large);
  } else if (const auto* real = std::get_if<double>(&value)) {
    seconds = *real;
  } else {
    return std::nullopt;
  }
  if (!(seconds >= 0 && seconds <= kLongestDelaySeconds)) {
    return std::nullopt;
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(seconds));
}

std::optional<ArgumentError> ReadDelay(const EncodableMap* map,
                                       const char* key,
                                       std::chrono::nanoseconds& delay) {
  const EncodableValue* value = FindKey(map, key);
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

const std::string* StringAt(const EncodableMap* map, const char* key) {
  const EncodableValue* value = FindKey(map, key);
  return value ? std::get_if<std::string>(value) : nullptr;
}

}  // namespace

Parsed<MonitorOptions> ParseStartMonitoringArguments(
    const EncodableValue* arguments) {
  const EncodableMap* map = AsMap(arguments);
  MonitorOptions options;
  options.interval_seconds =
      PollingInterval(FindKey(map, "pollingIntervalSeconds"));

  if (const EncodableValue* value = FindKey(map, "captureDevices")) {
    const std::optional<CaptureDevices> devices = CaptureDevicesFrom(*value);
    if (!devices) {
      return Invalid(kCaptureDevicesRule);
    }
    options.capture_devices = *devices;
  }
  if (auto error = ReadDelay(map, "startDelaySeconds", options.start_delay)) {
    return *error;
  }
  if (auto error = ReadDelay(map, "endGraceSeconds", options.end_grace)) {
    return *error;
  }
  if (const EncodableValue* value = FindKey(map, "wakeOnChange")) {
    const bool* wake = std::get_if<bool>(value);
    if (wake == nullptr) {
      return Invalid("wakeOnChange must be true or false");
    }
    options.wake_on_change = *wake;
  }
  return options;
}

Parsed<CustomApp> ParseAddCustomMeetingAppArguments(
    const EncodableValue* arguments) {
  const EncodableMap* map = AsMap(arguments);
  const std::string* bundle_id = StringAt(map, "bundleId");
  const std::string* display_name = StringAt(map, "displayName");
  // A process whose name cannot be read is named "", so an app of that name
  // would take every such process for a meeting.
  if (bundle_id == nullptr || bundle_id->empty() || display_name == nullptr) {
    return Invalid("bundleId and displayName are required");
  }
  return CustomApp{Utf16FromUtf8(*bundle_id), Utf16FromUtf8(*display_name)};
}

Parsed<Utf16String> ParseRemoveMeetingAppArguments(
    const EncodableValue* arguments) {
  const std::string* bundle_id = StringAt(AsMap(arguments), "bundleId");
  if (bundle_id == nullptr || bundle_id->empty()) {
    return Invalid("bundleId is required");
  }
  return Utf16FromUtf8(*bundle_id);
}

Parsed<std::optional<CaptureDevices>> ParseGetCaptureSessionsArguments(
    const EncodableValue* arguments) {
  const EncodableValue* value = FindKey(AsMap(arguments), "captureDevices");
  if (value == nullptr) {
    return std::optional<CaptureDevices>();
  }
  const std::optional<CaptureDevices> devices = CaptureDevicesFrom(*value);
  if (!devices) {
    return Invalid(kCaptureDevicesRule);
  }
  return devices;
}

}  // namespace corvane
