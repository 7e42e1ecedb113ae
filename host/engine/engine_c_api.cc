// The engine's exported C functions, over the objects of this folder.

#include "flutter_messenger.h"
#include "flutter_plugin_registrar.h"
#include "host/engine/flutter_desktop_messenger.h"
#include "host/engine/flutter_desktop_plugin_registrar.h"
#include "host/engine/stand_in_engine.h"
#include "standin/engine.h"

// Hands C calls on to the messenger, registrar or engine behind their pointer. A null object is no
// error: the call does nothing and gives false, null or 0, save that DeliverMessage still answers
// its caller. Two sides meet here: a plugin sends, responds and sets callbacks through the
// FlutterDesktop functions, while a harness plays the Dart side through the StandInEngine ones,
// delivering messages to those callbacks and reading the counts the messenger keeps. Nothing is
// stored here, so locking and order rest with the messenger.
bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger,
                                 const char* channel,
                                 const uint8_t* message,
                                 const size_t message_size) {
  if (messenger == nullptr) {
    return false;
  }
  return messenger->Send(channel, message, message_size, nullptr, nullptr);
}

bool FlutterDesktopMessengerSendWithReply(FlutterDesktopMessengerRef messenger,
                                          const char* channel,
                                          const uint8_t* message,
                                          const size_t message_size,
                                          const FlutterDesktopBinaryReply reply,
                                          void* user_data) {
  if (messenger == nullptr) {
    return false;
  }
  return messenger->Send(channel, message, message_size, reply, user_data);
}

// The handle is the one the message callback was given. Once the delivery is over, the first
// response uses it up; a response after the cut is only noted.
void FlutterDesktopMessengerSendResponse(
    FlutterDesktopMessengerRef messenger,
    const FlutterDesktopMessageResponseHandle* handle,
    const uint8_t* data,
    size_t data_length) {
  if (messenger != nullptr) {
    messenger->Respond(handle, data, data_length);
  }
}

void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger,
                                        const char* channel,
                                        FlutterDesktopMessageCallback callback,
                                        void* user_data) {
  if (messenger != nullptr) {
    messenger->SetCallback(channel, callback, user_data);
  }
}

// Gives back the pointer it was given, null included, so that a caller can take the reference and
// store it in one expression.
FlutterDesktopMessengerRef FlutterDesktopMessengerAddRef(
    FlutterDesktopMessengerRef messenger) {
  if (messenger != nullptr) {
    messenger->AddRef();
  }
  return messenger;
}

void FlutterDesktopMessengerRelease(FlutterDesktopMessengerRef messenger) {
  if (messenger != nullptr) {
    messenger->Release();
  }
}

// The answer holds only for as long as the caller keeps the messenger locked: the cut needs the
// same lock, so lock, ask, send, then unlock.
bool FlutterDesktopMessengerIsAvailable(FlutterDesktopMessengerRef messenger) {
  return messenger != nullptr && messenger->IsAvailable();
}

FlutterDesktopMessengerRef FlutterDesktopMessengerLock(
    FlutterDesktopMessengerRef messenger) {
  if (messenger != nullptr) {
    messenger->Lock();
  }
  return messenger;
}

// Does nothing on null, which matches a lock call that took nothing on null.
void FlutterDesktopMessengerUnlock(FlutterDesktopMessengerRef messenger) {
  if (messenger != nullptr) {
    messenger->Unlock();
  }
}

FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar) {
  return registrar == nullptr ? nullptr : registrar->messenger();
}

void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar,
    FlutterDesktopOnPluginRegistrarDestroyed callback) {
  if (registrar != nullptr) {
    registrar->AddDestructionHandler(callback);
  }
}

StandInEngineRef StandInEngineCreate(void) {
  return new StandInEngine();
}

// Takes back what StandInEngineCreate made. Needs no check, since deleting null does nothing.
void StandInEngineDestroy(StandInEngineRef engine) {
  delete engine;
}

