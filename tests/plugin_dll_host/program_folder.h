#ifndef CORVANE_TESTS_PLUGIN_DLL_HOST_PROGRAM_FOLDER_H_
#define CORVANE_TESTS_PLUGIN_DLL_HOST_PROGRAM_FOLDER_H_

#include <windows.h>

#include <string>

namespace corvane_test {

// The folder of this test program with its trailing backslash, where the
// build puts the plugin DLL and the waiting program too; empty if the
// program's path cannot be read.
inline std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) {
    return std::wstring();
  }
  const std::wstring program(path, size);
  const size_t separator = program.find_last_of(L'\\');
  if (separator == std::wstring::npos) {
    return std::wstring();
  }
  return program.substr(0, separator + 1);
}

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PLUGIN_DLL_HOST_PROGRAM_FOLDER_H_
