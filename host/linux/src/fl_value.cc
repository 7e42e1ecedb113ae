/*
 * Implements a reference-counted variant that holds null, a scalar, a string, a typed array, a
 * list, a map or a caller's pointer. Constructors go through NewValue, which gives the caller the
 * first reference; fl_value_unref frees the payload by type when the last one goes. Lists and maps
 * own one reference to each child, so dropping a container releases what it holds. A map is two
 * parallel arrays searched in order with fl_value_equal, and comparing two maps uses that same
 * search. Functions ending in `_take` consume the caller's references, their plain counterparts
 * add one first, and getters lend pointers that the value still owns.
 */
#include "flutter_linux/fl_value.h"

#include "host/linux/src/fl_value_private.h"

#include <inttypes.h>
#include <string.h>

#include <cmath>

// One struct for every type: `type` tells which member of the union holds the
// payload. The count is a plain int on purpose, as in the embedding itself:
// a value shared between threads is a fault of its user, and
// ThreadSanitizer reports it at the first ref or unref.
struct _FlValue {
  // Set once by NewValue. The union may only be read through the member this names, which is why
  // the accessors check it first.
  FlValueType type;
  int ref_count;
  union {
    bool bool_value;
    int64_t int_value;
    double float_value;
    // An owned, NUL-terminated copy, never null in a finished value: fl_value_equal passes it
    // straight to strcmp.
    gchar* string_value;
    struct {
      // One block from g_malloc_n whose element width follows from `type`; null when `length` is
      // 0.
      gpointer data;
      // Counts elements, not bytes: three int32_t values give 3 here and 12 bytes in `data`.
      size_t length;
    } typed_list;
    GPtrArray* list;
    struct {
      // keys[i] belongs to values[i], so both arrays must be changed together and keep the same
      // length.
      GPtrArray* keys;
      GPtrArray* values;
    } map;
    struct {
      // The caller's own number, unrelated to the outer `type`, which is FL_VALUE_TYPE_CUSTOM
      // here.
      int type;
      gconstpointer value;
      // May be null, in which case the pointer is left alone when the value is freed.
      GDestroyNotify destroy_notify;
    } custom;
  };
};

