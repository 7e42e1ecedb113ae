/*
 * Fixes the behaviour of EncodableValue that codecs and maps depend on: which variant alternative
 * a C++ value lands in, how values are ordered, and when they are equal. The ordering tests carry
 * most of the weight, because EncodableMap sorts and finds its keys by it. They compare operator<
 * with ReferenceLess, a slow but plain model of the variant's own rules, and with results written
 * out by hand. Custom values stand apart, since they compare by address and not by content.
 */
#include <flutter/encodable_value.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cmath>
#if defined(__cpp_impl_three_way_comparison)
#include <compare>
#endif
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "codec/codec_test_support.h"

namespace {

using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

TEST(EncodableValueTest, EachKindOfValueLandsInItsAlternative) {
  struct Case {
    EncodableValue value;
    size_t index;
  };
  // The index is the position in the variant, and both the ordering and the switch in PrintTo rest
  // on it, so moving an alternative would break them. A plain 7 is an int and lands with int32_t.
  // Float lists come last, after custom values, and not beside the other typed lists.
  const Case cases[] = {
      {EncodableValue(), 0},
      {EncodableValue(true), 1},
      {EncodableValue(int32_t{7}), 2},
      {EncodableValue(7), 2},
      {EncodableValue(int64_t{7}), 3},
      {EncodableValue(0.5), 4},
      {EncodableValue(std::string("text")), 5},
      {EncodableValue("text"), 5},
      {EncodableValue(std::vector<uint8_t>{1}), 6},
      {EncodableValue(std::vector<int32_t>{1}), 7},
      {EncodableValue(std::vector<int64_t>{1}), 8},
      {EncodableValue(std::vector<double>{1}), 9},
      {EncodableValue(EncodableList{EncodableValue()}), 10},
      {EncodableValue(EncodableMap{}), 11},
      {EncodableValue(CustomEncodableValue(std::any(1))), 12},
      {EncodableValue(std::vector<float>{1}), 13},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.index(), c.index);
  }
}

// A pointer converts to bool by a built-in conversion, which C++ prefers to the user-defined one
// to std::string. Construction and assignment choose their overloads separately, so both are
// checked.
TEST(EncodableValueTest, StringLiteralBecomesStringNotBool) {
  EncodableValue constructed("meeting_started");
  ASSERT_TRUE(std::holds_alternative<std::string>(constructed));
  EXPECT_EQ(std::get<std::string>(constructed), "meeting_started");

  EncodableValue assigned(true);
  assigned = "Zoom.exe";
  ASSERT_TRUE(std::holds_alternative<std::string>(assigned));
  EXPECT_EQ(std::get<std::string>(assigned), "Zoom.exe");
}

// False, zero, an empty string and an empty list are values in alternatives of their own; none of
// them counts as null.
TEST(EncodableValueTest, IsNullOnlyForTheEmptyValue) {
  EXPECT_TRUE(EncodableValue().IsNull());
  EXPECT_FALSE(EncodableValue(false).IsNull());
  EXPECT_FALSE(EncodableValue(0).IsNull());
  EXPECT_FALSE(EncodableValue("").IsNull());
  EXPECT_FALSE(EncodableValue(EncodableList{}).IsNull());
}

TEST(EncodableValueTest, LongValueWidensEitherIntegerAndRejectsOthers) {
  EXPECT_EQ(EncodableValue(int32_t{-5}).LongValue(), -5);
  EXPECT_EQ(EncodableValue(std::numeric_limits<int64_t>::min()).LongValue(),
            std::numeric_limits<int64_t>::min());
  // A double is refused even when it is a whole number, and text is not parsed.
  EXPECT_THROW(EncodableValue(5.0).LongValue(), std::bad_variant_access);
  EXPECT_THROW(EncodableValue("5").LongValue(), std::bad_variant_access);
}

