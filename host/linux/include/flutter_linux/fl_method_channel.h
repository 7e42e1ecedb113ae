#ifndef CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_METHOD_CHANNEL_H_
#define CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_METHOD_CHANNEL_H_

#if !defined(__FLUTTER_LINUX_INSIDE__) && !defined(FLUTTER_LINUX_COMPILATION)
#error "Only <flutter_linux/flutter_linux.h> can be included directly."
#endif

#include <gio/gio.h>
#include <glib-object.h>
#include <gmodule.h>

#include "fl_binary_messenger.h"
#include "fl_method_call.h"
#include "fl_method_codec.h"
#include "fl_method_response.h"
#include "fl_value.h"

G_BEGIN_DECLS

// A named channel of method calls in both directions.
G_MODULE_EXPORT
G_DECLARE_FINAL_TYPE(FlMethodChannel,
                     fl_method_channel,
                     FL,
                     METHOD_CHANNEL,
                     GObject)

// Receives each call; `method_call` is borrowed: keep a reference to answer
// after returning.
typedef void (*FlMethodChannelMethodCallHandler)(FlMethodChannel* channel,
                                                 FlMethodCall* method_call,
                                                 gpointer user_data);

// The messenger keeps the channel (and so its handler) until another channel
// takes the name or the engine shuts down, so the caller may drop its own
// reference at once.
G_MODULE_EXPORT FlMethodChannel* fl_method_channel_new(
    FlBinaryMessenger* messenger,
    const gchar* name,
    FlMethodCodec* codec);

// Sets the handler of calls from the Dart side, replacing any earlier one:
// the earlier `destroy_notify` runs first, even for the same `user_data`.
// The last one runs when the channel closes.
G_MODULE_EXPORT void fl_method_channel_set_method_call_handler(
    FlMethodChannel* channel,
    FlMethodChannelMethodCallHandler handler,
    gpointer user_data,
    GDestroyNotify destroy_notify);

// Calls `method` on the Dart side; `callback`, if given, receives the
// answer through fl_method_channel_invoke_method_finish.
G_MODULE_EXPORT void fl_method_channel_invoke_method(
    FlMethodChannel* channel,
    const gchar* method,
    FlValue* args,
    GCancellable* cancellable,
    GAsyncReadyCallback callback,
    gpointer user_data);

G_MODULE_EXPORT FlMethodResponse* fl_method_channel_invoke_method_finish(
    FlMethodChannel* channel,
    GAsyncResult* result,
    GError** error);

G_END_DECLS

#endif  // CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_METHOD_CHANNEL_H_
