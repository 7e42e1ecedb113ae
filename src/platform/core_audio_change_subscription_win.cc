#include "src/platform/core_audio_change_subscription_win.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "src/platform/core_audio_objects_win.h"
#include "src/platform/core_audio_session_probe.h"

namespace corvane {

namespace {

using core_audio::Obtained;
using core_audio::ServiceUnreachable;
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
  EndpointClient(EDataFlow flow,
                 CaptureDevices devices,
                 std::shared_ptr<WakeHandle> wake)
      : WakingObject(std::move(wake)), flow_(flow), devices_(devices) {}

  // The flow of an endpoint that came, went or changed state could only be
  // read back from Core Audio, which a notification must not call; so each
  // of them wakes, those of the other flow too, at the cost of a pass.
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

  // The probe reads the console role's default endpoint.
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow,
                                                   ERole role,
                                                   LPCWSTR) override {
    if (flow == flow_ && role == eConsole) {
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

  const EDataFlow flow_;
  const CaptureDevices devices_;
};

}  // namespace

namespace core_audio {

// Filled on Core Audio's threads, emptied on the subscription's. The only
// call made on a session there is the AddRef that keeps it: the renewal
// does everything else, and releases what it takes on its own thread.
class CreatedSessions {
 public:
  CreatedSessions() = default;
  CreatedSessions(const CreatedSessions&) = delete;
  CreatedSessions& operator=(const CreatedSessions&) = delete;

  // Whatever is still kept; nothing once the subscription closed it.
  ~CreatedSessions() {
    for (IAudioSessionControl* session : kept_) {
      session->Release();
    }
  }

  // From a callback: nothing may leave it, and a session that cannot be
  // kept is left to the enumerators.
  void Keep(IAudioSessionControl* session) noexcept {
    if (session == nullptr) {
      return;
    }
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) {
        return;
      }
      kept_.push_back(session);
      session->AddRef();
    } catch (...) {
    }
  }

  // Hands over what was kept. Should the allocation fail, it is all still
  // kept for the next renewal.
  std::vector<ComPtr<IAudioSessionControl>> Take() {
    std::vector<ComPtr<IAudioSessionControl>> sessions;
    std::lock_guard<std::mutex> lock(mutex_);
    sessions.reserve(kept_.size());
    for (IAudioSessionControl* session : kept_) {
      // The reference is taken over as an out-pointer hands one over (see
      // NewCallback).
      sessions.emplace_back();
      *sessions.back().ReleaseAndGetAddressOf() = session;
    }
    kept_.clear();
    return sessions;
  }

  // Releases what was kept, on the calling thread, and keeps nothing more.
  // Called while the subscription ends, where nothing may throw: a lock
  // that cannot be taken leaves what was kept to the destructor.
  void Close() noexcept {
    std::vector<IAudioSessionControl*> kept;
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      kept.swap(kept_);
    } catch (...) {
    }
    for (IAudioSessionControl* session : kept) {
      session->Release();
    }
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<IAudioSessionControl*> kept_;
};

}  // namespace core_audio