namespace {

// g_new0 zeroes the union, so pointers start as null, and it aborts when memory runs out, so
// callers need no null check.
FlValue* NewValue(FlValueType type) {
  FlValue* self = g_new0(FlValue, 1);
  self->type = type;
  self->ref_count = 1;
  return self;
}

// Copies `length` elements of `element_size` bytes; g_malloc checks the
// multiplication, so a length that cannot be held aborts rather than wraps.
FlValue* NewTypedList(FlValueType type,
                      gconstpointer data,
                      size_t length,
                      size_t element_size) {
  FlValue* self = NewValue(type);
  self->typed_list.length = length;
  self->typed_list.data = g_malloc_n(length, element_size);
  // An empty list may come with a null `data`, and g_malloc_n returns null for zero bytes; memcpy
  // must not be given null even for a size of 0.
  if (length > 0) {
    memcpy(self->typed_list.data, data, length * element_size);
  }
  return self;
}

// Names the types that keep their payload in `typed_list`. A new one must be added here as well as
// in the switches of AppendValue, fl_value_unref and fl_value_equal, or its lengths would go
// uncompared.
bool IsTypedList(FlValueType type) {
  return type == FL_VALUE_TYPE_UINT8_LIST || type == FL_VALUE_TYPE_INT32_LIST ||
         type == FL_VALUE_TYPE_INT64_LIST || type == FL_VALUE_TYPE_FLOAT_LIST ||
         type == FL_VALUE_TYPE_FLOAT32_LIST;
}

// Gives fl_value_unref the GDestroyNotify signature, so that a GPtrArray can drop its reference to
// each child when it is freed.
void UnrefPointer(gpointer value) {
  fl_value_unref(static_cast<FlValue*>(value));
}

// Neither checks the index nor adds a reference: the caller checks the bounds and only borrows the
// result.
FlValue* At(GPtrArray* array, size_t index) {
  return static_cast<FlValue*>(g_ptr_array_index(array, index));
}

// The index of `key` in a map, or -1.
gssize IndexOfKey(FlValue* map, FlValue* key) {
  // Keys match by type and content, so the integer 1 and the float 1.0 are two different keys. A
  // NaN key matches nothing, not even itself, so setting it twice adds two entries.
  for (guint i = 0; i < map->map.keys->len; ++i) {
    if (fl_value_equal(At(map->map.keys, i), key)) {
      return static_cast<gssize>(i);
    }
  }
  return -1;
}

// Both lists must have the same type and length, which fl_value_equal has checked: the loop
// indexes `b` by the length of `a`, and `Element` must be the stored width.
template <typename Element>
bool TypedListsEqual(FlValue* a, FlValue* b) {
  const Element* x = static_cast<const Element*>(a->typed_list.data);
  const Element* y = static_cast<const Element*>(b->typed_list.data);
  for (size_t i = 0; i < a->typed_list.length; ++i) {
    // Compared by value and not by bytes, so 0.0 equals -0.0 and a list containing NaN is unequal
    // even to itself.
    if (!(x[i] == y[i])) {
      return false;
    }
  }
  return true;
}

// Shortest form that reads back as the same double, always with a fraction
// or exponent so that it reads as a float, not an integer.
void AppendFloat(GString* out, double value) {
  // NaN and infinity are dealt with first: NaN can never pass the round-trip test below, and the
  // text of either would get a ".0" at its end.
  if (std::isnan(value)) {
    g_string_append(out, "NaN");
    return;
  }
  if (std::isinf(value)) {
    g_string_append(out, value > 0 ? "Inf" : "-Inf");
    return;
  }
  gchar buffer[G_ASCII_DTOSTR_BUF_SIZE];
  // Tries one significant digit more each time until the text reads back exactly: 0.25 gives
  // "0.2", which fails, then "0.25". Seventeen digits are enough for any finite double, so the
  // last pass leaves a correct buffer too.
  for (int precision = 1; precision <= 17; ++precision) {
    gchar format[8];
    g_snprintf(format, sizeof(format), "%%.%dg", precision);
    // The g_ascii functions ignore the locale, so the decimal mark is a point, which the search
    // for one below relies on.
    g_ascii_formatd(buffer, sizeof(buffer), format, value);
    if (g_ascii_strtod(buffer, nullptr) == value) {
      break;
    }
  }
  g_string_append(out, buffer);
  // 3.0 is formatted as "3" and becomes "3.0", while 100.0 needs just one digit, comes out as
  // "1e+02" and is left as it is.
  if (strpbrk(buffer, ".eE") == nullptr) {
    g_string_append(out, ".0");
  }
}

// `Element` must match the type of `value`, since the data pointer is cast unchecked. An empty
// list gives "[]".
template <typename Element, typename Append>
void AppendTypedList(GString* out, FlValue* value, Append append) {
  const Element* elements = static_cast<const Element*>(value->typed_list.data);
  g_string_append_c(out, '[');
  for (size_t i = 0; i < value->typed_list.length; ++i) {
    if (i > 0) {
      g_string_append(out, ", ");
    }
    append(out, elements[i]);
  }
  g_string_append_c(out, ']');
}

// Calls itself for the children of lists and maps, so its depth follows the nesting and a
// container must not contain itself. The switch has no default, so a compiler with -Wswitch can
// point out a type that lacks a case.
void AppendValue(GString* out, FlValue* value) {
  switch (value->type) {
    case FL_VALUE_TYPE_NULL:
      g_string_append(out, "null");
      return;
    case FL_VALUE_TYPE_BOOL:
      g_string_append(out, value->bool_value ? "true" : "false");
      return;
    case FL_VALUE_TYPE_INT:
      g_string_append_printf(out, "%" PRId64, value->int_value);
      return;
    case FL_VALUE_TYPE_FLOAT:
      AppendFloat(out, value->float_value);
      return;
    case FL_VALUE_TYPE_STRING:
      // Written without quotes or escapes, so the string "1" and the integer 1 give the same text.
      g_string_append(out, value->string_value);
      return;
    case FL_VALUE_TYPE_UINT8_LIST:
      AppendTypedList<uint8_t>(out, value, [](GString* o, uint8_t e) {
        g_string_append_printf(o, "%u", static_cast<unsigned>(e));
      });
      return;
    case FL_VALUE_TYPE_INT32_LIST:
      AppendTypedList<int32_t>(out, value, [](GString* o, int32_t e) {
        g_string_append_printf(o, "%" PRId32, e);
      });
      return;
    case FL_VALUE_TYPE_INT64_LIST:
      AppendTypedList<int64_t>(out, value, [](GString* o, int64_t e) {
        g_string_append_printf(o, "%" PRId64, e);
      });
      return;
    case FL_VALUE_TYPE_FLOAT_LIST:
      AppendTypedList<double>(out, value, AppendFloat);
      return;
    case FL_VALUE_TYPE_FLOAT32_LIST:
      AppendTypedList<float>(out, value, [](GString* o, float e) {
        // The shortest form is sought for the widened double, not for the float: 0.1f comes out as
        // 0.10000000149011612.
        AppendFloat(o, static_cast<double>(e));
      });
      return;
    case FL_VALUE_TYPE_LIST:
      g_string_append_c(out, '[');
      for (guint i = 0; i < value->list->len; ++i) {
        if (i > 0) {
          g_string_append(out, ", ");
        }
        AppendValue(out, At(value->list, i));
      }
      g_string_append_c(out, ']');
      return;
    case FL_VALUE_TYPE_MAP:
      g_string_append_c(out, '{');
      // Entries appear in the order in which their keys were first added, since replacing a value
      // keeps its place.
      for (guint i = 0; i < value->map.keys->len; ++i) {
        if (i > 0) {
          g_string_append(out, ", ");
        }
        AppendValue(out, At(value->map.keys, i));
        g_string_append(out, ": ");
        AppendValue(out, At(value->map.values, i));
      }
      g_string_append_c(out, '}');
      return;
    case FL_VALUE_TYPE_CUSTOM:
      g_string_append_printf(out, "(custom %d)", value->custom.type);
      return;
  }
}

}  // namespace

