/*
 * Checks conversion between UTF-16 and UTF-8 with tables of named cases, one parameterized suite
 * for each direction. The cases centre on input that is not well formed, where each rejected piece
 * must become U+FFFD instead of failing the conversion. The directions differ on a zero unit:
 * towards UTF-8 it ends the text, towards UTF-16 it is kept.
 */
#include "src/catalogue/text_conversion.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

struct Utf16Case {
  const char* name;
  std::u16string utf16;
  std::string utf8;
};

std::u16string Units(std::initializer_list<char16_t> units) {
  return std::u16string(units);
}

// Utf8FromUtf16 is the system conversion on Windows and the portable one
// elsewhere; both must give these results.
class Utf8FromUtf16Test : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf8FromUtf16Test, Converts) {
  const Utf16Case& c = GetParam();
  EXPECT_EQ(Utf8FromUtf16(c.utf16), c.utf8);
  EXPECT_EQ(PortableUtf8FromUtf16(c.utf16), c.utf8);
}

// In surrogate_pair, 0xD83D gives 0x3D and 0xDCDE gives 0xDE, so the code point is 0x10000 + (0x3D
// << 10) + 0xDE = 0x1F4DE, four bytes in UTF-8. An unpaired surrogate becomes EF BF BD, and a
// reversed pair counts as two unpaired ones.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    Utf8FromUtf16Test,
    ::testing::Values(
        Utf16Case{"empty", u"", ""},
        Utf16Case{"ascii", u"Zoom.exe", "Zoom.exe"},
        Utf16Case{"two_byte", u"Caf\u00e9", "Caf\xC3\xA9"},
        Utf16Case{"three_byte", u"\u4f1a\u8bae", "\xE4\xBC\x9A\xE8\xAE\xAE"},
        Utf16Case{"surrogate_pair", Units({0xD83D, 0xDCDE}),
                  "\xF0\x9F\x93\x9E"},
        Utf16Case{"lone_high_in_middle", Units({u'a', 0xD800, u'b'}),
                  "a\xEF\xBF\xBD"
                  "b"},
        Utf16Case{"lone_high_at_end", Units({u'a', 0xDBFF}), "a\xEF\xBF\xBD"},
        Utf16Case{"lone_low", Units({0xDC00, u'z'}), "\xEF\xBF\xBDz"},
        Utf16Case{"reversed_pair", Units({0xDC00, 0xD800}),
                  "\xEF\xBF\xBD\xEF\xBF\xBD"},
        Utf16Case{"ends_at_nul", Units({u'a', u'b', 0, u'c'}), "ab"},
        Utf16Case{"leading_nul", Units({0, u'c'}), ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

class Utf16FromUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf16FromUtf8Test, Converts) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16);
}

constexpr char16_t kFffd = 0xFFFD;

// The number of U+FFFD matters. A sequence that starts validly and breaks off gives one for the
// whole prefix: E2 82 before 'A' is one. Where the second byte can never follow the lead, as in E0
// 80 AF or F4 90 80 80, every byte gets its own, three and four here.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    Utf16FromUtf8Test,
    ::testing::Values(
        Utf8Case{"empty", "", u""},
        Utf8Case{"ascii", "Teams.exe", u"Teams.exe"},
        Utf8Case{"two_byte", "Caf\xC3\xA9", u"Caf\u00e9"},
        Utf8Case{"four_byte", "\xF0\x9F\x93\x9E", Units({0xD83D, 0xDCDE})},
        Utf8Case{"largest", "\xF4\x8F\xBF\xBF", Units({0xDBFF, 0xDFFF})},
        Utf8Case{"embedded_nul", std::string("a\0b", 3),
                 Units({u'a', 0, u'b'})},
        Utf8Case{"lone_continuation", "\x80", Units({kFffd})},
        Utf8Case{"truncated_three",
                 "\xE2\x82"
                 "A",
                 Units({kFffd, u'A'})},
        Utf8Case{"truncated_at_end", "A\xF0\x9F\x93", Units({u'A', kFffd})},
        Utf8Case{"overlong_two", "\xC0\xAF", Units({kFffd, kFffd})},
        Utf8Case{"overlong_three", "\xE0\x80\xAF",
                 Units({kFffd, kFffd, kFffd})},
        Utf8Case{"encoded_surrogate", "\xED\xA0\x80",
                 Units({kFffd, kFffd, kFffd})},
        Utf8Case{"above_max", "\xF4\x90\x80\x80",
                 Units({kFffd, kFffd, kFffd, kFffd})},
        Utf8Case{"invalid_lead",
                 "\xFF"
                 "a",
                 Units({kFffd, u'a'})},
        Utf8Case{"bad_second_trail",
                 "\xF0\x9F"
                 "A\x93",
                 Units({kFffd, u'A', kFffd})}),
    [](const auto& info) { return std::string(info.param.name); });

// Text holding a zero unit would not survive, since Utf8FromUtf16 stops there.
TEST(TextConversionTest, RoundTripsTextWithoutNul) {
  const std::u16string text = u"Zoom \u4f1a\u8bae \U0001F4DE caf\u00e9";
  EXPECT_EQ(Utf16FromUtf8(Utf8FromUtf16(text)), text);
}

}  // namespace
}  // namespace corvane
