#ifndef CORVANE_SRC_PLUGIN_CHANNEL_VALUE_H_
#define CORVANE_SRC_PLUGIN_CHANNEL_VALUE_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace corvane {

// A value that crosses the plugin's channels, as the protocol sees it:
// whatever each embedding's own value type (the client wrapper's
// EncodableValue, flutter_linux's FlValue) holds, converted at its edge.
// The protocol carries null, bools, integers, doubles, UTF-8 strings,
// lists and maps with string keys; a value of any other type that arrives
// (bytes, typed lists, a custom value) is kept as `Other`, so that a rule
// can refuse it, and a map entry whose key is not a string is left out,
// since no rule looks one up.
//
// Maps are ordered by key, and each embedding writes their entries in that
// order, so both put the same bytes on the wire.
class ChannelValue {
 public:
  using List = std::vector<ChannelValue>;
  using Map = std::map<std::string, ChannelValue>;
  // A value of a type the protocol never reads.
  struct Other {
    bool operator==(const Other&) const { return true; }
  };
  using Variant = std::variant<std::monostate,
                               bool,
                               int64_t,
                               double,
                               std::string,
                               List,
                               Map,
                               Other>;

  ChannelValue() = default;
  explicit ChannelValue(bool value) : value_(value) {}
  explicit ChannelValue(int32_t value) : value_(int64_t{value}) {}
  explicit ChannelValue(int64_t value) : value_(value) {}
  explicit ChannelValue(double value) : value_(value) {}
  explicit ChannelValue(std::string value) : value_(std::move(value)) {}
  explicit ChannelValue(const char* value) : value_(std::string(value)) {}
  explicit ChannelValue(List value) : value_(std::move(value)) {}
  explicit ChannelValue(Map value) : value_(std::move(value)) {}
  explicit ChannelValue(Other value) : value_(value) {}

  const Variant& variant() const { return value_; }

  bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }
  // Null when the value is of another type.
  const bool* AsBool() const { return std::get_if<bool>(&value_); }
  const int64_t* AsInt() const { return std::get_if<int64_t>(&value_); }
  const double* AsDouble() const { return std::get_if<double>(&value_); }
  const std::string* AsString() const {
    return std::get_if<std::string>(&value_);
  }
  const List* AsList() const { return std::get_if<List>(&value_); }
  const Map* AsMap() const { return std::get_if<Map>(&value_); }

  // The value under `key` when this is a map that holds it; null otherwise.
  const ChannelValue* Find(const std::string& key) const;

  bool operator==(const ChannelValue& other) const {
    return value_ == other.value_;
  }
  bool operator!=(const ChannelValue& other) const { return !(*this == other); }

 private:
  Variant value_;
};

}  // namespace corvane

#endif  // CORVANE_SRC_PLUGIN_CHANNEL_VALUE_H_
