#ifndef CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_METHOD_CALL_H_
#define CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_METHOD_CALL_H_

#if !defined(__FLUTTER_LINUX_INSIDE__) && !defined(FLUTTER_LINUX_COMPILATION)
#error "Only <flutter_linux/flutter_linux.h> can be included directly."
#endif

#include <glib-object.h>
#include <gmodule.h>

#include "fl_method_response.h"
#include "fl_value.h"

G_BEGIN_DECLS

// One method call from the Dart side, to be answered exactly once.
G_MODULE_EXPORT
G_DECLARE_FINAL_TYPE(FlMethodCall, fl_method_call, FL, METHOD_CALL, GObject)

G_MODULE_EXPORT const gchar* fl_method_call_get_name(FlMethodCall* method_call);

// The arguments, borrowed: a null-type value when the Dart side sent none.
G_MODULE_EXPORT FlValue* fl_method_call_get_args(FlMethodCall* method_call);

// The respond functions send the answer and return TRUE, or return FALSE with
// `error` set when it cannot be encoded or the call was already answered.
G_MODULE_EXPORT gboolean fl_method_call_respond(FlMethodCall* method_call,
                                                FlMethodResponse* response,
                                                GError** error);

// Borrows `result` (NULL means a null value).
G_MODULE_EXPORT gboolean
fl_method_call_respond_success(FlMethodCall* method_call,
                               FlValue* result,
                               GError** error);

// Copies `code` and `message` (which may be NULL) and borrows `details`
// (which may be NULL).
G_MODULE_EXPORT gboolean fl_method_call_respond_error(FlMethodCall* method_call,
                                                      const gchar* code,
                                                      const gchar* message,
                                                      FlValue* details,
                                                      GError** error);

// Sends an empty reply, which the Dart side takes as not implemented.
G_MODULE_EXPORT gboolean
fl_method_call_respond_not_implemented(FlMethodCall* method_call,
                                       GError** error);

G_END_DECLS

#endif  // CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_METHOD_CALL_H_
