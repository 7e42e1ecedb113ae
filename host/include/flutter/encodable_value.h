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

#if defined(__cpp_impl_three_way_comparison)
#include <compare>
#endif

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

  // Declared because the destructor above would otherwise leave the class
  // without a move constructor, and so EncodableValue without a noexcept one.
  CustomEncodableValue(const CustomEncodableValue&) = default;
  CustomEncodableValue(CustomEncodableValue&&) noexcept = default;
  CustomEncodableValue& operator=(const CustomEncodableValue&) = default;
  CustomEncodableValue& operator=(CustomEncodableValue&&) noexcept = default;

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

// Negative, zero or positive as `lhs` orders before, with or after `rhs` in
// the order of EncodableValue's operator<. Defined below the class.
int CompareEncodableValues(const EncodableValue& lhs,
                           const EncodableValue& rhs);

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

  // The order of std::variant (alternative index, then value), computed in
  // one pass over nested lists and maps. The variant's own operator< would
  // compare lists and maps with std::lexicographical_compare, which asks
  // both a < b and b < a of every pair of equal elements: on values that
  // share a prefix nested d levels deep, that is 2^d comparisons.
  friend bool operator<(const EncodableValue& lhs, const EncodableValue& rhs) {
    return internal::CompareEncodableValues(lhs, rhs) < 0;
  }

#if defined(__cpp_impl_three_way_comparison)
  // From C++20 on, `a < b` also weighs the variant's operator<=>, whose
  // constraint asks whether a list and a map of EncodableValue compare
  // three-way, which asks it of EncodableValue again: libstdc++ rejects that
  // as a constraint that depends on itself, at every comparison of a map
  // key. A three-way comparison of EncodableValue's own, which orders as
  // operator< does, keeps the compiler from going down that path.
  friend std::weak_ordering operator<=>(const EncodableValue& lhs,
                                        const EncodableValue& rhs) {
    const int order = internal::CompareEncodableValues(lhs, rhs);
    if (order < 0) {
      return std::weak_ordering::less;
    }
    return order > 0 ? std::weak_ordering::greater
                     : std::weak_ordering::equivalent;
  }
#endif
};

// A growing std::vector copies its elements unless their move constructor is
// noexcept. Copying an EncodableList element copies everything nested in it,
// so without this every level of a nested list would copy the levels below
// it again, and decoding would cost the square of the depth.
static_assert(std::is_nothrow_move_constructible<EncodableValue>::value,
              "EncodableValue must move without throwing");

namespace internal {

// Three-way form of a type's operator<. Neither being less counts as
// equivalent, which is how operator< leaves a NaN against every number.
template <typename T>
int CompareByLess(const T& lhs, const T& rhs) {
  if (lhs < rhs) {
    return -1;
  }
  if (rhs < lhs) {
    return 1;
  }
  return 0;
}

// The lexicographical order of two sequences, with one call of `compare` per
// pair of elements looked at; a proper prefix orders first.
template <typename Sequence, typename CompareElements>
int CompareSequences(const Sequence& lhs,
                     const Sequence& rhs,
                     CompareElements compare) {
  auto left = lhs.begin();
  auto right = rhs.begin();
  for (; left != lhs.end() && right != rhs.end(); ++left, ++right) {
    int order = compare(*left, *right);
    if (order != 0) {
      return order;
    }
  }
  if (left != lhs.end()) {
    return 1;
  }
  return right != rhs.end() ? -1 : 0;
}

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

inline int CompareEncodableValues(const EncodableValue& lhs,
                                  const EncodableValue& rhs) {
  // One more than the index, so that a variant left valueless by an
  // exception (index variant_npos) orders first, as std::variant orders it.
  const size_t left_rank = lhs.index() + 1;
  const size_t right_rank = rhs.index() + 1;
  if (left_rank != right_rank) {
    return left_rank < right_rank ? -1 : 1;
  }
  if (lhs.valueless_by_exception()) {
    return 0;
  }
  return std::visit(
      [&rhs](const auto& left) -> int {
        using T = std::decay_t<decltype(left)>;
        const T& right = std::get<T>(rhs);
        if constexpr (std::is_same_v<T, EncodableList>) {
          return CompareSequences(left, right, CompareEncodableValues);
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          // Key, then value, as std::pair orders the entries.
          return CompareSequences(
              left, right, [](const auto& left_entry, const auto& right_entry) {
                int order =
                    CompareEncodableValues(left_entry.first, right_entry.first);
                return order != 0 ? order
                                  : CompareEncodableValues(left_entry.second,
                                                           right_entry.second);
              });
        } else if constexpr (std::is_same_v<T, std::string>) {
          return left.compare(right);
        } else if constexpr (IsVector<T>::value) {
          return CompareSequences(left, right,
                                  CompareByLess<typename T::value_type>);
        } else {
          return CompareByLess(left, right);
        }
      },
      static_cast<const EncodableValue::super&>(lhs));
}

}  // namespace internal

}  // namespace flutter

#endif  // CORVANE_HOST_INCLUDE_FLUTTER_ENCODABLE_VALUE_H_