// Allocates a value like the other constructors, so the result is counted and must be released in
// the same way.
FlValue* fl_value_new_null(void) {
  return NewValue(FL_VALUE_TYPE_NULL);
}

FlValue* fl_value_new_bool(bool value) {
  FlValue* self = NewValue(FL_VALUE_TYPE_BOOL);
  self->bool_value = value;
  return self;
}

FlValue* fl_value_new_int(int64_t value) {
  FlValue* self = NewValue(FL_VALUE_TYPE_INT);
  self->int_value = value;
  return self;
}

FlValue* fl_value_new_float(double value) {
  FlValue* self = NewValue(FL_VALUE_TYPE_FLOAT);
  self->float_value = value;
  return self;
}

// A null `value` is logged and gives a null pointer, not a value of the null type.
FlValue* fl_value_new_string(const gchar* value) {
  g_return_val_if_fail(value != nullptr, nullptr);
  FlValue* self = NewValue(FL_VALUE_TYPE_STRING);
  self->string_value = g_strdup(value);
  return self;
}

// `value` needs no terminator, but a NUL inside it ends the string: the three bytes a, NUL, b read
// back as just "a".
FlValue* fl_value_new_string_sized(const gchar* value, size_t value_length) {
  g_return_val_if_fail(value != nullptr || value_length == 0, nullptr);
  FlValue* self = NewValue(FL_VALUE_TYPE_STRING);
  // g_strndup returns null for a null source, which is allowed here with length 0, so that case is
  // kept away from it.
  self->string_value =
      value_length == 0 ? g_strdup("") : g_strndup(value, value_length);
  return self;
}

