#ifndef CORVANE_SRC_CATALOGUE_TEXT_CONVERSION_H_
#define CORVANE_SRC_CATALOGUE_TEXT_CONVERSION_H_

#include <string>

#include "src/catalogue/known_apps.h"

namespace corvane {

// UTF-16 to UTF-8. The text ends at the first NUL code unit; an unpaired
// surrogate becomes U+FFFD. On Windows this is WideCharToMultiByte(CP_UTF8);
// elsewhere it is PortableUtf8FromUtf16.
std::string Utf8FromUtf16(const Utf16String& utf16);

// The same conversion without the system's help. Both builds have it, so the
// Windows tests can hold the system conversion against it.
std::string PortableUtf8FromUtf16(const Utf16String& utf16);

// UTF-8 (as received from a channel) to UTF-16, the whole string by its
// length, embedded NULs included. Ill-formed input is not refused: each
// maximal subpart of an ill-formed sequence becomes one U+FFFD, the practice
// that Unicode recommends and that WHATWG decoders follow, so "\xE2\x82"
// followed by "A" gives U+FFFD 'A', and a lone "\x80" gives one U+FFFD.
// Surrogate code points encoded in UTF-8 (CESU-style "\xED\xA0\x80") and
// overlong forms are ill-formed like any other.
Utf16String Utf16FromUtf8(const std::string& utf8);

}  // namespace corvane

#endif  // CORVANE_SRC_CATALOGUE_TEXT_CONVERSION_H_
