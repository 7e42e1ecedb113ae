#ifndef CORVANE_SRC_PLATFORM_PULSE_AUDIO_CHANGE_SUBSCRIPTION_NATIVE_H_
#define CORVANE_SRC_PLATFORM_PULSE_AUDIO_CHANGE_SUBSCRIPTION_NATIVE_H_

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "src/monitor/capture_session_probe.h"
#include "src/monitor/wake_handle.h"

namespace corvane {

// One connection to a PulseAudio server, kept on a pa_threaded_mainloop (a
// thread of libpulse's own), that is subscribed to the server's events of
// the facilities in its mask and calls `wake->Wake()` for each, but for a
// device's own changes (a source's or sink's volume, mute, ports): those
// cannot change who records or plays, and a client's automatic gain
// control sends dozens a second all call long. A device that appears or
// goes still wakes. kCaptureEvents are those of source outputs, sources and
// the server (a new default source is a change of the server);
// kPlaybackEvents those of sink inputs and sinks.
//
// A stream's new or changed report wakes only once the stream is on a
// device, or when it was at its last report: the callback asks the server
// about the stream and wakes with the answer. PipeWire's pulse server
// reports a new stream before it has linked it to its source or sink (and
// reports it corked until then), and again a few milliseconds later when it
// has; a pass woken by the first reports could see nothing of it, and
// would hold back, by the monitor's settle, the pass that the last one
// brings. PulseAudio reports a stream once it is on its device, so there
// the answer only adds the server's round trip to the wake. A stream that
// cannot be asked about (it went meanwhile, the request fails) wakes.
//
// A new default source, and a source that goes, also wake once more
// kFollowUp later. The server moves the streams that follow the default
// (PipeWire's session manager a few milliseconds after it announces it),
// and the probe counts a stream that its listing finds on its way as it was
// (see PulseAudioSessionProbe); the second pass sees where the streams
// went, also those that stay where they were and report nothing more.
//
// Nothing here ever waits for the server:
//  - Start and Renew only begin a connection; the mainloop thread finishes
//    it and subscribes.
//  - Once the subscription is in place it wakes once, since whatever
//    changed between the last pass and that moment was not reported; it
//    does so with WakeHandle::ServiceBack, since the server answers again.
//  - A connection that was subscribed and then fails (the server went away)
//    wakes once too, so that a pass sees the change. A connection attempt
//    that fails does not wake: without a server every wake would otherwise
//    bring a pass, and nothing would change.
//  - The mainloop thread itself follows a server that goes and comes back:
//    a connection that fails, or that is still not subscribed `timeout`
//    after it was begun (a server that hangs), is dropped and begun again
//    after a pause that starts at kFirstRetry and doubles up to kLastRetry
//    while the server stays away, and starts over once a subscription takes
//    hold. A server that returns is so followed within about kLastRetry,
//    however long the monitor's interval, at the cost of one refused
//    connect per kLastRetry while there is none.
//  - Renew, after each pass, keeps a connection that is subscribed or
//    still within its timeout, drops one that hangs past it (the next
//    attempt comes after the pause), and while the pause runs leaves it to
//    run: it begins a connection only once the pause is over and the timer
//    has not yet done so. Passes that come back to back (an interval of 0,
//    a storm of wakes) so make no more attempts than the pause allows.
//
// The callbacks run on the mainloop thread, with the mainloop's lock held,
// and do nothing but Wake and tend the connection (send the subscribe
// request, time the next attempt, drop and begin a connection). Renew takes
// that lock and the destructor joins that thread, so the caller must not
// hold, during either, a lock that the wake handle's target takes. The
// destructor stops the thread before it frees anything, so no callback
// runs once it has returned.
class PulseAudioChangeSubscription : public CaptureChangeSubscription {
 public:
  // Begins connecting to `server` (empty: libpulse's own choice) and
  // returns; nullptr without a handle to wake or when the mainloop thread
  // cannot be had.
  static std::unique_ptr<PulseAudioChangeSubscription> Start(
      const std::string& server,
      std::chrono::milliseconds timeout,
      std::shared_ptr<WakeHandle> wake,
      pa_subscription_mask_t events);

  static constexpr pa_subscription_mask_t kCaptureEvents =
      static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                          PA_SUBSCRIPTION_MASK_SOURCE |
                                          PA_SUBSCRIPTION_MASK_SERVER);
  static constexpr pa_subscription_mask_t kPlaybackEvents =
      static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                          PA_SUBSCRIPTION_MASK_SINK);

  PulseAudioChangeSubscription(const PulseAudioChangeSubscription&) = delete;
  PulseAudioChangeSubscription& operator=(const PulseAudioChangeSubscription&) =
      delete;
  ~PulseAudioChangeSubscription() override;

  void Renew() override;

  static constexpr std::chrono::milliseconds kFirstRetry{100};
  static constexpr std::chrono::milliseconds kLastRetry{1000};
  static constexpr std::chrono::milliseconds kFollowUp{500};

 private:
  PulseAudioChangeSubscription(const std::string& server,
                               std::chrono::milliseconds timeout,
                               std::shared_ptr<WakeHandle> wake,
                               pa_subscription_mask_t events);

  // These run with the mainloop locked, or with its thread stopped.
  void BeginConnection();
  void DropConnection();
  // The connection will not take hold: the timer drops it and begins
  // another after the pause. Safe inside the connection's own callbacks.
  void RetryLater();
  void Arm(pa_time_event* event, std::chrono::milliseconds delay);
  void ArmTimer(std::chrono::milliseconds delay);
  void ArmFollowUp();
  void DisarmTimer();

  static void OnTimer(pa_mainloop_api* api,
                      pa_time_event* event,
                      const struct timeval* when,
                      void* userdata);
  static void OnFollowUp(pa_mainloop_api* api,
                         pa_time_event* event,
                         const struct timeval* when,
                         void* userdata);
  static void OnStateChanged(pa_context* context, void* userdata);
  static void OnSubscribed(pa_context* context, int success, void* userdata);
  static void OnEvent(pa_context* context,
                      pa_subscription_event_type_t type,
                      uint32_t index,
                      void* userdata);
  // The answers about one stream that an event named; `device` is its
  // source or sink.
  void OnStreamReport(uint32_t index, bool answered, uint32_t device);
  template <typename StreamInfo>
  static void OnStreamInfo(pa_context* context,
                           const StreamInfo* info,
                           int eol,
                           void* userdata);

  const std::string server_;
  const std::chrono::milliseconds timeout_;
  const std::shared_ptr<WakeHandle> wake_;
  const pa_subscription_mask_t events_;
  pa_threaded_mainloop* loop_ = nullptr;
  // Of loop_; the one timer serves both the connection's timeout and the
  // pause before the next attempt.
  pa_time_event* timer_ = nullptr;
  // Of loop_: the second wake after a change that moves streams.
  pa_time_event* follow_up_ = nullptr;

  // Guarded by the mainloop's lock.
  pa_context* context_ = nullptr;
  bool subscribed_ = false;
  std::chrono::steady_clock::time_point connection_begun_;
  // Whether timer_ runs out the pause (rather than the timeout), and when
  // the pause ends.
  bool retry_pending_ = false;
  std::chrono::steady_clock::time_point retry_at_;
  std::chrono::milliseconds next_pause_ = kFirstRetry;
  // The streams of this connection that were on a device at their last
  // report.
  std::unordered_set<uint32_t> placed_streams_;
};

}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_PULSE_AUDIO_CHANGE_SUBSCRIPTION_NATIVE_H_