FlValue* fl_value_new_uint8_list(const uint8_t* value, size_t value_length) {
  return NewTypedList(FL_VALUE_TYPE_UINT8_LIST, value, value_length,
                      sizeof(uint8_t));
}

FlValue* fl_value_new_uint8_list_from_bytes(GBytes* value) {
  g_return_val_if_fail(value != nullptr, nullptr);
  gsize length = 0;
  // The pointer may be null for empty bytes, which NewTypedList allows. The data is copied, so the
  // value does not depend on `value` staying alive.
  gconstpointer data = g_bytes_get_data(value, &length);
  return NewTypedList(FL_VALUE_TYPE_UINT8_LIST, data, length, sizeof(uint8_t));
}

FlValue* fl_value_new_int32_list(const int32_t* value, size_t value_length) {
  return NewTypedList(FL_VALUE_TYPE_INT32_LIST, value, value_length,
                      sizeof(int32_t));
}

FlValue* fl_value_new_int64_list(const int64_t* value, size_t value_length) {
  return NewTypedList(FL_VALUE_TYPE_INT64_LIST, value, value_length,
                      sizeof(int64_t));
}

// Kept at float width and under its own type: only fl_value_get_float32_list reads it back, while
// fl_value_get_float_list refuses it.
FlValue* fl_value_new_float32_list(const float* value, size_t value_length) {
  return NewTypedList(FL_VALUE_TYPE_FLOAT32_LIST, value, value_length,
                      sizeof(float));
}

FlValue* fl_value_new_float_list(const double* value, size_t value_length) {
  return NewTypedList(FL_VALUE_TYPE_FLOAT_LIST, value, value_length,
                      sizeof(double));
}

FlValue* fl_value_new_list(void) {
  FlValue* self = NewValue(FL_VALUE_TYPE_LIST);
  // The free function makes the list the owner of one reference to each element.
  self->list = g_ptr_array_new_with_free_func(UnrefPointer);
  return self;
}

FlValue* fl_value_new_list_from_strv(const gchar* const* str_array) {
  g_return_val_if_fail(str_array != nullptr, nullptr);
  FlValue* self = fl_value_new_list();
  // The array ends at its first null pointer, so one with nothing else gives an empty list. Each
  // new string's only reference passes to the list, which is why none is released here.
  for (const gchar* const* s = str_array; *s != nullptr; ++s) {
    fl_value_append_take(self, fl_value_new_string(*s));
  }
  return self;
}

FlValue* fl_value_new_map(void) {
  FlValue* self = NewValue(FL_VALUE_TYPE_MAP);
  self->map.keys = g_ptr_array_new_with_free_func(UnrefPointer);
  self->map.values = g_ptr_array_new_with_free_func(UnrefPointer);
  return self;
}

// Stores the pointer itself, so `value` must stay valid until the last unref, which calls
// `destroy_notify` on it once.
FlValue* fl_value_new_custom(int type,
                             gconstpointer value,
                             GDestroyNotify destroy_notify) {
  FlValue* self = NewValue(FL_VALUE_TYPE_CUSTOM);
  self->custom.type = type;
  self->custom.value = value;
  self->custom.destroy_notify = destroy_notify;
  return self;
}

FlValue* fl_value_new_custom_object(int type, GObject* object) {
  g_return_val_if_fail(G_IS_OBJECT(object), nullptr);
  // The added reference is the one the value takes over; the caller keeps its own.
  return fl_value_new_custom_object_take(type, G_OBJECT(g_object_ref(object)));
}

FlValue* fl_value_new_custom_object_take(int type, GObject* object) {
  g_return_val_if_fail(G_IS_OBJECT(object), nullptr);
  // Passing g_object_unref as the notify makes the caller's reference the value's own, dropped
  // with the last unref.
  return fl_value_new_custom(type, object, g_object_unref);
}

FlValue* fl_value_ref(FlValue* self) {
  g_return_val_if_fail(self != nullptr, nullptr);
  g_return_val_if_fail(self->ref_count > 0, nullptr);
  self->ref_count++;
  // Returned so that a reference can be taken inside a call, as fl_value_append does.
  return self;
}

