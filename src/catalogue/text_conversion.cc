/*
 * Converts text between UTF-8 and UTF-16 one code point at a time: each direction decodes a code
 * point, then an append helper encodes it in the other form. Neither direction reports failure;
 * what cannot be decoded goes through the same helpers as the replacement character, and the loop
 * carries on. Outside Windows, the public UTF-16 to UTF-8 call is the portable loop itself.
 */
#include "src/catalogue/text_conversion.h"

#include <cstdint>

namespace corvane {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Checks nothing: callers must pass no surrogate and nothing above U+10FFFF. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(char32_t cp, Utf16String& out) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // What is left fits in 20 bits, ten for each half: U+1F600 leaves 0xF600, giving D83D and
    // DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

bool IsHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

std::string PortableUtf8FromUtf16(const Utf16String& utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    if (unit == 0) {
      break;
    }
    // A high surrogate in last place fails the length test and falls to the replacement branch.
    if (IsHighSurrogate(unit) && i + 1 < utf16.size() &&
        IsLowSurrogate(utf16[i + 1])) {
      const char32_t cp = 0x10000 +
                          ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                          (static_cast<char32_t>(utf16[i + 1]) - 0xDC00);
      AppendUtf8(cp, out);
      // The pair took two units, and the loop's own increment covers only one.
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(kReplacement, out);
    } else {
      AppendUtf8(unit, out);
    }
  }
  return out;
}

#if !defined(_WIN32)
std::string Utf8FromUtf16(const Utf16String& utf16) {
  return PortableUtf8FromUtf16(utf16);
}
#endif

Utf8Sequence DecodeUtf8Sequence(std::string_view text, std::size_t index) {
  const auto byte = [&](std::size_t k) {
    return static_cast<uint8_t>(text[k]);
  };
  const uint8_t lead = byte(index);
  if (lead < 0x80) {
    return Utf8Sequence{true, lead, 1};
  }
  // The number of trail bytes and the range allowed for the first one
  // (later trail bytes are always 80..BF).
  std::size_t trail = 0;
  uint8_t first_low = 0x80;
  uint8_t first_high = 0xBF;
  char32_t code_point = 0;
  // C0 and C1 could only begin overlong forms, so they fall through to the ill-formed case.
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    code_point = lead & 0x0Fu;
    // E0 9F BF would be 0x7FF, which fits in two bytes.
    if (lead == 0xE0) {
      first_low = 0xA0;
    }
    // ED A0 would begin the surrogates at 0xD800.
    if (lead == 0xED) {
      first_high = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    code_point = lead & 0x07u;
    // F0 8F BF BF would be 0xFFFF, which fits in three bytes.
    if (lead == 0xF0) {
      first_low = 0x90;
    }
    // F4 90 would begin at 0x110000.
    if (lead == 0xF4) {
      first_high = 0x8F;
    }
  } else {
    return Utf8Sequence{false, 0, 1};
  }
  std::size_t next = index + 1;
  for (std::size_t k = 0; k < trail; ++k, ++next) {
    const uint8_t low = k == 0 ? first_low : uint8_t{0x80};
    const uint8_t high = k == 0 ? first_high : uint8_t{0xBF};
    if (next >= text.size() || byte(next) < low || byte(next) > high) {
      // The offending byte is not counted, so the caller resumes on it: F0 9F 41 gives length 2,
      // and 41 is then decoded by itself.
      return Utf8Sequence{false, 0, next - index};
    }
    code_point = (code_point << 6) | (byte(next) & 0x3Fu);
  }
  return Utf8Sequence{true, code_point, next - index};
}

Utf16String Utf16FromUtf8(const std::string& utf8) {
  Utf16String out;
  // Enough for any input, since no sequence yields more units than it has bytes.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Sequence sequence = DecodeUtf8Sequence(utf8, i);
    AppendUtf16(sequence.well_formed ? sequence.code_point : kReplacement, out);
    // The length is at least 1 even for ill-formed input, which is what ends this loop.
    i += sequence.length;
  }
  return out;
}

}  // namespace corvane
