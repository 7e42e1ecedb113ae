/*
 * Carries method calls both ways between the host and the Dart side under one channel name.
 * Incoming messages reach OnMessage, which decodes them into an FlMethodCall for the handler; the
 * answer comes back through fl_method_channel_respond, at once or later. Outgoing calls are
 * encoded by fl_method_channel_invoke_method, completed by OnInvokeReply and decoded in the finish
 * function. The messenger holds a reference to the channel from construction until
 * OnChannelClosed, after which no handler is kept.
 */
#include "flutter_linux/fl_method_channel.h"

#include "host/linux/src/fl_method_call_private.h"
#include "host/linux/src/fl_method_channel_private.h"
#include "host/linux/src/stand_in_thread_check.h"
#include "standin/fl_method_codec_private.h"

struct _FlMethodChannel {
  GObject parent_instance;

  FlBinaryMessenger* messenger;
  gchar* name;
  FlMethodCodec* codec;
  // Set once the messenger has dropped the channel: another channel took the
  // name, or the engine shut down.
  gboolean channel_closed;

  // The handler, its data and the destroy-notify are set and cleared together, so the notify runs
  // once for each handler installed.
  FlMethodChannelMethodCallHandler method_call_handler;
  gpointer method_call_handler_data;
  GDestroyNotify method_call_handler_destroy_notify;
};

G_DEFINE_TYPE(FlMethodChannel, fl_method_channel, G_TYPE_OBJECT)

namespace {

// Clears the handler before its destroy-notify runs, so that the notify may
// set a new one.
void ClearHandler(FlMethodChannel* self) {
  GDestroyNotify destroy_notify = self->method_call_handler_destroy_notify;
  gpointer user_data = self->method_call_handler_data;
  self->method_call_handler = nullptr;
  self->method_call_handler_data = nullptr;
  self->method_call_handler_destroy_notify = nullptr;
  if (destroy_notify != nullptr) {
    destroy_notify(user_data);
  }
}

// A reply without content is how a Flutter method channel says "not implemented", so no codec is
// needed. It is the same form that fl_method_channel_respond sends for a not-implemented response.
void AnswerNotImplemented(FlBinaryMessenger* messenger,
                          FlBinaryMessengerResponseHandle* response_handle) {
  g_autoptr(GError) error = nullptr;
  if (!fl_binary_messenger_send_response(messenger, response_handle, nullptr,
                                         &error)) {
    g_warning("Failed to send a not-implemented reply: %s", error->message);
  }
}

void OnMessage(FlBinaryMessenger* messenger,
               const gchar*,
               GBytes* message,
               FlBinaryMessengerResponseHandle* response_handle,
               gpointer user_data) {
  FlMethodChannel* self = FL_METHOD_CHANNEL(user_data);
  g_autofree gchar* method = nullptr;
  g_autoptr(FlValue) args = nullptr;
  g_autoptr(GError) error = nullptr;
  if (!fl_method_codec_decode_method_call(self->codec, message, &method, &args,
                                          &error)) {
    g_warning("Failed to decode a method call on channel %s: %s", self->name,
              error->message);
    AnswerNotImplemented(messenger, response_handle);
    return;
  }
  // Without a handler the Dart side still gets an answer, rather than a
  // Future that never completes.
  if (self->method_call_handler == nullptr) {
    AnswerNotImplemented(messenger, response_handle);
    return;
  }
  // The call holds a reference to the channel, so the handler may drop the others while it runs.
  // Only this function's reference to the call ends on return; a handler that answers later must
  // take its own.
  g_autoptr(FlMethodCall) call =
      fl_method_call_new(method, args, self, response_handle);
  self->method_call_handler(self, call, self->method_call_handler_data);
}

// The messenger's destroy-notify for the channel's own reference.
void OnChannelClosed(gpointer user_data) {
  // Adopts the reference made in fl_method_channel_new and drops it on return, after the handler
  // has been cleared.
  g_autoptr(FlMethodChannel) self = FL_METHOD_CHANNEL(user_data);
  self->channel_closed = TRUE;
  ClearHandler(self);
}

// Passes the raw reply on undecoded; fl_method_channel_invoke_method_finish does the decoding, so
// a codec error reaches the caller there.
void OnInvokeReply(GObject* source, GAsyncResult* result, gpointer user_data) {
  // Adopts the task reference taken when the message was sent.
  g_autoptr(GTask) task = G_TASK(user_data);
  GError* error = nullptr;
  GBytes* reply = fl_binary_messenger_send_on_channel_finish(
      FL_BINARY_MESSENGER(source), result, &error);
  if (reply == nullptr) {
    // The task takes ownership of the error, so it is not freed here.
    g_task_return_error(task, error);
    return;
  }
  // The task owns the reply from here on, and unrefs it if the caller never collects the result.
  g_task_return_pointer(task, reply,
                        reinterpret_cast<GDestroyNotify>(g_bytes_unref));
}

}  // namespace

static void fl_method_channel_dispose(GObject* object) {
  FlMethodChannel* self = FL_METHOD_CHANNEL(object);
  // While registered, the channel is kept alive by the messenger's reference, so this branch
  // matters only when dispose is forced before the channel closes. Setting the flag first makes
  // code called during the removal see a closed channel.
  if (!self->channel_closed && self->messenger != nullptr) {
    self->channel_closed = TRUE;
    fl_binary_messenger_set_message_handler_on_channel(
        self->messenger, self->name, nullptr, nullptr, nullptr);
  }
  // The destroy-notify may call fl_method_channel_set_method_call_handler, which reads the
  // messenger and the name, so both must still be there.
  ClearHandler(self);
  // The clear functions also null the fields, which lets dispose run again without releasing
  // anything twice.
  g_clear_object(&self->messenger);
  g_clear_pointer(&self->name, g_free);
  g_clear_object(&self->codec);
  G_OBJECT_CLASS(fl_method_channel_parent_class)->dispose(object);
}

