/*
 * Checks, over a table of Win32 paths, that only a backslash ends a directory part, so a path with
 * no backslash, or with nothing after its last one, gives an empty name.
 */
#include "src/platform/image_path.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

struct PathCase {
  const char16_t* path;
  // Empty, not null, when the path yields no name: the test builds a string from it.
  const char16_t* name;
};

class ImageBaseNameTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ImageBaseNameTest, TakesTheTextAfterTheLastBackslash) {
  EXPECT_EQ(ImageBaseNameFromWin32Path(GetParam().path),
            Utf16String(GetParam().name));
}

// A forward slash counts as ordinary text: C:\a/b/chrome.exe is cut after its one backslash and
// keeps a/b/.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ImageBaseNameTest,
    ::testing::Values(
        PathCase{u"C:\\Program Files\\Zoom\\bin\\Zoom.exe", u"Zoom.exe"},
        PathCase{u"\\\\?\\C:\\Apps\\ms-teams.exe", u"ms-teams.exe"},
        PathCase{u"C:\\a/b/chrome.exe", u"a/b/chrome.exe"},
        PathCase{u"C:/Program Files/Zoom/Zoom.exe", u""},
        PathCase{u"Zoom.exe", u""},
        PathCase{u"C:\\Zoom\\", u""},
        PathCase{u"\\", u""},
        PathCase{u"", u""},
        PathCase{u"D:\\\u4f1a\u8bae\\\u4f1a\u8bae.exe", u"\u4f1a\u8bae.exe"},
        PathCase{u"C:\\dir.with.dots\\noext", u"noext"}));

}  // namespace
}  // namespace corvane