void fl_value_unref(FlValue* self) {
  g_return_if_fail(self != nullptr);
  g_return_if_fail(self->ref_count > 0);
  self->ref_count--;
  // From 2 the count drops to 1 and the value lives on; from 1 it reaches 0 and the payload goes
  // first, then the struct that points to it.
  if (self->ref_count != 0) {
    return;
  }
  switch (self->type) {
    case FL_VALUE_TYPE_STRING:
      g_free(self->string_value);
      break;
    case FL_VALUE_TYPE_UINT8_LIST:
    case FL_VALUE_TYPE_INT32_LIST:
    case FL_VALUE_TYPE_INT64_LIST:
    case FL_VALUE_TYPE_FLOAT_LIST:
    case FL_VALUE_TYPE_FLOAT32_LIST:
      g_free(self->typed_list.data);
      break;
    case FL_VALUE_TYPE_LIST:
      // The array itself is never handed out, so this is its last reference: UnrefPointer runs on
      // each child, and a child held elsewhere merely loses one count.
      g_ptr_array_unref(self->list);
      break;
    case FL_VALUE_TYPE_MAP:
      g_ptr_array_unref(self->map.keys);
      g_ptr_array_unref(self->map.values);
      break;
    case FL_VALUE_TYPE_CUSTOM:
      if (self->custom.destroy_notify != nullptr) {
        self->custom.destroy_notify(const_cast<gpointer>(self->custom.value));
      }
      break;
    case FL_VALUE_TYPE_NULL:
    case FL_VALUE_TYPE_BOOL:
    case FL_VALUE_TYPE_INT:
    case FL_VALUE_TYPE_FLOAT:
      break;
  }
  g_free(self);
}

FlValueType fl_value_get_type(FlValue* self) {
  g_return_val_if_fail(self != nullptr, FL_VALUE_TYPE_NULL);
  return self->type;
}

// Compares contents in depth. Values of different types are unequal, with no conversion between
// integers and floats or between kinds of typed list.
bool fl_value_equal(FlValue* a, FlValue* b) {
  g_return_val_if_fail(a != nullptr, false);
  g_return_val_if_fail(b != nullptr, false);
  if (a->type != b->type) {
    return false;
  }
  // Has to come before the switch, because TypedListsEqual reads both arrays up to the length of
  // `a`.
  if (IsTypedList(a->type) && a->typed_list.length != b->typed_list.length) {
    return false;
  }
  switch (a->type) {
    case FL_VALUE_TYPE_NULL:
      return true;
    case FL_VALUE_TYPE_BOOL:
      return a->bool_value == b->bool_value;
    case FL_VALUE_TYPE_INT:
      return a->int_value == b->int_value;
    case FL_VALUE_TYPE_FLOAT:
      return a->float_value == b->float_value;
    case FL_VALUE_TYPE_STRING:
      return strcmp(a->string_value, b->string_value) == 0;
    case FL_VALUE_TYPE_UINT8_LIST:
      return TypedListsEqual<uint8_t>(a, b);
    case FL_VALUE_TYPE_INT32_LIST:
      return TypedListsEqual<int32_t>(a, b);
    case FL_VALUE_TYPE_INT64_LIST:
      return TypedListsEqual<int64_t>(a, b);
    case FL_VALUE_TYPE_FLOAT_LIST:
      return TypedListsEqual<double>(a, b);
    case FL_VALUE_TYPE_FLOAT32_LIST:
      return TypedListsEqual<float>(a, b);
    case FL_VALUE_TYPE_LIST:
      if (a->list->len != b->list->len) {
        return false;
      }
      for (guint i = 0; i < a->list->len; ++i) {
        if (!fl_value_equal(At(a->list, i), At(b->list, i))) {
          return false;
        }
      }
      return true;
    case FL_VALUE_TYPE_MAP:
      // Equal sizes and a lookup in one direction are enough as long as no map holds a key twice.
      // Order does not count: {1: x, 2: y} equals {2: y, 1: x}. The cost grows with the product of
      // the two sizes.
      if (a->map.keys->len != b->map.keys->len) {
        return false;
      }
      for (guint i = 0; i < a->map.keys->len; ++i) {
        FlValue* other = fl_value_lookup(b, At(a->map.keys, i));
        if (other == nullptr || !fl_value_equal(At(a->map.values, i), other)) {
          return false;
        }
      }
      return true;
    case FL_VALUE_TYPE_CUSTOM:
      // Compares the pointer and not what it points to, as the layout behind it is unknown here.
      return a->custom.type == b->custom.type &&
             a->custom.value == b->custom.value;
  }
  return false;
}

