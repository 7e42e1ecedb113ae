#include <windows.h>

#include "src/catalogue/text_conversion.h"

namespace corvane {

static_assert(sizeof(wchar_t) == sizeof(char16_t),
              "Windows wide strings are UTF-16 code units");

std::string Utf8FromUtf16(const Utf16String& utf16) {
  if (utf16.empty()) {
    return std::string();
  }
  const wchar_t* source = reinterpret_cast<const wchar_t*>(utf16.c_str());
  const int size_with_nul =
      WideCharToMultiByte(CP_UTF8, 0, source, -1, nullptr, 0, nullptr, nullptr);
  if (size_with_nul <= 0) {
    return std::string();
  }
  std::string result(static_cast<size_t>(size_with_nul) - 1, '\0');
  // The string's buffer has room for its own terminator, so the call may
  // write the NUL it counts.
  WideCharToMultiByte(CP_UTF8, 0, source, -1, result.data(), size_with_nul,
                      nullptr, nullptr);
  return result;
}

}  // namespace corvane
