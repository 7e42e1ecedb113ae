// The plugin's work on the platform thread, measured end to end through
// the stand-in engine: delivering queued events when the message posted to
// the plugin's window is dispatched, and method calls as the Dart side
// makes them. The stand-in engine routes messages with a map lookup and a
// function call, far less than the real engine's hand-over to Dart, so
// these figures are the plugin's and the client wrapper's share.

#include <benchmark/benchmark.h>
#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/method_result_functions.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter/standard_method_codec.h>
#include <standin/engine.h>
#include <standin/run_loop.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/embedding/windows/corvane_plugin.h"
#include "src/monitor/meeting_event.h"

namespace {

using flutter::EncodableValue;

constexpr char kMethodChannel[] = "dev.corvane/corvane";
constexpr char kEventChannel[] = "dev.corvane/meeting_events";

std::vector<uint8_t> EncodeCall(const std::string& method) {
  flutter::MethodCall<EncodableValue> call(method,
                                           std::make_unique<EncodableValue>());
  return *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
}

// A plugin registered on its own stand-in engine, with its message window
// on this thread and no monitor: nothing but the benchmark fills its queue.
// The engine counts the messages the plugin sends instead of keeping them.
class RegisteredPlugin {
 public:
  // With `decode`, each message the plugin sends is decoded as the Dart
  // side's event channel would, into the event map.
  explicit RegisteredPlugin(bool decode = false) : decode_(decode) {
    auto* registrar = flutter::PluginRegistrarManager::GetInstance()
                          ->GetRegistrar<flutter::PluginRegistrarWindows>(
                              engine_.registrar());
    corvane::CorvanePlugin::RegisterWithRegistrar(registrar);
    plugin_ = corvane::g_plugin_instance;
    StandInEngineSetSentCallback(engine_.handle(), &RegisteredPlugin::OnSent,
                                 this);
  }

  bool Listen() {
    return engine_.Send(kEventChannel, EncodeCall("listen")).replies.size() ==
           1;
  }

  corvane::CorvanePlugin& plugin() { return *plugin_; }
  standin::Engine& engine() { return engine_; }
  uint64_t sent() const { return sent_; }
  uint64_t decoded_maps() const { return decoded_maps_; }

 private:
  static void OnSent(const char*,
                     const uint8_t* data,
                     size_t size,
                     void* user_data) {
    auto* self = static_cast<RegisteredPlugin*>(user_data);
    ++self->sent_;
    if (self->decode_) {
      flutter::MethodResultFunctions<EncodableValue> result(
          [self](const EncodableValue* value) {
            const auto* map =
                value ? std::get_if<flutter::EncodableMap>(value) : nullptr;
            if (map && map->size() == 4) {
              ++self->decoded_maps_;
            }
          },
          nullptr, nullptr);
      flutter::StandardMethodCodec::GetInstance()
          .DecodeAndProcessResponseEnvelope(data, size, &result);
    }
  }

  bool decode_;
  uint64_t decoded_maps_ = 0;
  standin::Engine engine_;
  corvane::CorvanePlugin* plugin_ = nullptr;
  uint64_t sent_ = 0;
};

corvane::MeetingEvent ZoomStarted() {
  corvane::MeetingEvent event;
  event.type = corvane::MeetingEventType::kStarted;
  event.app_bundle_id = "Zoom.exe";
  event.app_display_name = "Zoom";
  event.timestamp = 1717171717.0;
  return event;
}

// The road of K events after the worker found them: K calls of
// EnqueueEvent (one lock and one copy each, the first also posting the one
// message to the plugin's window; here without a competing worker), then
// one round of the stand-in run loop, in which the window's procedure moves
// the queue out under the lock and sends each event to the listener (the
// event map, its envelope, the engine's send). The time is per round;
// items_per_second is events per second. Arg: K.
void BM_EventRoad(benchmark::State& state) {
  RegisteredPlugin p;
  if (!p.Listen()) {
    state.SkipWithError("listen was not answered");
    return;
  }
  const corvane::MeetingEvent event = ZoomStarted();
  const int64_t count = state.range(0);
  std::size_t messages = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < count; ++i) {
      p.plugin().EnqueueEvent(event);
    }
    messages += standin::DispatchPostedMessages();
  }
  if (p.sent() != static_cast<uint64_t>(state.iterations() * count)) {
    state.SkipWithError("not every event reached the listener");
  } else if (messages != static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("not one message per round");
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_EventRoad)->Arg(1)->Arg(8)->Arg(64)->Arg(512);

// One event from the worker's hand-over to the map the Dart side reads:
// EnqueueEvent (with its post), one round of the run loop (the window's
// procedure, the move of the queue, the event map, its success envelope,
// the engine's send), and the listener's decoding of the envelope back
// into the four-entry map. What the real engine adds between the send and
// Dart is not in it, nor what a real message queue costs.
void BM_DeliverEvent(benchmark::State& state) {
  RegisteredPlugin p(/*decode=*/true);
  if (!p.Listen()) {
    state.SkipWithError("listen was not answered");
    return;
  }
  const corvane::MeetingEvent event = ZoomStarted();
  for (auto _ : state) {
    p.plugin().EnqueueEvent(event);
    standin::DispatchPostedMessages();
  }
  if (p.decoded_maps() != static_cast<uint64_t>(state.iterations())) {
    state.SkipWithError("not every event was decoded at the listener");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeliverEvent);

// One method call as the Dart side makes it, through bytes: encoding the
// call, the engine's routing to the method channel, the wrapper's
// decoding, the plugin's dispatch and answer, the reply's encoding, and
// decoding the reply. Arg 0: "isMonitoring" (no monitor); 1:
// "getKnownMeetingApps" with the fourteen default apps.
void BM_MethodCallRoundTrip(benchmark::State& state) {
  RegisteredPlugin p;
  const std::string method =
      state.range(0) == 0 ? "isMonitoring" : "getKnownMeetingApps";
  state.SetLabel(method);
  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  for (auto _ : state) {
    standin::SendOutcome outcome =
        p.engine().Send(kMethodChannel, EncodeCall(method));
    bool success = false;
    flutter::MethodResultFunctions<EncodableValue> result(
        [&success](const EncodableValue* value) {
          benchmark::DoNotOptimize(value);
          success = true;
        },
        nullptr, nullptr);
    if (outcome.replies.size() != 1 ||
        !codec.DecodeAndProcessResponseEnvelope(
            outcome.replies[0].data(), outcome.replies[0].size(), &result) ||
        !success) {
      state.SkipWithError("the call was not answered with a success");
      break;
    }
  }
}
BENCHMARK(BM_MethodCallRoundTrip)->Arg(0)->Arg(1);

}  // namespace
