#include "src/platform/core_audio_change_subscription_win.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "src/platform/core_audio_objects_win.h"
#include "src/platform/core_audio_session_probe.h"

namespace corvane {

namespace {

using core_audio::Obtained;
using Microsoft::WRL::ComPtr;

// A notification callback: a COM object of one interface with a reference
// count of its own, created with one reference for its creator. Core Audio
// may hold it, and call it from its own threads, for as long as it likes,
// so it holds nothing but the shared wake handle, and a call does nothing
// but wake through it.
template <typename Interface, const GUID& kInterfaceId>
class WakingObject : public Interface {
 public:
  explicit WakingObject(std::shared_ptr<WakeHandle> wake)
      : wake_(std::move(wake)) {}

  WakingObject(const WakingObject&) = delete;
  WakingObject& operator=(const WakingObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(iid, kIidUnknown) || IsEqualIID(iid, kInterfaceId)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&references_));
  }

  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) {
      delete this;
    }
    return static_cast<ULONG>(left);
  }

 protected:
  virtual ~WakingObject() = default;

  // Nothing may leave a callback into Core Audio's thread, not even what a
  // lock could in theory throw.
  void Wake() const {
    if (!wake_) {
      return;
    }
    try {
      wake_->Wake();
    } catch (...) {
    }
  }

 private:
  LONG references_ = 1;
  const std::shared_ptr<WakeHandle> wake_;
};

class EndpointClient final
    : public WakingObject<IMMNotificationClient, kIidMMNotificationClient> {
 public:
  EndpointClient(CaptureDevices devices, std::shared_ptr<WakeHandle> wake)
      : WakingObject(std::move(wake)), devices_(devices) {}

  // The flow of an endpoint that came, went or changed state could only be
  // read back from Core Audio, which a notification must not call; so each
  // of them wakes, render endpoints too, at the cost of a pass.
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override {
    WakeFor(CaptureDevices::kAll);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override {
    WakeFor(CaptureDevices::kAll);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override {
    WakeFor(CaptureDevices::kAll);
    return S_OK;
  }

  // The probe reads the console role's default microphone.
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow,
                                                   ERole role,
                                                   LPCWSTR) override {
    if (flow == eCapture && role == eConsole) {
      WakeFor(CaptureDevices::kDefault);
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR,
                                                   const PROPERTYKEY) override {
    return S_OK;
  }

 private:
  void WakeFor(CaptureDevices devices) const {
    if (devices == devices_) {
      Wake();
    }
  }

  const CaptureDevices devices_;
};

class SessionCreatedCallback final
    : public WakingObject<IAudioSessionNotification,
                          kIidAudioSessionNotification> {
 public:
  using WakingObject::WakingObject;

  // The new session is left alone (not even AddRef'd): the pass that the
  // wake brings reads it, and the renewal after that pass registers for
  // its events.
  HRESULT STDMETHODCALLTYPE OnSessionCreated(IAudioSessionControl*) override {
    Wake();
    return S_OK;
  }
};

class SessionEventsCallback final
    : public WakingObject<IAudioSessionEvents, kIidAudioSessionEvents> {
 public:
  using WakingObject::WakingObject;

  // A session becoming active, inactive or expired, or one whose endpoint
  // went away, is what a pass reports on.
  HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState) override {
    Wake();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  OnSessionDisconnected(AudioSessionDisconnectReason) override {
    Wake();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR, LPCGUID) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR, LPCGUID) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float,
                                                  BOOL,
                                                  LPCGUID) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD,
                                                   float*,
                                                   DWORD,
                                                   LPCGUID) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID, LPCGUID) override {
    return S_OK;
  }
};

// A new callback, owning the reference it was created with; null when it
// cannot be allocated. The reference is taken as an out-pointer hands one
// over, since ComPtr::Attach is no portable way to do so: mingw-w64's
// AddRefs what it attaches, the Windows SDK's does not.
template <typename Callback, typename Interface, typename... Arguments>
ComPtr<Interface> NewCallback(Arguments&&... arguments) {
  ComPtr<Interface> callback;
  *callback.ReleaseAndGetAddressOf() =
      new (std::nothrow) Callback(std::forward<Arguments>(arguments)...);
  return callback;
}

}  // namespace

