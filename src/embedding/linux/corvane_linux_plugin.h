#ifndef CORVANE_SRC_EMBEDDING_LINUX_CORVANE_LINUX_PLUGIN_H_
#define CORVANE_SRC_EMBEDDING_LINUX_CORVANE_LINUX_PLUGIN_H_

#include <flutter_linux/flutter_linux.h>

#include <atomic>
#include <memory>

#include "src/catalogue/known_apps.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/worker_apartment.h"
#include "src/plugin/event_delivery.h"
#include "src/plugin/meeting_protocol.h"

namespace corvane {

// The plugin in a Flutter Linux app, on flutter_linux: it converts FlValues
// for the protocol (MeetingProtocol) and back, and hands each event from
// the worker to the platform thread's main context (the default
// GMainContext, which GTK's main loop runs) at once, where it goes out on
// the event channel.
//
// The messenger keeps the two channels and the channels keep the plugin,
// each through its handlers' user data, until the engine drops them (or
// another plugin takes a channel's name); the plugin goes with the last,
// on the platform thread, stopping and joining its worker first. It holds
// the event channel only weakly, so that nothing keeps the engine's
// objects alive in a cycle.
class CorvaneLinuxPlugin : private EventDelivery {
 public:
  // Registers a plugin on `registrar`'s messenger. Empty factories stand
  // for the platform's probe and apartment.
  static void Register(FlPluginRegistrar* registrar,
                       ProbeFactory probe_factory = nullptr,
                       ApartmentFactory apartment_factory = nullptr);

  ~CorvaneLinuxPlugin() override;

  CorvaneLinuxPlugin(const CorvaneLinuxPlugin&) = delete;
  CorvaneLinuxPlugin& operator=(const CorvaneLinuxPlugin&) = delete;

 private:
  // What a hand-off to the main context reaches: the plugin while it
  // lives. Shared with every hand-off still queued, which may outlive the
  // plugin; `plugin` is read and cleared on the platform thread only.
  struct DeliveryTarget {
    CorvaneLinuxPlugin* plugin = nullptr;
    // Whether a hand-off is queued that has not begun to drain; set by the
    // worker, cleared on the platform thread.
    std::atomic<bool> handed_off{false};
  };

  CorvaneLinuxPlugin(ProbeFactory probe_factory,
                     ApartmentFactory apartment_factory);

  static void OnMethodCall(FlMethodChannel* channel,
                           FlMethodCall* call,
                           gpointer user_data);
  static FlMethodErrorResponse* OnListen(FlEventChannel* channel,
                                         FlValue* arguments,
                                         gpointer user_data);
  static FlMethodErrorResponse* OnCancel(FlEventChannel* channel,
                                         FlValue* arguments,
                                         gpointer user_data);
  static gboolean OnHandOff(gpointer user_data);
  static void DropHandOff(gpointer user_data);

  void AnswerCall(FlMethodCall* call);

  // EventDelivery: no timer; each event is handed to the main context.
  void EventQueued() override;
  void SendEvent(const ChannelValue& event) override;

  // Weak: cleared when the channel goes.
  FlEventChannel* event_channel_ = nullptr;
  const std::shared_ptr<DeliveryTarget> delivery_target_;
  MeetingProtocol protocol_;
};

}  // namespace corvane

#endif  // CORVANE_SRC_EMBEDDING_LINUX_CORVANE_LINUX_PLUGIN_H_
