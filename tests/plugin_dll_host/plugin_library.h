#ifndef CORVANE_TESTS_PLUGIN_DLL_HOST_PLUGIN_LIBRARY_H_
#define CORVANE_TESTS_PLUGIN_DLL_HOST_PLUGIN_LIBRARY_H_

#include <windows.h>

#include "include/corvane/corvane_plugin.h"

namespace corvane_test {

// corvane_plugin.dll loaded at run time, as a runner that finds its plugins
// by name would: LoadLibraryW from this program's folder and the entry
// point looked up by its exported name. Nothing here links the DLL.
class PluginLibrary {
 public:
  using RegisterWithRegistrar = decltype(&CorvanePluginRegisterWithRegistrar);

  PluginLibrary();
  // Frees the library if Free has not. Every registrar the plugin was
  // registered with must have been destroyed by then.
  ~PluginLibrary();

  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  bool loaded() const { return module_ != nullptr; }

  // GetLastError after a failed LoadLibraryW; 0 when it was loaded.
  DWORD load_error() const { return load_error_; }

  // The exported entry point; null if the library or the export is missing.
  RegisterWithRegistrar register_with_registrar() const {
    return register_with_registrar_;
  }

  // Frees the library; returns whether FreeLibrary succeeded.
  bool Free();

 private:
  HMODULE module_ = nullptr;
  DWORD load_error_ = 0;
  RegisterWithRegistrar register_with_registrar_ = nullptr;
};

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PLUGIN_DLL_HOST_PLUGIN_LIBRARY_H_
