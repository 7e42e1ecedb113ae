#ifndef CORVANE_TOOLS_CORVANE_WATCH_PLUGIN_HOST_H_
#define CORVANE_TOOLS_CORVANE_WATCH_PLUGIN_HOST_H_

#include <flutter/encodable_value.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/corvane_watch/watch_text.h"

namespace corvane {
namespace watch {

// One decoded answer to a method call.
struct MethodReply {
  enum class Kind { kSuccess, kError, kNotImplemented, kUndecodable };
  Kind kind = Kind::kUndecodable;
  flutter::EncodableValue value;  // the success value
  std::string error_code;
  std::string error_message;

  bool ok() const { return kind == Kind::kSuccess; }
  // "CODE: message", or what else went wrong, for a message to the user.
  std::string Describe() const;
};

// Decodes a reply envelope as the Dart side does; an empty reply is
// not-implemented.
MethodReply DecodeMethodReply(const uint8_t* data, size_t size);

// The app's side of one engine: a stand-in engine (Windows' or Linux's)
// whose registrar gets the plugin through its exported entry point, as a
// runner's generated registrant does, and the Dart side of the plugin's
// channels, spoken in bytes through the standard codec.
class PluginHost {
 public:
  // Receives each event message; nullopt when one cannot be decoded.
  using EventHandler = std::function<void(const std::optional<WatchEvent>&)>;

  PluginHost();
  // Destroys the registrar (and with it the plugin), then the engine.
  ~PluginHost();

  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  MethodReply Call(const std::string& method,
                   flutter::EncodableValue arguments = {});

  // Listens on the event channel. Events arrive on the platform thread
  // while it runs its loop, as the plugin delivers them.
  MethodReply Listen(EventHandler handler);

  // The plugin's table from "getKnownMeetingApps", in its order; nullopt
  // and `error` when the call fails.
  std::optional<std::vector<KnownApp>> KnownApps(std::string* error);

  // What the engine does at shutdown; the plugin goes with the registrar.
  void DestroyRegistrar();

 private:
  // The engine and what it takes to drive it: plugin_host_windows.cc or
  // plugin_host_linux.cc.
  struct Engine;

  // What the plugin side sent on `channel`.
  void Sent(const char* channel, const uint8_t* data, size_t size);

  // Delivers `message` on `channel` and returns the one answer to it.
  MethodReply Send(const char* channel, const std::vector<uint8_t>& message);

  EventHandler event_handler_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace watch
}  // namespace corvane

#endif  // CORVANE_TOOLS_CORVANE_WATCH_PLUGIN_HOST_H_
