#ifndef CORVANE_TESTS_PLUGIN_PLUGIN_FIXTURE_H_
#define CORVANE_TESTS_PLUGIN_PLUGIN_FIXTURE_H_

#include <flutter/plugin_registrar_windows.h>
#include <gtest/gtest.h>
#include <standin/engine.h>

#include <memory>

#include "src/plugin/corvane_plugin.h"
#include "support/dart_side.h"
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
    corvane::CorvanePlugin::RegisterWithRegistrar(registrar,
                                                  ScriptedProbeFactory(script));
    plugin = corvane::g_plugin_instance;
  }

  standin::Engine engine;
  std::shared_ptr<ProbeScript> script = std::make_shared<ProbeScript>();
  DartSide dart;
  corvane::CorvanePlugin* plugin = nullptr;
};

inline EncodableValue Args(EncodableMap map) {
  return EncodableValue(std::move(map));
}

inline EncodableValue Interval(EncodableValue value) {
  return Args({{EncodableValue("pollingIntervalSeconds"), std::move(value)}});
}

// Timers armed on this thread; only the native run loop can tell.
inline bool TimerCountKnown() {
#if defined(_WIN32)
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

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PLUGIN_PLUGIN_FIXTURE_H_
