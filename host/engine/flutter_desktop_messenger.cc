/*
 * Carries messages both ways between channel handlers and the engine's user. Deliver files a
 * pending entry under a fresh id, calls the channel's handler with that id as the response handle,
 * and Respond uses the handle to find the entry and pass the answer back. Whether the handler is
 * still running decides how Respond treats the entry. Messages in the other direction go through
 * Send to a single sent callback. Stop ends registrations and sends for good, but leaves pending
 * entries answerable.
 */
#include "host/engine/flutter_desktop_messenger.h"

#include <string_view>

#include <iostream>

FlutterDesktopMessenger::FlutterDesktopMessenger() = default;

FlutterDesktopMessenger::~FlutterDesktopMessenger() = default;

bool FlutterDesktopMessenger::Deliver(const char* channel,
                                      const uint8_t* data,
                                      size_t size,
                                      StandInReplyCallback on_reply,
                                      void* user_data,
                                      bool replies_later) {
  auto found = callbacks_.find(std::string_view(channel));
  if (found == callbacks_.end()) {
    if (on_reply != nullptr) {
      on_reply(nullptr, 0, user_data);
    }
    return false;
  }
  // The callback may replace or remove itself while it runs.
  const Callback target = found->second;
  // Ids count upwards, so a handle kept from an answered message finds no entry instead of hitting
  // a newer message.
  const uintptr_t id = next_id_++;
  // Filed before the handler is called, since the handler may respond at once.
  pending_[id] = Pending{on_reply, user_data, true, 0, replies_later};

  FlutterDesktopMessage message;
  message.struct_size = sizeof(message);
  message.channel = channel;
  message.message = data;
  message.message_size = size;
  message.response_handle = ToHandle(id);
  target.callback(this, &message, target.user_data);

  // Looked up afresh because the handler may have delivered or answered other messages, which adds
  // and removes entries.
  auto pending = pending_.find(id);
  if (pending != pending_.end()) {
    if (pending->second.replies > 0) {
      pending_.erase(pending);
    } else {
      pending->second.delivering = false;
      if (!pending->second.replies_later) {
        // The sender's callback and data are forgotten, as they may not outlive this call. The
        // entry itself stays, so the message counts as unanswered and a late reply is recognised.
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
  auto pending = pending_.find(ToId(handle));
  if (pending == pending_.end()) {
    std::cerr << "Stand-in engine: ignoring a response on a handle that is "
                 "unknown or already answered."
              << std::endl;
    return;
  }
  // Once the handler has returned, a message takes one reply: the first erases the entry, and a
  // second ends in the warning above.
  if (!pending->second.delivering) {
    if (pending->second.replies_later && pending->second.on_reply != nullptr) {
      pending->second.on_reply(data, size, pending->second.user_data);
    } else {
      ++late_reply_count_;
    }
    pending_.erase(pending);
    return;
  }
  // The entry is kept for Deliver to erase, so two answers inside the handler make `replies` 2 and
  // both reach `on_reply`.
  ++pending->second.replies;
  if (pending->second.on_reply != nullptr) {
    pending->second.on_reply(data, size, pending->second.user_data);
  }
}

void FlutterDesktopMessenger::SetCallback(
    const char* channel,
    FlutterDesktopMessageCallback callback,
    void* user_data) {
  // After Stop, registrations are ignored, so a handler cannot come back during or after shutdown.
  if (stopped_ || channel == nullptr) {
    return;
  }
  if (callback == nullptr) {
    auto found = callbacks_.find(std::string_view(channel));
    if (found != callbacks_.end()) {
      callbacks_.erase(found);
    }
  } else {
    callbacks_[channel] = Callback{callback, user_data};
  }
}

bool FlutterDesktopMessenger::HasCallback(const char* channel) const {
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
  if (stopped_) {
    // Counted only: an engine that has shut down delivers nothing.
    try {
      // If making the entry throws, the count is lost but the exception does not reach the C
      // caller.
      ++sends_after_stop_[channel];
    } catch (...) {
    }
    return false;
  }
  if (sent_callback_ != nullptr) {
    sent_callback_(channel, data, size, sent_user_data_);
  }
  // No real receiver answers, so the sender gets an empty reply at once, after the sent callback
  // has seen the message.
  if (reply != nullptr) {
    reply(nullptr, 0, user_data);
  }
  return true;
}

void FlutterDesktopMessenger::SetSentCallback(StandInSentCallback callback,
                                              void* user_data) {
  sent_callback_ = callback;
  sent_user_data_ = callback == nullptr ? nullptr : user_data;
}

// Pending entries are left alone, so a handler's owed replies can still be given during shutdown.
void FlutterDesktopMessenger::Stop() {
  stopped_ = true;
  callbacks_.clear();
}

size_t FlutterDesktopMessenger::unanswered_count() const {
  size_t count = 0;
  for (const auto& entry : pending_) {
    // Entries with replies exist only while their handler runs. With two messages posted and one
    // answered, this gives 1.
    if (entry.second.replies == 0) {
      ++count;
    }
  }
  return count;
}

size_t FlutterDesktopMessenger::sends_after_stop(const char* channel) const {
  if (channel != nullptr) {
    const auto found = sends_after_stop_.find(std::string_view(channel));
    return found == sends_after_stop_.end() ? 0 : found->second;
  }
  // Two sends on one channel and one on another give 3.
  size_t count = 0;
  for (const auto& entry : sends_after_stop_) {
    count += entry.second;
  }
  return count;
}

uintptr_t FlutterDesktopMessenger::ToId(
    const FlutterDesktopMessageResponseHandle* handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

// The handle is an id in the shape of a pointer. It points at nothing and must only be turned back
// with ToId.
const FlutterDesktopMessageResponseHandle* FlutterDesktopMessenger::ToHandle(
    uintptr_t id) {
  return reinterpret_cast<const FlutterDesktopMessageResponseHandle*>(id);
}
