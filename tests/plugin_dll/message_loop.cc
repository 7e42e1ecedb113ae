#include "plugin_dll/message_loop.h"

#include <algorithm>

namespace corvane_test {

namespace {

constexpr std::chrono::milliseconds kPollPeriod{5};

// Dispatches every queued message; returns false on WM_QUIT, which no test
// posts.
bool DispatchQueued(TimerTicks& ticks) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      return false;
    }
    if (msg.message == WM_TIMER && msg.hwnd == nullptr) {
      ticks.push_back(msg.wParam);
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

}  // namespace

TimerTicks RunMessageLoop(std::chrono::milliseconds limit,
                          const std::function<bool(const TimerTicks&)>& done) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  TimerTicks ticks;
  while (DispatchQueued(ticks)) {
    if (done && done(ticks)) {
      break;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      break;
    }
    const auto left = std::min(
        kPollPeriod,
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    // Sleeps until a message arrives (a due timer counts as one), or until
    // `done` is to be asked again.
    MsgWaitForMultipleObjects(
        0, nullptr, FALSE, static_cast<DWORD>(left.count()) + 1, QS_ALLINPUT);
  }
  return ticks;
}

std::vector<HWND> MessageWindowsOf(HMODULE module) {
  std::vector<HWND> windows;
  for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr);
       window != nullptr;
       window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId() &&
        reinterpret_cast<HMODULE>(GetClassLongPtrW(window, GCLP_HMODULE)) ==
            module) {
      windows.push_back(window);
    }
  }
  return windows;
}

}  // namespace corvane_test
