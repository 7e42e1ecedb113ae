// Windows' own comparison of image names, as the table and the call rule
// use it there.

#include "src/platform/image_name_comparison.h"

#include <gtest/gtest.h>

namespace corvane_test {
namespace {

using corvane::SameImageNameWithoutCase;

TEST(ImageNameComparisonTest, NamesAreEqualWithoutCaseByTheSystemsMapping) {
  const struct {
    const char16_t* a;
    const char16_t* b;
    bool same;
  } cases[] = {
      {u"Zoom.exe", u"ZOOM.EXE", true},
      {u"zoom.exe", u"Zoom.exe", true},
      {u"Zoom.exe", u"Zoom.exe", true},
      // Beyond ASCII too, as the file system compares.
      {u"R\u00e9union.exe", u"R\u00c9UNION.EXE", true},
      {u"\u0417\u0443\u043c.exe", u"\u0437\u0443\u043c.EXE", true},
      {u"Zoom.exe", u"Zoom.ex", false},
      {u"Zoom.exe", u"Zoom.exe ", false},
      {u"Zoom.exe", u"Zoom-exe", false},
      {u"", u"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameImageNameWithoutCase(c.a, c.b), c.same)
        << static_cast<int>(c.a[0]);
    EXPECT_EQ(SameImageNameWithoutCase(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace corvane_test
