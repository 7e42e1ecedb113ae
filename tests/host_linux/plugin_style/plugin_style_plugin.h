#ifndef CORVANE_TESTS_HOST_LINUX_PLUGIN_STYLE_PLUGIN_STYLE_PLUGIN_H_
#define CORVANE_TESTS_HOST_LINUX_PLUGIN_STYLE_PLUGIN_STYLE_PLUGIN_H_

// A plugin written as `flutter create --template=plugin` writes a Linux
// plugin, on the flutter_linux API alone, so that the stand-in's headers are
// held to what such code needs: it builds at the plugin's warning level, in
// C++14 as an app's build compiles it, and its registrant in C.

#include <flutter_linux/flutter_linux.h>

G_BEGIN_DECLS

#ifdef FLUTTER_PLUGIN_IMPL
#define FLUTTER_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define FLUTTER_PLUGIN_EXPORT
#endif

FLUTTER_PLUGIN_EXPORT void plugin_style_plugin_register_with_registrar(
    FlPluginRegistrar* registrar);

// How many plugin objects exist, so that a test can see the last one go.
FLUTTER_PLUGIN_EXPORT int plugin_style_plugin_live_count(void);

G_END_DECLS

#endif  // CORVANE_TESTS_HOST_LINUX_PLUGIN_STYLE_PLUGIN_STYLE_PLUGIN_H_
