#include "include/corvane/corvane_plugin.h"

#include <flutter/plugin_registrar_windows.h>

#include "src/embedding/windows/corvane_plugin.h"

void CorvanePluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  // An exception must not unwind through this C entry point into the
  // runner. Registration has already released what it built when one gets
  // here, so the plugin is simply not registered.
  try {
    corvane::CorvanePlugin::RegisterWithRegistrar(
        flutter::PluginRegistrarManager::GetInstance()
            ->GetRegistrar<flutter::PluginRegistrarWindows>(registrar));
  } catch (...) {
  }
}