TEST(EncodableValueTest, OrdersByAlternativeThenByValue) {
  // Each value is less than the next one.
  const std::vector<EncodableValue> ascending = {
      EncodableValue(),
      EncodableValue(false),
      EncodableValue(true),
      EncodableValue(std::numeric_limits<int32_t>::min()),
      EncodableValue(std::numeric_limits<int32_t>::max()),
      EncodableValue(std::numeric_limits<int64_t>::min()),
      EncodableValue(int64_t{0}),
      EncodableValue(-1e300),
      EncodableValue(1e300),
      EncodableValue(""),
      EncodableValue("A"),
      EncodableValue("a"),
      EncodableValue("ab"),
      EncodableValue(std::vector<uint8_t>{}),
      EncodableValue(EncodableList{EncodableValue(1)}),
      EncodableValue(EncodableList{EncodableValue(1), EncodableValue()}),
      EncodableValue(EncodableList{EncodableValue(2)}),
      EncodableValue(EncodableMap{}),
  };
  // Testing neighbours in both directions also catches an order that calls each of two values less
  // than the other. The list holds pairs where the index outranks the number: the largest int32_t
  // comes before the smallest int64_t.
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_TRUE(ascending[i] < ascending[i + 1]) << "at " << i;
    EXPECT_FALSE(ascending[i + 1] < ascending[i]) << "at " << i;
  }
}

// The order as std::variant's own operator< defines it in C++17, written
// out: lists, maps and typed lists through std::lexicographical_compare, map
// entries as std::pair compares them. It asks both a < b and b < a of equal
// elements, so it takes time exponential in the depth, and serves only on
// small values.
bool ReferenceLess(const EncodableValue& lhs, const EncodableValue& rhs) {
  if (lhs.index() != rhs.index()) {
    return lhs.index() < rhs.index();
  }
  // The visitor sees the left value in its real type. The cast hands std::visit the variant base
  // itself, so nothing depends on it accepting a derived class.
  return std::visit(
      [&rhs](const auto& left) -> bool {
        using T = std::decay_t<decltype(left)>;
        // Cannot throw, because the indexes were found equal above.
        const T& right = std::get<T>(rhs);
        if constexpr (std::is_same_v<T, EncodableList>) {
          return std::lexicographical_compare(left.begin(), left.end(),
                                              right.begin(), right.end(),
                                              ReferenceLess);
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          return std::lexicographical_compare(
              left.begin(), left.end(), right.begin(), right.end(),
              [](const auto& a, const auto& b) {
                // Orders entries by key first, and by value only when neither key is less.
                // Equality is not asked, so a NaN key counts as equivalent to any number and the
                // value decides.
                return ReferenceLess(a.first, b.first) ||
                       (!ReferenceLess(b.first, a.first) &&
                        ReferenceLess(a.second, b.second));
              });
        } else if constexpr (std::is_same_v<T, std::vector<double>> ||
                             std::is_same_v<T, std::vector<float>>) {
          // Element by element with <, as C++17's vector operator< compares;
          // C++20's goes through <=> and stops at a NaN.
          return std::lexicographical_compare(left.begin(), left.end(),
                                              right.begin(), right.end());
        } else {
          // Covers the alternatives left over. Two nulls are never less than each other, and
          // custom values use their own operator<, which goes by address; both sides are
          // references here, so the addresses are those of the caller's objects.
          return left < right;
        }
      },
      static_cast<const EncodableValue::super&>(lhs));
}

// kEquivalent means that neither side is less, which is weaker than equality: NaN and 1.0 are
// equivalent.
enum class Order { kLess, kEquivalent, kGreater };

// Folds the answers to a < b and b < a into one result. If both were true it would return kLess,
// so a contradiction does not show here.
Order OrderOf(bool less, bool greater) {
  if (less) {
    return Order::kLess;
  }
  return greater ? Order::kGreater : Order::kEquivalent;
}

// Taking an initializer list keeps the cases unambiguous: List({}) is an empty list, and List({x})
// has the one element x, even when x is itself a list.
EncodableValue List(std::initializer_list<EncodableValue> elements) {
  return EncodableValue(EncodableList(elements));
}

// The pairs have the map's own entry type, with a const key. The map sorts them, so the order in
// which a case lists its entries does not matter.
EncodableValue Map(
    std::initializer_list<std::pair<const EncodableValue, EncodableValue>>
        entries) {
  return EncodableValue(EncodableMap(entries));
}

