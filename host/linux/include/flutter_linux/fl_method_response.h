#ifndef CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_METHOD_RESPONSE_H_
#define CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_METHOD_RESPONSE_H_

#if !defined(__FLUTTER_LINUX_INSIDE__) && !defined(FLUTTER_LINUX_COMPILATION)
#error "Only <flutter_linux/flutter_linux.h> can be included directly."
#endif

#include <glib-object.h>
#include <gmodule.h>

#include "fl_value.h"

G_BEGIN_DECLS

#define FL_METHOD_RESPONSE_ERROR fl_method_response_error_quark()

typedef enum {
  FL_METHOD_RESPONSE_ERROR_FAILED,
  FL_METHOD_RESPONSE_ERROR_REMOTE_ERROR,
  FL_METHOD_RESPONSE_ERROR_NOT_IMPLEMENTED,
} FlMethodResponseError;

G_MODULE_EXPORT GQuark fl_method_response_error_quark(void) G_GNUC_CONST;

// The answer to a method call: a success, an error, or not implemented.
G_MODULE_EXPORT
G_DECLARE_DERIVABLE_TYPE(FlMethodResponse,
                         fl_method_response,
                         FL,
                         METHOD_RESPONSE,
                         GObject)

struct _FlMethodResponseClass {
  GObjectClass parent_class;
};

G_MODULE_EXPORT
G_DECLARE_FINAL_TYPE(FlMethodSuccessResponse,
                     fl_method_success_response,
                     FL,
                     METHOD_SUCCESS_RESPONSE,
                     FlMethodResponse)

G_MODULE_EXPORT
G_DECLARE_FINAL_TYPE(FlMethodErrorResponse,
                     fl_method_error_response,
                     FL,
                     METHOD_ERROR_RESPONSE,
                     FlMethodResponse)

G_MODULE_EXPORT
G_DECLARE_FINAL_TYPE(FlMethodNotImplementedResponse,
                     fl_method_not_implemented_response,
                     FL,
                     METHOD_NOT_IMPLEMENTED_RESPONSE,
                     FlMethodResponse)

// The result of a success (borrowed), or NULL with `error` set for an error
// (FL_METHOD_RESPONSE_ERROR_REMOTE_ERROR) or not implemented
// (FL_METHOD_RESPONSE_ERROR_NOT_IMPLEMENTED).
G_MODULE_EXPORT FlValue* fl_method_response_get_result(
    FlMethodResponse* response,
    GError** error);

// Adds a reference to `result`; NULL means a null value.
G_MODULE_EXPORT FlMethodSuccessResponse* fl_method_success_response_new(
    FlValue* result);

G_MODULE_EXPORT FlValue* fl_method_success_response_get_result(
    FlMethodSuccessResponse* response);

// Copies `code` and `message` (which may be NULL) and adds a reference to
// `details` (which may be NULL).
G_MODULE_EXPORT FlMethodErrorResponse* fl_method_error_response_new(
    const gchar* code,
    const gchar* message,
    FlValue* details);

G_MODULE_EXPORT const gchar* fl_method_error_response_get_code(
    FlMethodErrorResponse* response);

G_MODULE_EXPORT const gchar* fl_method_error_response_get_message(
    FlMethodErrorResponse* response);

G_MODULE_EXPORT FlValue* fl_method_error_response_get_details(
    FlMethodErrorResponse* response);

G_MODULE_EXPORT FlMethodNotImplementedResponse*
fl_method_not_implemented_response_new(void);

G_END_DECLS

#endif  // CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_METHOD_RESPONSE_H_