FlutterDesktopPluginRegistrarRef StandInEngineGetRegistrar(
    StandInEngineRef engine) {
  return engine == nullptr ? nullptr : engine->registrar();
}

void StandInEngineDestroyRegistrar(StandInEngineRef engine) {
  if (engine != nullptr) {
    engine->DestroyRegistrar();
  }
}

// The channel goes on unchecked because HasCallback itself gives false for null.
bool StandInEngineHasHandler(StandInEngineRef engine, const char* channel) {
  return engine != nullptr && engine->messenger()->HasCallback(channel);
}

namespace {

// A message for `channel`, answered through `on_reply` (with nothing when
// the engine or the channel is missing).
bool DeliverMessage(StandInEngineRef engine,
                    const char* channel,
                    const uint8_t* data,
                    size_t size,
                    StandInReplyCallback on_reply,
                    void* user_data,
                    bool replies_later) {
  // Answers just as Deliver does for a channel without a callback, an empty reply and false, so a
  // caller that counts on a reply needs no case of its own.
  if (engine == nullptr || channel == nullptr) {
    if (on_reply != nullptr) {
      on_reply(nullptr, 0, user_data);
    }
    return false;
  }
  return engine->messenger()->Deliver(channel, data, size, on_reply, user_data,
                                      replies_later);
}

}  // namespace

// Deliver drops `on_reply` before it returns, so `user_data` may be a local of the caller. The
// result tells whether a callback took the message, not whether it replied.
bool StandInEngineSendMessage(StandInEngineRef engine,
                              const char* channel,
                              const uint8_t* data,
                              size_t size,
                              StandInReplyCallback on_reply,
                              void* user_data) {
  return DeliverMessage(engine, channel, data, size, on_reply, user_data,
                        /*replies_later=*/false);
}

// Without a reply inside the callback, `on_reply` and `user_data` stay in use until one comes or
// the messenger is cut off, and must live that long. WindowsEngine passes slots of a deque for
// this reason.
bool StandInEnginePostMessage(StandInEngineRef engine,
                              const char* channel,
                              const uint8_t* data,
                              size_t size,
                              StandInReplyCallback on_reply,
                              void* user_data) {
  return DeliverMessage(engine, channel, data, size, on_reply, user_data,
                        /*replies_later=*/true);
}

// There is one such callback per messenger: a second call replaces the first, and null removes it.
void StandInEngineSetSentCallback(StandInEngineRef engine,
                                  StandInSentCallback callback,
                                  void* user_data) {
  if (engine != nullptr) {
    engine->messenger()->SetSentCallback(callback, user_data);
  }
}

size_t StandInEngineUnansweredMessageCount(StandInEngineRef engine) {
  return engine == nullptr ? 0 : engine->messenger()->unanswered_count();
}

// Responses given after the delivery ended that had nobody left to go to, as after
// StandInEngineSendMessage. Those after the cut are counted by StandInEngineCallsAfterShutdown
// instead.
size_t StandInEngineLateReplyCount(StandInEngineRef engine) {
  return engine == nullptr ? 0 : engine->messenger()->late_reply_count();
}

// A null `channel` asks for the sum over the channels.
size_t StandInEngineSendsAfterShutdown(StandInEngineRef engine,
                                       const char* channel) {
  return engine == nullptr ? 0
                           : engine->messenger()->sends_after_cut_off(channel);
}

// Sends count here too: two sends and one response after the cut make 3 here, and 2 in
// StandInEngineSendsAfterShutdown with a null channel.
size_t StandInEngineCallsAfterShutdown(StandInEngineRef engine) {
  return engine == nullptr ? 0 : engine->messenger()->calls_after_cut_off();
}

size_t StandInEngineEscapedExceptionCount(StandInEngineRef engine) {
  return engine == nullptr ? 0 : engine->messenger()->escaped_exception_count();
}
