// What the platform thread pays to stop monitoring, and to destroy the
// plugin, while the worker's pass hangs inside the audio system (a Core
// Audio call has no timeout; a PulseAudio server may not answer): a plugin
// registered on a stand-in engine, the Windows embedding or the Linux one,
// whose probe blocks in its listing until released. The time is that of the
// call on the platform thread alone, from the message's delivery to its
// reply (or from the start of the registrar's destruction to its end);
// starting the plugin, and the hung pass's end after each measurement, are
// outside it.

#include <benchmark/benchmark.h>
#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter/standard_method_codec.h>
#include <flutter_linux/flutter_linux.h>
#include <standin/engine.h>
#include <standin/linux_engine.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/embedding/linux/corvane_linux_plugin.h"
#include "src/embedding/windows/corvane_plugin.h"
#include "support/scripted_probe.h"

namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;
using Clock = std::chrono::steady_clock;

constexpr char kMethodChannel[] = "dev.corvane/corvane";

std::vector<uint8_t> EncodeCall(const std::string& method,
                                EncodableValue arguments) {
  flutter::MethodCall<EncodableValue> call(
      method, std::make_unique<EncodableValue>(std::move(arguments)));
  return *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
}

EncodableValue AnHour() {
  return EncodableValue(EncodableMap{
      {EncodableValue("pollingIntervalSeconds"), EncodableValue(3600)}});
}

// A success envelope begins with 0.
bool IsSuccess(const std::optional<std::vector<uint8_t>>& reply) {
  return reply && !reply->empty() && (*reply)[0] == 0;
}

// One plugin on its own engine, whose monitors read `script`.
class EmbeddedPlugin {
 public:
  virtual ~EmbeddedPlugin() = default;
  // Sends a method call and runs the platform thread until its reply.
  virtual std::optional<std::vector<uint8_t>> Call(
      const std::string& method,
      EncodableValue arguments) = 0;
  virtual void Destroy() = 0;
};

class WindowsPlugin : public EmbeddedPlugin {
 public:
  explicit WindowsPlugin(
      const std::shared_ptr<corvane_test::ProbeScript>& script) {
    auto* registrar = flutter::PluginRegistrarManager::GetInstance()
                          ->GetRegistrar<flutter::PluginRegistrarWindows>(
                              engine_.registrar());
    corvane::CorvanePlugin::RegisterWithRegistrar(
        registrar, corvane_test::ScriptedProbeFactory(script));
  }

  std::optional<std::vector<uint8_t>> Call(const std::string& method,
                                           EncodableValue arguments) override {
    standin::SendOutcome outcome =
        engine_.Send(kMethodChannel, EncodeCall(method, std::move(arguments)));
    if (outcome.replies.size() != 1) {
      return std::nullopt;
    }
    return std::move(outcome.replies.front());
  }

  void Destroy() override { engine_.DestroyRegistrar(); }

 private:
  standin::Engine engine_;
};

class LinuxPlugin : public EmbeddedPlugin {
 public:
  explicit LinuxPlugin(
      const std::shared_ptr<corvane_test::ProbeScript>& script) {
    g_autoptr(FlPluginRegistrar) registrar =
        fl_plugin_registry_get_registrar_for_plugin(engine_.registry(),
                                                    "CorvanePlugin");
    corvane::CorvaneLinuxPlugin::Register(
        registrar, corvane_test::ScriptedProbeFactory(script));
  }

  std::optional<std::vector<uint8_t>> Call(const std::string& method,
                                           EncodableValue arguments) override {
    const size_t ticket =
        engine_.Post(kMethodChannel, EncodeCall(method, std::move(arguments)));
    standin::LinuxEngine::RunUntil(
        [&] { return engine_.ReplyTo(ticket).has_value(); });
    return engine_.ReplyTo(ticket);
  }

  void Destroy() override { engine_.Shutdown(); }

 private:
  standin::LinuxEngine engine_;
};

std::unique_ptr<EmbeddedPlugin> MakePlugin(
    int64_t embedding,
    const std::shared_ptr<corvane_test::ProbeScript>& script) {
  if (embedding == 0) {
    return std::make_unique<WindowsPlugin>(script);
  }
  return std::make_unique<LinuxPlugin>(script);
}

void LabelEmbedding(benchmark::State& state) {
  state.SetLabel(state.range(0) == 0 ? "Windows embedding" : "Linux embedding");
}

void ReportWorst(benchmark::State& state, Clock::duration worst) {
  state.counters["worst_us"] =
      std::chrono::duration<double, std::micro>(worst).count();
}

// Runs `hung` (the measured call) on a plugin that monitors at an hour's
// interval and whose first pass hangs in the probe, then lets the pass go
// and waits, untimed, for its worker's end. Keeps the longest time in
// `worst`. False if something failed.
template <typename Hung>
bool WhileAPassHangs(benchmark::State& state,
                     Clock::duration& worst,
                     Hung hung) {
  const auto script = std::make_shared<corvane_test::ProbeScript>();
  script->Hold();
  std::unique_ptr<EmbeddedPlugin> plugin = MakePlugin(state.range(0), script);
  if (!IsSuccess(plugin->Call("startMonitoring", AnHour())) ||
      !script->WaitForListCalls(1)) {
    state.SkipWithError("the first pass did not begin");
    return false;
  }
  const Clock::time_point begin = Clock::now();
  const bool answered = hung(*plugin);
  const Clock::time_point end = Clock::now();
  state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
  worst = std::max(worst, end - begin);
  const bool still_hung = script->probes_alive() == 1 && script->passes() == 0;
  script->Release();
  plugin.reset();
  if (!answered || !still_hung || !script->WaitUntilNoProbeIsAlive()) {
    state.SkipWithError("the call failed, or waited for the pass");
    return false;
  }
  return true;
}

// stopMonitoring, through bytes, while the pass hangs: the time the
// platform thread spends from the call's delivery to its reply. Arg 0: the
// Windows embedding; 1: the Linux embedding.
void BM_StopWhileAPassHangs(benchmark::State& state) {
  LabelEmbedding(state);
  Clock::duration worst{0};
  for (auto _ : state) {
    if (!WhileAPassHangs(state, worst, [](EmbeddedPlugin& plugin) {
          return IsSuccess(plugin.Call("stopMonitoring", EncodableValue()));
        })) {
      break;
    }
  }
  ReportWorst(state, worst);
}
BENCHMARK(BM_StopWhileAPassHangs)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(50);

// The registrar's destruction (the engine's shutdown on Linux) while the
// pass hangs, as an app that quits then: the plugin stops and goes, its
// channels and its hand-off to the platform thread with it. Args as above.
void BM_DestroyWhileAPassHangs(benchmark::State& state) {
  LabelEmbedding(state);
  Clock::duration worst{0};
  for (auto _ : state) {
    if (!WhileAPassHangs(state, worst, [](EmbeddedPlugin& plugin) {
          plugin.Destroy();
          return true;
        })) {
      break;
    }
  }
  ReportWorst(state, worst);
}
BENCHMARK(BM_DestroyWhileAPassHangs)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(50);

}  // namespace
