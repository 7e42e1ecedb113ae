#ifndef CORVANE_SRC_PLATFORM_PULSE_AUDIO_CHANGE_SUBSCRIPTION_NATIVE_H_
#define CORVANE_SRC_PLATFORM_PULSE_AUDIO_CHANGE_SUBSCRIPTION_NATIVE_H_

#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <string>

#include "src/monitor/capture_session_probe.h"
#include "src/monitor/wake_handle.h"

namespace corvane {

// One connection to a PulseAudio server, kept on a pa_threaded_mainloop (a
// thread of libpulse's own), that is subscribed to the server's source
// output, source and server events and calls `wake->Wake()` for each.
//
// Nothing here ever waits for the server:
//  - Start and Renew only begin a connection; the mainloop thread finishes
//    it and subscribes.
//  - Once the subscription is in place it wakes once, since whatever
//    changed between the last pass and that moment was not reported.
//  - A connection that was subscribed and then fails (the server went away)
//    wakes once too, so that a pass sees the change. A connection attempt
//    that fails does not wake: without a server every wake would otherwise
//    bring a pass, a Renew and another failed attempt, in a loop.
//  - Renew drops a connection that has failed, or that is still not
//    subscribed `timeout` after it was begun (a server that hangs), and
//    begins a new one. Renew runs after each pass, so without a server it
//    costs one refused connect per pass, and a server that comes back gets
//    its subscription at the pass after; polling covers the time between.
//
// The callbacks run on the mainloop thread, with the mainloop's lock held,
// and do nothing but Wake (and, for the connection's state, send the
// subscribe request). Renew takes that lock and the destructor joins that
// thread, so the caller must not hold, during either, a lock that the wake
// handle's target takes. The destructor stops the thread before it frees
// anything, so no callback runs once it has returned.
class PulseAudioChangeSubscription : public CaptureChangeSubscription {
 public:
  // Begins connecting to `server` (empty: libpulse's own choice) and
  // returns; nullptr without a handle to wake or when the mainloop thread
  // cannot be had.
  static std::unique_ptr<PulseAudioChangeSubscription> Start(
      const std::string& server,
      std::chrono::milliseconds timeout,
      std::shared_ptr<WakeHandle> wake);

  PulseAudioChangeSubscription(const PulseAudioChangeSubscription&) = delete;
  PulseAudioChangeSubscription& operator=(const PulseAudioChangeSubscription&) =
      delete;
  ~PulseAudioChangeSubscription() override;

  void Renew() override;

 private:
  PulseAudioChangeSubscription(const std::string& server,
                               std::chrono::milliseconds timeout,
                               std::shared_ptr<WakeHandle> wake);

  // These run with the mainloop locked, or with its thread stopped.
  void BeginConnection();
  void DropConnection();

  static void OnStateChanged(pa_context* context, void* userdata);
  static void OnSubscribed(pa_context* context, int success, void* userdata);
  static void OnEvent(pa_context* context,
                      pa_subscription_event_type_t type,
                      uint32_t index,
                      void* userdata);

  const std::string server_;
  const std::chrono::milliseconds timeout_;
  const std::shared_ptr<WakeHandle> wake_;
  pa_threaded_mainloop* loop_ = nullptr;

  // Guarded by the mainloop's lock.
  pa_context* context_ = nullptr;
  bool subscribed_ = false;
  std::chrono::steady_clock::time_point connection_begun_;
};

}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_PULSE_AUDIO_CHANGE_SUBSCRIPTION_NATIVE_H_
