#ifndef CORVANE_HOST_ENGINE_FLUTTER_DESKTOP_MESSENGER_H_
#define CORVANE_HOST_ENGINE_FLUTTER_DESKTOP_MESSENGER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "flutter_messenger.h"
#include "standin/engine.h"

// The engine's messenger: routes messages from the Dart side to the callback
// set on their channel, keeps the response handle of each until it is
// answered, and passes what the plugin side sends to the sent callback.
//
// Reference counted: the engine holds one reference, and whoever answers a
// message later may hold another, so the messenger can outlive its engine.
// At shutdown the engine cuts it off first (CutOff): from then on it is not
// available, and every engine call made on it reaches no engine. In
// Flutter's engine such a call meets a null engine; here it is ignored and
// counted (calls_after_cut_off), so that a test sees a plugin that makes one.
//
// Messages are delivered and callbacks set on the platform thread; a
// response may come from any thread, holding the messenger's lock (Lock) as
// it checks IsAvailable, as the client wrapper's replies do.
struct FlutterDesktopMessenger {
 public:
  // With one reference, the engine's.
  FlutterDesktopMessenger();

  FlutterDesktopMessenger(const FlutterDesktopMessenger&) = delete;
  FlutterDesktopMessenger& operator=(const FlutterDesktopMessenger&) = delete;

  void AddRef();
  // Deletes the messenger with the last reference.
  void Release();

  void Lock();
  void Unlock();
  bool IsAvailable() const;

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

  // As the engine does first at shutdown, under the messenger's lock: the
  // messenger is no longer available, its callbacks are dropped without a
  // call, and no reply reaches the Dart side any more. Only the first call
  // has an effect.
  void CutOff();

  size_t unanswered_count() const;
  size_t late_reply_count() const;
  // Sends from the plugin side on `channel` (on every channel when null)
  // since the cut.
  size_t sends_after_cut_off(const char* channel) const;
  // Every engine call made on the messenger since the cut: sends, responses
  // and callbacks set or removed.
  size_t calls_after_cut_off() const;
  size_t escaped_exception_count() const;

 private:
  struct Callback {
    FlutterDesktopMessageCallback callback;
    void* user_data;
  };

  // One delivered message. While its delivery runs, every reply reaches
  // `on_reply`; once it has returned, `on_reply` and `user_data` may point to
  // freed memory and are never used again, unless the caller said that
  // replies may come later. After the cut neither is used again.
  struct Pending {
    StandInReplyCallback on_reply;
    void* user_data;
    bool delivering;
    size_t replies;
    bool replies_later;
  };

  // Through Release only.
  ~FlutterDesktopMessenger();

  // Handles are numbers, never addresses, so that a handle answered twice
  // cannot be mistaken for a newer message at a reused address.
  static uintptr_t ToId(const FlutterDesktopMessageResponseHandle* handle);
  static const FlutterDesktopMessageResponseHandle* ToHandle(uintptr_t id);

  // With mutex_ held: an engine call on the cut-off messenger.
  void NoteCallAfterCutOff(const char* call, const char* channel);

  std::atomic<int> references_{1};
  // The lock of Lock and Unlock; CutOff takes it before mutex_.
  std::mutex lock_;
  // Guards everything below.
  mutable std::mutex mutex_;
  // Written under both locks, so that it may be read under either.
  std::atomic<bool> available_{true};
  // Looked up by the caller's C string without building a std::string, so
  // that removing a handler never allocates (and so cannot fail when memory
  // has run out).
  std::map<std::string, Callback, std::less<>> callbacks_;
  std::map<uintptr_t, Pending> pending_;
  uintptr_t next_id_ = 1;
  size_t late_reply_count_ = 0;
  std::map<std::string, size_t, std::less<>> sends_after_cut_off_;
  size_t calls_after_cut_off_ = 0;
  size_t escaped_exception_count_ = 0;
  StandInSentCallback sent_callback_ = nullptr;
  void* sent_user_data_ = nullptr;
};

#endif  // CORVANE_HOST_ENGINE_FLUTTER_DESKTOP_MESSENGER_H_
