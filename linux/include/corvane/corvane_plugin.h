#ifndef CORVANE_LINUX_INCLUDE_CORVANE_CORVANE_PLUGIN_H_
#define CORVANE_LINUX_INCLUDE_CORVANE_CORVANE_PLUGIN_H_

#include <flutter_linux/flutter_linux.h>

G_BEGIN_DECLS

#ifdef FLUTTER_PLUGIN_IMPL
#define FLUTTER_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define FLUTTER_PLUGIN_EXPORT
#endif

// Registers the plugin with the engine's registrar; the app's generated
// registrant calls it once per engine on the platform (GTK main) thread.
FLUTTER_PLUGIN_EXPORT void corvane_plugin_register_with_registrar(
    FlPluginRegistrar* registrar);

G_END_DECLS

#endif  // CORVANE_LINUX_INCLUDE_CORVANE_CORVANE_PLUGIN_H_
