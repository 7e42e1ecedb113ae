#ifndef CORVANE_HOST_LINUX_SRC_FL_METHOD_CALL_PRIVATE_H_
#define CORVANE_HOST_LINUX_SRC_FL_METHOD_CALL_PRIVATE_H_

#include "flutter_linux/fl_binary_messenger.h"
#include "flutter_linux/fl_method_call.h"
#include "flutter_linux/fl_method_channel.h"

// A call that answers through `channel` on `response_handle`; adds references
// to `args`, `channel` and `response_handle`.
FlMethodCall* fl_method_call_new(
    const gchar* name,
    FlValue* args,
    FlMethodChannel* channel,
    FlBinaryMessengerResponseHandle* response_handle);

#endif  // CORVANE_HOST_LINUX_SRC_FL_METHOD_CALL_PRIVATE_H_
