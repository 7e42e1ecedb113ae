#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "src/platform/platform_message_window.h"

namespace corvane {

namespace {

// The one message the window knows: "call the procedure". The numbers from
// WM_APP on are left to applications, and the class is this module's own.
constexpr UINT kCallMessage = WM_APP;

// The window's extra bytes hold its procedure and its context, so that a
// window costs no memory of the plugin's own.
constexpr int kProcOffset = 0;
constexpr int kContextOffset = static_cast<int>(sizeof(LONG_PTR));
constexpr int kExtraBytes = static_cast<int>(2 * sizeof(LONG_PTR));

LRESULT CALLBACK WindowProcedure(HWND window,
                                 UINT message,
                                 WPARAM wparam,
                                 LPARAM lparam) {
  if (message != kCallMessage) {
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Cleared before the window goes, so a window that could not be destroyed
  // (DestroyWindow from another thread fails) calls nothing.
  const LONG_PTR proc = GetWindowLongPtrW(window, kProcOffset);
  if (proc != 0) {
    reinterpret_cast<MessageWindowProc>(proc)(
        reinterpret_cast<void*>(GetWindowLongPtrW(window, kContextOffset)));
  }
  return 0;
}

// The module this code is in: the plugin DLL in an app, the program itself
// where the plugin is linked in. Found from an address of its own, so that
// a DLL registers its class under its own instance, not the program's.
HMODULE ThisModule() {
  static const char kAnchor = 0;
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&kAnchor), &module)) {
    return nullptr;
  }
  return module;
}

constexpr wchar_t kClassPrefix[] = L"CorvaneMessageWindow-";
constexpr std::size_t kClassPrefixLength =
    sizeof(kClassPrefix) / sizeof(kClassPrefix[0]) - 1;
constexpr std::size_t kAddressDigits = 2 * sizeof(std::uintptr_t);

struct ClassName {
  wchar_t text[kClassPrefixLength + kAddressDigits + 1];
};

// The prefix and the module's address in hexadecimal: no other module
// loaded at the same time has that address, so no class of another module,
// local or global, comes by the same name.
ClassName ClassNameOf(HMODULE module) {
  ClassName name{};
  std::copy(kClassPrefix, kClassPrefix + kClassPrefixLength, name.text);
  const auto address = reinterpret_cast<std::uintptr_t>(module);
  for (std::size_t i = 0; i < kAddressDigits; ++i) {
    const auto digit = static_cast<std::size_t>(
        (address >> (4 * (kAddressDigits - 1 - i))) & 0xF);
    name.text[kClassPrefixLength + i] = L"0123456789abcdef"[digit];
  }
  name.text[kClassPrefixLength + kAddressDigits] = L'\0';
  return name;
}

// The class is registered by the first window this module makes and kept
// for as long as the module is loaded; every window of every plugin of the
// module is of it. Both are constant-initialised, so they cost nothing
// before use and need no destructor at process exit. A failed registration
// is tried again with the next window.
std::mutex g_class_mutex;
ATOM g_class_atom = 0;  // guarded by g_class_mutex

// When the module unloads, Windows does not unregister a DLL's classes: the
// class stays, with a procedure that pointed into the unloaded image. No
// window of it is left by then (each plugin destroys its own when it goes,
// before its module can), and only this module loaded again at the same
// address makes the same name: its first window then finds the name taken
// (ERROR_CLASS_ALREADY_EXISTS), and replaces the stale class with its own.
ATOM RegisteredClass(HMODULE module) {
  std::lock_guard<std::mutex> lock(g_class_mutex);
  if (g_class_atom != 0) {
    return g_class_atom;
  }
  const ClassName name = ClassNameOf(module);
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &WindowProcedure;
  window_class.cbWndExtra = kExtraBytes;
  window_class.hInstance = module;
  window_class.lpszClassName = name.text;
  ATOM atom = RegisterClassExW(&window_class);
  if (atom == 0 && GetLastError() == ERROR_CLASS_ALREADY_EXISTS &&
      UnregisterClassW(name.text, module)) {
    atom = RegisterClassExW(&window_class);
  }
  g_class_atom = atom;
  return atom;
}

}  // namespace

MessageWindowId CreateMessageWindow(MessageWindowProc proc, void* context) {
  if (proc == nullptr) {
    return 0;
  }
  const HMODULE module = ThisModule();
  const ATOM atom = module == nullptr ? ATOM{0} : RegisteredClass(module);
  if (atom == 0) {
    return 0;
  }
  const HWND window = CreateWindowExW(0, MAKEINTATOM(atom), L"", 0, 0, 0, 0, 0,
                                      HWND_MESSAGE, nullptr, module, nullptr);
  if (window == nullptr) {
    return 0;
  }
  // Nothing can post to the window before its id is handed out, so its
  // procedure is in place before its first message.
  SetWindowLongPtrW(window, kContextOffset,
                    reinterpret_cast<LONG_PTR>(context));
  SetWindowLongPtrW(window, kProcOffset, reinterpret_cast<LONG_PTR>(proc));
  return reinterpret_cast<MessageWindowId>(window);
}

void DestroyMessageWindow(MessageWindowId window) {
  const HWND handle = reinterpret_cast<HWND>(window);
  SetWindowLongPtrW(handle, kProcOffset, 0);
  SetWindowLongPtrW(handle, kContextOffset, 0);
  DestroyWindow(handle);
}

bool PostToMessageWindow(MessageWindowId window) {
  return PostMessageW(reinterpret_cast<HWND>(window), kCallMessage, 0, 0) !=
         FALSE;
}

}  // namespace corvane