// Runs each case through operator< both ways, against the reference and against the expected
// order. The reference alone could share a mistake with the code, and the written results alone
// would not show that the rules are the variant's.
TEST(EncodableValueTest, OrderMatchesTheVariantsOwnComparison) {
  const double nan = std::nan("");
  const float float_nan = std::nanf("");
  const EncodableValue null;
  struct Case {
    const char* name;
    EncodableValue lhs;
    EncodableValue rhs;
    Order expected;
  };
  // In "NaN element passed over", neither NaN < 0.0 nor 0.0 < NaN holds, so the comparison moves
  // on and 1 < 2 gives kLess. In "NaN inside a list key" the first elements are equivalent in the
  // same way, and the left key then ends first. In "shorter inner list first" the first elements,
  // {1} and {1, 0}, decide before the outer lengths of 2 and 1 count.
  const Case cases[] = {
      // Mixed alternatives: the index decides, whatever the values.
      {"null, false", null, EncodableValue(false), Order::kLess},
      {"true, int32", EncodableValue(true), EncodableValue(0), Order::kLess},
      {"int32, int64", EncodableValue(std::numeric_limits<int32_t>::max()),
       EncodableValue(std::numeric_limits<int64_t>::min()), Order::kLess},
      {"double, string", EncodableValue(1e300), EncodableValue(""),
       Order::kLess},
      {"string, bytes", EncodableValue("z"),
       EncodableValue(std::vector<uint8_t>{}), Order::kLess},
      {"bytes, int32 list", EncodableValue(std::vector<uint8_t>{255}),
       EncodableValue(std::vector<int32_t>{}), Order::kLess},
      {"double list, list", EncodableValue(std::vector<double>{1}), List({}),
       Order::kLess},
      {"map, list", Map({}), List({null}), Order::kGreater},
      {"float list, map", EncodableValue(std::vector<float>{}), Map({}),
       Order::kGreater},
      {"int32 element, int64 element", List({EncodableValue(1)}),
       List({EncodableValue(int64_t{0})}), Order::kLess},
      // Equal prefixes of different lengths: the shorter comes first.
      {"empty list, one null", List({}), List({null}), Order::kLess},
      {"list, longer list",
       List({EncodableValue(1), EncodableValue(2), EncodableValue(3)}),
       List({EncodableValue(1), EncodableValue(2)}), Order::kGreater},
      {"string, longer string", EncodableValue("ab"), EncodableValue("abc"),
       Order::kLess},
      {"map, map with one more entry", Map({{EncodableValue(1), null}}),
       Map({{EncodableValue(1), null}, {EncodableValue(2), null}}),
       Order::kLess},
      {"bytes, longer bytes", EncodableValue(std::vector<uint8_t>{1, 2}),
       EncodableValue(std::vector<uint8_t>{1, 2, 0}), Order::kLess},
      {"equal lists", List({EncodableValue(1), EncodableValue("a")}),
       List({EncodableValue(1), EncodableValue("a")}), Order::kEquivalent},
      // Nested lists and maps.
      {"lists differing deep inside",
       List({List({EncodableValue(1), List({EncodableValue(2)})})}),
       List({List({EncodableValue(1), List({EncodableValue(3)})})}),
       Order::kLess},
      {"equal nested prefix, then a difference",
       List({List({EncodableValue(1), List({EncodableValue(2)})}),
             EncodableValue(1)}),
       List({List({EncodableValue(1), List({EncodableValue(2)})}),
             EncodableValue(0)}),
       Order::kGreater},
      {"shorter inner list first",
       List({List({EncodableValue(1)}), List({EncodableValue(9)})}),
       List({List({EncodableValue(1), EncodableValue(0)})}), Order::kLess},
      {"same key, values differ", Map({{List({EncodableValue(1)}), null}}),
       Map({{List({EncodableValue(1)}), EncodableValue("b")}}), Order::kLess},
      {"key before value",
       Map({{List({EncodableValue(1)}), EncodableValue(9)}}),
       Map({{List({EncodableValue(2)}), EncodableValue(0)}}), Order::kLess},
      {"second key decides",
       Map({{EncodableValue(1), EncodableValue("a")},
            {EncodableValue(3), EncodableValue("a")}}),
       Map({{EncodableValue(1), EncodableValue("a")},
            {EncodableValue(2), EncodableValue("z")}}),
       Order::kGreater},
      {"equal nested maps",
       Map({{EncodableValue(1),
             Map({{EncodableValue("k"), List({EncodableValue(3)})}})}}),
       Map({{EncodableValue(1),
             Map({{EncodableValue("k"), List({EncodableValue(3)})}})}}),
       Order::kEquivalent},
      {"map inside list after list inside list", List({Map({})}),
       List({List({})}), Order::kGreater},
      // NaN is neither less nor greater than any number.
      {"NaN, number", EncodableValue(nan), EncodableValue(1.0),
       Order::kEquivalent},
      {"NaN, NaN", EncodableValue(nan), EncodableValue(nan),
       Order::kEquivalent},
      {"NaN element, number element", List({EncodableValue(nan)}),
       List({EncodableValue(-1.0)}), Order::kEquivalent},
      {"NaN element passed over",
       List({EncodableValue(nan), EncodableValue(1)}),
       List({EncodableValue(0.0), EncodableValue(2)}), Order::kLess},
      {"NaN element, then a greater one",
       List({EncodableValue(nan), EncodableValue(2)}),
       List({EncodableValue(5.0), EncodableValue(1)}), Order::kGreater},
      {"NaN element, then a longer list",
       List({EncodableValue(1.0), EncodableValue(nan)}),
       List({EncodableValue(1.0)}), Order::kGreater},
      {"NaN key, value decides",
       Map({{EncodableValue(nan), EncodableValue(1)}}),
       Map({{EncodableValue(0.0), EncodableValue(2)}}), Order::kLess},
      {"NaN key, same value", Map({{EncodableValue(nan), EncodableValue(1)}}),
       Map({{EncodableValue(5.0), EncodableValue(1)}}), Order::kEquivalent},
      {"NaN inside a list key",
       Map({{List({EncodableValue(nan)}), EncodableValue(0)}}),
       Map({{List({EncodableValue(1.0), EncodableValue(0.0)}),
             EncodableValue(0)}}),
       Order::kLess},
      // Typed lists, element by element; floating point with <.
      {"double lists with NaN", EncodableValue(std::vector<double>{nan}),
       EncodableValue(std::vector<double>{1}), Order::kEquivalent},
      {"double lists past NaN", EncodableValue(std::vector<double>{nan, 1}),
       EncodableValue(std::vector<double>{0, 2}), Order::kLess},
      {"float lists past NaN", EncodableValue(std::vector<float>{float_nan, 3}),
       EncodableValue(std::vector<float>{1, 2}), Order::kGreater},
      {"float list, longer float list", EncodableValue(std::vector<float>{1}),
       EncodableValue(std::vector<float>{1, 0}), Order::kLess},
      {"int32 lists", EncodableValue(std::vector<int32_t>{-1, 5}),
       EncodableValue(std::vector<int32_t>{0}), Order::kLess},
      {"int64 lists", EncodableValue(std::vector<int64_t>{2, 1}),
       EncodableValue(std::vector<int64_t>{2}), Order::kGreater},
      {"bytes compare unsigned", EncodableValue(std::vector<uint8_t>{255}),
       EncodableValue(std::vector<uint8_t>{0, 0}), Order::kGreater},
      {"strings compare unsigned", EncodableValue("\xff"), EncodableValue("a"),
       Order::kGreater},
  };
  for (const Case& c : cases) {
    const bool less = c.lhs < c.rhs;
    const bool greater = c.rhs < c.lhs;
    EXPECT_EQ(less, ReferenceLess(c.lhs, c.rhs)) << c.name;
    EXPECT_EQ(greater, ReferenceLess(c.rhs, c.lhs)) << c.name;
    EXPECT_EQ(OrderOf(less, greater), c.expected) << c.name;
    // No value may be less than itself, NaN included; std::map needs this of its keys.
    EXPECT_FALSE(c.lhs < c.lhs) << c.name;
#if defined(__cpp_impl_three_way_comparison)
    // The C++20 comparison must agree with operator<. std::weak_ordering has no unordered result
    // and a partial ordering does not convert to it, so NaN has to come out as equivalent here
    // too.
    const std::weak_ordering three_way = std::compare_three_way()(c.lhs, c.rhs);
    EXPECT_EQ(OrderOf(std::is_lt(three_way), std::is_gt(three_way)), c.expected)
        << c.name;
#endif
  }
}

