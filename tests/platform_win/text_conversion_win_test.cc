/*
 * Runs a table of UTF-16 strings through Utf8FromUtf16 and checks each result twice. The literal
 * bytes in the table catch a mistake that both conversions share, and PortableUtf8FromUtf16
 * catches the two drifting apart. A new case needs only a new row.
 */
#include "src/catalogue/text_conversion.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

struct ConversionCase {
  const char* name;
  Utf16String utf16;
  std::string utf8;
};

// WideCharToMultiByte against the conversion that does without it, on the
// inputs where UTF-16 converters are known to part ways.
TEST(SystemUtf8FromUtf16Test, AgreesWithThePortableConversion) {
  // Each unpaired surrogate becomes one U+FFFD, the bytes EF BF BD, so D83C D83C DFA4 gives one
  // replacement and then the four-byte form of the pair. The lengths 9 and 5 count the NUL, which
  // would otherwise end the input early.
  const ConversionCase cases[] = {
      {"empty", u"", ""},
      {"ascii", u"Zoom.exe", "Zoom.exe"},
      {"two- and three-byte forms", u"Zo\u00eb \u4f1a\u8bae",
       "Zo\xC3\xAB \xE4\xBC\x9A\xE8\xAE\xAE"},
      {"last code point of the BMP", u"\uFFFF", "\xEF\xBF\xBF"},
      {"surrogate pairs", u"\U0001F3A4\U0010FFFF",
       "\xF0\x9F\x8E\xA4\xF4\x8F\xBF\xBF"},
      {"high surrogate in the middle", Utf16String(u"a\xD83Cz"),
       "a\xEF\xBF\xBDz"},
      {"low surrogate in the middle", Utf16String(u"a\xDFA4z"),
       "a\xEF\xBF\xBDz"},
      {"high surrogate at the end", Utf16String(u"a\xD83C"), "a\xEF\xBF\xBD"},
      {"low surrogate at the end", Utf16String(u"a\xDFA4"), "a\xEF\xBF\xBD"},
      {"low before high", Utf16String(u"\xDFA4\xD83C"),
       "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high surrogate before a pair", Utf16String(u"\xD83C\xD83C\xDFA4"),
       "\xEF\xBF\xBD\xF0\x9F\x8E\xA4"},
      {"embedded NUL ends the text", Utf16String(u"Zoom\0.exe", 9), "Zoom"},
      {"leading NUL", Utf16String(u"\0Zoom", 5), ""},
  };
  for (const ConversionCase& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_EQ(Utf8FromUtf16(test_case.utf16), test_case.utf8);
    EXPECT_EQ(Utf8FromUtf16(test_case.utf16),
              PortableUtf8FromUtf16(test_case.utf16));
  }
}

}  // namespace
}  // namespace corvane
