/*
 * Gives the plugin tests a plugin registered on an engine of their own, with scripted probes in
 * place of real devices. A test calls through `dart`, steers what the monitors see through
 * `script` and `cameras`, and pumps the platform thread to receive events. The timer and window
 * counts come from the native run loop, which the Windows build does not have.
 */
#ifndef CORVANE_TESTS_PLUGIN_PLUGIN_FIXTURE_H_
#define CORVANE_TESTS_PLUGIN_PLUGIN_FIXTURE_H_

#include <flutter/plugin_registrar_windows.h>
#include <gtest/gtest.h>
#include <standin/engine.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "src/embedding/windows/corvane_plugin.h"
#include "support/dart_side.h"
#include "support/scripted_camera_probe.h"
#include "support/scripted_probe.h"

#if !defined(_WIN32)
#include <standin/run_loop.h>
#endif

namespace corvane_test {

// One engine with a plugin registered on it whose monitors read `script`.
struct PluginOnEngine {
  PluginOnEngine() : dart(engine) {
    auto* registrar =
        flutter::PluginRegistrarManager::GetInstance()
            ->GetRegistrar<flutter::PluginRegistrarWindows>(engine.registrar());
    corvane::CorvanePlugin::RegisterWithRegistrar(
        registrar, ScriptedProbeFactory(script), nullptr,
        corvane::PlatformThreadCalls(), kBackToBackSettle,
        ScriptedCameraFactory(cameras));
    plugin = corvane::g_plugin_instance;
  }

  // Declared ahead of `dart`, which is constructed from it, and so destroyed after it.
  standin::Engine engine;
  std::shared_ptr<ProbeScript> script = std::make_shared<ProbeScript>();
  std::shared_ptr<CameraScript> cameras = std::make_shared<CameraScript>();
  DartSide dart;
  // Not owned, and no longer valid once the engine's registrar is destroyed.
  corvane::CorvanePlugin* plugin = nullptr;
};

// Pumps the platform thread until `count` events have reached `dart` (or
// the deadline); returns them in order.
inline std::vector<EncodableMap> CollectEvents(DartSide& dart,
                                               std::size_t count) {
  std::vector<EncodableMap> events;
  const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
  // Returns fewer than `count` at the deadline, and can return more, since a whole batch is kept.
  // With `count` 0 it returns without pumping.
  while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
    PumpPlatformThreadOnce();
    for (EncodableMap& event : dart.TakeEvents()) {
      events.push_back(std::move(event));
    }
    if (events.size() < count) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return events;
}

inline EncodableValue Args(EncodableMap map) {
  return EncodableValue(std::move(map));
}

inline EncodableValue Interval(EncodableValue value) {
  return Args({{EncodableValue("pollingIntervalSeconds"), std::move(value)}});
}

// Timers armed and message windows made on this thread; only the native
// run loop can tell.
inline bool TimerCountKnown() {
#if defined(_WIN32)
  // The two counts below are then a constant 0, so an expected nonzero count needs this check
  // first.
  return false;
#else
  return true;
#endif
}

inline std::size_t ArmedTimers() {
#if defined(_WIN32)
  return 0;
#else
  return standin::ArmedTimerCount();
#endif
}

inline std::size_t MessageWindows() {
#if defined(_WIN32)
  return 0;
#else
  return standin::MessageWindowCount();
#endif
}

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PLUGIN_PLUGIN_FIXTURE_H_
