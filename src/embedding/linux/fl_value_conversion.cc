/*
 * Translates whole value trees between flutter_linux's FlValue and the protocol's ChannelValue,
 * recursing through lists and maps. Reading switches on the FlValue's type and copies the contents
 * out; writing visits the variant with a function object whose container cases call back into
 * ToFlValue for each element. Recursion goes as deep as the value is nested.
 */
#include "src/embedding/linux/fl_value_conversion.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace corvane {

namespace {

// Each overload returns a new reference, which passes to the enclosing container or, at the top,
// to the caller.
struct ToFl {
  FlValue* operator()(std::monostate) const { return fl_value_new_null(); }
  FlValue* operator()(bool value) const { return fl_value_new_bool(value); }
  FlValue* operator()(int64_t value) const { return fl_value_new_int(value); }
  FlValue* operator()(double value) const { return fl_value_new_float(value); }
  FlValue* operator()(const std::string& value) const {
    return fl_value_new_string_sized(value.data(), value.size());
  }
  FlValue* operator()(const ChannelValue::List& list) const {
    FlValue* converted = fl_value_new_list();
    for (const ChannelValue& item : list) {
      // The take form adopts the new reference, so nothing is released here; the plain append
      // would add a reference of its own and leak this one.
      fl_value_append_take(converted, ToFlValue(item));
    }
    return converted;
  }
  FlValue* operator()(const ChannelValue::Map& map) const {
    FlValue* converted = fl_value_new_map();
    for (const auto& [key, item] : map) {
      fl_value_set_string_take(converted, key.c_str(), ToFlValue(item));
    }
    return converted;
  }
  // The protocol never answers with a value it cannot read.
  FlValue* operator()(ChannelValue::Other) const { return fl_value_new_null(); }
};

// FlValue strings end at their first NUL, as C strings do.
std::string StringOf(FlValue* value) {
  return std::string(fl_value_get_string(value));
}

}  // namespace

ChannelValue ToChannelValue(FlValue* value) {
  if (value == nullptr) {
    return ChannelValue();
  }
  switch (fl_value_get_type(value)) {
    case FL_VALUE_TYPE_NULL:
      return ChannelValue();
    case FL_VALUE_TYPE_BOOL:
      // A gboolean is an int, so the cast is what makes this a bool.
      return ChannelValue(static_cast<bool>(fl_value_get_bool(value)));
    case FL_VALUE_TYPE_INT:
      return ChannelValue(static_cast<int64_t>(fl_value_get_int(value)));
    case FL_VALUE_TYPE_FLOAT:
      return ChannelValue(fl_value_get_float(value));
    case FL_VALUE_TYPE_STRING:
      return ChannelValue(StringOf(value));
    case FL_VALUE_TYPE_LIST: {
      ChannelValue::List converted;
      const size_t length = fl_value_get_length(value);
      converted.reserve(length);
      for (size_t index = 0; index < length; ++index) {
        // The element is borrowed from the list, so it is not unreferenced.
        converted.push_back(
            ToChannelValue(fl_value_get_list_value(value, index)));
      }
      return ChannelValue(std::move(converted));
    }
    case FL_VALUE_TYPE_MAP: {
      ChannelValue::Map converted;
      const size_t length = fl_value_get_length(value);
      for (size_t index = 0; index < length; ++index) {
        FlValue* key = fl_value_get_map_key(value, index);
        // This test must come before StringOf, which may only be given a string value.
        if (fl_value_get_type(key) == FL_VALUE_TYPE_STRING) {
          // Using emplace keeps the entry already there; assigning instead would let the last
          // duplicate win.
          converted.emplace(
              StringOf(key),
              ToChannelValue(fl_value_get_map_value(value, index)));
        }
      }
      return ChannelValue(std::move(converted));
    }
    default:
      // Byte and typed lists, custom values.
      return ChannelValue(ChannelValue::Other());
  }
}

FlValue* ToFlValue(const ChannelValue& value) {
  // ToFl must accept every alternative of the variant, or this does not compile.
  return std::visit(ToFl(), value.variant());
}

}  // namespace corvane