namespace {

using core_audio::CreatedSessions;

class SessionCreatedCallback final
    : public WakingObject<IAudioSessionNotification,
                          kIidAudioSessionNotification> {
 public:
  SessionCreatedCallback(std::shared_ptr<WakeHandle> wake,
                         std::shared_ptr<CreatedSessions> created)
      : WakingObject(std::move(wake)), created_(std::move(created)) {}

  // The new session is kept (an AddRef is the only call made on it here):
  // an enumerator may not list a session whose notification pointer was
  // released, so the renewal after the pass that the wake brings reads it
  // from here as well, and registers for its events.
  HRESULT STDMETHODCALLTYPE
  OnSessionCreated(IAudioSessionControl* session) override {
    created_->Keep(session);
    Wake();
    return S_OK;
  }

 private:
  const std::shared_ptr<CreatedSessions> created_;
};

class SessionEventsCallback final
    : public WakingObject<IAudioSessionEvents, kIidAudioSessionEvents> {
 public:
  SessionEventsCallback(std::shared_ptr<WakeHandle> wake,
                        std::shared_ptr<std::atomic<bool>> server_shut_down)
      : WakingObject(std::move(wake)),
        server_shut_down_(std::move(server_shut_down)) {}

  // A session becoming active, inactive or expired, or one whose endpoint
  // went away, is what a pass reports on.
  HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState) override {
    Wake();
    return S_OK;
  }
  // A clean stop of the service disconnects every session: everything
  // registered with it is then gone, which the renewal is told.
  HRESULT STDMETHODCALLTYPE
  OnSessionDisconnected(AudioSessionDisconnectReason reason) override {
    if (reason == DisconnectReasonServerShutdown) {
      server_shut_down_->store(true);
    }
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

 private:
  const std::shared_ptr<std::atomic<bool>> server_shut_down_;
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
    EDataFlow flow,
    CaptureDevices devices,
    std::shared_ptr<WakeHandle> wake)
    : flow_(flow),
      devices_(devices),
      wake_(std::move(wake)),
      enumerator_(std::move(enumerator)) {
  try {
    Follow();
  } catch (const std::exception&) {
    // As in Renew.
  }
}

// Newest first, so that what was registered last is undone first; the
// endpoint client is undone last.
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
    // The next renewal finds these registrations made, so the pass this
    // wake brings is the only one.
    if (Follow() && wake_) {
      wake_->Wake();
    }
  } catch (const std::exception&) {
    // Only an allocation can fail here. Each registration is remembered
    // before it is made, so whatever got registered is still undone; the
    // rest waits for the next renewal.
  }
}

bool CoreAudioChangeSubscription::Follow() {
  // A restart while no endpoint is watched leaves nothing to notice it by,
  // and the endpoint client may have died with it: the first endpoint
  // watched after none renews the client as a restart would.
  const bool watched_none =
      endpoints_.empty() && endpoint_client_ &&
      endpoint_client_state_ == EndpointClientState::kCurrent;
  if (endpoint_client_state_ == EndpointClientState::kDue) {
    RegisterEndpointClient();
  }
  FollowEndpoints();
  if (watched_none && !endpoints_.empty()) {
    endpoint_client_state_ = EndpointClientState::kStale;
  }
  // Every endpoint still watched answered in this renewal, so the service
  // runs: an endpoint client of its old life is registered anew.
  if (endpoint_client_state_ == EndpointClientState::kStale &&
      !endpoints_.empty()) {
    RegisterEndpointClient();
  }
  // Registrations of an endpoint dropped within the renewal are undone, and
  // wake nobody.
  bool registered = false;
  for (WatchedEndpoint& endpoint : endpoints_) {
    for (WatchedSession& session : endpoint.sessions) {
      registered = registered || (session.fresh && session.events);
      session.fresh = false;
    }
  }
  return registered;
}

void CoreAudioChangeSubscription::RegisterEndpointClient() {
  ComPtr<IMMNotificationClient> client =
      NewCallback<EndpointClient, IMMNotificationClient>(flow_, devices_,
                                                         wake_);
  if (!client) {
    return;
  }
  const HRESULT result =
      enumerator_->RegisterEndpointNotificationCallback(client.Get());
  if (ServiceUnreachable(result)) {
    return;
  }
  // Registered anew, or refused for good: a registration of the service's
  // old life goes either way, once the new one stands.
  if (endpoint_client_) {
    enumerator_->UnregisterEndpointNotificationCallback(endpoint_client_.Get());
    endpoint_client_.Reset();
  }
  if (SUCCEEDED(result)) {
    endpoint_client_ = std::move(client);
  }
  endpoint_client_state_ = EndpointClientState::kCurrent;
}

void CoreAudioChangeSubscription::DropForTheServicesEnd(size_t index) {
  Drop(index);
  if (endpoint_client_state_ == EndpointClientState::kCurrent) {
    endpoint_client_state_ = EndpointClientState::kStale;
  }
}

