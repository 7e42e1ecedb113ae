#include "host/wrapper/binary_messenger_impl.h"

#include <exception>
#include <string>
#include <utility>

#include "standin/wrapper_diagnostics.h"

namespace flutter {

namespace {

// The one reply owed for one incoming message, which may be given later,
// from any thread. It keeps a reference to the engine's messenger, which may
// outlive the engine, and answers holding the messenger's lock, only while
// the messenger still reaches the engine: a reply given after the engine
// went is dropped. Whoever holds a copy of the BinaryReply may answer; only
// the first answer counts, since the engine must see each response handle
// once.
class PendingResponse {
 public:
  PendingResponse(FlutterDesktopMessengerRef messenger,
                  const FlutterDesktopMessageResponseHandle* handle)
      : messenger_(FlutterDesktopMessengerAddRef(messenger)), handle_(handle) {}

  ~PendingResponse() { FlutterDesktopMessengerRelease(messenger_); }

  PendingResponse(const PendingResponse&) = delete;
  PendingResponse& operator=(const PendingResponse&) = delete;

  void Respond(const uint8_t* data, size_t size) {
    FlutterDesktopMessengerLock(messenger_);
    const bool repeated = answered_;
    answered_ = true;
    const bool available =
        !repeated && FlutterDesktopMessengerIsAvailable(messenger_);
    if (available) {
      FlutterDesktopMessengerSendResponse(messenger_, handle_, data, size);
    }
    FlutterDesktopMessengerUnlock(messenger_);
    if (repeated) {
      standin::WriteWrapperDiagnostic(
          "Error: a message was answered more than once; ignoring the extra "
          "reply.");
    } else if (!available) {
      standin::WriteWrapperDiagnostic(
          "Error: the engine has gone; dropping the reply to a message.");
    }
  }

 private:
  const FlutterDesktopMessengerRef messenger_;
  const FlutterDesktopMessageResponseHandle* const handle_;
  // Guarded by the messenger's lock.
  bool answered_ = false;
};

}  // namespace

BinaryMessengerImpl::BinaryMessengerImpl(
    FlutterDesktopMessengerRef core_messenger)
    : messenger_(core_messenger) {}

BinaryMessengerImpl::~BinaryMessengerImpl() = default;

void BinaryMessengerImpl::Send(const std::string& channel,
                               const uint8_t* message,
                               size_t message_size,
                               BinaryReply reply) const {
  if (!reply) {
    FlutterDesktopMessengerSend(messenger_, channel.c_str(), message,
                                message_size);
    return;
  }
  auto captured = std::make_unique<BinaryReply>(std::move(reply));
  // If the engine refuses the message, captured still owns the closure and destroys it uncalled.
  if (FlutterDesktopMessengerSendWithReply(messenger_, channel.c_str(), message,
                                           message_size, ForwardReply,
                                           captured.get())) {
    // From here ForwardReply owns it.
    captured.release();
  }
}

void BinaryMessengerImpl::SetMessageHandler(const std::string& channel,
                                            BinaryMessageHandler handler) {
  // An empty handler unregisters the channel; for a channel with no entry the erase does nothing,
  // but the engine callback is still cleared.
  if (!handler) {
    handlers_.erase(channel);
    FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), nullptr,
                                       nullptr);
    return;
  }
  // The entry is stored before the callback is set, so a message routed here finds its handler.
  handlers_[channel] =
      std::make_shared<BinaryMessageHandler>(std::move(handler));
  FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(),
                                     &BinaryMessengerImpl::ForwardToHandler,
                                     this);
}

void BinaryMessengerImpl::ForwardToHandler(FlutterDesktopMessengerRef messenger,
                                           const FlutterDesktopMessage* message,
                                           void* user_data) {
  // Catches nothing, as Flutter's wrapper: what a handler throws reaches the
  // engine, and the message stays as the handler left it.
  auto response =
      std::make_shared<PendingResponse>(messenger, message->response_handle);
  auto* self = static_cast<BinaryMessengerImpl*>(user_data);
  auto found = self->handlers_.find(message->channel);
  if (found == self->handlers_.end()) {
    response->Respond(nullptr, 0);
    return;
  }
  std::shared_ptr<BinaryMessageHandler> handler = found->second;
  BinaryReply reply = [response](const uint8_t* data, size_t size) {
    response->Respond(data, size);
  };
  (*handler)(message->message, message->message_size, std::move(reply));
}

void BinaryMessengerImpl::ForwardReply(const uint8_t* data,
                                       size_t size,
                                       void* user_data) {
  // Takes back the ownership Send released, so the closure is freed even if it throws, and
  // user_data must not be used again.
  std::unique_ptr<BinaryReply> reply(static_cast<BinaryReply*>(user_data));
  try {
    (*reply)(data, size);
  } catch (const std::exception& e) {
    standin::WriteWrapperDiagnostic(
        std::string("Error: a reply handler threw: ") + e.what());
  } catch (...) {
    standin::WriteWrapperDiagnostic("Error: a reply handler threw.");
  }
}

}  // namespace flutter
