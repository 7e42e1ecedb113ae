#ifndef CORVANE_HOST_WRAPPER_BINARY_MESSENGER_IMPL_H_
#define CORVANE_HOST_WRAPPER_BINARY_MESSENGER_IMPL_H_

#include <map>
#include <memory>
#include <string>

#include "flutter/binary_messenger.h"
#include "flutter_messenger.h"

namespace flutter {

// The BinaryMessenger of a registrar, over the engine's messenger. As in
// Flutter's wrapper, what a message handler throws goes on into the engine;
// what a reply handler throws stays here.
class BinaryMessengerImpl : public BinaryMessenger {
 public:
  explicit BinaryMessengerImpl(FlutterDesktopMessengerRef core_messenger);
  // Makes no engine call: a registrar's messenger goes when the engine
  // destroys the registrar, by which time the engine has cut the messenger
  // off, and the callbacks set on it go with the engine.
  ~BinaryMessengerImpl() override;

  BinaryMessengerImpl(const BinaryMessengerImpl&) = delete;
  BinaryMessengerImpl& operator=(const BinaryMessengerImpl&) = delete;

  void Send(const std::string& channel,
            const uint8_t* message,
            size_t message_size,
            BinaryReply reply) const override;

  void SetMessageHandler(const std::string& channel,
                         BinaryMessageHandler handler) override;

 private:
  static void ForwardToHandler(FlutterDesktopMessengerRef messenger,
                               const FlutterDesktopMessage* message,
                               void* user_data);
  static void ForwardReply(const uint8_t* data, size_t size, void* user_data);

  FlutterDesktopMessengerRef messenger_;
  // Shared, so that a handler that replaces or removes itself while it runs
  // lives until it returns.
  std::map<std::string, std::shared_ptr<BinaryMessageHandler>> handlers_;
};

}  // namespace flutter

#endif  // CORVANE_HOST_WRAPPER_BINARY_MESSENGER_IMPL_H_
