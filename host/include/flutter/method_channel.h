#ifndef CORVANE_HOST_INCLUDE_FLUTTER_METHOD_CHANNEL_H_
#define CORVANE_HOST_INCLUDE_FLUTTER_METHOD_CHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binary_messenger.h"
#include "encodable_value.h"
#include "engine_method_result.h"
#include "method_call.h"
#include "method_codec.h"
#include "method_result.h"
#include "standin/wrapper_diagnostics.h"

namespace flutter {

// Handles one method call; `result` must be answered exactly once, now or
// later.
template <typename T>
using MethodCallHandler =
    std::function<void(const MethodCall<T>& call,
                       std::unique_ptr<MethodResult<T>> result)>;

// A named channel of method calls, decoded and answered with `codec`. The
// channel object only sets things up: the handler stays with the messenger
// after the channel object is gone.
template <typename T = EncodableValue>
class MethodChannel {
 public:
  // `messenger` and `codec` must outlive every handler set through this
  // channel.
  MethodChannel(BinaryMessenger* messenger,
                const std::string& name,
                const MethodCodec<T>* codec)
      : messenger_(messenger), name_(name), codec_(codec) {}

  ~MethodChannel() = default;

  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  // Calls `method` on the Dart side; `result`, when given, gets the answer.
  void InvokeMethod(const std::string& method,
                    std::unique_ptr<T> arguments,
                    std::unique_ptr<MethodResult<T>> result = nullptr) {
    MethodCall<T> call(method, std::move(arguments));
    std::unique_ptr<std::vector<uint8_t>> message =
        codec_->EncodeMethodCall(call);
    if (!result) {
      messenger_->Send(name_, message->data(), message->size(), nullptr);
      return;
    }
    // BinaryReply must be copyable, so the result is shared.
    std::shared_ptr<MethodResult<T>> shared_result(std::move(result));
    const MethodCodec<T>* codec = codec_;
    std::string channel_name = name_;
    BinaryReply reply = [shared_result, codec, channel_name](
                            const uint8_t* data, size_t size) {
      if (size == 0) {
        shared_result->NotImplemented();
        return;
      }
      if (!codec->DecodeAndProcessResponseEnvelope(data, size,
                                                   shared_result.get())) {
        standin::WriteWrapperDiagnostic(
            "Error: cannot decode the reply to a method call on channel " +
            channel_name);
        shared_result->NotImplemented();
      }
    };
    messenger_->Send(name_, message->data(), message->size(), std::move(reply));
  }

  // Sets the handler of the calls on this channel, replacing any earlier
  // one; null removes it. A message that is not a method call in this
  // channel's codec is answered as not implemented without reaching the
  // handler.
  void SetMethodCallHandler(MethodCallHandler<T> handler) const {
    if (!handler) {
      messenger_->SetMessageHandler(name_, nullptr);
      return;
    }
    const MethodCodec<T>* codec = codec_;
    std::string channel_name = name_;
    BinaryMessageHandler binary_handler = [handler, codec, channel_name](
                                              const uint8_t* message,
                                              size_t message_size,
                                              BinaryReply reply) {
      auto result =
          std::make_unique<EngineMethodResult<T>>(std::move(reply), codec);
      std::unique_ptr<MethodCall<T>> call =
          codec->DecodeMethodCall(message, message_size);
      if (!call) {
        standin::WriteWrapperDiagnostic(
            "Error: cannot decode a method call on channel " + channel_name);
        result->NotImplemented();
        return;
      }
      handler(*call, std::move(result));
    };
    messenger_->SetMessageHandler(name_, std::move(binary_handler));
  }

 private:
  BinaryMessenger* messenger_;
  std::string name_;
  const MethodCodec<T>* codec_;
};

}  // namespace flutter

#endif  // CORVANE_HOST_INCLUDE_FLUTTER_METHOD_CHANNEL_H_
