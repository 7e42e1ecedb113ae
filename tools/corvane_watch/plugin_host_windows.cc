// The Windows engine's stand-in: the plugin registers through
// CorvanePluginRegisterWithRegistrar and answers each call before its
// handler returns.

#include <corvane/corvane_plugin.h>
#include <standin/engine.h>

#include "tools/corvane_watch/plugin_host.h"

namespace corvane {
namespace watch {

struct PluginHost::Engine {
  StandInEngineRef handle = nullptr;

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
  std::vector<std::vector<uint8_t>> replies;
  StandInEngineSendMessage(
      engine_->handle, channel, message.data(), message.size(),
      [](const uint8_t* data, size_t size, void* user_data) {
        static_cast<std::vector<std::vector<uint8_t>>*>(user_data)
            ->emplace_back(data, data + size);
      },
      &replies);
  if (replies.size() != 1) {
    // The plugin answers every call once, before its handler returns.
    return MethodReply();
  }
  return DecodeMethodReply(replies.front().data(), replies.front().size());
}

}  // namespace watch
}  // namespace corvane
