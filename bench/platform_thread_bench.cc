// The plugin's work on the platform thread, measured end to end through
// the stand-in engine: delivering queued events at a tick, a tick with
// nothing to deliver, and method calls as the Dart side makes them. The
// stand-in engine routes messages with a map lookup and a function call,
// far less than the real engine's hand-over to Dart, so these figures are
// the plugin's and the client wrapper's share.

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

#include "src/monitor/meeting_event.h"
#include "src/embedding/windows/corvane_plugin.h"

namespace {

using flutter::EncodableValue;

constexpr char kMethodChannel[] = "dev.corvane/corvane";
constexpr char kEventChannel[] = "dev.corvane/meeting_events";

std::vector<uint8_t> EncodeCall(const std::string& method) {
  flutter::MethodCall<EncodableValue> call(method,
                                           std::make_unique<EncodableValue>());
  return *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
}

// A plugin registered on its own stand-in engine, with its delivery timer
// armed on this thread and no monitor: nothing but the benchmark fills its
// queue. The engine counts the messages the plugin sends instead of
// keeping them.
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
    plugin_->StartTimer();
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
// EnqueueEvent (one lock and one copy each; here without a competing
// worker), then one tick of the stand-in run loop, in which OnTimer moves
// the queue out under the lock and sends each event to the listener (the
// event map, its envelope, the engine's send). The time is per tick;
// items_per_second is events per second. Arg: K.
void BM_EventRoad(benchmark::State& state) {
  RegisteredPlugin p;
  if (!p.Listen()) {
    state.SkipWithError("listen was not answered");
    return;
  }
  const corvane::MeetingEvent event = ZoomStarted();
  const int64_t count = state.range(0);
  for (auto _ : state) {
    for (int64_t i = 0; i < count; ++i) {
      p.plugin().EnqueueEvent(event);
    }
    standin::FireAllTimers();
  }
  if (p.sent() != static_cast<uint64_t>(state.iterations() * count)) {
    state.SkipWithError("not every event reached the listener");
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_EventRoad)->Arg(1)->Arg(8)->Arg(64)->Arg(512);

// One event from the worker's hand-over to the map the Dart side reads:
// EnqueueEvent, one tick (OnTimer's move of the queue, the event map, its
// success envelope, the engine's send), and the listener's decoding of the
// envelope back into the four-entry map. What the real engine adds between
// the send and Dart is not in it.
void BM_DeliverEvent(benchmark::State& state) {
  RegisteredPlugin p(/*decode=*/true);
  if (!p.Listen()) {
    state.SkipWithError("listen was not answered");
    return;
  }
  const corvane::MeetingEvent event = ZoomStarted();
  for (auto _ : state) {
    p.plugin().EnqueueEvent(event);
    standin::FireAllTimers();
  }
  if (p.decoded_maps() != static_cast<uint64_t>(state.iterations())) {
    state.SkipWithError("not every event was decoded at the listener");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeliverEvent);

// A tick with nothing queued, what the timer costs every 100 ms while
// monitoring and no meeting changes: the run loop's dispatch to OnTimer,
// the lookup of the timer's plugin, one lock, an empty move; no engine
// call (checked).
void BM_EmptyTick(benchmark::State& state) {
  RegisteredPlugin p;
  if (!p.Listen()) {
    state.SkipWithError("listen was not answered");
    return;
  }
  for (auto _ : state) {
    standin::FireAllTimers();
  }
  if (p.sent() != 0) {
    state.SkipWithError("an empty tick sent something");
  }
}
BENCHMARK(BM_EmptyTick);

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
