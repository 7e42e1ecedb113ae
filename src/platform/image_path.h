#ifndef CORVANE_SRC_PLATFORM_IMAGE_PATH_H_
#define CORVANE_SRC_PLATFORM_IMAGE_PATH_H_

#include "src/catalogue/utf16_string.h"

namespace corvane {

// The image base name in a Win32 image path: the text after the last
// backslash ("C:\Zoom\bin\Zoom.exe" -> "Zoom.exe"). Only the backslash
// separates: Win32 image paths never use forward slashes as separators, and
// a path without a backslash names no file, so it gives an empty name, as
// does a path that ends with a backslash. Kept apart from the Windows probe
// so that both builds test the rule.
Utf16String ImageBaseNameFromWin32Path(const Utf16String& path);

}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_IMAGE_PATH_H_
