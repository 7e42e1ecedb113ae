#ifndef CORVANE_SRC_PLATFORM_IMAGE_NAME_COMPARISON_H_
#define CORVANE_SRC_PLATFORM_IMAGE_NAME_COMPARISON_H_

#include "src/catalogue/utf16_string.h"

namespace corvane {

// Whether two Windows image names name the same program: equal without
// case, as the system compares file names (CompareStringOrdinal, ignoring
// case, by the system's own case mapping; "Zoom.exe" and "ZOOM.EXE" are one
// program). The native build, where the Windows embedding runs against the
// stand-in host, folds the ASCII letters alone, which its tests use.
bool SameImageNameWithoutCase(const Utf16String& a, const Utf16String& b);

}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_IMAGE_NAME_COMPARISON_H_
