#ifndef CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_VALUE_H_
#define CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_VALUE_H_

#if !defined(__FLUTTER_LINUX_INSIDE__) && !defined(FLUTTER_LINUX_COMPILATION)
#error "Only <flutter_linux/flutter_linux.h> can be included directly."
#endif

#include <glib-object.h>
#include <gmodule.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

G_BEGIN_DECLS

// A value that the standard codec carries. Not a GObject: it is reference
// counted with fl_value_ref/fl_value_unref, and its count is a plain int, so
// one value must never be shared between threads.
typedef struct _FlValue FlValue;

typedef enum {
  FL_VALUE_TYPE_NULL,
  FL_VALUE_TYPE_BOOL,
  FL_VALUE_TYPE_INT,
  FL_VALUE_TYPE_FLOAT,
  FL_VALUE_TYPE_STRING,
  FL_VALUE_TYPE_UINT8_LIST,
  FL_VALUE_TYPE_INT32_LIST,
  FL_VALUE_TYPE_INT64_LIST,
  FL_VALUE_TYPE_FLOAT_LIST,
  FL_VALUE_TYPE_LIST,
  FL_VALUE_TYPE_MAP,
  FL_VALUE_TYPE_FLOAT32_LIST,
  FL_VALUE_TYPE_CUSTOM,
} FlValueType;

// Each constructor returns a new value with one reference; the arrays and
// strings given are copied.
G_MODULE_EXPORT FlValue* fl_value_new_null(void);
G_MODULE_EXPORT FlValue* fl_value_new_bool(bool value);
G_MODULE_EXPORT FlValue* fl_value_new_int(int64_t value);
G_MODULE_EXPORT FlValue* fl_value_new_float(double value);
G_MODULE_EXPORT FlValue* fl_value_new_string(const gchar* value);
// The copy ends at the first NUL within `value_length` bytes, as the value is
// a C string.
G_MODULE_EXPORT FlValue* fl_value_new_string_sized(const gchar* value,
                                                   size_t value_length);
G_MODULE_EXPORT FlValue* fl_value_new_uint8_list(const uint8_t* value,
                                                 size_t value_length);
G_MODULE_EXPORT FlValue* fl_value_new_uint8_list_from_bytes(GBytes* value);
G_MODULE_EXPORT FlValue* fl_value_new_int32_list(const int32_t* value,
                                                 size_t value_length);
G_MODULE_EXPORT FlValue* fl_value_new_int64_list(const int64_t* value,
                                                 size_t value_length);
G_MODULE_EXPORT FlValue* fl_value_new_float32_list(const float* value,
                                                   size_t value_length);
G_MODULE_EXPORT FlValue* fl_value_new_float_list(const double* value,
                                                 size_t value_length);
G_MODULE_EXPORT FlValue* fl_value_new_list(void);
G_MODULE_EXPORT FlValue* fl_value_new_list_from_strv(
    const gchar* const* str_array);
G_MODULE_EXPORT FlValue* fl_value_new_map(void);
// A value of a type of the application's own; `destroy_notify`, if given,
// receives `value` when the last reference goes. The standard codec cannot
// write it.
G_MODULE_EXPORT FlValue* fl_value_new_custom(int type,
                                             gconstpointer value,
                                             GDestroyNotify destroy_notify);
G_MODULE_EXPORT FlValue* fl_value_new_custom_object(int type, GObject* object);
G_MODULE_EXPORT FlValue* fl_value_new_custom_object_take(int type,
                                                         GObject* object);

G_MODULE_EXPORT FlValue* fl_value_ref(FlValue* value);
G_MODULE_EXPORT void fl_value_unref(FlValue* value);

G_MODULE_EXPORT FlValueType fl_value_get_type(FlValue* value);

// Deep equality; maps are equal when they hold equal values under equal keys,
// in any order.
G_MODULE_EXPORT bool fl_value_equal(FlValue* a, FlValue* b);

// Lists: fl_value_append adds a reference to `child`, fl_value_append_take
// takes the caller's.
G_MODULE_EXPORT void fl_value_append(FlValue* value, FlValue* child);
G_MODULE_EXPORT void fl_value_append_take(FlValue* value, FlValue* child);

// Maps: a key already present (by fl_value_equal) gets the new value. The
// plain forms add references to `key` and `child_value`, the _take forms take
// the caller's; the _string forms make the key from a copy of `key`.
G_MODULE_EXPORT void fl_value_set(FlValue* value,
                                  FlValue* key,
                                  FlValue* child_value);
G_MODULE_EXPORT void fl_value_set_take(FlValue* value,
                                       FlValue* key,
                                       FlValue* child_value);
G_MODULE_EXPORT void fl_value_set_string(FlValue* value,
                                         const gchar* key,
                                         FlValue* child_value);
G_MODULE_EXPORT void fl_value_set_string_take(FlValue* value,
                                              const gchar* key,
                                              FlValue* child_value);

// The getters fail a g_return_val_if_fail check (a logged critical) and
// return false, 0, or NULL when `value` is not of their type. What they
// return is borrowed from `value`.
G_MODULE_EXPORT bool fl_value_get_bool(FlValue* value);
G_MODULE_EXPORT int64_t fl_value_get_int(FlValue* value);
G_MODULE_EXPORT double fl_value_get_float(FlValue* value);
G_MODULE_EXPORT const gchar* fl_value_get_string(FlValue* value);
G_MODULE_EXPORT const uint8_t* fl_value_get_uint8_list(FlValue* value);
G_MODULE_EXPORT const int32_t* fl_value_get_int32_list(FlValue* value);
G_MODULE_EXPORT const int64_t* fl_value_get_int64_list(FlValue* value);
G_MODULE_EXPORT const double* fl_value_get_float_list(FlValue* value);
G_MODULE_EXPORT const float* fl_value_get_float32_list(FlValue* value);
// The element count of a typed list, list or map.
G_MODULE_EXPORT size_t fl_value_get_length(FlValue* value);
G_MODULE_EXPORT FlValue* fl_value_get_list_value(FlValue* value, size_t index);
G_MODULE_EXPORT FlValue* fl_value_get_map_key(FlValue* value, size_t index);
G_MODULE_EXPORT FlValue* fl_value_get_map_value(FlValue* value, size_t index);
// The value under `key` in a map, or NULL; borrowed.
G_MODULE_EXPORT FlValue* fl_value_lookup(FlValue* value, FlValue* key);
G_MODULE_EXPORT FlValue* fl_value_lookup_string(FlValue* value,
                                                const gchar* key);
G_MODULE_EXPORT int fl_value_get_custom_type(FlValue* value);
G_MODULE_EXPORT gconstpointer fl_value_get_custom_value(FlValue* value);
G_MODULE_EXPORT GObject* fl_value_get_custom_value_object(FlValue* value);

// A readable form of the value, for logs; free it with g_free.
G_MODULE_EXPORT gchar* fl_value_to_string(FlValue* value);

G_DEFINE_AUTOPTR_CLEANUP_FUNC(FlValue, fl_value_unref)

G_END_DECLS

#endif  // CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_VALUE_H_
