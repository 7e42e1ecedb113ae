/*
 * Copies whole value trees between the wrapper's variant and the protocol's, one recursive walk
 * for each direction. Inbound, the alternatives are tested in turn, and what matches none becomes
 * Other. Outbound, std::visit picks an overload of a function object by the alternative held. No
 * state is kept between calls. The two directions are not exact inverses: a byte list comes in as
 * Other and would go out as null.
 */
#include "src/embedding/windows/encodable_value_conversion.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <variant>

namespace corvane {

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// Through get_if rather than std::visit, which needs the variant base of
// EncodableValue by name.
ChannelValue FromEncodable(const EncodableValue& value) {
  if (value.IsNull()) {
    return ChannelValue();
  }
  if (const auto* flag = std::get_if<bool>(&value)) {
    return ChannelValue(*flag);
  }
  if (const auto* small = std::get_if<int32_t>(&value)) {
    return ChannelValue(*small);
  }
  if (const auto* large = std::get_if<int64_t>(&value)) {
    return ChannelValue(*large);
  }
  if (const auto* real = std::get_if<double>(&value)) {
    return ChannelValue(*real);
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    return ChannelValue(*text);
  }
  // An item that cannot be read still takes its place as Other, so the list keeps its length and
  // the positions of its items.
  if (const auto* list = std::get_if<EncodableList>(&value)) {
    ChannelValue::List converted;
    converted.reserve(list->size());
    for (const EncodableValue& item : *list) {
      converted.push_back(FromEncodable(item));
    }
    return ChannelValue(std::move(converted));
  }
  if (const auto* map = std::get_if<EncodableMap>(&value)) {
    ChannelValue::Map converted;
    for (const auto& [key, item] : *map) {
      // From {1: "a", "b": 2} only "b" survives. An unreadable value under a string key is kept as
      // Other, so it stays distinct from an absent key.
      if (const auto* name = std::get_if<std::string>(&key)) {
        converted.emplace(*name, FromEncodable(item));
      }
    }
    return ChannelValue(std::move(converted));
  }
  // Byte and typed lists, custom values.
  return ChannelValue(ChannelValue::Other());
}

struct ToEncodable {
  EncodableValue operator()(std::monostate) const { return EncodableValue(); }
  EncodableValue operator()(bool value) const { return EncodableValue(value); }
  EncodableValue operator()(int64_t value) const {
    // Both bounds are inclusive, so the cast loses nothing: 2147483647 goes out as int32,
    // 2147483648 as int64.
    if (value >= std::numeric_limits<int32_t>::min() &&
        value <= std::numeric_limits<int32_t>::max()) {
      return EncodableValue(static_cast<int32_t>(value));
    }
    return EncodableValue(value);
  }
  EncodableValue operator()(double value) const {
    return EncodableValue(value);
  }
  EncodableValue operator()(const std::string& value) const {
    return EncodableValue(value);
  }
  EncodableValue operator()(const ChannelValue::List& list) const {
    EncodableList converted;
    converted.reserve(list.size());
    for (const ChannelValue& item : list) {
      // Nested items go back through the public function, which visits each with a new
      // ToEncodable.
      converted.push_back(ToEncodableValue(item));
    }
    return EncodableValue(std::move(converted));
  }
  EncodableValue operator()(const ChannelValue::Map& map) const {
    EncodableMap converted;
    for (const auto& [key, item] : map) {
      converted.emplace(EncodableValue(key), ToEncodableValue(item));
    }
    return EncodableValue(std::move(converted));
  }
  // The protocol never answers with a value it cannot read.
  EncodableValue operator()(ChannelValue::Other) const {
    // std::visit needs an overload for every alternative, so this one must exist for the visit to
    // compile.
    return EncodableValue();
  }
};

}  // namespace

ChannelValue ToChannelValue(const EncodableValue& value) {
  return FromEncodable(value);
}

EncodableValue ToEncodableValue(const ChannelValue& value) {
  return std::visit(ToEncodable(), value.variant());
}

}  // namespace corvane
