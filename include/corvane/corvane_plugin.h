#ifndef CORVANE_INCLUDE_CORVANE_CORVANE_PLUGIN_H_
#define CORVANE_INCLUDE_CORVANE_CORVANE_PLUGIN_H_

#include <flutter_plugin_registrar.h>

#if defined(_WIN32)
#if defined(FLUTTER_PLUGIN_IMPL)
#define FLUTTER_PLUGIN_EXPORT __declspec(dllexport)
#else
#define FLUTTER_PLUGIN_EXPORT __declspec(dllimport)
#endif
#else
#define FLUTTER_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#if defined(__cplusplus)
extern "C" {
#endif

// Registers the plugin with the engine's registrar; called once per engine
// by the app's runner on its platform thread.
FLUTTER_PLUGIN_EXPORT void CorvanePluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // CORVANE_INCLUDE_CORVANE_CORVANE_PLUGIN_H_
