#ifndef CORVANE_HOST_INCLUDE_FLUTTER_EVENT_CHANNEL_H_
#define CORVANE_HOST_INCLUDE_FLUTTER_EVENT_CHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binary_messenger.h"
#include "encodable_value.h"
#include "event_sink.h"
#include "event_stream_handler.h"
#include "method_call.h"
#include "method_codec.h"
#include "standin/wrapper_diagnostics.h"

namespace flutter {

// A named channel that carries one stream of events to the Dart side. The
// Dart side starts the stream with the method call "listen" and ends it with
// "cancel"; each event is one message holding an envelope in `codec`.
template <typename T = EncodableValue>
class EventChannel {
 public:
  // `messenger` and `codec` must outlive every handler and sink made through
  // this channel.
  EventChannel(BinaryMessenger* messenger,
               const std::string& name,
               const MethodCodec<T>* codec)
      : messenger_(messenger), name_(name), codec_(codec) {}

  ~EventChannel() = default;

  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // Sets the handler of the stream, replacing any earlier one; null removes
  // it. The handler stays with the messenger after the channel object is
  // gone.
  void SetStreamHandler(std::unique_ptr<StreamHandler<T>>&& handler) {
    if (!handler) {
      messenger_->SetMessageHandler(name_, nullptr);
      return;
    }
    std::shared_ptr<StreamHandler<T>> shared_handler(std::move(handler));
    auto is_listening = std::make_shared<bool>(false);
    BinaryMessenger* messenger = messenger_;
    const MethodCodec<T>* codec = codec_;
    std::string channel_name = name_;
    BinaryMessageHandler binary_handler =
        [shared_handler, is_listening, messenger, codec, channel_name](
            const uint8_t* message, size_t message_size, BinaryReply reply) {
          std::unique_ptr<MethodCall<T>> call =
              codec->DecodeMethodCall(message, message_size);
          if (!call) {
            standin::WriteWrapperDiagnostic(
                "Error: cannot decode a method call on event channel " +
                channel_name);
            reply(nullptr, 0);
            return;
          }
          const std::string& method = call->method_name();
          if (method == kListenMethod) {
            if (*is_listening) {
              std::unique_ptr<StreamHandlerError<T>> error =
                  shared_handler->OnCancel(nullptr);
              if (error) {
                standin::WriteWrapperDiagnostic(
                    "Error: cancelling the earlier stream of event channel " +
                    channel_name + " failed: " + error->error_code + ": " +
                    error->error_message);
              }
            }
            // Listening from here on even if the listen fails, so that the
            // Dart side's cancel still reaches the handler to clean up.
            *is_listening = true;
            auto sink = std::make_unique<EventSinkImplementation>(
                messenger, channel_name, codec);
            Answer(shared_handler->OnListen(call->arguments(), std::move(sink)),
                   codec, reply);
          } else if (method == kCancelMethod) {
            if (!*is_listening) {
              std::unique_ptr<std::vector<uint8_t>> envelope =
                  codec->EncodeErrorEnvelope("error",
                                             "No active stream to cancel");
              reply(envelope->data(), envelope->size());
              return;
            }
            *is_listening = false;
            Answer(shared_handler->OnCancel(call->arguments()), codec, reply);
          } else {
            reply(nullptr, 0);
          }
        };
    messenger_->SetMessageHandler(name_, std::move(binary_handler));
  }

 private:
  static constexpr char kListenMethod[] = "listen";
  static constexpr char kCancelMethod[] = "cancel";

  class EventSinkImplementation : public EventSink<T> {
   public:
    EventSinkImplementation(const BinaryMessenger* messenger,
                            const std::string& name,
                            const MethodCodec<T>* codec)
        : messenger_(messenger), name_(name), codec_(codec) {}

    ~EventSinkImplementation() override = default;

    EventSinkImplementation(const EventSinkImplementation&) = delete;
    EventSinkImplementation& operator=(const EventSinkImplementation&) = delete;

   private:
    void SuccessInternal(const T* event) override {
      Send(codec_->EncodeSuccessEnvelope(event));
    }

    void ErrorInternal(const std::string& error_code,
                       const std::string& error_message,
                       const T* error_details) override {
      Send(codec_->EncodeErrorEnvelope(error_code, error_message,
                                       error_details));
    }

    void EndOfStreamInternal() override { messenger_->Send(name_, nullptr, 0); }

    void Send(std::unique_ptr<std::vector<uint8_t>> envelope) {
      messenger_->Send(name_, envelope->data(), envelope->size());
    }

    const BinaryMessenger* messenger_;
    std::string name_;
    const MethodCodec<T>* codec_;
  };

  // Answers a listen or cancel: null on success, else the handler's error.
  static void Answer(std::unique_ptr<StreamHandlerError<T>> error,
                     const MethodCodec<T>* codec,
                     const BinaryReply& reply) {
    std::unique_ptr<std::vector<uint8_t>> envelope =
        error ? codec->EncodeErrorEnvelope(error->error_code,
                                           error->error_message,
                                           error->error_details.get())
              : codec->EncodeSuccessEnvelope();
    reply(envelope->data(), envelope->size());
  }

  BinaryMessenger* messenger_;
  std::string name_;
  const MethodCodec<T>* codec_;
};

}  // namespace flutter

#endif  // CORVANE_HOST_INCLUDE_FLUTTER_EVENT_CHANNEL_H_
