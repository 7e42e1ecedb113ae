#ifndef CORVANE_HOST_INCLUDE_FLUTTER_MESSENGER_H_
#define CORVANE_HOST_INCLUDE_FLUTTER_MESSENGER_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "flutter_export.h"

#if defined(__cplusplus)
extern "C" {
#endif

// The engine's side of the binary messaging between the platform and Dart.
typedef struct FlutterDesktopMessenger* FlutterDesktopMessengerRef;

// Identifies one incoming message, so that its reply can be sent later.
typedef struct _FlutterPlatformMessageResponseHandle
    FlutterDesktopMessageResponseHandle;

// Receives the reply to a message sent with
// FlutterDesktopMessengerSendWithReply.
typedef void (*FlutterDesktopBinaryReply)(const uint8_t* data,
                                          size_t data_size,
                                          void* user_data);

// A message received from the Dart side.
typedef struct {
  // The size of this struct, for versioning.
  size_t struct_size;
  // The channel the message arrived on.
  const char* channel;
  // The message payload; valid only during the callback.
  const uint8_t* message;
  size_t message_size;
  // Passed to FlutterDesktopMessengerSendResponse to answer the message; every
  // message must be answered exactly once.
  const FlutterDesktopMessageResponseHandle* response_handle;
} FlutterDesktopMessage;

// Receives the messages arriving on the channel it is set for.
typedef void (*FlutterDesktopMessageCallback)(
    FlutterDesktopMessengerRef messenger,
    const FlutterDesktopMessage* message,
    void* user_data);

// Sends a message to the Dart side without expecting a reply.
FLUTTER_EXPORT bool FlutterDesktopMessengerSend(
    FlutterDesktopMessengerRef messenger,
    const char* channel,
    const uint8_t* message,
    const size_t message_size);

// Sends a message to the Dart side; `reply` receives the answer.
FLUTTER_EXPORT bool FlutterDesktopMessengerSendWithReply(
    FlutterDesktopMessengerRef messenger,
    const char* channel,
    const uint8_t* message,
    const size_t message_size,
    const FlutterDesktopBinaryReply reply,
    void* user_data);

// Answers a message received through a FlutterDesktopMessageCallback.
FLUTTER_EXPORT void FlutterDesktopMessengerSendResponse(
    FlutterDesktopMessengerRef messenger,
    const FlutterDesktopMessageResponseHandle* handle,
    const uint8_t* data,
    size_t data_length);

// Sets the receiver of the messages on `channel`; a null callback removes it.
FLUTTER_EXPORT void FlutterDesktopMessengerSetCallback(
    FlutterDesktopMessengerRef messenger,
    const char* channel,
    FlutterDesktopMessageCallback callback,
    void* user_data);

// Takes a reference to the messenger, which stays in memory (though cut off
// from the engine once the engine shuts down) until the last is released.
// Returns `messenger`.
FLUTTER_EXPORT FlutterDesktopMessengerRef
FlutterDesktopMessengerAddRef(FlutterDesktopMessengerRef messenger);

// Releases a reference taken with FlutterDesktopMessengerAddRef.
FLUTTER_EXPORT void FlutterDesktopMessengerRelease(
    FlutterDesktopMessengerRef messenger);

// Whether the messenger still reaches a running engine. False from the
// moment the engine begins to shut down; read it while holding the lock, so
// that the answer holds until the lock is released.
FLUTTER_EXPORT bool FlutterDesktopMessengerIsAvailable(
    FlutterDesktopMessengerRef messenger);

// Takes the messenger's lock, which the engine takes when it cuts the
// messenger off, so that a thread other than the platform thread can check
// FlutterDesktopMessengerIsAvailable and answer a message meanwhile. Returns
// `messenger`.
FLUTTER_EXPORT FlutterDesktopMessengerRef
FlutterDesktopMessengerLock(FlutterDesktopMessengerRef messenger);

// Releases the lock taken with FlutterDesktopMessengerLock.
FLUTTER_EXPORT void FlutterDesktopMessengerUnlock(
    FlutterDesktopMessengerRef messenger);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // CORVANE_HOST_INCLUDE_FLUTTER_MESSENGER_H_
