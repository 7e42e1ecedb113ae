// The Windows engine's stand-in: the plugin registers through
// CorvanePluginRegisterWithRegistrar and answers each call either before
// its handler returns or later, through its message window on the platform
// thread (getCaptureSessions and getCameraSessions, whose looks run on
// threads of their own), as the Windows embedding does.

#include <corvane/corvane_plugin.h>
#include <standin/engine.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "tools/corvane_watch/plugin_host.h"

namespace corvane {
namespace watch {

namespace {

// Every answer of the plugin's comes within milliseconds, or for a look at
// the system within its 2 s limit.
constexpr DWORD kReplyTimeoutMs = 10000;

// One reply on its way. The engine hands it over on the thread that gives
// it, so it is guarded.
struct PendingReply {
  std::mutex mutex;
  bool arrived = false;
  std::vector<uint8_t> bytes;

  bool Arrived() {
    std::lock_guard<std::mutex> lock(mutex);
    return arrived;
  }
};

void OnReply(const uint8_t* data, size_t size, void* user_data) {
  auto& pending = *static_cast<PendingReply*>(user_data);
  std::lock_guard<std::mutex> lock(pending.mutex);
  if (!pending.arrived) {
    pending.bytes.assign(data, data + size);
    pending.arrived = true;
  }
}

}  // namespace

struct PluginHost::Engine {
  StandInEngineRef handle = nullptr;
  // The replies that have not come: the engine may still hand one over
  // until it shuts down, which it does before these go.
  std::vector<std::unique_ptr<PendingReply>> unanswered;

  static void OnSent(const char* channel,
                     const uint8_t* data,
                     size_t size,
                     void* user_data) {
    static_cast<PluginHost*>(user_data)->Sent(channel, data, size);
  }
};

PluginHost::PluginHost() : engine_(std::make_unique<Engine>()) {
  engine_->handle = StandInEngineCreate();
  StandInEngineSetSentCallback(engine_->handle, &Engine::OnSent, this);
  CorvanePluginRegisterWithRegistrar(
      StandInEngineGetRegistrar(engine_->handle));
}

PluginHost::~PluginHost() {
  StandInEngineDestroy(engine_->handle);
}

void PluginHost::DestroyRegistrar() {
  StandInEngineDestroyRegistrar(engine_->handle);
}

MethodReply PluginHost::Send(const char* channel,
                             const std::vector<uint8_t>& message) {
  engine_->unanswered.push_back(std::make_unique<PendingReply>());
  PendingReply& pending = *engine_->unanswered.back();
  StandInEnginePostMessage(engine_->handle, channel, message.data(),
                           message.size(), &OnReply, &pending);
  // A later answer comes through the plugin's message window, so the
  // platform thread's messages are dispatched meanwhile, as its loop does.
  const ULONGLONG deadline = GetTickCount64() + kReplyTimeoutMs;
  bool quit = false;
  WPARAM quit_code = 0;
  while (!pending.Arrived()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      break;
    }
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      MsgWaitForMultipleObjects(
          0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
      continue;
    }
    if (msg.message == WM_QUIT) {
      // For the loop that runs the platform thread afterwards.
      quit = true;
      quit_code = msg.wParam;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (quit) {
    PostQuitMessage(static_cast<int>(quit_code));
  }
  if (!pending.Arrived()) {
    return MethodReply();
  }
  MethodReply reply =
      DecodeMethodReply(pending.bytes.data(), pending.bytes.size());
  engine_->unanswered.erase(
      std::find_if(engine_->unanswered.begin(), engine_->unanswered.end(),
                   [&pending](const std::unique_ptr<PendingReply>& held) {
                     return held.get() == &pending;
                   }));
  return reply;
}

}  // namespace watch
}  // namespace corvane
