#ifndef CORVANE_HOST_INCLUDE_STANDIN_ENGINE_H_
#define CORVANE_HOST_INCLUDE_STANDIN_ENGINE_H_

// Test control of the in-process stand-in engine: what the Dart side and the
// engine itself would do. The functions are plain C and exported from the
// engine library (flutter_windows.dll in the Windows build), so that the
// Windows tests drive the same engine instance that the plugin DLL imports;
// standin::Engine below is a header-only convenience on top of them.

#include <stddef.h>
#include <stdint.h>

#include "flutter_plugin_registrar.h"

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct StandInEngine* StandInEngineRef;

// Receives each reply to a message sent with StandInEngineSendMessage.
typedef void (*StandInReplyCallback)(const uint8_t* data,
                                     size_t size,
                                     void* user_data);

// Receives each message the plugin side sends to the Dart side on a channel
// (events) with FlutterDesktopMessengerSend.
typedef void (*StandInSentCallback)(const char* channel,
                                    const uint8_t* data,
                                    size_t size,
                                    void* user_data);

// An engine with one live registrar (and its messenger).
FLUTTER_EXPORT StandInEngineRef StandInEngineCreate(void);

// Destroys the registrar first if it is still alive.
FLUTTER_EXPORT void StandInEngineDestroy(StandInEngineRef engine);

// The registrar handle, or null once it has been destroyed.
FLUTTER_EXPORT FlutterDesktopPluginRegistrarRef
StandInEngineGetRegistrar(StandInEngineRef engine);

// Destroys the registrar as Flutter's engine does at shutdown: first the
// messenger is cut off from the engine (FlutterDesktopMessengerIsAvailable
// is false from then on, the handlers set on it are dropped without a call,
// and every engine call made on it later is ignored and counted: see
// StandInEngineCallsAfterShutdown), then the destruction handlers run.
FLUTTER_EXPORT void StandInEngineDestroyRegistrar(StandInEngineRef engine);

// Whether a message handler is set for `channel` on the messenger.
FLUTTER_EXPORT bool StandInEngineHasHandler(StandInEngineRef engine,
                                            const char* channel);

// Delivers `data` on `channel` as the Dart side would. The handler is
// expected to give exactly one reply; every reply given before this returns
// reaches `on_reply`, so a repeated one shows. A reply given later cannot
// reach the caller any more: it is dropped and counted (see
// StandInEngineLateReplyCount). Without a handler the engine answers one
// empty reply itself, as the real engine does, and this returns false;
// otherwise true. `on_reply` runs with the engine's lock held, so it must
// not call the engine.
FLUTTER_EXPORT bool StandInEngineSendMessage(StandInEngineRef engine,
                                             const char* channel,
                                             const uint8_t* data,
                                             size_t size,
                                             StandInReplyCallback on_reply,
                                             void* user_data);

// As StandInEngineSendMessage, but a reply given after this has returned
// (a call the plugin answers later, from its platform thread or any other)
// reaches `on_reply` as well, on the thread that gives it, until the engine
// shuts down: from then on no reply reaches anyone, as in Flutter the Dart
// side goes with the engine. The caller keeps `user_data` valid until the
// reply has come or the engine has shut down.
FLUTTER_EXPORT bool StandInEnginePostMessage(StandInEngineRef engine,
                                             const char* channel,
                                             const uint8_t* data,
                                             size_t size,
                                             StandInReplyCallback on_reply,
                                             void* user_data);

// Sets the receiver of messages sent by the plugin side; null to stop.
FLUTTER_EXPORT void StandInEngineSetSentCallback(StandInEngineRef engine,
                                                 StandInSentCallback callback,
                                                 void* user_data);

// Messages delivered to a handler that has not answered them yet.
FLUTTER_EXPORT size_t
StandInEngineUnansweredMessageCount(StandInEngineRef engine);

// Replies given after their StandInEngineSendMessage had returned. They
// cannot reach the caller any more and are dropped.
FLUTTER_EXPORT size_t StandInEngineLateReplyCount(StandInEngineRef engine);

// Messages the plugin side tried to send on `channel` (on every channel
// when null) once the engine had cut the messenger off at shutdown.
// None of them reaches the Dart side, as none would in a real app; the count
// tells a plugin that still sends from one that does not.
FLUTTER_EXPORT size_t StandInEngineSendsAfterShutdown(StandInEngineRef engine,
                                                      const char* channel);

