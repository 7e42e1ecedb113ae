/*
 * Speaks the Dart side of the plugin's two channels: requests go out as method calls encoded with
 * the standard codec, and the bytes that come back are turned into plain structs. Call and Listen
 * both pass through Send, which is implemented per platform and hands the raw answer to
 * DecodeMethodReply. Events take the other way: the engine's callback reaches Sent, which decodes
 * the message and passes it to the handler that Listen stored. Events use the same envelope as
 * replies, so one decoder serves both.
 */
#include "tools/corvane_watch/plugin_host.h"

#include <flutter/method_call.h>
#include <flutter/method_result_functions.h>
#include <flutter/standard_method_codec.h>

#include <cstring>
#include <memory>
#include <utility>
#include <variant>

namespace corvane {
namespace watch {

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

constexpr char kMethodChannel[] = "dev.corvane/corvane";
constexpr char kEventChannel[] = "dev.corvane/meeting_events";

// Decodes a reply envelope as the Dart side does; an empty reply is
// not-implemented.
MethodReply DecodeReply(const uint8_t* data, size_t size) {
  MethodReply reply;
  if (size == 0) {
    reply.kind = MethodReply::Kind::kNotImplemented;
    return reply;
  }
  // The callbacks write into the local reply by reference, which works because the codec runs one
  // of them before DecodeAndProcessResponseEnvelope returns.
  flutter::MethodResultFunctions<EncodableValue> capture(
      [&reply](const EncodableValue* value) {
        reply.kind = MethodReply::Kind::kSuccess;
        // A success without a value becomes a null EncodableValue, so ok() alone does not promise
        // a list or map; callers test the type as well.
        reply.value = value ? *value : EncodableValue();
      },
      [&reply](const std::string& code, const std::string& message,
               const EncodableValue*) {
        reply.kind = MethodReply::Kind::kError;
        reply.error_code = code;
        reply.error_message = message;
      },
      [&reply]() { reply.kind = MethodReply::Kind::kNotImplemented; });
  if (!flutter::StandardMethodCodec::GetInstance()
           .DecodeAndProcessResponseEnvelope(data, size, &capture)) {
    reply.kind = MethodReply::Kind::kUndecodable;
  }
  return reply;
}

std::vector<uint8_t> EncodeCall(const std::string& method,
                                EncodableValue arguments) {
  flutter::MethodCall<EncodableValue> call(
      method, std::make_unique<EncodableValue>(std::move(arguments)));
  return *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
}

std::optional<std::string> StringAt(const EncodableMap& map, const char* key) {
  // EncodableValue has a constructor for const char* that makes a string, so the lookup compares
  // against string keys.
  auto it = map.find(EncodableValue(key));
  if (it == map.end()) {
    return std::nullopt;
  }
  if (const auto* text = std::get_if<std::string>(&it->second)) {
    return *text;
  }
  return std::nullopt;
}

// Returns nullopt for an empty message, an error envelope or a value that is not a map. Inside a
// map, a missing or wrongly typed field does not reject the event; it just stays unset.
std::optional<WatchEvent> DecodeEvent(const uint8_t* data, size_t size) {
  MethodReply reply = DecodeReply(data, size);
  const auto* map = std::get_if<EncodableMap>(&reply.value);
  if (!reply.ok() || map == nullptr) {
    return std::nullopt;
  }
  WatchEvent event;
  event.type = StringAt(*map, "type");
  event.app_bundle_id = StringAt(*map, "appBundleId");
  event.app_display_name = StringAt(*map, "appDisplayName");
  event.detected_by = StringAt(*map, "detectedBy");
  auto it = map->find(EncodableValue("timestamp"));
  if (it != map->end()) {
    // Only a double is taken; a timestamp encoded as an integer leaves the field at its default.
    if (const auto* seconds = std::get_if<double>(&it->second)) {
      event.timestamp = *seconds;
    }
  }
  return event;
}

}  // namespace

// Opens the file-local decoder to the platform files, whose Send ends with it.
MethodReply DecodeMethodReply(const uint8_t* data, size_t size) {
  return DecodeReply(data, size);
}

std::string MethodReply::Describe() const {
  switch (kind) {
    case Kind::kSuccess:
      return "success";
    case Kind::kError:
      return error_code + ": " + error_message;
    case Kind::kNotImplemented:
      return "not implemented";
    case Kind::kUndecodable:
      break;
  }
  return "no readable answer";
}

MethodReply PluginHost::Call(const std::string& method,
                             EncodableValue arguments) {
  return Send(kMethodChannel, EncodeCall(method, std::move(arguments)));
}

MethodReply PluginHost::Listen(EventHandler handler) {
  // Stored before the request goes out, so that an event sent while "listen" is being handled
  // already finds its handler. A later Listen replaces it.
  event_handler_ = std::move(handler);
  return Send(kEventChannel, EncodeCall("listen", EncodableValue()));
}

// All or nothing: one malformed entry discards the entries read so far. An empty list is a success
// with an empty vector. `error` must not be null, since failures write through it; on success it
// is left untouched.
std::optional<std::vector<KnownApp>> PluginHost::KnownApps(std::string* error) {
  MethodReply reply = Call("getKnownMeetingApps");
  const auto* list = std::get_if<EncodableList>(&reply.value);
  if (!reply.ok() || list == nullptr) {
    *error = "getKnownMeetingApps: " +
             (reply.ok() ? std::string("the answer is not a list")
                         : reply.Describe());
    return std::nullopt;
  }
  std::vector<KnownApp> apps;
  for (const EncodableValue& item : *list) {
    const auto* map = std::get_if<EncodableMap>(&item);
    const std::optional<std::string> bundle_id =
        map ? StringAt(*map, "bundleId") : std::nullopt;
    const std::optional<std::string> display_name =
        map ? StringAt(*map, "displayName") : std::nullopt;
    if (!bundle_id || !display_name) {
      *error =
          "getKnownMeetingApps: an entry is not a bundleId/displayName map";
      return std::nullopt;
    }
    apps.push_back(KnownApp{*bundle_id, *display_name});
  }
  return apps;
}

void PluginHost::Sent(const char* channel, const uint8_t* data, size_t size) {
  // Messages on other channels, and events that come before Listen has set a handler, are dropped.
  if (std::strcmp(channel, kEventChannel) == 0 && event_handler_) {
    event_handler_(DecodeEvent(data, size));
  }
}

}  // namespace watch
}  // namespace corvane