void fl_value_append(FlValue* self, FlValue* child) {
  // The checks are repeated here because a refusal inside fl_value_append_take would come after
  // fl_value_ref and leave the extra reference behind.
  g_return_if_fail(self != nullptr);
  g_return_if_fail(self->type == FL_VALUE_TYPE_LIST);
  g_return_if_fail(child != nullptr);
  fl_value_append_take(self, fl_value_ref(child));
}

// Takes over the caller's reference without adding one. A refused call returns before that, so the
// reference is then still the caller's.
void fl_value_append_take(FlValue* self, FlValue* child) {
  g_return_if_fail(self != nullptr);
  g_return_if_fail(self->type == FL_VALUE_TYPE_LIST);
  g_return_if_fail(child != nullptr);
  g_ptr_array_add(self->list, child);
}

// Only the map is checked, so `key` and `value` must not be null. If the key were already there,
// lookups would go on finding the earlier entry.
void fl_value_map_append_take(FlValue* self, FlValue* key, FlValue* value) {
  g_return_if_fail(self != nullptr);
  g_return_if_fail(self->type == FL_VALUE_TYPE_MAP);
  g_ptr_array_add(self->map.keys, key);
  g_ptr_array_add(self->map.values, value);
}

void fl_value_set(FlValue* self, FlValue* key, FlValue* child_value) {
  g_return_if_fail(self != nullptr);
  g_return_if_fail(self->type == FL_VALUE_TYPE_MAP);
  g_return_if_fail(key != nullptr);
  g_return_if_fail(child_value != nullptr);
  fl_value_set_take(self, fl_value_ref(key), fl_value_ref(child_value));
}

void fl_value_set_take(FlValue* self, FlValue* key, FlValue* child_value) {
  g_return_if_fail(self != nullptr);
  g_return_if_fail(self->type == FL_VALUE_TYPE_MAP);
  g_return_if_fail(key != nullptr);
  g_return_if_fail(child_value != nullptr);
  gssize index = IndexOfKey(self, key);
  if (index < 0) {
    g_ptr_array_add(self->map.keys, key);
    g_ptr_array_add(self->map.values, child_value);
    return;
  }
  guint i = static_cast<guint>(index);
  // The caller's references keep the new pair alive even when it is the pair already stored:
  // setting the same value again through fl_value_set takes its count from 1 to 2, this brings it
  // back to 1, and the pointer is stored again.
  fl_value_unref(At(self->map.keys, i));
  fl_value_unref(At(self->map.values, i));
  // Writing to pdata does not run the array's free function, which is why the old pair is released
  // by hand. The entry keeps its index.
  self->map.keys->pdata[i] = key;
  self->map.values->pdata[i] = child_value;
}

void fl_value_set_string(FlValue* self,
                         const gchar* key,
                         FlValue* child_value) {
  g_return_if_fail(self != nullptr);
  g_return_if_fail(self->type == FL_VALUE_TYPE_MAP);
  g_return_if_fail(key != nullptr);
  g_return_if_fail(child_value != nullptr);
  // The key is copied into a new value whose only reference goes to the map; the child gets an
  // extra one, so the caller keeps its own.
  fl_value_set_take(self, fl_value_new_string(key), fl_value_ref(child_value));
}

