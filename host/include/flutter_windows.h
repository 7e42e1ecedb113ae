#ifndef CORVANE_HOST_INCLUDE_FLUTTER_WINDOWS_H_
#define CORVANE_HOST_INCLUDE_FLUTTER_WINDOWS_H_

// The engine's C API as a Windows plugin sees it: only the registrar and the
// messenger, since the plugin uses no view, texture or window features.

#include <stddef.h>
#include <stdint.h>

#include "flutter_export.h"
#include "flutter_messenger.h"
#include "flutter_plugin_registrar.h"

#endif  // CORVANE_HOST_INCLUDE_FLUTTER_WINDOWS_H_
