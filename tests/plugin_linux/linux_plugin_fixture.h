#ifndef CORVANE_TESTS_PLUGIN_LINUX_LINUX_PLUGIN_FIXTURE_H_
#define CORVANE_TESTS_PLUGIN_LINUX_LINUX_PLUGIN_FIXTURE_H_

#include <flutter_linux/flutter_linux.h>
#include <gtest/gtest.h>
#include <standin/linux_engine.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/embedding/linux/corvane_linux_plugin.h"
#include "support/dart_side.h"
#include "support/scripted_camera_probe.h"
#include "support/scripted_probe.h"

namespace corvane_test {

// The Dart side of a Linux engine's stand-in: a message goes in, and its
// reply comes through the default main context, which this runs until the
// reply is there.
inline DartSide LinuxDartSide(standin::LinuxEngine& engine) {
  return DartSide(
      [&engine](const std::string& channel, const standin::Bytes& message) {
        standin::SendOutcome outcome;
        const size_t ticket = engine.Post(channel, message);
        standin::LinuxEngine::RunUntil(
            [&] { return engine.ReplyTo(ticket).has_value(); }, kTestDeadline);
        outcome.handled = engine.Handled(ticket);
        if (std::optional<standin::Bytes> reply = engine.ReplyTo(ticket)) {
          outcome.replies.push_back(std::move(*reply));
        }
        return outcome;
      },
      [&engine](const std::string& channel) {
        return engine.TakeSent(channel);
      });
}

// Runs the main context until `count` events have reached `dart` (or the
// deadline); returns them in order.
inline std::vector<EncodableMap> CollectLinuxEvents(DartSide& dart,
                                                    std::size_t count) {
  std::vector<EncodableMap> events;
  standin::LinuxEngine::RunUntil(
      [&] {
        for (EncodableMap& event : dart.TakeEvents()) {
          events.push_back(std::move(event));
        }
        return events.size() >= count;
      },
      kTestDeadline);
  return events;
}

// One Linux engine with a plugin registered on it, as the app's registrant
// does, whose monitors read `script`.
struct LinuxPluginOnEngine {
  explicit LinuxPluginOnEngine(corvane::ApartmentFactory apartment = nullptr)
      : dart(LinuxDartSide(engine)) {
    g_autoptr(FlPluginRegistrar) registrar =
        fl_plugin_registry_get_registrar_for_plugin(engine.registry(),
                                                    "CorvanePlugin");
    corvane::CorvaneLinuxPlugin::Register(
        registrar, ScriptedProbeFactory(script), std::move(apartment),
        kBackToBackSettle, ScriptedCameraFactory(cameras));
  }

  std::vector<EncodableMap> CollectEvents(std::size_t count) {
    return CollectLinuxEvents(dart, count);
  }

  std::shared_ptr<ProbeScript> script = std::make_shared<ProbeScript>();
  std::shared_ptr<CameraScript> cameras = std::make_shared<CameraScript>();
  standin::LinuxEngine engine;
  DartSide dart;
};

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PLUGIN_LINUX_LINUX_PLUGIN_FIXTURE_H_
