#ifndef CORVANE_HOST_INCLUDE_FLUTTER_ENCODABLE_VALUE_H_
#define CORVANE_HOST_INCLUDE_FLUTTER_ENCODABLE_VALUE_H_

#include <any>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

static_assert(sizeof(double) == 8, "The wire format needs a 64-bit double");
static_assert(sizeof(float) == 4, "The wire format needs a 32-bit float");

namespace flutter {

// A value of a type that the standard codec does not know, for codecs whose
// serializer adds its own types. It has no value semantics of its own: two
// instances compare only by address, which is enough to let EncodableValue
// be a map key but gives no useful ordering.
class CustomEncodableValue {
 public:
  explicit CustomEncodableValue(const std::any& value) : value_(value) {}
  ~CustomEncodableValue() = default;

  // Lets std::any_cast be applied to the value directly.
  operator std::any&() { return value_; }
  operator const std::any&() const { return value_; }

  const std::type_info& type() const noexcept { return value_.type(); }

  bool operator<(const CustomEncodableValue& other) const {
    return this < &other;
  }
  bool operator==(const CustomEncodableValue& other) const {
    return this == &other;
  }
  bool operator!=(const CustomEncodableValue& other) const {
    return this != &other;
  }

 private:
  std::any value_;
};

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

namespace internal {
// The order of the alternatives is part of the interface: it is the order in
// which EncodableValue compares, and so the order of keys in an EncodableMap.
using EncodableValueVariant = std::variant<std::monostate,
                                           bool,
                                           int32_t,
                                           int64_t,
                                           double,
                                           std::string,
                                           std::vector<uint8_t>,
                                           std::vector<int32_t>,
                                           std::vector<int64_t>,
                                           std::vector<double>,
                                           EncodableList,
                                           EncodableMap,
                                           CustomEncodableValue,
                                           std::vector<float>>;
}  // namespace internal

// A value that crosses a channel with the standard codec. Read it with the
// std::variant tools: std::get, std::get_if, std::holds_alternative.
class EncodableValue : public internal::EncodableValueVariant {
 public:
  using super = internal::EncodableValueVariant;
  using super::super;
  using super::operator=;

  EncodableValue() = default;

  // Without this, a string literal would become a bool.
  explicit EncodableValue(const char* string) : super(std::string(string)) {}
  EncodableValue& operator=(const char* other) {
    *this = std::string(other);
    return *this;
  }

  // Implicit because a CustomEncodableValue exists only to be wrapped.
  // NOLINTNEXTLINE(google-explicit-constructor)
  EncodableValue(const CustomEncodableValue& value) : super(value) {}

  // Takes over the variant's converting constructor, which the custom value
  // constructor above would otherwise make ambiguous.
  template <class T,
            class = typename std::enable_if<
                std::is_constructible<super, T>::value &&
                !std::is_same<typename std::decay<T>::type,
                              EncodableValue>::value>::type>
  // NOLINTNEXTLINE(google-explicit-constructor)
  EncodableValue(T&& value) : super(std::forward<T>(value)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(*this); }

  // The value of an int32_t or int64_t alternative as an int64_t. Throws
  // std::bad_variant_access for any other alternative.
  int64_t LongValue() const {
    if (std::holds_alternative<int32_t>(*this)) {
      return std::get<int32_t>(*this);
    }
    return std::get<int64_t>(*this);
  }

  // Defined here rather than left to std::variant's templates, so that
  // comparing lists and maps of EncodableValue resolves without recursive
  // template instantiation.
  friend bool operator<(const EncodableValue& lhs, const EncodableValue& rhs) {
    return static_cast<const super&>(lhs) < static_cast<const super&>(rhs);
  }
};

}  // namespace flutter

#endif  // CORVANE_HOST_INCLUDE_FLUTTER_ENCODABLE_VALUE_H_