TEST(EncodableValueTest, CustomValuesOrderByAddressAtAnyDepth) {
  // Both hold the same number, so only their addresses can tell them apart.
  const EncodableValue first(CustomEncodableValue(std::any(1)));
  const EncodableValue second(CustomEncodableValue(std::any(1)));
  // The list stores copies of its elements, so the custom value inside has an address of its own,
  // unrelated to that of the original.
  const EncodableValue in_first = List({EncodableValue(0), first});
  const EncodableValue in_second = List({EncodableValue(0), second});
  const std::pair<const EncodableValue*, const EncodableValue*> pairs[] = {
      {&first, &second}, {&first, &first}, {&in_first, &in_second}};
  for (const auto& [lhs, rhs] : pairs) {
    // Which address is lower is not known in advance, so the result is checked against the
    // reference and not against a fixed answer.
    EXPECT_EQ(*lhs < *rhs, ReferenceLess(*lhs, *rhs));
    EXPECT_EQ(*rhs < *lhs, ReferenceLess(*rhs, *lhs));
  }
  // Exactly one of the two must be less, whichever it is; equivalent values would make one key
  // hide the other in a map.
  EXPECT_NE(first < second, second < first);
  EXPECT_FALSE(first < first);
}

TEST(EncodableValueTest, MapIteratesKeysByAlternativeThenValue) {
  // The entries are given out of order. The int32_t 5 must come out before the int64_t 1, because
  // the alternative is compared before the number, and only the strings are sorted among
  // themselves by text.
  EncodableMap map = {
      {EncodableValue("type"), EncodableValue()},
      {EncodableValue(0.5), EncodableValue()},
      {EncodableValue("timestamp"), EncodableValue()},
      {EncodableValue(int64_t{1}), EncodableValue()},
      {EncodableValue("appDisplayName"), EncodableValue()},
      {EncodableValue(int32_t{5}), EncodableValue()},
      {EncodableValue("appBundleId"), EncodableValue()},
      {EncodableValue(true), EncodableValue()},
      {EncodableValue(), EncodableValue()},
  };
  std::vector<EncodableValue> keys;
  for (const auto& entry : map) {
    keys.push_back(entry.first);
  }
  const std::vector<EncodableValue> expected = {
      EncodableValue(),
      EncodableValue(true),
      EncodableValue(int32_t{5}),
      EncodableValue(int64_t{1}),
      EncodableValue(0.5),
      EncodableValue("appBundleId"),
      EncodableValue("appDisplayName"),
      EncodableValue("timestamp"),
      EncodableValue("type"),
  };
  EXPECT_EQ(keys, expected);
}

