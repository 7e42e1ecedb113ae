#ifndef CORVANE_TESTS_PLUGIN_DLL_DLL_FIXTURE_H_
#define CORVANE_TESTS_PLUGIN_DLL_DLL_FIXTURE_H_

#include <gtest/gtest.h>
#include <standin/engine.h>

#include <chrono>

#include "include/corvane/corvane_plugin.h"
#include "support/dart_side.h"

namespace corvane_test {

// Every wait in this suite ends by this deadline.
inline constexpr std::chrono::milliseconds kDeadline{10000};

// An engine whose registrar the plugin DLL was registered with through its
// exported entry point, as an app's generated registrant does.
struct DllOnEngine {
  DllOnEngine() : dart(engine) {
    CorvanePluginRegisterWithRegistrar(engine.registrar());
  }

  standin::Engine engine;
  DartSide dart;
};

inline EncodableValue Interval(int32_t seconds) {
  return EncodableValue(EncodableMap{
      {EncodableValue("pollingIntervalSeconds"), EncodableValue(seconds)}});
}

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PLUGIN_DLL_DLL_FIXTURE_H_