CoreAudioChangeSubscription::CoreAudioChangeSubscription(
    ComPtr<IMMDeviceEnumerator> enumerator,
    CaptureDevices devices,
    std::shared_ptr<WakeHandle> wake)
    : devices_(devices),
      wake_(std::move(wake)),
      enumerator_(std::move(enumerator)) {
  RegisterEndpointClient();
  Renew();
}

// Newest first, so that what was registered last is undone first and the
// endpoint client, registered before everything else, is undone last.
CoreAudioChangeSubscription::~CoreAudioChangeSubscription() {
  while (!endpoints_.empty()) {
    Unwatch(endpoints_.back());
    endpoints_.pop_back();
  }
  if (endpoint_client_) {
    enumerator_->UnregisterEndpointNotificationCallback(endpoint_client_.Get());
  }
}

void CoreAudioChangeSubscription::Renew() {
  try {
    FollowEndpoints();
  } catch (const std::exception&) {
    // Only an allocation can fail here. Each registration is remembered
    // before it is made, so whatever got registered is still undone; the
    // rest waits for the next renewal.
  }
}

void CoreAudioChangeSubscription::RegisterEndpointClient() {
  ComPtr<IMMNotificationClient> client =
      NewCallback<EndpointClient, IMMNotificationClient>(devices_, wake_);
  if (client && SUCCEEDED(enumerator_->RegisterEndpointNotificationCallback(
                    client.Get()))) {
    endpoint_client_ = std::move(client);
  }
}

void CoreAudioChangeSubscription::FollowEndpoints() {
  struct Endpoint {
    ComPtr<IMMDevice> device;
    std::wstring id;
  };
  std::vector<Endpoint> current;
  // An endpoint whose identifier cannot be read cannot be told apart from
  // the watched ones, and is left to polling.
  const auto add = [&current](ComPtr<IMMDevice> device) {
    std::optional<std::wstring> id = core_audio::EndpointIdOf(device.Get());
    if (id) {
      current.push_back(Endpoint{std::move(device), std::move(*id)});
    }
  };

  if (devices_ == CaptureDevices::kDefault) {
    // No default endpoint (the last microphone went away) leaves nothing
    // to watch.
    ComPtr<IMMDevice> device;
    if (Obtained(enumerator_->GetDefaultAudioEndpoint(
                     eCapture, eConsole, device.ReleaseAndGetAddressOf()),
                 device)) {
      add(std::move(device));
    }
  } else {
    ComPtr<IMMDeviceCollection> collection;
    if (!Obtained(enumerator_->EnumAudioEndpoints(
                      eCapture, DEVICE_STATE_ACTIVE,
                      collection.ReleaseAndGetAddressOf()),
                  collection)) {
      // Says nothing about the endpoints: the watched ones stay.
      for (WatchedEndpoint& endpoint : endpoints_) {
        FollowSessions(endpoint);
      }
      return;
    }
    UINT count = 0;
    collection->GetCount(&count);
    for (UINT index = 0; index < count; ++index) {
      ComPtr<IMMDevice> device;
      if (Obtained(collection->Item(index, device.ReleaseAndGetAddressOf()),
                   device)) {
        add(std::move(device));
      }
    }
  }

  for (size_t index = endpoints_.size(); index-- > 0;) {
    const std::wstring& id = endpoints_[index].id;
    if (std::none_of(
            current.begin(), current.end(),
            [&id](const Endpoint& endpoint) { return endpoint.id == id; })) {
      Unwatch(endpoints_[index]);
      endpoints_.erase(endpoints_.begin() + static_cast<std::ptrdiff_t>(index));
    }
  }
  for (Endpoint& endpoint : current) {
    const auto watched =
        std::find_if(endpoints_.begin(), endpoints_.end(),
                     [&endpoint](const WatchedEndpoint& candidate) {
                       return candidate.id == endpoint.id;
                     });
    if (watched != endpoints_.end()) {
      FollowSessions(*watched);
    } else {
      Watch(endpoint.device.Get(), std::move(endpoint.id));
    }
  }
}

