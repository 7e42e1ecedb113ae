#ifndef CORVANE_SRC_PLATFORM_CORE_AUDIO_CHANGE_SUBSCRIPTION_WIN_H_
#define CORVANE_SRC_PLATFORM_CORE_AUDIO_CHANGE_SUBSCRIPTION_WIN_H_

#include <windows.h>

#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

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

// Core Audio's notifications of changes to the capture sessions of the
// endpoints that a CaptureDevices value chooses:
//  - the device enumerator's endpoint notifications: a new default capture
//    endpoint for the console role (kDefault), an endpoint added, removed
//    or changing state (kAll);
//  - each watched endpoint's session manager: a session created;
//  - each session of those managers: a change of state, a disconnection.
// Each of them only calls WakeHandle::Wake(). The callback objects are COM
// objects of their own that hold nothing but the wake handle, so one that
// Core Audio releases late touches nothing of the subscription.
//
// Created, renewed and destroyed on one thread in the multithreaded
// apartment (Core Audio sends session notifications to no other), since
// every registration must be undone on the thread that made it. A
// registration Core Audio refuses is left out, and polling covers that
// part; nothing here throws.
class CoreAudioChangeSubscription : public CaptureChangeSubscription {
 public:
  // Registers everything it can through `enumerator`.
  CoreAudioChangeSubscription(
      Microsoft::WRL::ComPtr<IMMDeviceEnumerator> enumerator,
      CaptureDevices devices,
      std::shared_ptr<WakeHandle> wake);

  CoreAudioChangeSubscription(const CoreAudioChangeSubscription&) = delete;
  CoreAudioChangeSubscription& operator=(const CoreAudioChangeSubscription&) =
      delete;

  // Undoes every registration once, with the pointer it was made with.
  ~CoreAudioChangeSubscription() override;

  // Follows the endpoints (the default one changed; endpoints came or went)
  // and each watched endpoint's sessions (new ones registered, gone or
  // expired ones unregistered), telling them apart by their identifiers so
  // that nothing is registered again while nothing changed.
  void Renew() override;

 private:
  struct WatchedSession {
    std::wstring instance_id;
    Microsoft::WRL::ComPtr<IAudioSessionControl> control;
    // Null when the registration was refused; the session is still
    // remembered so that it is not tried again on every renewal.
    Microsoft::WRL::ComPtr<IAudioSessionEvents> events;
    bool seen = false;
  };

  struct WatchedEndpoint {
    std::wstring id;
    Microsoft::WRL::ComPtr<IAudioSessionManager2> manager;
    // Null when the registration was refused.
    Microsoft::WRL::ComPtr<IAudioSessionNotification> notification;
    std::vector<WatchedSession> sessions;
  };

  void RegisterEndpointClient();
  void FollowEndpoints();
  void Watch(IMMDevice* device, std::wstring id);
  void FollowSessions(WatchedEndpoint& endpoint);
  static void Unwatch(WatchedEndpoint& endpoint);
  static void Unregister(WatchedSession& session);

  const CaptureDevices devices_;
  const std::shared_ptr<WakeHandle> wake_;
  const Microsoft::WRL::ComPtr<IMMDeviceEnumerator> enumerator_;
  // Null when the registration was refused.
  Microsoft::WRL::ComPtr<IMMNotificationClient> endpoint_client_;
  std::vector<WatchedEndpoint> endpoints_;
};

}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_CORE_AUDIO_CHANGE_SUBSCRIPTION_WIN_H_
