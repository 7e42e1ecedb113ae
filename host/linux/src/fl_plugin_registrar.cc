/*
 * Defines the registrar GObject interface and forwards its two getters to the implementing class's
 * function table once the instance type is checked; the messenger also goes through
 * stand_in_fl_check_thread before the caller gets it.
 */
#include "flutter_linux/fl_plugin_registrar.h"

#include "host/linux/src/stand_in_thread_check.h"

G_DEFINE_INTERFACE(FlPluginRegistrar, fl_plugin_registrar, G_TYPE_OBJECT)

static void fl_plugin_registrar_default_init(FlPluginRegistrarInterface*) {}

FlBinaryMessenger* fl_plugin_registrar_get_messenger(FlPluginRegistrar* self) {
  g_return_val_if_fail(FL_IS_PLUGIN_REGISTRAR(self), nullptr);
  FlBinaryMessenger* messenger =
      FL_PLUGIN_REGISTRAR_GET_IFACE(self)->get_messenger(self);
  stand_in_fl_check_thread(messenger, __func__);
  return messenger;
}

FlView* fl_plugin_registrar_get_view(FlPluginRegistrar* self) {
  g_return_val_if_fail(FL_IS_PLUGIN_REGISTRAR(self), nullptr);
  return FL_PLUGIN_REGISTRAR_GET_IFACE(self)->get_view(self);
}