void fl_value_set_string_take(FlValue* self,
                              const gchar* key,
                              FlValue* child_value) {
  g_return_if_fail(self != nullptr);
  g_return_if_fail(self->type == FL_VALUE_TYPE_MAP);
  g_return_if_fail(key != nullptr);
  g_return_if_fail(child_value != nullptr);
  fl_value_set_take(self, fl_value_new_string(key), child_value);
}

// A wrong type is logged and gives false, which looks like a stored false, so check
// fl_value_get_type first when the type is uncertain. The other scalar getters work alike.
bool fl_value_get_bool(FlValue* self) {
  g_return_val_if_fail(self != nullptr, false);
  g_return_val_if_fail(self->type == FL_VALUE_TYPE_BOOL, false);
  return self->bool_value;
}

int64_t fl_value_get_int(FlValue* self) {
  g_return_val_if_fail(self != nullptr, 0);
  g_return_val_if_fail(self->type == FL_VALUE_TYPE_INT, 0);
  return self->int_value;
}

// Does not convert: for the integer 3 this logs and returns 0.0.
double fl_value_get_float(FlValue* self) {
  g_return_val_if_fail(self != nullptr, 0.0);
  g_return_val_if_fail(self->type == FL_VALUE_TYPE_FLOAT, 0.0);
  return self->float_value;
}

// The string is lent: the caller must not free it, and it is gone after the last unref.
const gchar* fl_value_get_string(FlValue* self) {
  g_return_val_if_fail(self != nullptr, nullptr);
  g_return_val_if_fail(self->type == FL_VALUE_TYPE_STRING, nullptr);
  return self->string_value;
}

// The array is lent and carries no length; fl_value_get_length gives it. Null can also mean an
// empty list, not only a refused call.
const uint8_t* fl_value_get_uint8_list(FlValue* self) {
  g_return_val_if_fail(self != nullptr, nullptr);
  g_return_val_if_fail(self->type == FL_VALUE_TYPE_UINT8_LIST, nullptr);
  return static_cast<const uint8_t*>(self->typed_list.data);
}

const int32_t* fl_value_get_int32_list(FlValue* self) {
  g_return_val_if_fail(self != nullptr, nullptr);
  g_return_val_if_fail(self->type == FL_VALUE_TYPE_INT32_LIST, nullptr);
  return static_cast<const int32_t*>(self->typed_list.data);
}

const int64_t* fl_value_get_int64_list(FlValue* self) {
  g_return_val_if_fail(self != nullptr, nullptr);
  g_return_val_if_fail(self->type == FL_VALUE_TYPE_INT64_LIST, nullptr);
  return static_cast<const int64_t*>(self->typed_list.data);
}

const double* fl_value_get_float_list(FlValue* self) {
  g_return_val_if_fail(self != nullptr, nullptr);
  g_return_val_if_fail(self->type == FL_VALUE_TYPE_FLOAT_LIST, nullptr);
  return static_cast<const double*>(self->typed_list.data);
}

const float* fl_value_get_float32_list(FlValue* self) {
  g_return_val_if_fail(self != nullptr, nullptr);
  g_return_val_if_fail(self->type == FL_VALUE_TYPE_FLOAT32_LIST, nullptr);
  return static_cast<const float*>(self->typed_list.data);
}

// Gives elements for a typed list, children for a list and pairs for a map. Other types, strings
// included, are logged and give 0.
size_t fl_value_get_length(FlValue* self) {
  g_return_val_if_fail(self != nullptr, 0);
  g_return_val_if_fail(IsTypedList(self->type) ||
                           self->type == FL_VALUE_TYPE_LIST ||
                           self->type == FL_VALUE_TYPE_MAP,
                       0);
  if (self->type == FL_VALUE_TYPE_LIST) {
    return self->list->len;
  }
  if (self->type == FL_VALUE_TYPE_MAP) {
    return self->map.keys->len;
  }
  return self->typed_list.length;
}

