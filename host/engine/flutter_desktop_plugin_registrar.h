#ifndef CORVANE_HOST_ENGINE_FLUTTER_DESKTOP_PLUGIN_REGISTRAR_H_
#define CORVANE_HOST_ENGINE_FLUTTER_DESKTOP_PLUGIN_REGISTRAR_H_

#include <vector>

#include "flutter_plugin_registrar.h"
#include "host/engine/flutter_desktop_messenger.h"

// The engine's registrar. Each copy of the client wrapper (one per module
// that links it) sets its own destruction handler, so every distinct handler
// is kept and each runs once when the registrar is destroyed.
struct FlutterDesktopPluginRegistrar {
 public:
  explicit FlutterDesktopPluginRegistrar(FlutterDesktopMessenger* messenger);
  ~FlutterDesktopPluginRegistrar();

  FlutterDesktopPluginRegistrar(const FlutterDesktopPluginRegistrar&) = delete;
  FlutterDesktopPluginRegistrar& operator=(
      const FlutterDesktopPluginRegistrar&) = delete;

  FlutterDesktopMessenger* messenger() const { return messenger_; }

  void AddDestructionHandler(FlutterDesktopOnPluginRegistrarDestroyed handler);

  // Runs the destruction handlers, in the order they were first set. Only
  // the first call has an effect.
  void Destroy();

 private:
  FlutterDesktopMessenger* messenger_;
  std::vector<FlutterDesktopOnPluginRegistrarDestroyed> destruction_handlers_;
  bool destroyed_ = false;
};

#endif  // CORVANE_HOST_ENGINE_FLUTTER_DESKTOP_PLUGIN_REGISTRAR_H_
