/*
 * Models the outcome of a method call as three types under one abstract parent: a success with a
 * value, an error with code, message and details, and a not-implemented marker. Method calls build
 * them to answer the Dart side, and codecs produce them from replies. A receiver can test the type
 * and use its getters, or call fl_method_response_get_result, which turns anything but a success
 * into a GError. The objects own their contents, and the getters lend them out.
 */
#include "flutter_linux/fl_method_response.h"

// A function-local static rather than G_DEFINE_QUARK, whose unguarded static
// races when two threads first ask at once.
GQuark fl_method_response_error_quark(void) {
  static const GQuark quark =
      g_quark_from_static_string("fl_method_response_error_quark");
  return quark;
}

struct _FlMethodSuccessResponse {
  FlMethodResponse parent_instance;

  // Set by the constructor to a real FlValue, even when it was given a null pointer.
  FlValue* result;
};

struct _FlMethodErrorResponse {
  FlMethodResponse parent_instance;

  // The code is required; message and details stay null when the sender gave none.
  gchar* code;
  gchar* message;
  FlValue* details;
};

// Has no fields of its own, because the type says everything.
struct _FlMethodNotImplementedResponse {
  FlMethodResponse parent_instance;
};

G_DEFINE_ABSTRACT_TYPE(FlMethodResponse, fl_method_response, G_TYPE_OBJECT)
G_DEFINE_TYPE(FlMethodSuccessResponse,
              fl_method_success_response,
              fl_method_response_get_type())
G_DEFINE_TYPE(FlMethodErrorResponse,
              fl_method_error_response,
              fl_method_response_get_type())
G_DEFINE_TYPE(FlMethodNotImplementedResponse,
              fl_method_not_implemented_response,
              fl_method_response_get_type())

static void fl_method_response_class_init(FlMethodResponseClass*) {}

static void fl_method_response_init(FlMethodResponse*) {}

static void fl_method_success_response_dispose(GObject* object) {
  FlMethodSuccessResponse* self = FL_METHOD_SUCCESS_RESPONSE(object);
  // Clearing nulls the field, so a repeated dispose does not unref the value twice.
  g_clear_pointer(&self->result, fl_value_unref);
  G_OBJECT_CLASS(fl_method_success_response_parent_class)->dispose(object);
}

static void fl_method_success_response_class_init(
    FlMethodSuccessResponseClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = fl_method_success_response_dispose;
}

static void fl_method_success_response_init(FlMethodSuccessResponse*) {}

static void fl_method_error_response_dispose(GObject* object) {
  FlMethodErrorResponse* self = FL_METHOD_ERROR_RESPONSE(object);
  // Strings handed out by the getters end here, so callers must not keep them beyond the response.
  g_clear_pointer(&self->code, g_free);
  g_clear_pointer(&self->message, g_free);
  g_clear_pointer(&self->details, fl_value_unref);
  G_OBJECT_CLASS(fl_method_error_response_parent_class)->dispose(object);
}

static void fl_method_error_response_class_init(
    FlMethodErrorResponseClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = fl_method_error_response_dispose;
}

static void fl_method_error_response_init(FlMethodErrorResponse*) {}

static void fl_method_not_implemented_response_class_init(
    FlMethodNotImplementedResponseClass*) {}

static void fl_method_not_implemented_response_init(
    FlMethodNotImplementedResponse*) {}

// Gives a borrowed value on success, or null with an error set. Since a success holds an FlValue
// even for a Dart null, a null pointer tells failure apart from an empty result.
FlValue* fl_method_response_get_result(FlMethodResponse* self, GError** error) {
  g_return_val_if_fail(FL_IS_METHOD_RESPONSE(self), nullptr);
  if (FL_IS_METHOD_SUCCESS_RESPONSE(self)) {
    return fl_method_success_response_get_result(
        FL_METHOD_SUCCESS_RESPONSE(self));
  }
  if (FL_IS_METHOD_ERROR_RESPONSE(self)) {
    FlMethodErrorResponse* error_response = FL_METHOD_ERROR_RESPONSE(self);
    // The message may be null and must not reach %s that way. Code "busy" without a message gives
    // "Remote code busy error: ". The details do not fit in a GError; a caller that needs them
    // reads them from the error response.
    g_set_error(
        error, FL_METHOD_RESPONSE_ERROR, FL_METHOD_RESPONSE_ERROR_REMOTE_ERROR,
        "Remote code %s error: %s", error_response->code,
        error_response->message != nullptr ? error_response->message : "");
    return nullptr;
  }
  if (FL_IS_METHOD_NOT_IMPLEMENTED_RESPONSE(self)) {
    g_set_error(error, FL_METHOD_RESPONSE_ERROR,
                FL_METHOD_RESPONSE_ERROR_NOT_IMPLEMENTED, "No response");
    return nullptr;
  }
  // Reached by a subclass of FlMethodResponse other than the three defined here.
  g_set_error(error, FL_METHOD_RESPONSE_ERROR, FL_METHOD_RESPONSE_ERROR_FAILED,
              "Unknown response type");
  return nullptr;
}

FlMethodSuccessResponse* fl_method_success_response_new(FlValue* result) {
  FlMethodSuccessResponse* self = FL_METHOD_SUCCESS_RESPONSE(
      g_object_new(fl_method_success_response_get_type(), nullptr));
  // The value is shared by reference, not copied, so later changes to it by the caller show up in
  // the response.
  self->result = result != nullptr ? fl_value_ref(result) : fl_value_new_null();
  return self;
}

FlValue* fl_method_success_response_get_result(FlMethodSuccessResponse* self) {
  g_return_val_if_fail(FL_IS_METHOD_SUCCESS_RESPONSE(self), nullptr);
  return self->result;
}

// Copies both strings, so the caller may free its own right after the call, and adds a reference
// to the details.
FlMethodErrorResponse* fl_method_error_response_new(const gchar* code,
                                                    const gchar* message,
                                                    FlValue* details) {
  g_return_val_if_fail(code != nullptr, nullptr);
  FlMethodErrorResponse* self = FL_METHOD_ERROR_RESPONSE(
      g_object_new(fl_method_error_response_get_type(), nullptr));
  self->code = g_strdup(code);
  // g_strdup returns null for null, so a missing message stays distinct from an empty one.
  self->message = g_strdup(message);
  self->details = details != nullptr ? fl_value_ref(details) : nullptr;
  return self;
}

const gchar* fl_method_error_response_get_code(FlMethodErrorResponse* self) {
  g_return_val_if_fail(FL_IS_METHOD_ERROR_RESPONSE(self), nullptr);
  return self->code;
}

// May return null, so callers check before formatting it.
const gchar* fl_method_error_response_get_message(FlMethodErrorResponse* self) {
  g_return_val_if_fail(FL_IS_METHOD_ERROR_RESPONSE(self), nullptr);
  return self->message;
}

// Borrowed, and null when the error carries no details.
FlValue* fl_method_error_response_get_details(FlMethodErrorResponse* self) {
  g_return_val_if_fail(FL_IS_METHOD_ERROR_RESPONSE(self), nullptr);
  return self->details;
}

// Makes a new object each time, which the caller owns and must unref.
FlMethodNotImplementedResponse* fl_method_not_implemented_response_new(void) {
  return FL_METHOD_NOT_IMPLEMENTED_RESPONSE(
      g_object_new(fl_method_not_implemented_response_get_type(), nullptr));
}
