#ifndef CORVANE_SRC_EMBEDDING_LINUX_CORVANE_LINUX_PLUGIN_H_
#define CORVANE_SRC_EMBEDDING_LINUX_CORVANE_LINUX_PLUGIN_H_

#include <flutter_linux/flutter_linux.h>

#include <chrono>
#include <cstdint>
#include <map>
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
// the event channel. The hand-off is one source of the plugin's own that
// the worker marks ready (g_source_set_ready_time, which is thread-safe and
// allocates nothing), so that the worker never makes GLib allocate memory
// that the platform thread frees, and nothing is queued on the context that
// could outlive the plugin.
//
// The messenger keeps the two channels and the channels keep the plugin,
// each through its handlers' user data, until the engine drops them (or
// another plugin takes a channel's name); the plugin goes with the last,
// on the platform thread, stopping its worker first (which reaches it no
// more from then on, even while it still ends). It holds
// the event channel only weakly, so that nothing keeps the engine's
// objects alive in a cycle.
class CorvaneLinuxPlugin : private EventDelivery {
 public:
  // Registers a plugin on `registrar`'s messenger. Empty factories stand
  // for the platform's probes and apartment; `wake_settle` is the monitors'
  // (see MeetingProtocol).
  static void Register(
      FlPluginRegistrar* registrar,
      ProbeFactory probe_factory = nullptr,
      ApartmentFactory apartment_factory = nullptr,
      std::chrono::milliseconds wake_settle = kDefaultWakeSettle,
      CameraProbeFactory camera_factory = nullptr);

  ~CorvaneLinuxPlugin() override;

  CorvaneLinuxPlugin(const CorvaneLinuxPlugin&) = delete;
  CorvaneLinuxPlugin& operator=(const CorvaneLinuxPlugin&) = delete;

 private:
  // The plugin's source on the default main context: it dispatches (on the
  // platform thread) once the worker has marked it ready.
  struct DeliverySource;

  CorvaneLinuxPlugin(ProbeFactory probe_factory,
                     ApartmentFactory apartment_factory,
                     std::chrono::milliseconds wake_settle,
                     CameraProbeFactory camera_factory);

  static void OnMethodCall(FlMethodChannel* channel,
                           FlMethodCall* call,
                           gpointer user_data);
  static FlMethodErrorResponse* OnListen(FlEventChannel* channel,
                                         FlValue* arguments,
                                         gpointer user_data);
  static FlMethodErrorResponse* OnCancel(FlEventChannel* channel,
                                         FlValue* arguments,
                                         gpointer user_data);
  static gboolean DispatchDelivery(GSource* source,
                                   GSourceFunc callback,
                                   gpointer user_data);

  void AnswerCall(FlMethodCall* call);
  static void Respond(FlMethodCall* call, const MethodAnswer& answer);

  // EventDelivery: no timer; a request to drain marks the source ready.
  bool RequestDrain() override;
  void SendEvent(const ChannelValue& event) override;
  void SendAnswer(uint64_t call, const MethodAnswer& answer) override;

  // Weak: cleared when the channel goes.
  FlEventChannel* event_channel_ = nullptr;
  // The calls whose answers the protocol deferred, each with a reference
  // until it is answered.
  std::map<uint64_t, FlMethodCall*> deferred_calls_;
  // Attached for the plugin's whole life, destroyed with it after the
  // worker is stopped; the worker only marks it ready.
  GSource* delivery_source_ = nullptr;
  MeetingProtocol protocol_;
};

}  // namespace corvane

#endif  // CORVANE_SRC_EMBEDDING_LINUX_CORVANE_LINUX_PLUGIN_H_
