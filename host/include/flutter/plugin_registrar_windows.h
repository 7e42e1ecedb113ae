#ifndef CORVANE_HOST_INCLUDE_FLUTTER_PLUGIN_REGISTRAR_WINDOWS_H_
#define CORVANE_HOST_INCLUDE_FLUTTER_PLUGIN_REGISTRAR_WINDOWS_H_

#include "flutter_windows.h"
#include "plugin_registrar.h"

namespace flutter {

// The registrar of a Windows app. Only the messenger and plugin ownership
// are offered here; the view and window-procedure features are left out.
class PluginRegistrarWindows : public PluginRegistrar {
 public:
  explicit PluginRegistrarWindows(
      FlutterDesktopPluginRegistrarRef core_registrar)
      : PluginRegistrar(core_registrar) {}

  ~PluginRegistrarWindows() override { ClearPlugins(); }

  PluginRegistrarWindows(const PluginRegistrarWindows&) = delete;
  PluginRegistrarWindows& operator=(const PluginRegistrarWindows&) = delete;
};

}  // namespace flutter

#endif  // CORVANE_HOST_INCLUDE_FLUTTER_PLUGIN_REGISTRAR_WINDOWS_H_
