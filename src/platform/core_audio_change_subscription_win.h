#ifndef CORVANE_SRC_PLATFORM_CORE_AUDIO_CHANGE_SUBSCRIPTION_WIN_H_
#define CORVANE_SRC_PLATFORM_CORE_AUDIO_CHANGE_SUBSCRIPTION_WIN_H_

#include <windows.h>

#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "src/monitor/capture_session_probe.h"
#include "src/monitor/wake_handle.h"

namespace corvane {

// Spelled out, as the probe's identifiers are.
inline constexpr GUID kIidUnknown = {
    0x00000000,
    0x0000,
    0x0000,
    {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID kIidMMNotificationClient = {
    0x7991EEC9,
    0x7E89,
    0x4D85,
    {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};
inline constexpr GUID kIidAudioSessionNotification = {
    0x641DD20B,
    0x4D41,
    0x49CC,
    {0xAB, 0xA3, 0x17, 0x4B, 0x94, 0x77, 0xBB, 0x08}};
inline constexpr GUID kIidAudioSessionEvents = {
    0x24918ACC,
    0x64B3,
    0x37C1,
    {0x8C, 0xA9, 0x74, 0xA6, 0x6E, 0x99, 0x57, 0xA8}};

namespace core_audio {
// The sessions a session-created callback was handed, kept for the
// renewal; shared between the callback and the subscription.
class CreatedSessions;
}  // namespace core_audio

// Core Audio's notifications of changes to the sessions of every active
// endpoint of one data flow, the capture endpoints (microphones) or the
// render ones (outputs):
//  - the device enumerator's endpoint notifications that a CaptureDevices
//    value chooses: a new default endpoint of that flow for the console
//    role (kDefault), an endpoint added, removed or changing state (kAll);
//  - each active endpoint's session manager: a session created;
//  - each session of those managers: a change of state, a disconnection.
// With kDefault too every endpoint's sessions are watched, although a pass
// starts meetings from the default one alone: a meeting that began there
// goes on while its app records from any microphone (the user makes a
// headset the default, the app keeps the laptop's), and its end is told by
// the sessions of whichever it records from. An endpoint that comes or goes
// wakes nobody there, as the pass does not read it: the renewal after the
// next pass follows it, and a meeting can move onto it only by leaving a
// watched session, whose change brings that pass.
// Each of them only calls WakeHandle::Wake() (a created session is also
// kept for the renewal, a shutdown of the service noted for it). The
// callback objects are COM objects of their own that hold nothing but the
// wake handle and that small shared note, so one that Core Audio releases
// late touches nothing of the subscription.
//
// The audio service may stop and start again (a driver update, a crash, a
// user restarting it): what was registered with its old life is gone, and
// its old session managers and sessions answer that it cannot be reached.
// An endpoint whose objects answer so (see
// core_audio::ServiceUnreachable), or one of whose sessions reported the
// service's shutdown, is dropped with everything registered for it and
// watched anew, from a fresh device, at the first renewal that reaches the
// service again. The endpoint notifications die with such a life too (the
// endpoint builder restarts with the audio service), although the device
// enumerator goes on answering: the renewal that watches endpoints again
// registers the endpoint client anew, as does the first one that watches
// an endpoint after none was watched, since a restart in between left
// nothing else to notice it by.
//
// Created, renewed and destroyed on one thread in the multithreaded
// apartment (Core Audio sends session notifications to no other), since
// every registration must be undone on the thread that made it. A
// registration Core Audio refuses for any other reason is left out, and
// polling covers that part; nothing here throws.
class CoreAudioChangeSubscription : public CaptureChangeSubscription {
 public:
  // Registers everything it can through `enumerator` for the active
  // endpoints of `flow` (eCapture or eRender), and for the endpoint
  // notifications that `devices` chooses. What it registers the first pass,
  // which comes after, reads, so this wakes nobody.
  CoreAudioChangeSubscription(
      Microsoft::WRL::ComPtr<IMMDeviceEnumerator> enumerator,
      EDataFlow flow,
      CaptureDevices devices,
      std::shared_ptr<WakeHandle> wake);

  CoreAudioChangeSubscription(const CoreAudioChangeSubscription&) = delete;
  CoreAudioChangeSubscription& operator=(const CoreAudioChangeSubscription&) =
      delete;

  // Undoes every registration once, with the pointer it was made with.
  ~CoreAudioChangeSubscription() override;

  // Follows the endpoints (endpoints came or went; endpoints lost with the
  // service's old life) and each watched endpoint's sessions (new ones
  // registered, gone or expired ones unregistered), telling them apart by
  // their identifiers so that nothing is registered again while nothing
  // changed. A listing of the endpoints that fails
  // keeps the watched ones. When it registers for the events of a session
  // it did not watch before, it wakes once: the pass before may have read
  // that session just before a change that nothing reported.
  void Renew() override;

 private:
  struct WatchedSession {
    std::wstring instance_id;
    Microsoft::WRL::ComPtr<IAudioSessionControl> control;
    // Null when the registration was refused; the session is still
    // remembered so that it is not tried again on every renewal.
    Microsoft::WRL::ComPtr<IAudioSessionEvents> events;
    // Set by the events callback when the session reports the service's
    // shutdown; null without a registration.
    std::shared_ptr<std::atomic<bool>> server_shut_down;
    bool seen = false;
    // Registered by the renewal in progress.
    bool fresh = false;
  };

  struct WatchedEndpoint {
    std::wstring id;
    Microsoft::WRL::ComPtr<IAudioSessionManager2> manager;
    // Null when the registration was refused.
    Microsoft::WRL::ComPtr<IAudioSessionNotification> notification;
    // Null without a notification.
    std::shared_ptr<core_audio::CreatedSessions> created;
    std::vector<WatchedSession> sessions;
  };

  // Renew's work; true when it made a session-events registration that
  // still stands at its end.
  bool Follow();
  void RegisterEndpointClient();
  void FollowEndpoints();
  // Drops the endpoint again at once if the service cannot be reached.
  void Watch(IMMDevice* device, std::wstring id);
  // Each answers false when a call answered that the service cannot be
  // reached; the endpoint is then to be dropped.
  bool FollowSessions(WatchedEndpoint& endpoint);
  bool FollowSession(WatchedEndpoint& endpoint,
                     Microsoft::WRL::ComPtr<IAudioSessionControl> control);
  void Drop(size_t index);
  // Drops an endpoint whose objects went with a life of the service that
  // ended: the endpoint client's registration went with it too.
  void DropForTheServicesEnd(size_t index);
  static void Unwatch(WatchedEndpoint& endpoint);
  static void Unregister(WatchedSession& session);

  const EDataFlow flow_;
  const CaptureDevices devices_;
  const std::shared_ptr<WakeHandle> wake_;
  const Microsoft::WRL::ComPtr<IMMDeviceEnumerator> enumerator_;
  // Null when the registration was refused.
  Microsoft::WRL::ComPtr<IMMNotificationClient> endpoint_client_;
  enum class EndpointClientState {
    // Registered, or refused for good.
    kCurrent,
    // Not registered yet, or refused because the service could not be
    // reached: tried at the start of each renewal.
    kDue,
    // Registered with a life of the service that has ended, which no
    // longer notifies it: registered anew at the end of the first renewal
    // that reaches the service again.
    kStale,
  };
  EndpointClientState endpoint_client_state_ = EndpointClientState::kDue;
  std::vector<WatchedEndpoint> endpoints_;
};

}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_CORE_AUDIO_CHANGE_SUBSCRIPTION_WIN_H_
