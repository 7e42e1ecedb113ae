/*
 * Represents one method call from the Dart side, holding what a handler needs to read it and to
 * answer it later. The channel creates the call for its handler; each respond helper builds a
 * response object and passes it to fl_method_call_respond, which sends it through the channel on
 * the stored response handle. A successful send sets the responded flag, and dispose reads that
 * flag to warn about calls dropped without an answer.
 */
#include "flutter_linux/fl_method_call.h"

#include "host/linux/src/fl_method_call_private.h"
#include "host/linux/src/fl_method_channel_private.h"

struct _FlMethodCall {
  GObject parent_instance;

  gchar* name;
  FlValue* args;
  // This reference keeps the channel, with its messenger and codec, alive for an answer sent after
  // the handler has returned.
  FlMethodChannel* channel;
  FlBinaryMessengerResponseHandle* response_handle;
  // Set by a respond function on whatever thread answers, read when the
  // call goes, perhaps on another: hence the atomic access.
  gint responded;
};

G_DEFINE_TYPE(FlMethodCall, fl_method_call, G_TYPE_OBJECT)

static void fl_method_call_dispose(GObject* object) {
  FlMethodCall* self = FL_METHOD_CALL(object);
  // Dispose can run more than once. The name is null from the second run on, so the warning
  // appears at most once.
  if (self->name != nullptr && !g_atomic_int_get(&self->responded)) {
    // The Dart side's Future never completes.
    g_warning("Method call '%s' freed without a response", self->name);
  }
  g_clear_pointer(&self->name, g_free);
  g_clear_pointer(&self->args, fl_value_unref);
  g_clear_object(&self->channel);
  g_clear_object(&self->response_handle);
  G_OBJECT_CLASS(fl_method_call_parent_class)->dispose(object);
}

static void fl_method_call_class_init(FlMethodCallClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = fl_method_call_dispose;
}

// The zero-filled instance starts with responded at 0, meaning unanswered.
static void fl_method_call_init(FlMethodCall*) {}

FlMethodCall* fl_method_call_new(
    const gchar* name,
    FlValue* args,
    FlMethodChannel* channel,
    FlBinaryMessengerResponseHandle* response_handle) {
  g_return_val_if_fail(name != nullptr, nullptr);
  g_return_val_if_fail(args != nullptr, nullptr);
  g_return_val_if_fail(FL_IS_METHOD_CHANNEL(channel), nullptr);
  g_return_val_if_fail(FL_IS_BINARY_MESSENGER_RESPONSE_HANDLE(response_handle),
                       nullptr);
  FlMethodCall* self =
      FL_METHOD_CALL(g_object_new(fl_method_call_get_type(), nullptr));
  self->name = g_strdup(name);
  self->args = fl_value_ref(args);
  self->channel = FL_METHOD_CHANNEL(g_object_ref(channel));
  self->response_handle =
      FL_BINARY_MESSENGER_RESPONSE_HANDLE(g_object_ref(response_handle));
  return self;
}

// The string belongs to the call; copy it to keep it longer.
const gchar* fl_method_call_get_name(FlMethodCall* self) {
  g_return_val_if_fail(FL_IS_METHOD_CALL(self), nullptr);
  return self->name;
}

// Borrowed from the call; a caller that keeps the arguments longer takes its own reference with
// fl_value_ref.
FlValue* fl_method_call_get_args(FlMethodCall* self) {
  g_return_val_if_fail(FL_IS_METHOD_CALL(self), nullptr);
  return self->args;
}

gboolean fl_method_call_respond(FlMethodCall* self,
                                FlMethodResponse* response,
                                GError** error) {
  g_return_val_if_fail(FL_IS_METHOD_CALL(self), FALSE);
  g_return_val_if_fail(FL_IS_METHOD_RESPONSE(response), FALSE);
  // On failure the flag stays 0. If the result could not be encoded, for instance, nothing was
  // sent, and the caller can still answer with an error response.
  if (!fl_method_channel_respond(self->channel, self->response_handle, response,
                                 error)) {
    return FALSE;
  }
  g_atomic_int_set(&self->responded, 1);
  return TRUE;
}

// A null result is allowed: the response object turns it into an FlValue holding null.
gboolean fl_method_call_respond_success(FlMethodCall* self,
                                        FlValue* result,
                                        GError** error) {
  g_return_val_if_fail(FL_IS_METHOD_CALL(self), FALSE);
  g_autoptr(FlMethodResponse) response =
      FL_METHOD_RESPONSE(fl_method_success_response_new(result));
  return fl_method_call_respond(self, response, error);
}

// The message and details may be null, but the code may not, since an error response cannot be
// built without one.
gboolean fl_method_call_respond_error(FlMethodCall* self,
                                      const gchar* code,
                                      const gchar* message,
                                      FlValue* details,
                                      GError** error) {
  g_return_val_if_fail(FL_IS_METHOD_CALL(self), FALSE);
  g_return_val_if_fail(code != nullptr, FALSE);
  g_autoptr(FlMethodResponse) response =
      FL_METHOD_RESPONSE(fl_method_error_response_new(code, message, details));
  return fl_method_call_respond(self, response, error);
}

// Goes out as an empty reply, without passing through the codec.
gboolean fl_method_call_respond_not_implemented(FlMethodCall* self,
                                                GError** error) {
  g_return_val_if_fail(FL_IS_METHOD_CALL(self), FALSE);
  g_autoptr(FlMethodResponse) response =
      FL_METHOD_RESPONSE(fl_method_not_implemented_response_new());
  return fl_method_call_respond(self, response, error);
}
