/*
 * Serves the host end of a Flutter event channel: the Dart side asks to listen or cancel, and the
 * host pushes events, errors or an end of stream back under the same name. A request goes from
 * OnMessage through HandleMessage to OnListen or OnCancel, which run the application's handlers
 * and answer with an envelope from the codec. The listening flag links one request to the next,
 * and channel_closed keeps new handlers from being stored once the messenger has let go. The
 * messenger holds its own reference from construction until OnChannelClosed, so a caller's unref
 * alone does not end the channel.
 */
#include "flutter_linux/fl_event_channel.h"

#include <string.h>

#include "host/linux/src/stand_in_thread_check.h"
#include "standin/fl_method_codec_private.h"

namespace {

constexpr char kListenMethod[] = "listen";
constexpr char kCancelMethod[] = "cancel";

}  // namespace

// Keeps its own references to the messenger and codec, and its own copy of the name, until
// dispose, so a request in progress can still be answered after the channel has closed.
struct _FlEventChannel {
  GObject parent_instance;

  FlBinaryMessenger* messenger;
  gchar* name;
  FlMethodCodec* codec;
  // Set once the messenger has dropped the channel.
  gboolean channel_closed;
  // Between a listen and the cancel that ends it.
  gboolean listening;

  // Either handler may be null; RunHandler then counts the request as a success.
  FlEventChannelHandler listen_handler;
  FlEventChannelHandler cancel_handler;
  // One pointer serves both handlers, so its destroy-notify runs once for the pair.
  gpointer handler_data;
  GDestroyNotify handler_data_destroy_notify;
};

G_DEFINE_TYPE(FlEventChannel, fl_event_channel, G_TYPE_OBJECT)

namespace {

// Clears the handlers before their destroy-notify runs, so that the notify
// may set new ones.
void ClearHandlers(FlEventChannel* self) {
  GDestroyNotify destroy_notify = self->handler_data_destroy_notify;
  gpointer user_data = self->handler_data;
  self->listen_handler = nullptr;
  self->cancel_handler = nullptr;
  self->handler_data = nullptr;
  self->handler_data_destroy_notify = nullptr;
  if (destroy_notify != nullptr) {
    destroy_notify(user_data);
  }
}

// A null reply goes out as an empty answer. A failure is only logged, because the request came
// from the messenger and no caller here could take the error.
void SendReply(FlEventChannel* self,
               FlBinaryMessengerResponseHandle* response_handle,
               GBytes* reply) {
  g_autoptr(GError) error = nullptr;
  if (!fl_binary_messenger_send_response(self->messenger, response_handle,
                                         reply, &error)) {
    g_warning("Failed to answer on event channel %s: %s", self->name,
              error->message);
  }
}

// Answers a listen or a cancel: a null success, or the handler's error,
// which is ours to free.
void Answer(FlEventChannel* self,
            FlBinaryMessengerResponseHandle* response_handle,
            FlMethodErrorResponse* handler_error) {
  // Must outlive the encoding below: the code, message and details are borrowed from it.
  g_autoptr(FlMethodErrorResponse) owned = handler_error;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GBytes) reply =
      owned == nullptr
          ? fl_method_codec_encode_success_envelope(self->codec, nullptr,
                                                    &error)
          : fl_method_codec_encode_error_envelope(
                self->codec, fl_method_error_response_get_code(owned),
                fl_method_error_response_get_message(owned),
                fl_method_error_response_get_details(owned), &error);
  // After the warning the null reply is still sent, as an empty answer, so that the request does
  // not stay open.
  if (reply == nullptr) {
    g_warning("Failed to encode the answer on event channel %s: %s", self->name,
              error->message);
  }
  SendReply(self, response_handle, reply);
}

void AnswerError(FlEventChannel* self,
                 FlBinaryMessengerResponseHandle* response_handle,
                 const gchar* message) {
  Answer(self, response_handle,
         fl_method_error_response_new("error", message, nullptr));
}

// A null return means success. A returned error belongs to the caller, which frees it through
// g_autoptr or hands it to Answer.
FlMethodErrorResponse* RunHandler(FlEventChannel* self,
                                  FlEventChannelHandler handler,
                                  FlValue* args) {
  return handler != nullptr ? handler(self, args, self->handler_data) : nullptr;
}