// The child is borrowed; call fl_value_ref to keep it beyond the list. An index past the end is
// logged and gives null.
FlValue* fl_value_get_list_value(FlValue* self, size_t index) {
  g_return_val_if_fail(self != nullptr, nullptr);
  g_return_val_if_fail(self->type == FL_VALUE_TYPE_LIST, nullptr);
  g_return_val_if_fail(index < self->list->len, nullptr);
  return At(self->list, index);
}

// The same index in fl_value_get_map_value gives the matching value, so counting up to
// fl_value_get_length walks the pairs.
FlValue* fl_value_get_map_key(FlValue* self, size_t index) {
  g_return_val_if_fail(self != nullptr, nullptr);
  g_return_val_if_fail(self->type == FL_VALUE_TYPE_MAP, nullptr);
  g_return_val_if_fail(index < self->map.keys->len, nullptr);
  return At(self->map.keys, index);
}

FlValue* fl_value_get_map_value(FlValue* self, size_t index) {
  g_return_val_if_fail(self != nullptr, nullptr);
  g_return_val_if_fail(self->type == FL_VALUE_TYPE_MAP, nullptr);
  g_return_val_if_fail(index < self->map.values->len, nullptr);
  return At(self->map.values, index);
}

FlValue* fl_value_lookup(FlValue* self, FlValue* key) {
  g_return_val_if_fail(self != nullptr, nullptr);
  g_return_val_if_fail(self->type == FL_VALUE_TYPE_MAP, nullptr);
  g_return_val_if_fail(key != nullptr, nullptr);
  gssize index = IndexOfKey(self, key);
  // A missing key gives a null pointer without a log entry, whereas a key stored with a null value
  // gives an FlValue of type FL_VALUE_TYPE_NULL.
  return index < 0 ? nullptr : At(self->map.values, static_cast<size_t>(index));
}

FlValue* fl_value_lookup_string(FlValue* self, const gchar* key) {
  g_return_val_if_fail(self != nullptr, nullptr);
  g_return_val_if_fail(self->type == FL_VALUE_TYPE_MAP, nullptr);
  g_return_val_if_fail(key != nullptr, nullptr);
  // Compares the C string directly, which saves building a key value for each lookup; keys of
  // other types are passed over.
  for (guint i = 0; i < self->map.keys->len; ++i) {
    FlValue* candidate = At(self->map.keys, i);
    if (candidate->type == FL_VALUE_TYPE_STRING &&
        strcmp(candidate->string_value, key) == 0) {
      return At(self->map.values, i);
    }
  }
  return nullptr;
}

// Returns -1 when refused, so a caller that uses -1 as a type of its own could not tell the two
// apart.
int fl_value_get_custom_type(FlValue* self) {
  g_return_val_if_fail(self != nullptr, -1);
  g_return_val_if_fail(self->type == FL_VALUE_TYPE_CUSTOM, -1);
  return self->custom.type;
}

gconstpointer fl_value_get_custom_value(FlValue* self) {
  g_return_val_if_fail(self != nullptr, nullptr);
  g_return_val_if_fail(self->type == FL_VALUE_TYPE_CUSTOM, nullptr);
  return self->custom.value;
}

GObject* fl_value_get_custom_value_object(FlValue* self) {
  g_return_val_if_fail(self != nullptr, nullptr);
  g_return_val_if_fail(self->type == FL_VALUE_TYPE_CUSTOM, nullptr);
  // G_IS_OBJECT looks into what the pointer refers to, so call this only when the custom type is
  // known to hold a GObject. The result is borrowed.
  g_return_val_if_fail(G_IS_OBJECT(self->custom.value), nullptr);
  return G_OBJECT(self->custom.value);
}

gchar* fl_value_to_string(FlValue* self) {
  g_return_val_if_fail(self != nullptr, nullptr);
  GString* out = g_string_new(nullptr);
  AppendValue(out, self);
  // FALSE frees only the GString and hands over its buffer, which the caller must release with
  // g_free.
  return g_string_free(out, FALSE);
}
