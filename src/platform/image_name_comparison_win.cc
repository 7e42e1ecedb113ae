#include <windows.h>

#include <limits>

#include "src/platform/image_name_comparison.h"

namespace corvane {

bool SameImageNameWithoutCase(const Utf16String& a, const Utf16String& b) {
  // Case mapping keeps a string's length, and a length that int cannot hold
  // is no file name.
  constexpr size_t kLongest =
      static_cast<size_t>(std::numeric_limits<int>::max());
  if (a.size() != b.size() || a.size() > kLongest) {
    return false;
  }
  return CompareStringOrdinal(reinterpret_cast<LPCWCH>(a.data()),
                              static_cast<int>(a.size()),
                              reinterpret_cast<LPCWCH>(b.data()),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace corvane