static void fl_method_channel_class_init(FlMethodChannelClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = fl_method_channel_dispose;
}

static void fl_method_channel_init(FlMethodChannel*) {}

FlMethodChannel* fl_method_channel_new(FlBinaryMessenger* messenger,
                                       const gchar* name,
                                       FlMethodCodec* codec) {
  g_return_val_if_fail(FL_IS_BINARY_MESSENGER(messenger), nullptr);
  g_return_val_if_fail(name != nullptr, nullptr);
  g_return_val_if_fail(FL_IS_METHOD_CODEC(codec), nullptr);
  FlMethodChannel* self =
      FL_METHOD_CHANNEL(g_object_new(fl_method_channel_get_type(), nullptr));
  self->messenger = FL_BINARY_MESSENGER(g_object_ref(messenger));
  self->name = g_strdup(name);
  self->codec = FL_METHOD_CODEC(g_object_ref(codec));
  // Messages may arrive once this is set, so the codec and the other fields come first. The
  // messenger gets its own reference and the caller keeps the one returned.
  fl_binary_messenger_set_message_handler_on_channel(
      messenger, name, OnMessage, g_object_ref(self), OnChannelClosed);
  return self;
}

// Ownership of the user data passes to the channel even when it is closed: the notify then runs at
// once instead of when the handler is replaced.
void fl_method_channel_set_method_call_handler(
    FlMethodChannel* self,
    FlMethodChannelMethodCallHandler handler,
    gpointer user_data,
    GDestroyNotify destroy_notify) {
  g_return_if_fail(FL_IS_METHOD_CHANNEL(self));
  stand_in_fl_check_thread(self->messenger, __func__);
  // A closed channel never calls a handler again, so it keeps none.
  if (self->channel_closed) {
    if (handler != nullptr) {
      g_warning("Handler set on method channel %s after it closed", self->name);
    }
    if (destroy_notify != nullptr) {
      destroy_notify(user_data);
    }
    return;
  }
  ClearHandler(self);
  self->method_call_handler = handler;
  self->method_call_handler_data = user_data;
  self->method_call_handler_destroy_notify = destroy_notify;
}

// With a null callback no task is made: the call is sent without waiting for a reply, and an
// encoding failure can only be logged. With a callback the failure arrives through the finish
// function.
void fl_method_channel_invoke_method(FlMethodChannel* self,
                                     const gchar* method,
                                     FlValue* args,
                                     GCancellable* cancellable,
                                     GAsyncReadyCallback callback,
                                     gpointer user_data) {
  g_return_if_fail(FL_IS_METHOD_CHANNEL(self));
  g_return_if_fail(method != nullptr);
  g_autoptr(GTask) task =
      callback != nullptr ? g_task_new(self, cancellable, callback, user_data)
                          : nullptr;
  // A plain pointer, because g_task_return_error takes ownership; only the branch without a task
  // frees it.
  GError* error = nullptr;
  g_autoptr(GBytes) message =
      fl_method_codec_encode_method_call(self->codec, method, args, &error);
  if (message == nullptr) {
    if (task != nullptr) {
      g_task_return_error(task, error);
    } else {
      g_warning("Failed to encode method call %s on channel %s: %s", method,
                self->name, error->message);
      g_error_free(error);
    }
    return;
  }
  // The task gets a second reference for OnInvokeReply, as the local one ends on return. The task
  // in turn holds the channel until the callback has run.
  fl_binary_messenger_send_on_channel(
      self->messenger, self->name, message, cancellable,
      task != nullptr ? OnInvokeReply : nullptr,
      task != nullptr ? g_object_ref(task) : nullptr);
}

// Null with an error means that sending, the reply or decoding failed. An error raised by the Dart
// method is not such a failure: it comes back as an FlMethodErrorResponse, and an empty reply as a
// not-implemented response.
FlMethodResponse* fl_method_channel_invoke_method_finish(FlMethodChannel* self,
                                                         GAsyncResult* result,
                                                         GError** error) {
  g_return_val_if_fail(FL_IS_METHOD_CHANNEL(self), nullptr);
  g_return_val_if_fail(g_task_is_valid(result, self), nullptr);
  g_autoptr(GBytes) reply =
      static_cast<GBytes*>(g_task_propagate_pointer(G_TASK(result), error));
  if (reply == nullptr) {
    return nullptr;
  }
  return fl_method_codec_decode_response(self->codec, reply, error);
}

gboolean fl_method_channel_respond(
    FlMethodChannel* self,
    FlBinaryMessengerResponseHandle* response_handle,
    FlMethodResponse* response,
    GError** error) {
  g_return_val_if_fail(FL_IS_METHOD_CHANNEL(self), FALSE);
  g_autoptr(GBytes) reply = nullptr;
  // A not-implemented response has no envelope, so its reply stays null and goes out empty. For
  // other responses a null reply means that encoding failed; returning before the send leaves the
  // handle unanswered and free for another attempt.
  if (!FL_IS_METHOD_NOT_IMPLEMENTED_RESPONSE(response)) {
    reply = fl_method_codec_encode_response(self->codec, response, error);
    if (reply == nullptr) {
      return FALSE;
    }
  }
  return fl_binary_messenger_send_response(self->messenger, response_handle,
                                           reply, error);
}