void CoreAudioChangeSubscription::FollowEndpoints() {
  // Everything registered for an endpoint one of whose sessions reported
  // the service's shutdown went with the service's old life.
  for (size_t index = endpoints_.size(); index-- > 0;) {
    const std::vector<WatchedSession>& sessions = endpoints_[index].sessions;
    if (std::any_of(sessions.begin(), sessions.end(),
                    [](const WatchedSession& session) {
                      return session.server_shut_down &&
                             session.server_shut_down->load();
                    })) {
      DropForTheServicesEnd(index);
    }
  }

  struct Endpoint {
    ComPtr<IMMDevice> device;
    std::wstring id;
  };
  std::vector<Endpoint> current;
  // False when the listing failed part of the way: it then says nothing
  // about the watched endpoints it lacks, which stay until a listing that
  // succeeds.
  bool complete = true;
  // An endpoint whose identifier cannot be read cannot be told apart from
  // the watched ones, and is left to polling; the listing lacks it.
  const auto add = [&current, &complete](ComPtr<IMMDevice> device) {
    std::optional<std::wstring> id = core_audio::EndpointIdOf(device.Get());
    if (id) {
      current.push_back(Endpoint{std::move(device), std::move(*id)});
    } else {
      complete = false;
    }
  };

  // Every active endpoint, whichever `devices_` says: see the class.
  ComPtr<IMMDeviceCollection> collection;
  UINT count = 0;
  if (!Obtained(
          enumerator_->EnumAudioEndpoints(flow_, DEVICE_STATE_ACTIVE,
                                          collection.ReleaseAndGetAddressOf()),
          collection) ||
      FAILED(collection->GetCount(&count))) {
    complete = false;
    count = 0;
  }
  for (UINT index = 0; index < count; ++index) {
    ComPtr<IMMDevice> device;
    if (Obtained(collection->Item(index, device.ReleaseAndGetAddressOf()),
                 device)) {
      add(std::move(device));
    } else {
      complete = false;
    }
  }

  const auto listed = [&current](const std::wstring& id) {
    return std::any_of(
        current.begin(), current.end(),
        [&id](const Endpoint& endpoint) { return endpoint.id == id; });
  };
  for (size_t index = endpoints_.size(); index-- > 0;) {
    if (listed(endpoints_[index].id)) {
      continue;
    }
    if (complete) {
      Drop(index);
    } else if (!FollowSessions(endpoints_[index])) {
      DropForTheServicesEnd(index);
    }
  }
  for (Endpoint& endpoint : current) {
    const auto watched =
        std::find_if(endpoints_.begin(), endpoints_.end(),
                     [&endpoint](const WatchedEndpoint& candidate) {
                       return candidate.id == endpoint.id;
                     });
    if (watched != endpoints_.end()) {
      if (FollowSessions(*watched)) {
        continue;
      }
      // Its objects belong to the service's old life; the device listed
      // now is fresh.
      DropForTheServicesEnd(static_cast<size_t>(watched - endpoints_.begin()));
    }
    Watch(endpoint.device.Get(), std::move(endpoint.id));
  }
}

void CoreAudioChangeSubscription::Watch(IMMDevice* device, std::wstring id) {
  // Not activated, the endpoint is not watched, and the next renewal tries
  // again; while the service cannot be reached that is all there is to do.
  ComPtr<IAudioSessionManager2> manager;
  core_audio::ActivateSessionManager(device, manager);
  if (!manager) {
    return;
  }
  endpoints_.push_back(WatchedEndpoint{std::move(id), std::move(manager),
                                       nullptr, nullptr,
                                       std::vector<WatchedSession>()});
  WatchedEndpoint& endpoint = endpoints_.back();
  std::shared_ptr<CreatedSessions> created =
      std::make_shared<CreatedSessions>();
  ComPtr<IAudioSessionNotification> notification =
      NewCallback<SessionCreatedCallback, IAudioSessionNotification>(wake_,
                                                                     created);
  if (notification) {
    const HRESULT registered =
        endpoint.manager->RegisterSessionNotification(notification.Get());
    if (SUCCEEDED(registered)) {
      endpoint.notification = std::move(notification);
      endpoint.created = std::move(created);
    } else if (ServiceUnreachable(registered)) {
      DropForTheServicesEnd(endpoints_.size() - 1);
      return;
    }
  }
  // Core Audio sends a manager's session-created notifications only once a
  // session enumerator of that same manager has counted its sessions, which
  // following the sessions does.
  if (!FollowSessions(endpoint)) {
    DropForTheServicesEnd(endpoints_.size() - 1);
  }
}

