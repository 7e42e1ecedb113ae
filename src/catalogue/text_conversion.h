#ifndef CORVANE_SRC_CATALOGUE_TEXT_CONVERSION_H_
#define CORVANE_SRC_CATALOGUE_TEXT_CONVERSION_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "src/catalogue/utf16_string.h"

namespace corvane {

// One step of UTF-8 decoding, after Unicode's table of well-formed byte
// sequences: overlong forms, surrogates and values past U+10FFFF are
// ill-formed.
struct Utf8Sequence {
  bool well_formed = false;
  char32_t code_point = 0;  // when well formed
  // Bytes taken: the whole sequence, or the maximal subpart of an ill-formed
  // one (at least 1).
  std::size_t length = 0;
};

// Decodes the sequence that starts at `text[index]`; `index` must be inside
// `text`.
Utf8Sequence DecodeUtf8Sequence(std::string_view text, std::size_t index);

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
