#include <algorithm>

#include "src/platform/image_name_comparison.h"

namespace corvane {

namespace {

char16_t FoldedAscii(char16_t unit) {
  return unit >= u'a' && unit <= u'z'
             ? static_cast<char16_t>(unit - u'a' + u'A')
             : unit;
}

}  // namespace

bool SameImageNameWithoutCase(const Utf16String& a, const Utf16String& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return FoldedAscii(x) == FoldedAscii(y);
         });
}

}  // namespace corvane
