// The guard named after the path alone would be that of
// flutter/plugin_registrar.h.
#ifndef CORVANE_HOST_INCLUDE_FLUTTER_PLUGIN_REGISTRAR_C_H_
#define CORVANE_HOST_INCLUDE_FLUTTER_PLUGIN_REGISTRAR_C_H_

#include <stddef.h>
#include <stdint.h>

#include "flutter_export.h"
#include "flutter_messenger.h"

#if defined(__cplusplus)
extern "C" {
#endif

// The engine's handle through which a plugin reaches it.
typedef struct FlutterDesktopPluginRegistrar* FlutterDesktopPluginRegistrarRef;

// Called when the engine destroys a registrar.
typedef void (*FlutterDesktopOnPluginRegistrarDestroyed)(
    FlutterDesktopPluginRegistrarRef);

// The messenger of a registrar, valid as long as the registrar.
FLUTTER_EXPORT FlutterDesktopMessengerRef
FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar);

// Asks to be told when the registrar is destroyed.
FLUTTER_EXPORT void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar,
    FlutterDesktopOnPluginRegistrarDestroyed callback);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // CORVANE_HOST_INCLUDE_FLUTTER_PLUGIN_REGISTRAR_C_H_
