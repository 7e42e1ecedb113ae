#include "flutter/plugin_registrar.h"

#include <exception>
#include <string>
#include <utility>

#include "standin/wrapper_diagnostics.h"

#include "host/wrapper/binary_messenger_impl.h"

namespace flutter {

PluginRegistrar::PluginRegistrar(
    FlutterDesktopPluginRegistrarRef core_registrar)
    : registrar_(core_registrar),
      messenger_(std::make_unique<BinaryMessengerImpl>(
          FlutterDesktopPluginRegistrarGetMessenger(core_registrar))) {}

PluginRegistrar::~PluginRegistrar() {
  ClearPlugins();
  messenger_.reset();
}

void PluginRegistrar::AddPlugin(std::unique_ptr<Plugin> plugin) {
  if (plugin) {
    plugins_.push_back(std::move(plugin));
  }
}

void PluginRegistrar::ClearPlugins() {
  // Moved out first, so that a plugin destructor that adds a plugin or asks
  // for the registrar sees a consistent list.
  while (!plugins_.empty()) {
    std::vector<std::unique_ptr<Plugin>> doomed = std::move(plugins_);
    plugins_.clear();
    while (!doomed.empty()) {
      doomed.pop_back();
    }
  }
}

PluginRegistrarManager* PluginRegistrarManager::GetInstance() {
  // Never destroyed: at process exit the engine may already be gone, and a
  // registrar object must not reach it then.
  static PluginRegistrarManager* instance = new PluginRegistrarManager();
  return instance;
}

PluginRegistrarManager::PluginRegistrarManager() = default;

void PluginRegistrarManager::Reset() {
  WrapperMap doomed = std::move(registrars_);
  registrars_.clear();
}

void PluginRegistrarManager::OnRegistrarDestroyed(
    FlutterDesktopPluginRegistrarRef registrar) {
  try {
    WrapperMap& registrars = GetInstance()->registrars_;
    auto found = registrars.find(registrar);
    if (found == registrars.end()) {
      return;
    }
    // Out of the map before it is destroyed, so that the map is consistent
    // whatever its plugins do while they go.
    std::unique_ptr<PluginRegistrar> doomed = std::move(found->second);
    registrars.erase(found);
  } catch (const std::exception& e) {
    standin::WriteWrapperDiagnostic(
        std::string("Error: destroying a registrar failed: ") + e.what());
  } catch (...) {
    standin::WriteWrapperDiagnostic("Error: destroying a registrar failed.");
  }
}

}  // namespace flutter
