/*
 * Checks the arguments of each messenger call, then passes it to the function that the object's
 * class placed in its FlBinaryMessengerInterface table. Handlers and messages are not stored here,
 * so delivery, ownership and threading rules are those of the implementing class. A failed check
 * logs a critical and returns before the implementation is reached.
 */
#include "flutter_linux/fl_binary_messenger.h"

// A function-local static rather than G_DEFINE_QUARK, whose unguarded static
// races when two threads first ask at once (send_response may fail on a
// worker).
GQuark fl_binary_messenger_codec_error_quark(void) {
  // GLib keeps this pointer instead of copying the text, so the argument must stay a literal or
  // other storage that lasts as long as the process.
  static const GQuark quark =
      g_quark_from_static_string("fl_binary_messenger_codec_error_quark");
  return quark;
}

// G_TYPE_OBJECT is the prerequisite: only GObject classes can implement the interface. The empty
// default_init leaves each slot null and the wrappers below call slots without a null test, so an
// implementer has to fill them.
G_DEFINE_INTERFACE(FlBinaryMessenger, fl_binary_messenger, G_TYPE_OBJECT)

static void fl_binary_messenger_default_init(FlBinaryMessengerInterface*) {}

// Abstract, so g_object_new works only on a concrete subclass, which can add the data it needs to
// match an answer to its message.
G_DEFINE_ABSTRACT_TYPE(FlBinaryMessengerResponseHandle,
                       fl_binary_messenger_response_handle,
                       G_TYPE_OBJECT)

static void fl_binary_messenger_response_handle_class_init(
    FlBinaryMessengerResponseHandleClass*) {}

static void fl_binary_messenger_response_handle_init(
    FlBinaryMessengerResponseHandle*) {}

void fl_binary_messenger_set_message_handler_on_channel(
    FlBinaryMessenger* self,
    const gchar* channel,
    FlBinaryMessengerMessageHandler handler,
    gpointer user_data,
    GDestroyNotify destroy_notify) {
  // On a failed check destroy_notify is neither passed on nor run, so user_data stays with the
  // caller.
  g_return_if_fail(FL_IS_BINARY_MESSENGER(self));
  g_return_if_fail(channel != nullptr);
  FL_BINARY_MESSENGER_GET_IFACE(self)->set_message_handler_on_channel(
      self, channel, handler, user_data, destroy_notify);
}

gboolean fl_binary_messenger_send_response(
    FlBinaryMessenger* self,
    FlBinaryMessengerResponseHandle* response_handle,
    GBytes* response,
    GError** error) {
  // A failed check returns FALSE with error unset, so callers must test error before reading its
  // message. A NULL response passes through to the implementation.
  g_return_val_if_fail(FL_IS_BINARY_MESSENGER(self), FALSE);
  g_return_val_if_fail(FL_IS_BINARY_MESSENGER_RESPONSE_HANDLE(response_handle),
                       FALSE);
  return FL_BINARY_MESSENGER_GET_IFACE(self)->send_response(
      self, response_handle, response, error);
}

void fl_binary_messenger_send_on_channel(FlBinaryMessenger* self,
                                         const gchar* channel,
                                         GBytes* message,
                                         GCancellable* cancellable,
                                         GAsyncReadyCallback callback,
                                         gpointer user_data) {
  // When a check fails, callback is never called, so a caller waiting for it gets no completion.
  g_return_if_fail(FL_IS_BINARY_MESSENGER(self));
  g_return_if_fail(channel != nullptr);
  FL_BINARY_MESSENGER_GET_IFACE(self)->send_on_channel(
      self, channel, message, cancellable, callback, user_data);
}

GBytes* fl_binary_messenger_send_on_channel_finish(FlBinaryMessenger* self,
                                                   GAsyncResult* result,
                                                   GError** error) {
  g_return_val_if_fail(FL_IS_BINARY_MESSENGER(self), nullptr);
  return FL_BINARY_MESSENGER_GET_IFACE(self)->send_on_channel_finish(
      self, result, error);
}

void fl_binary_messenger_resize_channel(FlBinaryMessenger* self,
                                        const gchar* channel,
                                        int64_t new_size) {
  // new_size is passed on unchecked, zero and negative values included.
  g_return_if_fail(FL_IS_BINARY_MESSENGER(self));
  g_return_if_fail(channel != nullptr);
  FL_BINARY_MESSENGER_GET_IFACE(self)->resize_channel(self, channel, new_size);
}

void fl_binary_messenger_set_warns_on_channel_overflow(FlBinaryMessenger* self,
                                                       const gchar* channel,
                                                       bool warns) {
  g_return_if_fail(FL_IS_BINARY_MESSENGER(self));
  g_return_if_fail(channel != nullptr);
  FL_BINARY_MESSENGER_GET_IFACE(self)->set_warns_on_channel_overflow(
      self, channel, warns);
}
