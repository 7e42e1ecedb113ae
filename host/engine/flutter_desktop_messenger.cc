/*
 * Carries messages both ways between a plugin's channel callbacks and whoever plays the Dart side.
 * Deliver files an entry in pending_ under a new id and runs the callback with that id as its
 * response handle; Respond finds the entry by it and passes the reply on, during the delivery or
 * later. Send goes the other way, to the one sent callback. mutex_ guards the maps and counters,
 * while lock_ is lent to clients, who hold it to keep CutOff waiting. After CutOff, sends,
 * responses and callback changes are noted and dropped.
 */
#include "host/engine/flutter_desktop_messenger.h"

#include <cstdio>
#include <string_view>

namespace {

// One line on standard error, through C stdio as the wrapper's are.
void Diagnose(const char* what, const char* channel) {
  std::fprintf(stderr, "Stand-in engine: %s%s%s\n", what,
               channel == nullptr ? "" : " on channel ",
               channel == nullptr ? "" : channel);
  std::fflush(stderr);
}

}  // namespace

FlutterDesktopMessenger::FlutterDesktopMessenger() = default;

FlutterDesktopMessenger::~FlutterDesktopMessenger() = default;

void FlutterDesktopMessenger::AddRef() {
  // Relaxed is enough: whoever adds a reference already holds one, so the count cannot reach zero
  // meanwhile.
  references_.fetch_add(1, std::memory_order_relaxed);
}

void FlutterDesktopMessenger::Release() {
  // fetch_sub gives the count before the subtraction, so 1 means this was the last reference. The
  // acquire and release order makes the other owners' writes visible before the delete.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete this;
  }
}

// No other method but CutOff takes lock_, so a client may send or respond while holding it.
// Calling CutOff from the thread that holds it would deadlock.
void FlutterDesktopMessenger::Lock() {
  lock_.lock();
}

void FlutterDesktopMessenger::Unlock() {
  lock_.unlock();
}

bool FlutterDesktopMessenger::IsAvailable() const {
  return available_.load();
}

bool FlutterDesktopMessenger::Deliver(const char* channel,
                                      const uint8_t* data,
                                      size_t size,
                                      StandInReplyCallback on_reply,
                                      void* user_data,
                                      bool replies_later) {
  Callback target{nullptr, nullptr};
  uintptr_t id = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = callbacks_.find(std::string_view(channel));
    if (found != callbacks_.end()) {
      // The callback may replace or remove itself while it runs.
      target = found->second;
      id = next_id_++;
      // Filed before the callback runs, since it may respond at once, from inside the call. The
      // entry starts as being delivered, with 0 replies.
      pending_[id] = Pending{on_reply, user_data, true, 0, replies_later};
    }
  }
  if (target.callback == nullptr) {
    if (on_reply != nullptr) {
      on_reply(nullptr, 0, user_data);
    }
    return false;
  }

  FlutterDesktopMessage message;
  message.struct_size = sizeof(message);
  message.channel = channel;
  message.message = data;
  message.message_size = size;
  message.response_handle = ToHandle(id);
  // Flutter's engine does not survive an exception from a callback; this
  // one notes it, and the message stays as the callback left it.
  try {
    // Runs without mutex_, which Respond and SetCallback take and which is not recursive.
    target.callback(this, &message, target.user_data);
  } catch (...) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++escaped_exception_count_;
    Diagnose("an exception escaped the message callback", channel);
  }

  std::lock_guard<std::mutex> guard(mutex_);
  auto pending = pending_.find(id);
  if (pending != pending_.end()) {
    if (pending->second.replies > 0) {
      // Kept until now, so a second reply inside the callback is passed on and counted too. From
      // here on the handle is unknown.
      pending_.erase(pending);
    } else {
      pending->second.delivering = false;
      // A caller that does not wait may free its `user_data` once this returns. The entry itself
      // stays, to count as unanswered and to recognise a late response.
      if (!pending->second.replies_later) {
        pending->second.on_reply = nullptr;
        pending->second.user_data = nullptr;
      }
    }
  }
  return true;
}

void FlutterDesktopMessenger::Respond(
    const FlutterDesktopMessageResponseHandle* handle,
    const uint8_t* data,
    size_t size) {
  // The reply is passed on with the lock held, so that it cannot overtake
  // the delivery's end or the cut.
  std::lock_guard<std::mutex> guard(mutex_);
  // The entry is left in pending_, so a message first answered after the cut still counts as
  // unanswered.
  if (!available_) {
    NoteCallAfterCutOff("a response", nullptr);
    return;
  }
  auto pending = pending_.find(ToId(handle));
  if (pending == pending_.end()) {
    Diagnose(
        "ignoring a response on a handle that is unknown or already "
        "answered.",
        nullptr);
    return;
  }
  // After the delivery one response settles the message, passed on or counted as late. The entry
  // goes with it, and another on the same handle is ignored with a diagnostic.
  if (!pending->second.delivering) {
    if (pending->second.replies_later && pending->second.on_reply != nullptr) {
      pending->second.on_reply(data, size, pending->second.user_data);
    } else {
      ++late_reply_count_;
    }
    pending_.erase(pending);
    return;
  }
  ++pending->second.replies;
  if (pending->second.on_reply != nullptr) {
    // Called with mutex_ held, so `on_reply` must not call back into a method that takes it, such
    // as Send or Deliver.
    pending->second.on_reply(data, size, pending->second.user_data);
  }
}

