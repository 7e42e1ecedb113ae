#include "tests/plugin_dll_host/plugin_library.h"

#include <string>

#include "tests/plugin_dll_host/program_folder.h"

namespace corvane_test {

// By its full path, so that no other copy on the search path is taken.
PluginLibrary::PluginLibrary() {
  const std::wstring folder = ProgramFolder();
  if (folder.empty()) {
    load_error_ = ERROR_PATH_NOT_FOUND;
    return;
  }
  module_ = LoadLibraryW((folder + L"corvane_plugin.dll").c_str());
  if (module_ == nullptr) {
    load_error_ = GetLastError();
    return;
  }
  // GetProcAddress returns a generic FARPROC; the export has exactly the
  // declared signature.
  register_with_registrar_ =
      reinterpret_cast<RegisterWithRegistrar>(reinterpret_cast<void*>(
          GetProcAddress(module_, "CorvanePluginRegisterWithRegistrar")));
}

PluginLibrary::~PluginLibrary() {
  Free();
}

bool PluginLibrary::Free() {
  if (module_ == nullptr) {
    return false;
  }
  const bool freed = FreeLibrary(module_);
  module_ = nullptr;
  register_with_registrar_ = nullptr;
  return freed;
}

}  // namespace corvane_test
