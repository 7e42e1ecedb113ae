#ifndef CORVANE_SRC_PLUGIN_CORVANE_PLUGIN_H_
#define CORVANE_SRC_PLUGIN_CORVANE_PLUGIN_H_

#include <flutter/encodable_value.h>
#include <flutter/event_sink.h>
#include <flutter/event_stream_handler.h>
#include <flutter/method_call.h>
#include <flutter/method_result.h>
#include <flutter/plugin_registrar_windows.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "src/catalogue/known_apps.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/meeting_event.h"
#include "src/monitor/meeting_monitor.h"
#include "src/monitor/worker_apartment.h"
#include "src/platform/platform_services.h"

namespace corvane {

// "dev.corvane/corvane" is the method channel, "dev.corvane/meeting_events"
// the event channel.
inline constexpr char kChannelPrefix[] = "dev.corvane";

// How long "getCaptureSessions" waits for the audio system before it
// answers that it cannot be reached, so that a hung audio service never
// freezes the app's UI.
inline constexpr std::chrono::seconds kSessionProbeTimeout{2};

// Holds all of the plugin's state for one engine. Everything here runs on
// the platform thread except EnqueueEvent, which the monitor's worker calls.
class CorvanePlugin : public flutter::Plugin {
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

  void SendEvent(const MeetingEvent& event);

 private:
  void Dispatch(const flutter::MethodCall<EncodableValue>& call,
                flutter::MethodResult<EncodableValue>& result);
  void StartMonitoring(const EncodableValue* arguments,
                       flutter::MethodResult<EncodableValue>& result);
  void StopMonitoring();
  EncodableValue ListKnownApps() const;
  void AddCustomApp(const EncodableValue* arguments,
                    flutter::MethodResult<EncodableValue>& result);
  void RemoveApp(const EncodableValue* arguments,
                 flutter::MethodResult<EncodableValue>& result);
  void ListCaptureSessions(const EncodableValue* arguments,
                           flutter::MethodResult<EncodableValue>& result);

  // A capture session with the image base name of its process.
  struct NamedSession {
    CaptureSession session;
    Utf16String image_name;
  };

  // One look at the sessions on a thread of its own, shared between that
  // thread and the call that waits for it.
  struct SessionProbeRun;

  // What records on `devices` now, or nothing when the audio service cannot
  // be reached or does not answer within kSessionProbeTimeout. Waits for
  // one probe call, never for a monitoring interval.
  std::optional<std::vector<NamedSession>> ProbeSessionsNow(
      CaptureDevices devices);
  void DeliverPendingEvents();

  std::unique_ptr<MeetingMonitor> monitor_;
  std::unique_ptr<flutter::EventSink<EncodableValue>> event_sink_;
  KnownAppMap known_apps_;
  PlatformTimerId timer_id_ = 0;
  std::mutex event_mutex_;
  std::vector<MeetingEvent> pending_events_;

  ProbeFactory probe_factory_;
  ApartmentFactory apartment_factory_;
  // The last look at the sessions that did not answer in time, until it
  // ends; while it hangs, no other is begun.
  std::shared_ptr<SessionProbeRun> unanswered_probe_;
};

// The plugin registered last; null again once any plugin is destroyed.
// Written on the platform thread only. Delivery does not depend on it: each
// timer finds its own plugin.
extern CorvanePlugin* g_plugin_instance;

}  // namespace corvane

#endif  // CORVANE_SRC_PLUGIN_CORVANE_PLUGIN_H_
