/*
 * Cuts out the base name with one backward search.
 */
#include "src/platform/image_path.h"

namespace corvane {

Utf16String ImageBaseNameFromWin32Path(const Utf16String& path) {
  const size_t separator = path.rfind(u'\\');
  if (separator == Utf16String::npos) {
    return Utf16String();
  }
  // After a trailing backslash this starts at size(), which substr allows.
  return path.substr(separator + 1);
}

}  // namespace corvane