// Listens are not counted. Listen, listen, cancel runs the listen, cancel, listen and cancel
// handlers in that order, and one more cancel is then answered with an error.
void OnListen(FlEventChannel* self,
              FlValue* args,
              FlBinaryMessengerResponseHandle* response_handle) {
  if (self->listening) {
    // The Dart side started a new stream without ending the old one.
    g_autoptr(FlMethodErrorResponse) error =
        RunHandler(self, self->cancel_handler, nullptr);
    // Only logged: the new listen goes ahead, and its answer reports the result of the new stream
    // alone.
    if (error != nullptr) {
      g_warning(
          "Cancelling the earlier stream of event channel %s failed: "
          "%s: %s",
          self->name, fl_method_error_response_get_code(error),
          fl_method_error_response_get_message(error));
    }
  }
  // Listening from here on even if the listen fails, so that the Dart side's
  // cancel still reaches the handler to clean up.
  self->listening = TRUE;
  // The listen handler finishes before Answer starts, so events it sends itself reach the
  // messenger ahead of this reply.
  Answer(self, response_handle, RunHandler(self, self->listen_handler, args));
}

void OnCancel(FlEventChannel* self,
              FlValue* args,
              FlBinaryMessengerResponseHandle* response_handle) {
  // Keeps a stray cancel, such as the second of two in a row, from running the cancel handler with
  // no stream to end.
  if (!self->listening) {
    AnswerError(self, response_handle, "No active stream to cancel");
    return;
  }
  // Cleared whatever the handler returns: a failed cancel still ends the stream, and the next
  // listen does not cancel it again.
  self->listening = FALSE;
  Answer(self, response_handle, RunHandler(self, self->cancel_handler, args));
}

void HandleMessage(FlEventChannel* self,
                   GBytes* message,
                   FlBinaryMessengerResponseHandle* response_handle) {
  g_autofree gchar* method = nullptr;
  g_autoptr(FlValue) args = nullptr;
  g_autoptr(GError) error = nullptr;
  if (!fl_method_codec_decode_method_call(self->codec, message, &method, &args,
                                          &error)) {
    g_warning("Failed to decode a message on event channel %s: %s", self->name,
              error->message);
    // Without a decoded request there is nothing to dispatch, so the answer is empty rather than
    // an error envelope.
    SendReply(self, response_handle, nullptr);
    return;
  }
  if (strcmp(method, kListenMethod) == 0) {
    OnListen(self, args, response_handle);
  } else if (strcmp(method, kCancelMethod) == 0) {
    OnCancel(self, args, response_handle);
  } else {
    // The error response copies this text, so it may be freed at the end of the branch.
    g_autofree gchar* text =
        g_strdup_printf("Unknown event channel request '%s'", method);
    AnswerError(self, response_handle, text);
  }
}

void OnMessage(FlBinaryMessenger*,
               const gchar*,
               GBytes* message,
               FlBinaryMessengerResponseHandle* response_handle,
               gpointer user_data) {
  // Handlers may drop the last reference to the channel while they run.
  FlEventChannel* self = FL_EVENT_CHANNEL(g_object_ref(user_data));
  HandleMessage(self, message, response_handle);
  g_object_unref(self);
}

// Takes over the reference that fl_event_channel_new gave the messenger and drops it on return,
// which may dispose the channel. An active stream ends here without a call to the cancel handler;
// only the destroy-notify runs.
void OnChannelClosed(gpointer user_data) {
  g_autoptr(FlEventChannel) self = FL_EVENT_CHANNEL(user_data);
  self->channel_closed = TRUE;
  self->listening = FALSE;
  ClearHandlers(self);
}

// No callback is passed, so TRUE means that the message was handed to the messenger, not that the
// Dart side received it.
gboolean Send(FlEventChannel* self,
              GBytes* message,
              GCancellable* cancellable) {
  fl_binary_messenger_send_on_channel(self->messenger, self->name, message,
                                      cancellable, nullptr, nullptr);
  return TRUE;
}

}  // namespace

static void fl_event_channel_dispose(GObject* object) {
  FlEventChannel* self = FL_EVENT_CHANNEL(object);
  // The messenger's reference keeps an open channel alive, so ordinary unrefs get here only after
  // OnChannelClosed. This branch covers a dispose forced while the channel is still registered;
  // the flag goes first so that code called during the removal finds the channel closed.
  if (!self->channel_closed && self->messenger != nullptr) {
    self->channel_closed = TRUE;
    fl_binary_messenger_set_message_handler_on_channel(
        self->messenger, self->name, nullptr, nullptr, nullptr);
  }
  // Comes before the messenger and name are released, because the destroy-notify may call
  // fl_event_channel_set_stream_handlers, which uses both.
  ClearHandlers(self);
  g_clear_object(&self->messenger);
  g_clear_pointer(&self->name, g_free);
  g_clear_object(&self->codec);
  G_OBJECT_CLASS(fl_event_channel_parent_class)->dispose(object);
}

