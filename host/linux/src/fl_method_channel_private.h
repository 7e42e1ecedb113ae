#ifndef CORVANE_HOST_LINUX_SRC_FL_METHOD_CHANNEL_PRIVATE_H_
#define CORVANE_HOST_LINUX_SRC_FL_METHOD_CHANNEL_PRIVATE_H_

#include "flutter_linux/fl_binary_messenger.h"
#include "flutter_linux/fl_method_channel.h"
#include "flutter_linux/fl_method_response.h"

// Encodes `response` with the channel's codec and sends it on
// `response_handle`; FALSE with `error` set when it cannot be encoded or the
// handle has already been answered.
gboolean fl_method_channel_respond(
    FlMethodChannel* channel,
    FlBinaryMessengerResponseHandle* response_handle,
    FlMethodResponse* response,
    GError** error);

#endif  // CORVANE_HOST_LINUX_SRC_FL_METHOD_CHANNEL_PRIVATE_H_
