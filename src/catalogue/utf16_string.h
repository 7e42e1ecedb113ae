#ifndef CORVANE_SRC_CATALOGUE_UTF16_STRING_H_
#define CORVANE_SRC_CATALOGUE_UTF16_STRING_H_

#include <string>

namespace corvane {

// Process image base names and display names are UTF-16 in 16-bit code
// units on every build, as Windows reports them. Keys compare exactly: no
// case folding, trimming or normalisation.
using Utf16String = std::u16string;

}  // namespace corvane

#endif  // CORVANE_SRC_CATALOGUE_UTF16_STRING_H_
