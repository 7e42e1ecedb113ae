// FlValue: its types, and who owns what. A custom value with a destroy
// notify stands in for any child: the count of its destroy-notify calls
// shows when the last reference went.

#include <flutter_linux/flutter_linux.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host_linux/fl_test_support.h"

namespace {

using fl_test::Describe;

// A child whose end is counted in `*destroyed`.
FlValue* CountedChild(int* destroyed) {
  // The value holds only the address of the counter, so the counter must outlive it. Tests declare
  // the int before any g_autoptr child, because locals are destroyed in reverse order. The 7 is a
  // type tag that tests read back.
  return fl_value_new_custom(7, destroyed,
                             [](gpointer data) { ++*static_cast<int*>(data); });
}

TEST(FlValueTest, EachConstructorMakesItsType) {
  const uint8_t bytes[] = {1, 2, 255};
  const int32_t int32s[] = {1, -1};
  // The cast makes the shift 64 bits wide; the result, 1099511627776, does not fit in 32.
  const int64_t int64s[] = {int64_t{1} << 40};
  const double doubles[] = {0.5, -2.0};
  const float floats[] = {1.5f};
  // The string array carries no length, so the NULL at the end marks where it stops.
  const gchar* const strings[] = {"a", "b", nullptr};
  struct Case {
    // Each row owns its value, and the loop below releases it after the checks.
    FlValue* value;
    FlValueType type;
    const char* text;
  };
  // The printed text tells near cases apart: float 1.0 prints as "1.0" and not "1", and the sized
  // string stops after 4 bytes, so "Zoom.exe" becomes "Zoom".
  const Case cases[] = {
      {fl_value_new_null(), FL_VALUE_TYPE_NULL, "null"},
      {fl_value_new_bool(true), FL_VALUE_TYPE_BOOL, "true"},
      {fl_value_new_int(std::numeric_limits<int64_t>::min()), FL_VALUE_TYPE_INT,
       "-9223372036854775808"},
      {fl_value_new_float(1.0), FL_VALUE_TYPE_FLOAT, "1.0"},
      {fl_value_new_float(0.1), FL_VALUE_TYPE_FLOAT, "0.1"},
      {fl_value_new_string("Zoom"), FL_VALUE_TYPE_STRING, "Zoom"},
      {fl_value_new_string_sized("Zoom.exe", 4), FL_VALUE_TYPE_STRING, "Zoom"},
      {fl_value_new_uint8_list(bytes, 3), FL_VALUE_TYPE_UINT8_LIST,
       "[1, 2, 255]"},
      {fl_value_new_int32_list(int32s, 2), FL_VALUE_TYPE_INT32_LIST, "[1, -1]"},
      {fl_value_new_int64_list(int64s, 1), FL_VALUE_TYPE_INT64_LIST,
       "[1099511627776]"},
      {fl_value_new_float_list(doubles, 2), FL_VALUE_TYPE_FLOAT_LIST,
       "[0.5, -2.0]"},
      {fl_value_new_float32_list(floats, 1), FL_VALUE_TYPE_FLOAT32_LIST,
       "[1.5]"},
      {fl_value_new_list_from_strv(strings), FL_VALUE_TYPE_LIST, "[a, b]"},
      {fl_value_new_map(), FL_VALUE_TYPE_MAP, "{}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fl_value_get_type(c.value), c.type) << c.text;
    EXPECT_EQ(Describe(c.value), c.text);
    fl_value_unref(c.value);
  }
}

TEST(FlValueTest, GettersReadWhatWasGiven) {
  g_autoptr(FlValue) yes = fl_value_new_bool(true);
  g_autoptr(FlValue) number = fl_value_new_int(-5);
  g_autoptr(FlValue) real = fl_value_new_float(2.5);
  g_autoptr(FlValue) text = fl_value_new_string("x");
  EXPECT_TRUE(fl_value_get_bool(yes));
  EXPECT_EQ(fl_value_get_int(number), -5);
  EXPECT_EQ(fl_value_get_float(real), 2.5);
  EXPECT_STREQ(fl_value_get_string(text), "x");

  int32_t source[] = {4, 5, 6};
  g_autoptr(FlValue) list = fl_value_new_int32_list(source, 3);
  source[0] = 0;  // the value holds a copy
  ASSERT_EQ(fl_value_get_length(list), 3u);
  EXPECT_EQ(fl_value_get_int32_list(list)[0], 4);
  EXPECT_EQ(fl_value_get_int32_list(list)[2], 6);

  // The list is built from an existing GBytes here; both are released separately at the end of the
  // test.
  g_autoptr(GBytes) bytes = g_bytes_new("ab", 2);
  g_autoptr(FlValue) from_bytes = fl_value_new_uint8_list_from_bytes(bytes);
  ASSERT_EQ(fl_value_get_length(from_bytes), 2u);
  EXPECT_EQ(fl_value_get_uint8_list(from_bytes)[1], 'b');
}

TEST(FlValueTest, ARefKeepsTheValueUntilTheLastUnref) {
  int destroyed = 0;
  FlValue* value = CountedChild(&destroyed);
  // Taking a reference returns the same pointer, not a copy. The count goes from 1 to 2, then the
  // two unrefs bring it to 1 and 0, and only the last runs the notify.
  EXPECT_EQ(fl_value_ref(value), value);
  fl_value_unref(value);
  EXPECT_EQ(destroyed, 0);
  fl_value_unref(value);
  EXPECT_EQ(destroyed, 1);
  {
    // The same counter is used again: leaving the block drops the only reference and takes it from
    // 1 to 2.
    g_autoptr(FlValue) scoped = CountedChild(&destroyed);
    EXPECT_EQ(fl_value_get_type(scoped), FL_VALUE_TYPE_CUSTOM);
  }
  EXPECT_EQ(destroyed, 2);
}

// After both appends `child` has two references, ours and the list's, while the second child has
// only the list's. Freeing the list therefore ends one of them.
TEST(FlValueTest, AppendAddsAReferenceAndAppendTakeTakesTheCallers) {
  int destroyed = 0;
  g_autoptr(FlValue) child = CountedChild(&destroyed);
  FlValue* list = fl_value_new_list();
  fl_value_append(list, child);
  fl_value_append_take(list, CountedChild(&destroyed));
  ASSERT_EQ(fl_value_get_length(list), 2u);
  EXPECT_EQ(fl_value_get_list_value(list, 0), child);  // borrowed, the same

  fl_value_unref(list);
  EXPECT_EQ(destroyed, 1);  // the taken child; `child` is still ours
  EXPECT_EQ(fl_value_get_custom_type(child), 7);
}

// Only the forms with "take" consume what they are given. `value` goes in twice without it, so it
// has three references while the map lives and one afterwards.
TEST(FlValueTest, SetFormsOwnKeysAndValuesAsTheyPromise) {
  int keys = 0;
  int values = 0;
  g_autoptr(FlValue) key = CountedChild(&keys);
  g_autoptr(FlValue) value = CountedChild(&values);
  FlValue* map = fl_value_new_map();
  fl_value_set(map, key, value);
  fl_value_set_take(map, fl_value_new_int(1), CountedChild(&values));
  fl_value_set_string(map, "borrowed", value);
  fl_value_set_string_take(map, "taken", CountedChild(&values));
  ASSERT_EQ(fl_value_get_length(map), 4u);
  EXPECT_EQ(fl_value_get_map_key(map, 0), key);
  // Entries keep the order in which they were set, so index 3 is the fourth. The string forms
  // build the key value themselves.
  EXPECT_STREQ(fl_value_get_string(fl_value_get_map_key(map, 3)), "taken");

  fl_value_unref(map);
  // The map only added a reference to `key`, so it survives the map.
  EXPECT_EQ(keys, 0);
  EXPECT_EQ(values, 2);  // the two taken ones
}

TEST(FlValueTest, SettingAKeyAgainReplacesItsValue) {
  int destroyed = 0;
  g_autoptr(FlValue) map = fl_value_new_map();
  fl_value_set_string_take(map, "k", CountedChild(&destroyed));
  // This key is a different object with the same text. Keys match by content, so the entry is
  // replaced and not added, and the old child is released at once.
  fl_value_set_take(map, fl_value_new_string("k"), fl_value_new_int(2));
  EXPECT_EQ(destroyed, 1);
  ASSERT_EQ(fl_value_get_length(map), 1u);
  EXPECT_EQ(fl_value_get_int(fl_value_lookup_string(map, "k")), 2);
}

TEST(FlValueTest, LookupsAreBorrowed) {
  int destroyed = 0;
  g_autoptr(FlValue) map = fl_value_new_map();
  fl_value_set_string_take(map, "child", CountedChild(&destroyed));
  fl_value_set_take(map, fl_value_new_int(3), fl_value_new_string("three"));

  // The map still owns what a lookup returns, so `found` is not unreffed and must not be used
  // after the map is gone.
  FlValue* found = fl_value_lookup_string(map, "child");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(fl_value_get_custom_type(found), 7);
  // A fresh value used only for searching: it equals the stored key 3 without being the same
  // object.
  g_autoptr(FlValue) three = fl_value_new_int(3);
  EXPECT_STREQ(fl_value_get_string(fl_value_lookup(map, three)), "three");
  EXPECT_EQ(fl_value_lookup_string(map, "missing"), nullptr);
  // The integer key 3 is not the string "3".
  EXPECT_EQ(fl_value_lookup_string(map, "3"), nullptr);
  EXPECT_EQ(destroyed, 0);
}

TEST(FlValueTest, MisuseIsALoggedCriticalAndAHarmlessResult) {
  // Captures the criticals that the calls below provoke on purpose, so they can be counted.
  fl_test::LogCapture log;
  g_autoptr(FlValue) list = fl_value_new_list();
  g_autoptr(FlValue) text = fl_value_new_string("s");

  // Each of the six calls has the wrong type or, for the last, an index beyond an empty list. Each
  // returns the zero, false or NULL of its result type and logs one critical, which makes the 6
  // below.
  EXPECT_EQ(fl_value_lookup_string(list, "k"), nullptr);
  EXPECT_EQ(fl_value_get_int(text), 0);
  EXPECT_FALSE(fl_value_get_bool(text));
  EXPECT_EQ(fl_value_get_string(list), nullptr);
  EXPECT_EQ(fl_value_get_length(text), 0u);
  EXPECT_EQ(fl_value_get_list_value(list, 0), nullptr);
  EXPECT_EQ(log.Count("assertion"), 6u)
      << ::testing::PrintToString(log.messages());
}

TEST(FlValueTest, EqualityIsDeepAndMapsIgnoreOrder) {
  // Builds a new map on each call, because the loop releases both sides of every row.
  auto map_ab = [] {
    FlValue* map = fl_value_new_map();
    fl_value_set_string_take(map, "a", fl_value_new_int(1));
    fl_value_set_string_take(map, "b", fl_value_new_list());
    return map;
  };
  auto map_ba = [] {
    FlValue* map = fl_value_new_map();
    fl_value_set_string_take(map, "b", fl_value_new_list());
    fl_value_set_string_take(map, "a", fl_value_new_int(1));
    return map;
  };
  // Named variables are needed because the list constructor takes an address. The same address
  // with length 0 gives an empty list.
  const double zero = 0.0;
  const double negative_zero = -0.0;
  struct Case {
    const char* name;
    FlValue* a;
    FlValue* b;
    bool equal;
  };
  // Numbers compare by value within a type: 0.0 equals -0.0 although their bits differ, and NaN
  // does not equal even another NaN. Across types nothing is converted, so 1 and 1.0 differ.
  const Case cases[] = {
      {"maps in either order", map_ab(), map_ba(), true},
      {"int and float", fl_value_new_int(1), fl_value_new_float(1.0), false},
      {"strings", fl_value_new_string("a"), fl_value_new_string("a"), true},
      {"typed lists of other lengths", fl_value_new_float_list(&zero, 1),
       fl_value_new_float_list(&zero, 0), false},
      {"0.0 and -0.0", fl_value_new_float_list(&zero, 1),
       fl_value_new_float_list(&negative_zero, 1), true},
      {"not a number", fl_value_new_float(std::nan("")),
       fl_value_new_float(std::nan("")), false},
      {"null and false", fl_value_new_null(), fl_value_new_bool(false), false},
  };
  for (const Case& c : cases) {
    // Checked in both directions, since equality must not depend on which side comes first.
    EXPECT_EQ(fl_value_equal(c.a, c.b), c.equal) << c.name;
    EXPECT_EQ(fl_value_equal(c.b, c.a), c.equal) << c.name;
    fl_value_unref(c.a);
    fl_value_unref(c.b);
  }
}

TEST(FlValueTest, NestedValuesPrintAsTheyNest) {
  g_autoptr(FlValue) map = fl_value_new_map();
  g_autoptr(FlValue) list = fl_value_new_list();
  fl_value_append_take(list, fl_value_new_null());
  fl_value_append_take(list, fl_value_new_float(-1.5));
  // Set without "take", so the list keeps our reference and g_autoptr still has to release it.
  fl_value_set_string(map, "list", list);
  fl_value_set_take(map, fl_value_new_int(2), fl_value_new_bool(false));
  // Entries print in the order they were set, and strings carry no quotes, so an integer key 2 and
  // a string key "2" would look alike.
  EXPECT_EQ(Describe(map), "{list: [null, -1.5], 2: false}");
}

TEST(FlValueTest, CustomObjectsHoldAReference) {
  // Starts with one reference. `held` adds a second, and `taken` adopts the first, so the test
  // itself never unrefs the object.
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  gpointer watch = object;
  g_object_add_weak_pointer(object, &watch);
  FlValue* held = fl_value_new_custom_object(3, object);
  FlValue* taken = fl_value_new_custom_object_take(4, object);
  EXPECT_EQ(fl_value_get_custom_value_object(held), object);
  fl_value_unref(held);
  EXPECT_NE(watch, nullptr);  // `taken` still has the caller's reference
  fl_value_unref(taken);
  // The adopted reference was the last one, so the object is gone and GObject has cleared `watch`.
  EXPECT_EQ(watch, nullptr);
}

}  // namespace