void CoreAudioChangeSubscription::Watch(IMMDevice* device, std::wstring id) {
  ComPtr<IAudioSessionManager2> manager;
  core_audio::ActivateSessionManager(device, manager);
  if (!manager) {
    return;
  }
  endpoints_.push_back(WatchedEndpoint{std::move(id), std::move(manager),
                                       nullptr, std::vector<WatchedSession>()});
  WatchedEndpoint& endpoint = endpoints_.back();
  ComPtr<IAudioSessionNotification> notification =
      NewCallback<SessionCreatedCallback, IAudioSessionNotification>(wake_);
  if (notification && SUCCEEDED(endpoint.manager->RegisterSessionNotification(
                          notification.Get()))) {
    endpoint.notification = std::move(notification);
  }
  // Core Audio sends a manager's session-created notifications only once a
  // session enumerator of that same manager has counted its sessions, which
  // following the sessions does.
  FollowSessions(endpoint);
}

void CoreAudioChangeSubscription::FollowSessions(WatchedEndpoint& endpoint) {
  // Without a count nothing can be told about the sessions: the watched
  // ones stay.
  ComPtr<IAudioSessionEnumerator> enumerator;
  if (!Obtained(endpoint.manager->GetSessionEnumerator(
                    enumerator.ReleaseAndGetAddressOf()),
                enumerator)) {
    return;
  }
  int count = 0;
  if (FAILED(enumerator->GetCount(&count))) {
    return;
  }

  for (WatchedSession& session : endpoint.sessions) {
    session.seen = false;
  }
  for (int index = 0; index < count; ++index) {
    ComPtr<IAudioSessionControl> control;
    if (!Obtained(
            enumerator->GetSession(index, control.ReleaseAndGetAddressOf()),
            control)) {
      continue;
    }
    ComPtr<IAudioSessionControl2> control2;
    if (!Obtained(
            control->QueryInterface(
                kIidAudioSessionControl2,
                reinterpret_cast<void**>(control2.ReleaseAndGetAddressOf())),
            control2)) {
      continue;
    }
    // An expired session sends nothing more: it counts as gone.
    AudioSessionState state = AudioSessionStateInactive;
    control2->GetState(&state);
    if (state == AudioSessionStateExpired) {
      continue;
    }
    std::optional<std::wstring> id =
        core_audio::SessionInstanceIdOf(control2.Get());
    if (!id) {
      continue;
    }
    const auto watched =
        std::find_if(endpoint.sessions.begin(), endpoint.sessions.end(),
                     [&id](const WatchedSession& candidate) {
                       return candidate.instance_id == *id;
                     });
    if (watched != endpoint.sessions.end()) {
      watched->seen = true;
      continue;
    }
    endpoint.sessions.push_back(
        WatchedSession{std::move(*id), std::move(control), nullptr, true});
    WatchedSession& session = endpoint.sessions.back();
    ComPtr<IAudioSessionEvents> events =
        NewCallback<SessionEventsCallback, IAudioSessionEvents>(wake_);
    if (events && SUCCEEDED(session.control->RegisterAudioSessionNotification(
                      events.Get()))) {
      session.events = std::move(events);
    }
  }

  for (size_t index = endpoint.sessions.size(); index-- > 0;) {
    if (!endpoint.sessions[index].seen) {
      Unregister(endpoint.sessions[index]);
      endpoint.sessions.erase(endpoint.sessions.begin() +
                              static_cast<std::ptrdiff_t>(index));
    }
  }
}

void CoreAudioChangeSubscription::Unwatch(WatchedEndpoint& endpoint) {
  while (!endpoint.sessions.empty()) {
    Unregister(endpoint.sessions.back());
    endpoint.sessions.pop_back();
  }
  if (endpoint.notification) {
    endpoint.manager->UnregisterSessionNotification(
        endpoint.notification.Get());
    endpoint.notification.Reset();
  }
}

void CoreAudioChangeSubscription::Unregister(WatchedSession& session) {
  if (session.events) {
    session.control->UnregisterAudioSessionNotification(session.events.Get());
    session.events.Reset();
  }
}

}  // namespace corvane
