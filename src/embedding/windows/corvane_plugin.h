#ifndef CORVANE_SRC_EMBEDDING_WINDOWS_CORVANE_PLUGIN_H_
#define CORVANE_SRC_EMBEDDING_WINDOWS_CORVANE_PLUGIN_H_

#include <flutter/encodable_value.h>
#include <flutter/event_sink.h>
#include <flutter/event_stream_handler.h>
#include <flutter/method_call.h>
#include <flutter/method_result.h>
#include <flutter/plugin_registrar_windows.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "src/catalogue/known_apps.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/meeting_event.h"
#include "src/monitor/worker_apartment.h"
#include "src/platform/platform_message_window.h"
#include "src/platform/platform_thread_calls.h"
#include "src/platform/platform_timers.h"
#include "src/plugin/event_delivery.h"
#include "src/plugin/meeting_protocol.h"

namespace corvane {

// The plugin in a Flutter Windows app, on the client wrapper: it converts
// the wrapper's values for the protocol (MeetingProtocol) and back, and
// carries the events to the event channel on the platform thread.
//
// The hand-off is a message-only window of the plugin's own, made on the
// platform thread when the plugin is, which the runner's message loop
// serves as it serves every window of its thread. The worker posts one
// message to it when the queue goes from empty to non-empty (never one per
// event), and the window's procedure drains the queue; nothing wakes the
// platform thread while nothing is queued. A post the system refuses (the
// thread's queue is full) is made again every 100 ms from a thread of its
// own until one is taken (see PostRetry). The window goes when the
// plugin does, after the worker is stopped (whose events reach nothing from
// then on, even while it still ends), so that nothing posted reaches a
// plugin that has gone. Should no window be made, the plugin falls back on
// a 100 ms thread timer armed while monitoring; should that be refused too,
// monitoring does not start.
//
// Everything here runs on the platform thread except EnqueueEvent, which
// the monitor's worker calls.
class CorvanePlugin : public flutter::Plugin, private EventDelivery {
 public:
  using EncodableValue = flutter::EncodableValue;

  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);

  // As above, with the probe that the plugin's monitors read, the apartment
  // that their workers join, the calls that reach the platform thread, the
  // monitors' settle of wakes (see MeetingProtocol) and their view of the
  // cameras; the exported entry point always uses the platform's own and
  // the default.
  static void RegisterWithRegistrar(
      flutter::PluginRegistrarWindows* registrar,
      ProbeFactory probe_factory,
      ApartmentFactory apartment_factory = nullptr,
      PlatformThreadCalls platform_thread = PlatformThreadCalls(),
      std::chrono::milliseconds wake_settle = kDefaultWakeSettle,
      CameraProbeFactory camera_factory = nullptr);

  // An empty factory stands for the platform's probe or apartment. Makes
  // the plugin's window, so it runs on the platform thread.
  explicit CorvanePlugin(
      ProbeFactory probe_factory = nullptr,
      ApartmentFactory apartment_factory = nullptr,
      PlatformThreadCalls platform_thread = PlatformThreadCalls(),
      std::chrono::milliseconds wake_settle = kDefaultWakeSettle,
      CameraProbeFactory camera_factory = nullptr);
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

  // Worker thread: queues the event, and has the platform thread drain the
  // queue if nothing was queued before.
  void EnqueueEvent(const MeetingEvent& event);

 private:
  // A refused post to the window, made again until one is taken; shared
  // with the thread that makes it.
  struct PostRetry;

  // The window's procedure and the fallback timer's: drains the queue of
  // `plugin`, the one whose window or timer it is.
  static void OnPlatformThread(void* plugin);

  // EventDelivery: the window carries each request to drain; without one,
  // the timer runs while monitoring and each tick drains.
  bool MonitoringStarting() override;
  void MonitoringStopped() override;
  bool RequestDrain() override;
  void SendEvent(const ChannelValue& event) override;
  void SendAnswer(uint64_t call, const MethodAnswer& answer) override;

  // Answers `result` as `answer` says (which is not kDeferred).
  static void Respond(flutter::MethodResult<EncodableValue>& result,
                      const MethodAnswer& answer);
  // Without a window, the timer runs while monitoring or while an answer is
  // awaited.
  bool ArmTimer();
  void KillTimerIfIdle();

  const PlatformThreadCalls platform_thread_;
  std::unique_ptr<flutter::EventSink<EncodableValue>> event_sink_;
  // For the plugin's whole life; 0 when none could be made. Set before the
  // first worker starts and cleared after the last is stopped, so the
  // worker reads it without a lock.
  MessageWindowId window_ = 0;
  // Made with the window; closed before it goes.
  std::shared_ptr<PostRetry> post_retry_;
  PlatformTimerId timer_id_ = 0;
  bool monitoring_ = false;
  // The calls whose answers the protocol deferred.
  std::map<uint64_t, std::unique_ptr<flutter::MethodResult<EncodableValue>>>
      deferred_calls_;
  MeetingProtocol protocol_;
};

// The plugin registered last; null again once any plugin is destroyed.
// Written on the platform thread only. Delivery does not depend on it: each
// window or timer finds its own plugin.
extern CorvanePlugin* g_plugin_instance;

}  // namespace corvane

#endif  // CORVANE_SRC_EMBEDDING_WINDOWS_CORVANE_PLUGIN_H_
