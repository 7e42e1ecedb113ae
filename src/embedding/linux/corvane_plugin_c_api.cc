#include "corvane/corvane_plugin.h"

#include "src/embedding/linux/corvane_linux_plugin.h"

void corvane_plugin_register_with_registrar(FlPluginRegistrar* registrar) {
  // An exception must not unwind through this C entry point into the
  // registrant. Registration leaves nothing behind when one gets here, so
  // the plugin is simply not registered.
  try {
    corvane::CorvaneLinuxPlugin::Register(registrar);
  } catch (...) {
  }
}
