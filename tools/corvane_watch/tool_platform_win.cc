#include "tools/corvane_watch/tool_platform.h"

#include <windows.h>

#include <atomic>
#include <utility>

#include "src/platform/image_name_comparison.h"

namespace corvane {
namespace watch {

namespace {

// Control handlers run on a thread that the system creates for them.
std::atomic<bool> g_stop_requested{false};
HANDLE g_stop_handled = nullptr;
UINT g_original_output_code_page = 0;

// How long a closing console may wait for the shutdown; the system ends
// the process a few seconds after a close event in any case.
constexpr DWORD kCloseWaitMs = 4000;

// Short enough that a stop request is answered at once, long enough that an
// idle tool hardly wakes.
constexpr DWORD kStopCheckMs = 100;

BOOL WINAPI OnConsoleControl(DWORD control_type) {
  g_stop_requested.store(true);
  // After a close, logoff or shutdown event the process ends as soon as the
  // handler returns; the others (Ctrl-C, Ctrl-Break) let it run on.
  if (control_type == CTRL_CLOSE_EVENT || control_type == CTRL_LOGOFF_EVENT ||
      control_type == CTRL_SHUTDOWN_EVENT) {
    WaitForSingleObject(g_stop_handled, kCloseWaitMs);
  }
  return TRUE;
}

}  // namespace

void PrepareConsole() {
  g_original_output_code_page = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
}

void RestoreConsole() {
  if (g_original_output_code_page != 0) {
    SetConsoleOutputCP(g_original_output_code_page);
  }
}

bool InstallStopHandlers() {
  g_stop_handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return g_stop_handled != nullptr &&
         SetConsoleCtrlHandler(&OnConsoleControl, TRUE) != 0;
}

void StopHandled() {
  if (g_stop_handled != nullptr) {
    SetEvent(g_stop_handled);
  }
}

void RunPlatformThread() {
  MSG msg;
  while (!g_stop_requested.load()) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        return;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Sleeps until a message arrives (the plugin's, at once) or the slice is
    // over, so that a stop request is seen soon.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kStopCheckMs, QS_ALLINPUT);
  }
}

std::unique_ptr<CaptureChangeSubscription> SubscribeToServiceChanges(
    CaptureSessionProbe& probe,
    CaptureDevices devices,
    std::shared_ptr<WakeHandle> wake) {
  return probe.SubscribeToChanges(devices, std::move(wake));
}

std::string AudioServiceHint() {
  return "is the Windows Audio service running? `sc query Audiosrv` tells";
}

ActiveAppSet TableBrowsers() {
  return DefaultBrowsers();
}

SameNameFunction PlatformSameName() {
  return &SameImageNameWithoutCase;
}

}  // namespace watch
}  // namespace corvane
