/*
 * Fetches the registrar for the plugin's name from the app's registry and hands it to the plugin's
 * register function.
 */
#include "host_linux/plugin_style/generated_plugin_registrant.h"

#include "host_linux/plugin_style/plugin_style_plugin.h"

void fl_register_plugins(FlPluginRegistry* registry) {
  g_autoptr(FlPluginRegistrar) plugin_style_registrar =
      fl_plugin_registry_get_registrar_for_plugin(registry,
                                                  "PluginStylePlugin");
  plugin_style_plugin_register_with_registrar(plugin_style_registrar);
}