bool CoreAudioChangeSubscription::FollowSessions(WatchedEndpoint& endpoint) {
  // Without a count nothing can be told about the sessions: the watched
  // ones stay, and so do the created ones, for the next renewal.
  ComPtr<IAudioSessionEnumerator> enumerator;
  const HRESULT enumerated = endpoint.manager->GetSessionEnumerator(
      enumerator.ReleaseAndGetAddressOf());
  if (!Obtained(enumerated, enumerator)) {
    return !ServiceUnreachable(enumerated);
  }
  int count = 0;
  const HRESULT counted = enumerator->GetCount(&count);
  if (FAILED(counted)) {
    return !ServiceUnreachable(counted);
  }
  // Taken only now: until then the notification's own reference kept them
  // listed, so the enumerator counted them.
  std::vector<ComPtr<IAudioSessionControl>> created;
  if (endpoint.created) {
    created = endpoint.created->Take();
  }

  for (WatchedSession& session : endpoint.sessions) {
    session.seen = false;
  }
  for (int index = 0; index < count; ++index) {
    ComPtr<IAudioSessionControl> control;
    const HRESULT got =
        enumerator->GetSession(index, control.ReleaseAndGetAddressOf());
    if (!Obtained(got, control)) {
      if (ServiceUnreachable(got)) {
        return false;
      }
      continue;
    }
    if (!FollowSession(endpoint, std::move(control))) {
      return false;
    }
  }
  // Those the enumerator listed are known by now; one it missed is watched
  // from what the notification handed over.
  for (ComPtr<IAudioSessionControl>& control : created) {
    if (!FollowSession(endpoint, std::move(control))) {
      return false;
    }
  }

  for (size_t index = endpoint.sessions.size(); index-- > 0;) {
    if (!endpoint.sessions[index].seen) {
      Unregister(endpoint.sessions[index]);
      endpoint.sessions.erase(endpoint.sessions.begin() +
                              static_cast<std::ptrdiff_t>(index));
    }
  }
  return true;
}

bool CoreAudioChangeSubscription::FollowSession(
    WatchedEndpoint& endpoint,
    ComPtr<IAudioSessionControl> control) {
  ComPtr<IAudioSessionControl2> control2;
  if (!Obtained(control->QueryInterface(kIidAudioSessionControl2,
                                        reinterpret_cast<void**>(
                                            control2.ReleaseAndGetAddressOf())),
                control2)) {
    return true;
  }
  // An expired session sends nothing more: it counts as gone.
  AudioSessionState state = AudioSessionStateInactive;
  if (ServiceUnreachable(control2->GetState(&state))) {
    return false;
  }
  if (state == AudioSessionStateExpired) {
    return true;
  }
  HRESULT identified = S_OK;
  std::optional<std::wstring> id =
      core_audio::SessionInstanceIdOf(control2.Get(), identified);
  if (!id) {
    return !ServiceUnreachable(identified);
  }
  const auto watched =
      std::find_if(endpoint.sessions.begin(), endpoint.sessions.end(),
                   [&id](const WatchedSession& candidate) {
                     return candidate.instance_id == *id;
                   });
  if (watched != endpoint.sessions.end()) {
    watched->seen = true;
    return true;
  }
  endpoint.sessions.push_back(WatchedSession{std::move(*id), std::move(control),
                                             nullptr, nullptr, true, false});
  WatchedSession& session = endpoint.sessions.back();
  std::shared_ptr<std::atomic<bool>> server_shut_down =
      std::make_shared<std::atomic<bool>>(false);
  ComPtr<IAudioSessionEvents> events =
      NewCallback<SessionEventsCallback, IAudioSessionEvents>(wake_,
                                                              server_shut_down);
  if (!events) {
    return true;
  }
  const HRESULT registered =
      session.control->RegisterAudioSessionNotification(events.Get());
  if (SUCCEEDED(registered)) {
    session.events = std::move(events);
    session.server_shut_down = std::move(server_shut_down);
    session.fresh = true;
    return true;
  }
  return !ServiceUnreachable(registered);
}

void CoreAudioChangeSubscription::Drop(size_t index) {
  Unwatch(endpoints_[index]);
  endpoints_.erase(endpoints_.begin() + static_cast<std::ptrdiff_t>(index));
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
  if (endpoint.created) {
    // Released here, on this thread; a late notification keeps nothing.
    endpoint.created->Close();
    endpoint.created.reset();
  }
}

void CoreAudioChangeSubscription::Unregister(WatchedSession& session) {
  if (session.events) {
    session.control->UnregisterAudioSessionNotification(session.events.Get());
    session.events.Reset();
  }
}

}  // namespace corvane