static void fl_event_channel_class_init(FlEventChannelClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = fl_event_channel_dispose;
}

// GObject zero-fills the instance, so the pointers start null and both flags FALSE.
static void fl_event_channel_init(FlEventChannel*) {}

FlEventChannel* fl_event_channel_new(FlBinaryMessenger* messenger,
                                     const gchar* name,
                                     FlMethodCodec* codec) {
  g_return_val_if_fail(FL_IS_BINARY_MESSENGER(messenger), nullptr);
  g_return_val_if_fail(name != nullptr, nullptr);
  g_return_val_if_fail(FL_IS_METHOD_CODEC(codec), nullptr);
  FlEventChannel* self =
      FL_EVENT_CHANNEL(g_object_new(fl_event_channel_get_type(), nullptr));
  self->messenger = FL_BINARY_MESSENGER(g_object_ref(messenger));
  self->name = g_strdup(name);
  self->codec = FL_METHOD_CODEC(g_object_ref(codec));
  // Registered last, since OnMessage relies on the fields set above. The extra reference is the
  // messenger's, given back in OnChannelClosed; the one returned is the caller's.
  fl_binary_messenger_set_message_handler_on_channel(
      messenger, name, OnMessage, g_object_ref(self), OnChannelClosed);
  return self;
}

// Replaces both handlers and their data together, releasing the old data first. The listening flag
// is left alone, so a stream begun under the old handlers is cancelled through the new ones.
void fl_event_channel_set_stream_handlers(FlEventChannel* self,
                                          FlEventChannelHandler listen_handler,
                                          FlEventChannelHandler cancel_handler,
                                          gpointer user_data,
                                          GDestroyNotify destroy_notify) {
  g_return_if_fail(FL_IS_EVENT_CHANNEL(self));
  stand_in_fl_check_thread(self->messenger, __func__);
  // A closed channel never calls a handler again, so it keeps none.
  if (self->channel_closed) {
    if (listen_handler != nullptr || cancel_handler != nullptr) {
      g_warning("Handlers set on event channel %s after it closed", self->name);
    }
    if (destroy_notify != nullptr) {
      destroy_notify(user_data);
    }
    return;
  }
  ClearHandlers(self);
  self->listen_handler = listen_handler;
  self->cancel_handler = cancel_handler;
  self->handler_data = user_data;
  self->handler_data_destroy_notify = destroy_notify;
}

// Events travel in the same success envelope as replies. FALSE with the codec's error means that
// nothing was sent. A null pointer is refused; a Dart null is sent as an FlValue holding null.
gboolean fl_event_channel_send(FlEventChannel* self,
                               FlValue* event,
                               GCancellable* cancellable,
                               GError** error) {
  g_return_val_if_fail(FL_IS_EVENT_CHANNEL(self), FALSE);
  g_return_val_if_fail(event != nullptr, FALSE);
  g_autoptr(GBytes) message =
      fl_method_codec_encode_success_envelope(self->codec, event, error);
  return message != nullptr && Send(self, message, cancellable);
}

// An error does not end the stream: the listening flag stays as it is, and further events may
// follow.
gboolean fl_event_channel_send_error(FlEventChannel* self,
                                     const gchar* code,
                                     const gchar* message,
                                     FlValue* details,
                                     GCancellable* cancellable,
                                     GError** error) {
  g_return_val_if_fail(FL_IS_EVENT_CHANNEL(self), FALSE);
  g_return_val_if_fail(code != nullptr, FALSE);
  g_autoptr(GBytes) envelope = fl_method_codec_encode_error_envelope(
      self->codec, code, message, details, error);
  return envelope != nullptr && Send(self, envelope, cancellable);
}

// A null message, not an envelope, tells the Dart side that the stream is over. Nothing is
// encoded, so the error argument is never set. The listening flag is not touched here either; a
// cancel or the closing of the channel clears it.
gboolean fl_event_channel_send_end_of_stream(FlEventChannel* self,
                                             GCancellable* cancellable,
                                             GError**) {
  g_return_val_if_fail(FL_IS_EVENT_CHANNEL(self), FALSE);
  return Send(self, nullptr, cancellable);
}
