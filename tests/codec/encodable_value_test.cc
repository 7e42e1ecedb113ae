#include <flutter/encodable_value.h>
#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <limits>
#include <string>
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

TEST(EncodableValueTest, StringLiteralBecomesStringNotBool) {
  EncodableValue constructed("meeting_started");
  ASSERT_TRUE(std::holds_alternative<std::string>(constructed));
  EXPECT_EQ(std::get<std::string>(constructed), "meeting_started");

  EncodableValue assigned(true);
  assigned = "Zoom.exe";
  ASSERT_TRUE(std::holds_alternative<std::string>(assigned));
  EXPECT_EQ(std::get<std::string>(assigned), "Zoom.exe");
}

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
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_TRUE(ascending[i] < ascending[i + 1]) << "at " << i;
    EXPECT_FALSE(ascending[i + 1] < ascending[i]) << "at " << i;
  }
}

TEST(EncodableValueTest, MapIteratesKeysByAlternativeThenValue) {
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
  EncodableValue b = a;
  EXPECT_EQ(a, b);
  std::get<EncodableMap>(b)[EncodableValue("list")] = EncodableValue();
  EXPECT_NE(a, b);
}

TEST(CustomEncodableValueTest, ExposesItsTypeAndValue) {
  CustomEncodableValue custom(std::any(std::string("payload")));
  EXPECT_EQ(custom.type(), typeid(std::string));
  const std::any& held = custom;
  EXPECT_EQ(std::any_cast<std::string>(held), "payload");

  EncodableValue value = custom;
  const auto& wrapped = std::get<CustomEncodableValue>(value);
  EXPECT_EQ(wrapped.type(), typeid(std::string));
}

TEST(CustomEncodableValueTest, ComparesByAddressOnly) {
  CustomEncodableValue first(std::any(1));
  CustomEncodableValue copy = first;
  EXPECT_TRUE(first == first);
  EXPECT_FALSE(first == copy);
  EXPECT_NE(first < copy, copy < first);
}

}  // namespace
