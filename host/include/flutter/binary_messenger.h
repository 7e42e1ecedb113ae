#ifndef CORVANE_HOST_INCLUDE_FLUTTER_BINARY_MESSENGER_H_
#define CORVANE_HOST_INCLUDE_FLUTTER_BINARY_MESSENGER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace flutter {

// Receives the reply to a message; an empty reply means nobody handled it.
typedef std::function<void(const uint8_t* reply, size_t reply_size)>
    BinaryReply;

// Handles one incoming message. `reply` must be called exactly once, now or
// later.
typedef std::function<
    void(const uint8_t* message, size_t message_size, BinaryReply reply)>
    BinaryMessageHandler;

// Sends and receives raw messages on named channels.
class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends a message to the Dart side; `reply`, when given, gets the answer.
  virtual void Send(const std::string& channel,
                    const uint8_t* message,
                    size_t message_size,
                    BinaryReply reply = nullptr) const = 0;

  // Sets the handler of the messages on `channel`, replacing any earlier
  // one; a null handler removes it.
  virtual void SetMessageHandler(const std::string& channel,
                                 BinaryMessageHandler handler) = 0;
};

}  // namespace flutter

#endif  // CORVANE_HOST_INCLUDE_FLUTTER_BINARY_MESSENGER_H_
