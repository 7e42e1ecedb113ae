#ifndef CORVANE_SRC_PLUGIN_METHOD_ARGUMENTS_H_
#define CORVANE_SRC_PLUGIN_METHOD_ARGUMENTS_H_

#include <optional>
#include <string>
#include <variant>

#include "src/catalogue/utf16_string.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/meeting_monitor.h"
#include "src/plugin/channel_value.h"

namespace corvane {

// Each method that takes arguments reads them here, into a small struct or
// a refusal, before anything changes. A refusal is answered as an error
// with this code and message.
struct ArgumentError {
  std::string code;
  std::string message;
};

template <typename T>
using Parsed = std::variant<T, ArgumentError>;

// "startMonitoring": a map (or nothing) with the optional
// "pollingIntervalSeconds" (an int from 1 to 2^31 - 1; a value of another
// type means 5), "captureDevices", "startDelaySeconds", "endGraceSeconds",
// "wakeOnChange", "detectCalls", "detectCamera" (a bool) and "ignoredApps" (a
// list of names
// that are not empty and hold no NUL), each refused when present with a
// wrong type or out of range. Keys nobody knows are ignored. The call
// rule's browsers and host are not the caller's to say.
Parsed<MonitorOptions> ParseStartMonitoringArguments(
    const ChannelValue& arguments);

struct CustomApp {
  Utf16String bundle_id;
  Utf16String display_name;
};

// "addCustomMeetingApp": {"bundleId": String, "displayName": String}, the
// bundleId not empty, neither holding a NUL.
Parsed<CustomApp> ParseAddCustomMeetingAppArguments(
    const ChannelValue& arguments);

// "removeMeetingApp": {"bundleId": String}, not empty, holding no NUL.
Parsed<Utf16String> ParseRemoveMeetingAppArguments(
    const ChannelValue& arguments);

// "getCaptureSessions": an optional {"captureDevices": "default" | "all"};
// nothing when the key is absent.
Parsed<std::optional<CaptureDevices>> ParseGetCaptureSessionsArguments(
    const ChannelValue& arguments);

}  // namespace corvane

#endif  // CORVANE_SRC_PLUGIN_METHOD_ARGUMENTS_H_
