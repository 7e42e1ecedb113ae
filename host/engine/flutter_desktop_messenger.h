#ifndef CORVANE_HOST_ENGINE_FLUTTER_DESKTOP_MESSENGER_H_
#define CORVANE_HOST_ENGINE_FLUTTER_DESKTOP_MESSENGER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "flutter_messenger.h"
#include "standin/engine.h"

// The engine's messenger: routes messages from the Dart side to the callback
// set on their channel, keeps the response handle of each until it is
// answered, and passes what the plugin side sends to the sent callback.
// Platform thread only.
struct FlutterDesktopMessenger {
 public:
  FlutterDesktopMessenger();
  ~FlutterDesktopMessenger();

  FlutterDesktopMessenger(const FlutterDesktopMessenger&) = delete;
  FlutterDesktopMessenger& operator=(const FlutterDesktopMessenger&) = delete;

  // Delivers a message from the Dart side; see StandInEngineSendMessage,
  // and with `replies_later` StandInEnginePostMessage.
  bool Deliver(const char* channel,
               const uint8_t* data,
               size_t size,
               StandInReplyCallback on_reply,
               void* user_data,
               bool replies_later = false);

  void Respond(const FlutterDesktopMessageResponseHandle* handle,
               const uint8_t* data,
               size_t size);

  void SetCallback(const char* channel,
                   FlutterDesktopMessageCallback callback,
                   void* user_data);

  bool HasCallback(const char* channel) const;

  // A message from the plugin side to the Dart side. Nothing on the Dart
  // side answers, so `reply`, when given, gets an empty reply at once.
  bool Send(const char* channel,
            const uint8_t* data,
            size_t size,
            FlutterDesktopBinaryReply reply,
            void* user_data);

  void SetSentCallback(StandInSentCallback callback, void* user_data);

  // Drops every callback and ignores what arrives from either side from now
  // on, except replies to messages already delivered, which are dropped as
  // late replies. What the plugin side still sends is counted.
  void Stop();

  size_t unanswered_count() const;
  size_t late_reply_count() const { return late_reply_count_; }
  // Sends from the plugin side on `channel` (on every channel when null)
  // since Stop.
  size_t sends_after_stop(const char* channel) const;

 private:
  struct Callback {
    FlutterDesktopMessageCallback callback;
    void* user_data;
  };

  // One delivered message. While its delivery runs, every reply reaches
  // `on_reply`; once it has returned, `on_reply` and `user_data` may point to
  // freed memory and are never used again, unless the caller said that
  // replies may come later.
  struct Pending {
    StandInReplyCallback on_reply;
    void* user_data;
    bool delivering;
    size_t replies;
    bool replies_later;
  };

  // Handles are numbers, never addresses, so that a handle answered twice
  // cannot be mistaken for a newer message at a reused address.
  static uintptr_t ToId(const FlutterDesktopMessageResponseHandle* handle);
  static const FlutterDesktopMessageResponseHandle* ToHandle(uintptr_t id);

  bool stopped_ = false;
  // Looked up by the caller's C string without building a std::string, so
  // that removing a handler never allocates (and so cannot fail when memory
  // has run out).
  std::map<std::string, Callback, std::less<>> callbacks_;
  std::map<uintptr_t, Pending> pending_;
  uintptr_t next_id_ = 1;
  size_t late_reply_count_ = 0;
  std::map<std::string, size_t, std::less<>> sends_after_stop_;
  StandInSentCallback sent_callback_ = nullptr;
  void* sent_user_data_ = nullptr;
};

#endif  // CORVANE_HOST_ENGINE_FLUTTER_DESKTOP_MESSENGER_H_