// Engine calls made on the registrar's messenger after the engine cut it off
// at shutdown: messages sent, responses, callbacks set or removed. In Flutter
// each of them meets a null engine; here each is ignored, written to
// standard error and counted, so that the count tells a plugin that calls
// the engine once it is going from one that does not.
FLUTTER_EXPORT size_t StandInEngineCallsAfterShutdown(StandInEngineRef engine);

// Exceptions that left a message callback and reached the engine. Flutter's
// engine does not survive one; the stand-in catches it at its edge, leaves
// the message as the callback left it (unanswered, unless it answered before
// it threw), writes it to standard error and counts it.
FLUTTER_EXPORT size_t
StandInEngineEscapedExceptionCount(StandInEngineRef engine);

#if defined(__cplusplus)
}  // extern "C"

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace standin {

using Bytes = std::vector<uint8_t>;

struct SendOutcome {
  bool handled = false;        // a handler was set for the channel
  std::vector<Bytes> replies;  // every reply given so far, in order
};

// Owns one stand-in engine; records what the plugin side sends.
class Engine {
 public:
  Engine() : engine_(StandInEngineCreate()) {
    StandInEngineSetSentCallback(engine_, &Engine::OnSent, this);
  }
  ~Engine() { StandInEngineDestroy(engine_); }

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  FlutterDesktopPluginRegistrarRef registrar() const {
    return StandInEngineGetRegistrar(engine_);
  }

  void DestroyRegistrar() { StandInEngineDestroyRegistrar(engine_); }

  bool HasHandler(const std::string& channel) const {
    return StandInEngineHasHandler(engine_, channel.c_str());
  }

  SendOutcome Send(const std::string& channel, const Bytes& message) {
    SendOutcome outcome;
    outcome.handled = StandInEngineSendMessage(
        engine_, channel.c_str(), message.data(), message.size(),
        [](const uint8_t* data, size_t size, void* user_data) {
          static_cast<SendOutcome*>(user_data)->replies.emplace_back(
              data, data + size);
        },
        &outcome);
    return outcome;
  }

  // Delivers `message` on `channel` and returns a ticket for its replies,
  // which may come now or later (see StandInEnginePostMessage).
  size_t Post(const std::string& channel, const Bytes& message) {
    const size_t ticket = posted_.size();
    posted_.push_back(Posted{this, ticket, false, {}});
    posted_.back().handled = StandInEnginePostMessage(
        engine_, channel.c_str(), message.data(), message.size(),
        [](const uint8_t* data, size_t size, void* user_data) {
          static_cast<Posted*>(user_data)->replies.emplace_back(data,
                                                                data + size);
        },
        &posted_.back());
    return ticket;
  }

  // What the message of `ticket` got so far.
  SendOutcome PostedOutcome(size_t ticket) const {
    const Posted& posted = posted_.at(ticket);
    return SendOutcome{posted.handled, posted.replies};
  }

  // Messages sent on `channel` since the last call, oldest first.
  std::vector<Bytes> TakeSent(const std::string& channel) {
    std::vector<Bytes> taken;
    auto it = sent_.find(channel);
    if (it != sent_.end()) {
      taken = std::move(it->second);
      sent_.erase(it);
    }
    return taken;
  }

  size_t UnansweredMessageCount() const {
    return StandInEngineUnansweredMessageCount(engine_);
  }

  size_t LateReplyCount() const { return StandInEngineLateReplyCount(engine_); }

  // What the plugin side tried to send on `channel` after shutdown.
  size_t SendsAfterShutdown(const std::string& channel) const {
    return StandInEngineSendsAfterShutdown(engine_, channel.c_str());
  }

  size_t CallsAfterShutdown() const {
    return StandInEngineCallsAfterShutdown(engine_);
  }

  size_t EscapedExceptionCount() const {
    return StandInEngineEscapedExceptionCount(engine_);
  }

  StandInEngineRef handle() const { return engine_; }

 private:
  static void OnSent(const char* channel,
                     const uint8_t* data,
                     size_t size,
                     void* user_data) {
    static_cast<Engine*>(user_data)->sent_[channel].emplace_back(data,
                                                                 data + size);
  }

  // A posted message and its replies; held where it does not move, as the
  // engine's user data.
  struct Posted {
    Engine* engine;
    size_t ticket;
    bool handled;
    std::vector<Bytes> replies;
  };

  StandInEngineRef engine_;
  std::map<std::string, std::vector<Bytes>> sent_;
  std::deque<Posted> posted_;
};

}  // namespace standin

#endif  // defined(__cplusplus)

#endif  // CORVANE_HOST_INCLUDE_STANDIN_ENGINE_H_
