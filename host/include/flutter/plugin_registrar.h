#ifndef CORVANE_HOST_INCLUDE_FLUTTER_PLUGIN_REGISTRAR_H_
#define CORVANE_HOST_INCLUDE_FLUTTER_PLUGIN_REGISTRAR_H_

#include <map>
#include <memory>
#include <vector>

#include "binary_messenger.h"
#include "flutter_plugin_registrar.h"

namespace flutter {

// Base of every plugin; the registrar that owns it destroys it.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

// The wrapper's view of one engine registrar: its messenger and the plugins
// registered with it.
class PluginRegistrar {
 public:
  explicit PluginRegistrar(FlutterDesktopPluginRegistrarRef core_registrar);
  // Destroys the plugins first, then the messenger, so that a plugin can
  // still reach its channels while it goes.
  virtual ~PluginRegistrar();

  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  BinaryMessenger* messenger() { return messenger_.get(); }

  // Takes ownership of `plugin` for the life of the registrar.
  void AddPlugin(std::unique_ptr<Plugin> plugin);

 protected:
  FlutterDesktopPluginRegistrarRef registrar() const { return registrar_; }

  // Destroys the plugins, the most recently added first. A subclass calls it
  // first in its destructor, so that no plugin outlives the subclass's own
  // state.
  void ClearPlugins();

 private:
  FlutterDesktopPluginRegistrarRef registrar_;
  std::unique_ptr<BinaryMessenger> messenger_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

// Keeps one registrar object per engine registrar for this module, made on
// first use and destroyed when the engine destroys the registrar.
class PluginRegistrarManager {
 public:
  static PluginRegistrarManager* GetInstance();

  PluginRegistrarManager(const PluginRegistrarManager&) = delete;
  PluginRegistrarManager& operator=(const PluginRegistrarManager&) = delete;

  // The registrar object for `registrar_ref`. Every caller in a module must
  // ask for the same type T for a given handle.
  template <class T>
  T* GetRegistrar(FlutterDesktopPluginRegistrarRef registrar_ref) {
    auto found = registrars_.find(registrar_ref);
    if (found == registrars_.end()) {
      found =
          registrars_.emplace(registrar_ref, std::make_unique<T>(registrar_ref))
              .first;
      FlutterDesktopPluginRegistrarSetDestructionHandler(
          registrar_ref, &PluginRegistrarManager::OnRegistrarDestroyed);
    }
    return static_cast<T*>(found->second.get());
  }

  // Destroys every registrar object, for tests that reuse the process.
  void Reset();

 private:
  using WrapperMap = std::map<FlutterDesktopPluginRegistrarRef,
                              std::unique_ptr<PluginRegistrar>>;

  PluginRegistrarManager();

  static void OnRegistrarDestroyed(FlutterDesktopPluginRegistrarRef registrar);

  WrapperMap registrars_;
};

}  // namespace flutter

#endif  // CORVANE_HOST_INCLUDE_FLUTTER_PLUGIN_REGISTRAR_H_
