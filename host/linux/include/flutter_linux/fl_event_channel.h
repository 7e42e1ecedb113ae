#ifndef CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_EVENT_CHANNEL_H_
#define CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_EVENT_CHANNEL_H_

#if !defined(__FLUTTER_LINUX_INSIDE__) && !defined(FLUTTER_LINUX_COMPILATION)
#error "Only <flutter_linux/flutter_linux.h> can be included directly."
#endif

#include <gio/gio.h>
#include <glib-object.h>
#include <gmodule.h>

#include "fl_binary_messenger.h"
#include "fl_method_codec.h"
#include "fl_method_response.h"
#include "fl_value.h"

G_BEGIN_DECLS

// A named channel that carries one stream of events to the Dart side, which
// starts it with the method call "listen" and ends it with "cancel".
G_MODULE_EXPORT
G_DECLARE_FINAL_TYPE(FlEventChannel,
                     fl_event_channel,
                     FL,
                     EVENT_CHANNEL,
                     GObject)

// Runs for a listen or a cancel; `args` is borrowed. Returns NULL for
// success, or an error that the channel takes and sends back.
typedef FlMethodErrorResponse* (*FlEventChannelHandler)(FlEventChannel* channel,
                                                        FlValue* args,
                                                        gpointer user_data);

// The messenger keeps the channel until another channel takes the name or the
// engine shuts down.
G_MODULE_EXPORT FlEventChannel* fl_event_channel_new(
    FlBinaryMessenger* messenger,
    const gchar* name,
    FlMethodCodec* codec);

// Sets both handlers, replacing earlier ones: the earlier `destroy_notify`
// runs first. The last one runs when the channel closes.
G_MODULE_EXPORT void fl_event_channel_set_stream_handlers(
    FlEventChannel* channel,
    FlEventChannelHandler listen_handler,
    FlEventChannelHandler cancel_handler,
    gpointer user_data,
    GDestroyNotify destroy_notify);

// Sends one event as a success envelope; borrows `event`, which must not be
// NULL (send fl_value_new_null() for a null event).
G_MODULE_EXPORT gboolean fl_event_channel_send(FlEventChannel* channel,
                                               FlValue* event,
                                               GCancellable* cancellable,
                                               GError** error);

// Sends an error envelope; copies `code` and `message`, borrows `details`.
G_MODULE_EXPORT gboolean fl_event_channel_send_error(FlEventChannel* channel,
                                                     const gchar* code,
                                                     const gchar* message,
                                                     FlValue* details,
                                                     GCancellable* cancellable,
                                                     GError** error);

// Sends an empty message, which ends the stream on the Dart side.
G_MODULE_EXPORT gboolean
fl_event_channel_send_end_of_stream(FlEventChannel* channel,
                                    GCancellable* cancellable,
                                    GError** error);

G_END_DECLS

#endif  // CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_EVENT_CHANNEL_H_