void FlutterDesktopMessenger::SetCallback(
    const char* channel,
    FlutterDesktopMessageCallback callback,
    void* user_data) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!available_) {
    NoteCallAfterCutOff("a callback set or removed", channel);
    return;
  }
  if (channel == nullptr) {
    return;
  }
  if (callback == nullptr) {
    auto found = callbacks_.find(std::string_view(channel));
    if (found != callbacks_.end()) {
      callbacks_.erase(found);
    }
  } else {
    // Replaces an earlier callback of the channel; a delivery already running goes on with the
    // copy it took.
    callbacks_[channel] = Callback{callback, user_data};
  }
}

bool FlutterDesktopMessenger::HasCallback(const char* channel) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return channel != nullptr && callbacks_.count(std::string_view(channel)) > 0;
}

bool FlutterDesktopMessenger::Send(const char* channel,
                                   const uint8_t* data,
                                   size_t size,
                                   FlutterDesktopBinaryReply reply,
                                   void* user_data) {
  if (channel == nullptr) {
    return false;
  }
  StandInSentCallback sent_callback = nullptr;
  void* sent_user_data = nullptr;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!available_) {
      // Adding a channel to the map can throw, which must not reach the C caller. Only the count
      // per channel is lost then; the call is still noted below.
      try {
        ++sends_after_cut_off_[channel];
      } catch (...) {
      }
      NoteCallAfterCutOff("a message sent", channel);
      return false;
    }
    sent_callback = sent_callback_;
    sent_user_data = sent_user_data_;
  }
  // Outside the lock: a reply may send again.
  if (sent_callback != nullptr) {
    sent_callback(channel, data, size, sent_user_data);
  }
  if (reply != nullptr) {
    // Nobody on the far side answers, so the sender gets an empty reply at once, on its own
    // thread, before Send returns.
    reply(nullptr, 0, user_data);
  }
  return true;
}

void FlutterDesktopMessenger::SetSentCallback(StandInSentCallback callback,
                                              void* user_data) {
  std::lock_guard<std::mutex> guard(mutex_);
  sent_callback_ = callback;
  sent_user_data_ = callback == nullptr ? nullptr : user_data;
}

void FlutterDesktopMessenger::CutOff() {
  // Waits for a client that holds the messenger locked, so one that found it available can finish
  // its send. lock_ comes before mutex_, the order of a client that locks and then calls in.
  std::lock_guard<std::mutex> hold(lock_);
  std::lock_guard<std::mutex> guard(mutex_);
  available_ = false;
  callbacks_.clear();
  // What waits for a reply is the Dart side's, which goes with the engine.
  for (auto& entry : pending_) {
    entry.second.on_reply = nullptr;
    entry.second.user_data = nullptr;
  }
}

// Includes messages whose callback is still running and those the cut left open, since CutOff
// keeps their entries.
size_t FlutterDesktopMessenger::unanswered_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  size_t count = 0;
  for (const auto& entry : pending_) {
    if (entry.second.replies == 0) {
      ++count;
    }
  }
  return count;
}

size_t FlutterDesktopMessenger::late_reply_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return late_reply_count_;
}

size_t FlutterDesktopMessenger::sends_after_cut_off(const char* channel) const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (channel != nullptr) {
    const auto found = sends_after_cut_off_.find(std::string_view(channel));
    return found == sends_after_cut_off_.end() ? 0 : found->second;
  }
  size_t count = 0;
  for (const auto& entry : sends_after_cut_off_) {
    count += entry.second;
  }
  return count;
}

size_t FlutterDesktopMessenger::calls_after_cut_off() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return calls_after_cut_off_;
}

size_t FlutterDesktopMessenger::escaped_exception_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return escaped_exception_count_;
}

// The caller holds mutex_, which guards the counter.
void FlutterDesktopMessenger::NoteCallAfterCutOff(const char* call,
                                                  const char* channel) {
  ++calls_after_cut_off_;
  std::fprintf(stderr,
               "Stand-in engine: %s%s%s after the engine cut the messenger "
               "off (Flutter's engine would meet a null engine here).\n",
               call, channel == nullptr ? "" : " on channel ",
               channel == nullptr ? "" : channel);
  std::fflush(stderr);
}

// The handle is the id itself in the shape of a pointer. It points at nothing and must not be
// dereferenced, and a stale one is merely not found in pending_.
uintptr_t FlutterDesktopMessenger::ToId(
    const FlutterDesktopMessageResponseHandle* handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

const FlutterDesktopMessageResponseHandle* FlutterDesktopMessenger::ToHandle(
    uintptr_t id) {
  return reinterpret_cast<const FlutterDesktopMessageResponseHandle*>(id);
}
