/*
 * Gathers distinct destruction handlers until Destroy passes the registrar to each; the destructor
 * calls none of them.
 */
#include "host/engine/flutter_desktop_plugin_registrar.h"

#include <algorithm>
#include <utility>

FlutterDesktopPluginRegistrar::FlutterDesktopPluginRegistrar(
    FlutterDesktopMessenger* messenger)
    : messenger_(messenger) {}

FlutterDesktopPluginRegistrar::~FlutterDesktopPluginRegistrar() = default;

void FlutterDesktopPluginRegistrar::AddDestructionHandler(
    FlutterDesktopOnPluginRegistrarDestroyed handler) {
  // A handler set once destruction has begun is dropped, not called.
  if (destroyed_ || handler == nullptr) {
    return;
  }
  if (std::find(destruction_handlers_.begin(), destruction_handlers_.end(),
                handler) == destruction_handlers_.end()) {
    destruction_handlers_.push_back(handler);
  }
}

void FlutterDesktopPluginRegistrar::Destroy() {
  if (destroyed_) {
    return;
  }
  // Set before the handlers run, so that one calling Destroy or AddDestructionHandler again
  // returns at once.
  destroyed_ = true;
  const std::vector<FlutterDesktopOnPluginRegistrarDestroyed> handlers =
      std::move(destruction_handlers_);
  destruction_handlers_.clear();
  for (FlutterDesktopOnPluginRegistrarDestroyed handler : handlers) {
    handler(this);
  }
}
