#ifndef CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_PLUGIN_REGISTRAR_H_
#define CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_PLUGIN_REGISTRAR_H_

#if !defined(__FLUTTER_LINUX_INSIDE__) && !defined(FLUTTER_LINUX_COMPILATION)
#error "Only <flutter_linux/flutter_linux.h> can be included directly."
#endif

#include <glib-object.h>
#include <gmodule.h>

#include "fl_binary_messenger.h"
#include "fl_view.h"

G_BEGIN_DECLS

// What a plugin registers with: the messenger of its engine.
G_MODULE_EXPORT
G_DECLARE_INTERFACE(FlPluginRegistrar,
                    fl_plugin_registrar,
                    FL,
                    PLUGIN_REGISTRAR,
                    GObject)

struct _FlPluginRegistrarInterface {
  GTypeInterface parent_iface;

  FlBinaryMessenger* (*get_messenger)(FlPluginRegistrar* registrar);

  FlView* (*get_view)(FlPluginRegistrar* registrar);
};

// Borrowed: add a reference to keep it beyond the registrar.
G_MODULE_EXPORT FlBinaryMessenger* fl_plugin_registrar_get_messenger(
    FlPluginRegistrar* registrar);

// The view, or NULL when the engine runs without one (borrowed).
G_MODULE_EXPORT FlView* fl_plugin_registrar_get_view(
    FlPluginRegistrar* registrar);

G_END_DECLS

#endif  // CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_PLUGIN_REGISTRAR_H_