// A lookup must use the integer width the key was stored with: a plain 1 is an int32_t and finds
// "small", never "large".
TEST(EncodableValueTest, SameNumberInDifferentAlternativesIsDifferentKey) {
  EncodableMap map = {{EncodableValue(int32_t{1}), EncodableValue("small")},
                      {EncodableValue(int64_t{1}), EncodableValue("large")}};
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(EncodableValue(int64_t{1})), EncodableValue("large"));
}

TEST(EncodableValueTest, NestedValuesCompareEqualByContent) {
  EncodableValue a(EncodableMap{
      {EncodableValue("list"),
       EncodableValue(EncodableList{EncodableValue(1), EncodableValue("x")})}});
  // Copies the whole tree, so the change to b below leaves a as it was.
  EncodableValue b = a;
  EXPECT_EQ(a, b);
  // The key exists already, so this replaces its list with null and the map keeps its one entry.
  // The inequality therefore comes from the value and not from the size.
  std::get<EncodableMap>(b)[EncodableValue("list")] = EncodableValue();
  EXPECT_NE(a, b);
}

TEST(CustomEncodableValueTest, ExposesItsTypeAndValue) {
  CustomEncodableValue custom(std::any(std::string("payload")));
  EXPECT_EQ(custom.type(), typeid(std::string));
  // Converts without a cast and refers to the value inside custom, so it is valid only while
  // custom lives.
  const std::any& held = custom;
  EXPECT_EQ(std::any_cast<std::string>(held), "payload");

  // Wrapping in an EncodableValue keeps the type of the payload; it does not add a second layer of
  // std::any.
  EncodableValue value = custom;
  const auto& wrapped = std::get<CustomEncodableValue>(value);
  EXPECT_EQ(wrapped.type(), typeid(std::string));
}

TEST(CustomEncodableValueTest, ComparesByAddressOnly) {
  CustomEncodableValue first(std::any(1));
  // The copy carries the same payload at another address, so it is not equal to its source. Code
  // that needs to compare contents has to take the payload out first.
  CustomEncodableValue copy = first;
  EXPECT_TRUE(first == first);
  EXPECT_FALSE(first == copy);
  // One of two distinct objects has the lower address, so exactly one comparison holds; the test
  // does not assume which.
  EXPECT_NE(first < copy, copy < first);
}

}  // namespace
