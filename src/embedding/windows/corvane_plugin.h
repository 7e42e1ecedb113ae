#ifndef CORVANE_SRC_EMBEDDING_WINDOWS_CORVANE_PLUGIN_H_
#define CORVANE_SRC_EMBEDDING_WINDOWS_CORVANE_PLUGIN_H_

#include <flutter/encodable_value.h>
#include <flutter/event_sink.h>
#include <flutter/event_stream_handler.h>
#include <flutter/method_call.h>
#include <flutter/method_result.h>
#include <flutter/plugin_registrar_windows.h>

#include <memory>

#include "src/catalogue/known_apps.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/meeting_event.h"
#include "src/monitor/worker_apartment.h"
#include "src/platform/platform_timers.h"
#include "src/plugin/event_delivery.h"
#include "src/plugin/meeting_protocol.h"

namespace corvane {

// The plugin in a Flutter Windows app, on the client wrapper: it converts
// the wrapper's values for the protocol (MeetingProtocol) and back, and
// carries the events to the event channel with a 100 ms thread timer on
// the platform thread, armed while monitoring. Everything here runs on the
// platform thread except EnqueueEvent, which the monitor's worker calls.
class CorvanePlugin : public flutter::Plugin, private EventDelivery {
 public:
  using EncodableValue = flutter::EncodableValue;

  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);

  // As above, with the probe that the plugin's monitors read and the
  // apartment that their workers join; the exported entry point always uses
  // the platform's own.
  static void RegisterWithRegistrar(
      flutter::PluginRegistrarWindows* registrar,
      ProbeFactory probe_factory,
      ApartmentFactory apartment_factory = nullptr);

  // An empty factory stands for the platform's probe or apartment.
  explicit CorvanePlugin(ProbeFactory probe_factory = nullptr,
                         ApartmentFactory apartment_factory = nullptr);
  ~CorvanePlugin() override;

  CorvanePlugin(const CorvanePlugin&) = delete;
  CorvanePlugin& operator=(const CorvanePlugin&) = delete;

  void HandleMethodCall(
      const flutter::MethodCall<EncodableValue>& call,
      std::unique_ptr<flutter::MethodResult<EncodableValue>> result);

  std::unique_ptr<flutter::StreamHandlerError<EncodableValue>> OnListen(
      const EncodableValue* arguments,
      std::unique_ptr<flutter::EventSink<EncodableValue>>&& events);
  std::unique_ptr<flutter::StreamHandlerError<EncodableValue>> OnCancel(
      const EncodableValue* arguments);

  // Worker thread: queues the event for the next tick.
  void EnqueueEvent(const MeetingEvent& event);

  void StartTimer();
  void StopTimer();

  // The delivery timer's procedure: drains the queue of `plugin`, the one
  // whose timer fired.
  static void OnTimer(void* plugin);

 private:
  // EventDelivery: the timer runs while monitoring; each tick drains.
  void MonitoringStarted() override;
  void MonitoringStopped() override;
  void SendEvent(const ChannelValue& event) override;

  std::unique_ptr<flutter::EventSink<EncodableValue>> event_sink_;
  PlatformTimerId timer_id_ = 0;
  MeetingProtocol protocol_;
};

// The plugin registered last; null again once any plugin is destroyed.
// Written on the platform thread only. Delivery does not depend on it: each
// timer finds its own plugin.
extern CorvanePlugin* g_plugin_instance;

}  // namespace corvane

#endif  // CORVANE_SRC_EMBEDDING_WINDOWS_CORVANE_PLUGIN_H_
