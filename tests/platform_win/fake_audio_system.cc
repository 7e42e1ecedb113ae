/*
 * Plays the part of Core Audio's device and session objects in process, answering as scripts say
 * and recording what the client does. A client goes from the device enumerator to a device, from
 * its Activate to a session manager, then to the session enumerator and the controls;
 * FakeAudioSystem owns these objects, so their reference counts are only checked and never free
 * anything. A restart of the service begins a new life with new managers, enumerators and
 * controls, while those of earlier lives answer that the service is not running. Registrations
 * share one list guarded by mutex_; firing an event picks the matching ones under that lock and
 * calls them on a new thread. A test then calls WaitForDeliveries before it reads the results.
 */
#include "tests/platform_win/fake_audio_system.h"

#include <audioclient.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <utility>

namespace corvane {
namespace testing {

namespace {

// As long as the tests wait for anything (kTestDeadline).
constexpr std::chrono::seconds kDeliveryDeadline{10};

// Set on a delivery thread while it runs callbacks.
thread_local bool t_in_callback = false;

// What the objects of a life that has ended answer.
constexpr HRESULT kServiceNotRunning = AUDCLNT_E_SERVICE_NOT_RUNNING;

// Life 0 adds nothing, so a manager is "manager" at first and "manager/1" after one restart. Logs
// and registration targets therefore tell the lives apart.
std::string LifeSuffix(size_t life) {
  return life == 0 ? std::string() : "/" + std::to_string(life);
}

// Device 0 adds nothing: its manager is "manager", that of device 2 is "manager#2".
std::string DeviceSuffix(size_t device) {
  return device == 0 ? std::string() : "#" + std::to_string(device);
}

// A session always carries its number, with the device before it unless that is device 0: session
// 1 is "#1" on device 0 and "#2.1" on device 2.
std::string SessionSuffix(size_t device, size_t session) {
  return device == 0
             ? "#" + std::to_string(session)
             : "#" + std::to_string(device) + "." + std::to_string(session);
}

// A copy of `text` that the caller frees with CoTaskMemFree, as Core
// Audio's strings are.
LPWSTR CoTaskString(const std::wstring& text) {
  // The size is in bytes while wmemcpy below counts characters; both include the terminating null.
  // With two-byte characters, "ab" takes 6 bytes and copies 3 characters.
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  // A failed allocation is returned as null, which the callers turn into E_OUTOFMEMORY.
  if (copy != nullptr) {
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
  }
  return copy;
}

const char* KindName(CallbackKind kind) {
  switch (kind) {
    case CallbackKind::kEndpoints:
      return "endpoint client";
    case CallbackKind::kSessionCreated:
      return "session notification";
    case CallbackKind::kSessionEvents:
      return "session events";
  }
  // Reached only for a value that is none of the enumerators; the cases above all return.
  return "callback";
}

// Register asks a callback for this interface. The events are later cast to the same one, so the
// mapping must agree with the casts in the Fire methods.
IID InterfaceOf(CallbackKind kind) {
  switch (kind) {
    case CallbackKind::kEndpoints:
      return __uuidof(IMMNotificationClient);
    case CallbackKind::kSessionCreated:
      return __uuidof(IAudioSessionNotification);
    case CallbackKind::kSessionEvents:
      return __uuidof(IAudioSessionEvents);
  }
  return __uuidof(IUnknown);
}

}  // namespace

// The bookkeeping every fake shares: its name, its reference count above the
// system's own reference, the log its releases go to, and the check that no
// callback calls it.
class FakeObject {
 public:
  // The name is the key under which Releases finds the object in the log, so it has to be unique
  // among the objects of a system.
  FakeObject(std::string name, FakeAudioSystem* system)
      : name_(std::move(name)), system_(system) {}
  virtual ~FakeObject() = default;

  const std::string& name() const { return name_; }
  // Zero once the client has given back all it obtained, and negative when it released more than
  // that.
  long extra_references() const { return extra_references_; }

 protected:
  FakeAudioSystem* system() const { return system_; }

  // The flag is per thread, so a client call made on its own thread while a callback runs
  // elsewhere is not reported. When the flag is set this takes mutex_, which is not recursive, so
  // a fake must not be called from a callback with mutex_ already held.
  void Called(const char* method) const {
    if (!t_in_callback) {
      return;
    }
    const std::string call = name_ + "::" + method;
    ADD_FAILURE() << call << " called from a notification callback";
    std::lock_guard<std::mutex> lock(system_->mutex_);
    system_->calls_from_callbacks_.push_back(call);
  }

  // The added 1 stands for the system's own reference: the first AddRef answers 2, as it would on
  // a real object with one owner.
  ULONG Acquire() { return static_cast<ULONG>(++extra_references_ + 1); }

  // Nothing is destroyed at zero. After one Acquire, a Drop brings the extra count from 1 to 0 and
  // answers 1; a further Drop brings it to -1, fails the test and answers 0. Only log_mutex_ is
  // taken, so a Drop on a thread that holds mutex_ does not block.
  ULONG Drop() {
    {
      std::lock_guard<std::mutex> lock(system_->log_mutex_);
      system_->release_log_.push_back(name_);
    }
    const long left = --extra_references_;
    if (left < 0) {
      ADD_FAILURE() << name_ << " released more often than it was obtained";
    }
    return static_cast<ULONG>(left + 1);
  }

 private:
  std::string name_;
  FakeAudioSystem* system_;
  // A session control may be kept from a delivery thread.
  std::atomic<long> extra_references_{0};
};

namespace {

// IUnknown for a fake of one interface. QueryInterface answers only
// IUnknown and the interface itself, which is all a client may ask of any
// object but the session control.
template <typename Interface>
class Counted : public Interface, public FakeObject {
 public:
  using FakeObject::FakeObject;

  // A success adds a reference that the caller must release; a refusal sets the out pointer to
  // null, as COM requires.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    Called(__func__);
    if (IsEqualIID(iid, __uuidof(IUnknown)) ||
        IsEqualIID(iid, __uuidof(Interface))) {
      // Acquire and not AddRef, since AddRef would run Called a second time for the same call.
      Acquire();
      *out = static_cast<Interface*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    Called(__func__);
    return Acquire();
  }
  ULONG STDMETHODCALLTYPE Release() override {
    Called(__func__);
    return Drop();
  }

 protected:
  // Answers a call that hands out `object` as `outcome` says.
  template <typename Out>
  HRESULT HandOut(Outcome outcome,
                  Out* object,
                  Out** out,
                  HRESULT failure = E_FAIL) {
    // Only kSucceed takes a reference. kFailLeavingPointer leaves a live pointer beside a failure
    // code without counting it, so a client that releases what it got from a failed call drives
    // the count below zero and Drop fails the test.
    switch (outcome) {
      case Outcome::kSucceed:
        object->AddRef();
        *out = object;
        return S_OK;
      case Outcome::kFail:
        *out = nullptr;
        return failure;
      case Outcome::kSucceedWithNull:
        *out = nullptr;
        return S_OK;
      case Outcome::kFailLeavingPointer:
        *out = object;
        return failure;
    }
    // Reached only when the outcome is none of the enumerators.
    return E_UNEXPECTED;
  }
};

}  // namespace

// A session's objects in one life of the service.
struct FakeAudioSystem::SessionObjects {
  // Fixed at construction and compared with the system's current life to tell whether the objects
  // are stale.
  size_t life = 0;
  std::string target;  // the name registrations are recorded under
  std::unique_ptr<SessionControl2> control2;
  std::unique_ptr<SessionControl> control;
};

// Lives on the heap and stays in its endpoint's list even after RemoveSession, so the raw pointers
// its controls keep and the index tests use both stay valid.
struct FakeAudioSystem::Session {
  SessionScript script;
  size_t device = 0;
  size_t index = 0;
  // Cleared by RemoveSession. It hides the session from the enumerator but touches neither its
  // objects nor its registrations.
  bool listed = true;
  size_t first_life = 0;  // the life it was added in
  // One per life from first_life on.
  std::vector<std::unique_ptr<SessionObjects>> lives;
};

// An endpoint's objects in one life of the service.
struct FakeAudioSystem::EndpointObjects {
  size_t life = 0;
  bool counted = false;  // GetCount was called on its session enumerator
  std::unique_ptr<SessionEnumerator> enumerator;
  std::unique_ptr<SessionManager> manager;
};

// Held by unique_ptr, so its address does not change when it is moved into endpoints_. The device,
// managers and enumerators keep raw pointers to it.
struct FakeAudioSystem::Endpoint {
  size_t index = 0;
  DeviceScript script;  // its sessions are in `sessions`
  std::vector<std::unique_ptr<Session>> sessions;
  // The position is the life's number, which is how CurrentObjects finds the entry.
  std::vector<std::unique_ptr<EndpointObjects>> lives;  // one per life
  // One object for all lives: a device pointer obtained before a restart goes on working after it.
  std::unique_ptr<Device> device;
};

// Reads the session's script on each call, so a change made by SetSessionState shows at the next
// GetState. Calls that a script answers first check that the object's life is still the running
// one; the unimplemented ones answer the same in any life.
class FakeAudioSystem::SessionControl2 : public Counted<IAudioSessionControl2> {
 public:
  SessionControl2(FakeAudioSystem* system,
                  std::string name,
                  Session* session,
                  SessionObjects* objects)
      : Counted(std::move(name), system),
        session_(session),
        objects_(objects) {}

  HRESULT STDMETHODCALLTYPE GetProcessId(DWORD* process_id) override {
    Called(__func__);
    if (Stale()) {
      return kServiceNotRunning;
    }
    // SUCCEEDED and not a comparison with S_OK, so a script can answer another success code, such
    // as AUDCLNT_S_NO_SINGLE_PROCESS, together with an id. On failure the caller's variable is
    // left untouched.
    if (SUCCEEDED(session_->script.process_id_result)) {
      *process_id = session_->script.process_id;
    }
    return session_->script.process_id_result;
  }
  HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* state) override {
    Called(__func__);
    if (Stale()) {
      return kServiceNotRunning;
    }
    if (SUCCEEDED(session_->script.state_result)) {
      *state = session_->script.state;
    }
    return session_->script.state_result;
  }
  HRESULT STDMETHODCALLTYPE GetSessionInstanceIdentifier(LPWSTR* id) override {
    Called(__func__);
    if (Stale()) {
      return kServiceNotRunning;
    }
    // A scripted failure leaves *id as the caller set it. On success each call allocates a new
    // string, which the caller has to free.
    if (FAILED(session_->script.instance_id_result)) {
      return session_->script.instance_id_result;
    }
    *id = CoTaskString(session_->script.instance_id);
    return *id == nullptr ? E_OUTOFMEMORY : S_OK;
  }

  // The same registrations as through the session control: in Core Audio
  // both are one object.
  HRESULT STDMETHODCALLTYPE
  RegisterAudioSessionNotification(IAudioSessionEvents* events) override {
    Called(__func__);
    if (Stale()) {
      return kServiceNotRunning;
    }
    // The target is the session control's name, not this object's. A registration made here can
    // therefore be undone through the session control, and the other way round.
    return system()->Register(CallbackKind::kSessionEvents, objects_->target,
                              events, session_->script.register_result,
                              objects_->life);
  }
  HRESULT STDMETHODCALLTYPE
  UnregisterAudioSessionNotification(IAudioSessionEvents* events) override {
    Called(__func__);
    // Undone before the life is checked, so that a client cleaning up after the service stopped
    // still gets its callback's reference dropped. Only then does a stale object change a success
    // into the not-running answer; the failure for a misuse is passed on as it is.
    const HRESULT result = system()->Unregister(CallbackKind::kSessionEvents,
                                                objects_->target, events);
    return SUCCEEDED(result) && Stale() ? kServiceNotRunning : result;
  }

  HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR*) override {
    Called(__func__);
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR, LPCGUID) override {
    Called(__func__);
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR*) override {
    Called(__func__);
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR, LPCGUID) override {
    Called(__func__);
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID*) override {
    Called(__func__);
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID, LPCGUID) override {
    Called(__func__);
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSessionIdentifier(LPWSTR*) override {
    Called(__func__);
    return E_NOTIMPL;
  }
  // S_FALSE means that it is not the system sounds session. It is still a success code, so a
  // client has to compare with S_OK and not use SUCCEEDED.
  HRESULT STDMETHODCALLTYPE IsSystemSoundsSession() override {
    Called(__func__);
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE SetDuckingPreference(WINBOOL) override {
    Called(__func__);
    return E_NOTIMPL;
  }

 private:
  bool Stale() const { return system()->Stale(objects_->life); }

  Session* session_;
  SessionObjects* objects_;
};

// Hands out its IAudioSessionControl2 as a separate object (a tear-off), so
// that the log tells which of the two a client releases first.
class FakeAudioSystem::SessionControl : public Counted<IAudioSessionControl> {
 public:
  SessionControl(FakeAudioSystem* system,
                 std::string name,
                 Session* session,
                 SessionObjects* objects)
      : Counted(std::move(name), system),
        session_(session),
        objects_(objects) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, __uuidof(IAudioSessionControl2))) {
      // Called only in this branch, because Counted::QueryInterface makes its own call for the
      // other interfaces; above the test it would record those twice.
      Called(__func__);
      IAudioSessionControl2* control2 = nullptr;
      // The reference is counted on the control2 object and not on this one, so the two must be
      // released separately and each appears in the log under its own name.
      const HRESULT result = HandOut<IAudioSessionControl2>(
          session_->script.query, objects_->control2.get(), &control2,
          session_->script.query_failure);
      *out = control2;
      return result;
    }
    return Counted::QueryInterface(iid, out);
  }

  // How a client keeps the session that OnSessionCreated hands it, which
  // it may do there.
  ULONG STDMETHODCALLTYPE AddRef() override { return Acquire(); }

  // The state is read from the IAudioSessionControl2 object only.
  HRESULT STDMETHODCALLTYPE GetState(AudioSessionState*) override {
    Called(__func__);
    ADD_FAILURE() << name() << ": state asked of the session control";
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE
  RegisterAudioSessionNotification(IAudioSessionEvents* events) override {
    Called(__func__);
    if (system()->Stale(objects_->life)) {
      return kServiceNotRunning;
    }
    return system()->Register(CallbackKind::kSessionEvents, objects_->target,
                              events, session_->script.register_result,
                              objects_->life);
  }
  HRESULT STDMETHODCALLTYPE
  UnregisterAudioSessionNotification(IAudioSessionEvents* events) override {
    Called(__func__);
    // The same order as in SessionControl2: the registration is undone first, and the stale answer
    // replaces only a success.
    const HRESULT result = system()->Unregister(CallbackKind::kSessionEvents,
                                                objects_->target, events);
    return SUCCEEDED(result) && system()->Stale(objects_->life)
               ? kServiceNotRunning
               : result;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR*) override {
    Called(__func__);
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR, LPCGUID) override {
    Called(__func__);
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR*) override {
    Called(__func__);
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR, LPCGUID) override {
    Called(__func__);
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID*) override {
    Called(__func__);
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID, LPCGUID) override {
    Called(__func__);
    return E_NOTIMPL;
  }

 private:
  Session* session_;
  SessionObjects* objects_;
};

// Lists the sessions of its device that are listed at the time of each
// call, in the order they were added.
class FakeAudioSystem::SessionEnumerator
    : public Counted<IAudioSessionEnumerator> {
 public:
  SessionEnumerator(FakeAudioSystem* system,
                    Endpoint* endpoint,
                    EndpointObjects* objects)
      : Counted("sessions" + DeviceSuffix(endpoint->index) +
                    LifeSuffix(objects->life),
                system),
        endpoint_(endpoint),
        objects_(objects) {}

  // Answers the number of sessions listed at the moment, unless the script gives a fixed count.
  HRESULT STDMETHODCALLTYPE GetCount(int* count) override {
    Called(__func__);
    // The call keeps its hold while it waits there.
    if (const std::shared_ptr<CallHold> hold = endpoint_->script.count_hold) {
      hold->Pass();
    }
    // Checked after the hold, so a service that stops while the call is waiting there is noticed
    // when it goes on.
    if (system()->Stale(objects_->life)) {
      return kServiceNotRunning;
    }
    // FireSessionCreated sends nothing for this life until this is set. It is set even when the
    // script then makes the call fail.
    objects_->counted = true;
    const DeviceScript& script = endpoint_->script;
    // With two sessions listed and no scripted count the answer is 2. A scripted count of 5 is
    // answered as 5, although GetSession(2) would then be beyond the list.
    if (SUCCEEDED(script.count_result)) {
      *count = script.count.value_or(static_cast<int>(Listed().size()));
    }
    return script.count_result;
  }

  // The index counts the sessions listed now, not those ever added: when session 0 of three has
  // been removed, index 0 gives session 1.
  HRESULT STDMETHODCALLTYPE
  GetSession(int index, IAudioSessionControl** session) override {
    Called(__func__);
    if (system()->Stale(objects_->life)) {
      *session = nullptr;
      return kServiceNotRunning;
    }
    {
      // Logged before the range check, so an index beyond the list is recorded too. A call on a
      // stale enumerator returned earlier and is not.
      std::lock_guard<std::mutex> lock(system()->log_mutex_);
      system()->requested_sessions_.push_back(index);
    }
    const std::vector<Session*> listed = Listed();
    if (index < 0 || static_cast<size_t>(index) >= listed.size()) {
      ADD_FAILURE() << "GetSession(" << index << ") beyond the sessions";
      *session = nullptr;
      return E_INVALIDARG;
    }
    Session* chosen = listed[static_cast<size_t>(index)];
    return HandOut<IAudioSessionControl>(chosen->script.get, Control(*chosen),
                                         session, chosen->script.failure);
  }

 private:
  // Picks the control of this enumerator's own life, so objects of two lives are not mixed.
  // ObjectsOf takes mutex_, which the caller must therefore not hold.
  SessionControl* Control(Session& session) const {
    return system()->ObjectsOf(session, objects_->life).control.get();
  }

  std::vector<Session*> Listed() const {
    std::vector<Session*> listed;
    for (const auto& session : endpoint_->sessions) {
      // A session scripted as listed_while_held appears only while the client has a reference to
      // its control of this life, so it drops out of the count and shifts later indexes as soon as
      // the client lets go.
      if (session->listed && (!session->script.listed_while_held ||
                              Control(*session)->extra_references() > 0)) {
        listed.push_back(session.get());
      }
    }
    return listed;
  }

  Endpoint* endpoint_;
  EndpointObjects* objects_;
};

// Its name serves as the target of its registrations. As the name carries the life, "manager/1"
// does not match what was registered with "manager".
class FakeAudioSystem::SessionManager : public Counted<IAudioSessionManager2> {
 public:
  SessionManager(FakeAudioSystem* system,
                 Endpoint* endpoint,
                 EndpointObjects* objects)
      : Counted("manager" + DeviceSuffix(endpoint->index) +
                    LifeSuffix(objects->life),
                system),
        endpoint_(endpoint),
        objects_(objects) {}

  HRESULT STDMETHODCALLTYPE
  GetSessionEnumerator(IAudioSessionEnumerator** sessions) override {
    Called(__func__);
    if (Stale()) {
      *sessions = nullptr;
      return kServiceNotRunning;
    }
    // The same enumerator object is handed out on each call within a life, so its references and
    // releases add up under one name.
    return HandOut<IAudioSessionEnumerator>(
        endpoint_->script.session_enumerator, objects_->enumerator.get(),
        sessions, endpoint_->script.failure);
  }
  HRESULT STDMETHODCALLTYPE RegisterSessionNotification(
      IAudioSessionNotification* notification) override {
    Called(__func__);
    if (Stale()) {
      return kServiceNotRunning;
    }
    return system()->Register(CallbackKind::kSessionCreated, name(),
                              notification, endpoint_->script.register_result,
                              objects_->life);
  }
  HRESULT STDMETHODCALLTYPE UnregisterSessionNotification(
      IAudioSessionNotification* notification) override {
    Called(__func__);
    const HRESULT result = system()->Unregister(CallbackKind::kSessionCreated,
                                                name(), notification);
    // As for the session controls, the registration has already been undone here and only the
    // answer depends on the life.
    return SUCCEEDED(result) && Stale() ? kServiceNotRunning : result;
  }

  HRESULT STDMETHODCALLTYPE
  GetAudioSessionControl(LPCGUID, DWORD, IAudioSessionControl**) override {
    Called(__func__);
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  GetSimpleAudioVolume(LPCGUID, DWORD, ISimpleAudioVolume**) override {
    Called(__func__);
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  RegisterDuckNotification(LPCWSTR, IAudioVolumeDuckNotification*) override {
    Called(__func__);
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  UnregisterDuckNotification(IAudioVolumeDuckNotification*) override {
    Called(__func__);
    return E_NOTIMPL;
  }

 private:
  bool Stale() const { return system()->Stale(objects_->life); }

  Endpoint* endpoint_;
  EndpointObjects* objects_;
};

// Belongs to no life: GetId and GetState answer even while the service is stopped, and only
// Activate depends on it.
class FakeAudioSystem::Device : public Counted<IMMDevice> {
 public:
  Device(FakeAudioSystem* system, Endpoint* endpoint)
      : Counted("device" + DeviceSuffix(endpoint->index), system),
        endpoint_(endpoint) {}

  HRESULT STDMETHODCALLTYPE Activate(REFIID iid,
                                     DWORD class_context,
                                     PROPVARIANT* activation_params,
                                     void** out) override {
    Called(__func__);
    // These expectations fail the test but do not end the call, so the client still gets the
    // scripted answer.
    EXPECT_TRUE(IsEqualIID(iid, __uuidof(IAudioSessionManager2)));
    EXPECT_EQ(class_context, static_cast<DWORD>(CLSCTX_ALL));
    EXPECT_EQ(activation_params, nullptr);
    // Asks only whether the service runs. Stale would need a life, and a device has none.
    if (!system()->running_) {
      *out = nullptr;
      return kServiceNotRunning;
    }
    IAudioSessionManager2* manager = nullptr;
    // The manager is chosen by the life at the time of the call, so the same device gives
    // "manager" before a restart and "manager/1" after it.
    const HRESULT result = HandOut<IAudioSessionManager2>(
        endpoint_->script.activate,
        system()->CurrentObjects(*endpoint_).manager.get(), &manager,
        endpoint_->script.failure);
    *out = manager;
    return result;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
    Called(__func__);
    if (FAILED(endpoint_->script.id_result)) {
      return endpoint_->script.id_result;
    }
    *id = CoTaskString(endpoint_->script.id);
    return *id == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
    Called(__func__);
    *state =
        endpoint_->script.active ? DEVICE_STATE_ACTIVE : DEVICE_STATE_UNPLUGGED;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD,
                                              IPropertyStore**) override {
    Called(__func__);
    return E_NOTIMPL;
  }

 private:
  Endpoint* endpoint_;
};

// The active devices of one flow at the time of the last EnumAudioEndpoints
// of that flow. A listing on another thread may take a snapshot meanwhile.
class FakeAudioSystem::Collection : public Counted<IMMDeviceCollection> {
 public:
  Collection(FakeAudioSystem* system, std::string name, EDataFlow flow)
      : Counted(std::move(name), system), flow_(flow) {}

  // There is one collection per flow, so this also changes what a collection handed out earlier
  // lists. The pointers it keeps are not references; the endpoints belong to the system.
  void Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.clear();
    for (const auto& endpoint : system()->endpoints_) {
      if (endpoint->script.active && endpoint->script.flow == flow_) {
        devices_.push_back(endpoint.get());
      }
    }
  }

  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    Called(__func__);
    const HRESULT result = system()->script_.collection_count_result;
    // A scripted failure leaves *count untouched.
    if (SUCCEEDED(result)) {
      std::lock_guard<std::mutex> lock(mutex_);
      *count = static_cast<UINT>(devices_.size());
    }
    return result;
  }
  // The index is a position in the snapshot and not the device's number: with capture devices 0
  // and 2 and render device 1, Item(1) of the capture collection is device 2.
  HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
    Called(__func__);
    Endpoint* chosen = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (index < devices_.size()) {
        chosen = devices_[index];
      }
    }
    if (chosen == nullptr) {
      ADD_FAILURE() << "Item(" << index << ") beyond the devices";
      *device = nullptr;
      return E_INVALIDARG;
    }
    return HandOut<IMMDevice>(chosen->script.item, chosen->device.get(), device,
                              chosen->script.failure);
  }

 private:
  const EDataFlow flow_;
  std::mutex mutex_;
  std::vector<Endpoint*> devices_;
};

// A single object for all lives and all clients, named "enumerator", which is also the target of
// endpoint registrations.
class FakeAudioSystem::DeviceEnumerator : public Counted<IMMDeviceEnumerator> {
 public:
  explicit DeviceEnumerator(FakeAudioSystem* system)
      : Counted("enumerator", system) {}

  HRESULT STDMETHODCALLTYPE
  GetDefaultAudioEndpoint(EDataFlow flow,
                          ERole role,
                          IMMDevice** device) override {
    Called(__func__);
    EXPECT_EQ(flow, eCapture);
    EXPECT_EQ(role, eConsole);
    Endpoint& chosen = system()->endpoint(system()->default_device_);
    // A default device that renders stands for having no capture device. This applies only when
    // the script would succeed; a scripted failure or null takes precedence. Whether the device is
    // active plays no part here.
    if (system()->script_.endpoint == Outcome::kSucceed &&
        chosen.script.flow != eCapture) {
      *device = nullptr;
      return E_NOTFOUND;
    }
    return HandOut<IMMDevice>(system()->script_.endpoint, chosen.device.get(),
                              device, system()->script_.system_failure);
  }
  HRESULT STDMETHODCALLTYPE
  EnumAudioEndpoints(EDataFlow flow,
                     DWORD state_mask,
                     IMMDeviceCollection** devices) override {
    Called(__func__);
    EXPECT_TRUE(flow == eCapture || flow == eRender) << flow;
    EXPECT_EQ(state_mask, static_cast<DWORD>(DEVICE_STATE_ACTIVE));
    Collection* collection = flow == eRender
                                 ? system()->render_collection_.get()
                                 : system()->collection_.get();
    // Taken before the outcome is looked at, so even an enumeration that is scripted to fail
    // renews the list.
    collection->Snapshot();
    return HandOut<IMMDeviceCollection>(system()->script_.collection,
                                        collection, devices,
                                        system()->script_.system_failure);
  }
  HRESULT STDMETHODCALLTYPE
  RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    Called(__func__);
    if (!system()->running_) {
      return kServiceNotRunning;
    }
    // The current life goes into the record: after a restart the client gets no more events until
    // it registers again, although the enumerator itself stays the same.
    return system()->Register(CallbackKind::kEndpoints, name(), client,
                              system()->script_.register_endpoint_client_result,
                              system()->life_);
  }
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(
      IMMNotificationClient* client) override {
    Called(__func__);
    // Does not look at whether the service runs, so undoing a registration after a stop answers
    // S_OK here, unlike on the session objects.
    return system()->Unregister(CallbackKind::kEndpoints, name(), client);
  }

  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override {
    Called(__func__);
    return E_NOTIMPL;
  }

  // The entry point for Factory: the script's create outcome decides whether the client gets an
  // enumerator at all.
  HRESULT HandOutSelf(IMMDeviceEnumerator** out) {
    return HandOut<IMMDeviceEnumerator>(system()->script_.create, this, out,
                                        system()->script_.system_failure);
  }
};

FakeAudioSystem::FakeAudioSystem(AudioScript script)
    : script_(std::move(script)), default_device_(script_.default_device) {
  // Copies only the DeviceScript part of the AudioScript, which describes device 0. Those in
  // more_devices follow as devices 1, 2 and so on.
  std::vector<DeviceScript> devices = {script_};
  devices.insert(devices.end(), script_.more_devices.begin(),
                 script_.more_devices.end());
  for (size_t index = 0; index < devices.size(); ++index) {
    auto endpoint = std::make_unique<Endpoint>();
    endpoint->index = index;
    endpoint->script = std::move(devices[index]);
    // An id left empty becomes one made from the index, such as "endpoint-1", so that devices
    // without a scripted id still differ.
    if (endpoint->script.id.empty()) {
      endpoint->script.id = L"endpoint-" + std::to_wstring(index);
    }
    std::vector<SessionScript> sessions;
    // The sessions are taken out of the script and built one by one below, after the endpoint is
    // in endpoints_, because BuildSession looks its device up there.
    sessions.swap(endpoint->script.sessions);
    // The index must be set by now, since the names of the objects are made from it.
    BuildEndpointObjects(*endpoint, 0);
    endpoint->device = std::make_unique<Device>(this, endpoint.get());
    endpoints_.push_back(std::move(endpoint));
    for (SessionScript& session : sessions) {
      BuildSession(index, std::move(session));
    }
  }
  // Can be checked only once the devices are in place. A bad index fails the test and falls back
  // to device 0, which always exists.
  if (default_device_ >= endpoints_.size()) {
    ADD_FAILURE() << "no device " << default_device_ << " to be the default";
    default_device_ = 0;
  }
  collection_ = std::make_unique<Collection>(this, "collection", eCapture);
  render_collection_ =
      std::make_unique<Collection>(this, "render-collection", eRender);
  device_enumerator_ = std::make_unique<DeviceEnumerator>(this);
}

// The delivery threads use this object's mutex and counters, so they have to end before the
// members go. Destroying a thread that was not joined would also terminate the process.
FakeAudioSystem::~FakeAudioSystem() {
  for (std::thread& thread : delivery_threads_) {
    thread.join();
  }
}

// The factory keeps a bare pointer to the system and must not be called after the system is gone.
// Each call hands out the same enumerator.
CoreAudioSessionProbe::EnumeratorFactory FakeAudioSystem::Factory() {
  return [this](IMMDeviceEnumerator** enumerator) {
    return device_enumerator_->HandOutSelf(enumerator);
  };
}

// Matches the whole name, so "control#0" counts the releases of the first life only; those after a
// restart are under "control#0/1".
size_t FakeAudioSystem::Releases(const std::string& object) const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  return static_cast<size_t>(
      std::count(release_log_.begin(), release_log_.end(), object));
}

std::vector<std::string> FakeAudioSystem::UnbalancedObjects() const {
  std::vector<const FakeObject*> objects = {
      device_enumerator_.get(), collection_.get(), render_collection_.get()};
  // Restarts and added sessions lengthen these lists under the same lock. CurrentObjects and
  // ObjectsOf would lock it again, so the lists are walked directly.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& endpoint : endpoints_) {
    objects.push_back(endpoint->device.get());
    for (const auto& life : endpoint->lives) {
      objects.push_back(life->manager.get());
      objects.push_back(life->enumerator.get());
    }
    for (const auto& session : endpoint->sessions) {
      for (const auto& life : session->lives) {
        objects.push_back(life->control.get());
        objects.push_back(life->control2.get());
      }
    }
  }
  std::vector<std::string> unbalanced;
  for (const FakeObject* object : objects) {
    // Nonzero either way is reported: a leaked control reads "control#0 holds 1 extra references",
    // one released too often shows -1.
    if (object->extra_references() != 0) {
      unbalanced.push_back(object->name() + " holds " +
                           std::to_string(object->extra_references()) +
                           " extra references");
    }
  }
  return unbalanced;
}

// A bad index fails the test and gives device 0, so callers always get a usable reference and need
// no check of their own.
FakeAudioSystem::Endpoint& FakeAudioSystem::endpoint(size_t device) {
  if (device >= endpoints_.size()) {
    ADD_FAILURE() << "no device " << device;
    device = 0;
  }
  return *endpoints_[device];
}

// Falls back to session 0 after failing the test for a bad index, so the device must have at least
// one session.
FakeAudioSystem::Session& FakeAudioSystem::session(size_t device,
                                                   size_t index) {
  Endpoint& owner = endpoint(device);
  if (index >= owner.sessions.size()) {
    ADD_FAILURE() << "no session " << index << " of device " << device;
    index = 0;
  }
  return *owner.sessions[index];
}

void FakeAudioSystem::BuildSession(size_t device, SessionScript script) {
  Endpoint& owner = endpoint(device);
  const size_t index = owner.sessions.size();
  auto session = std::make_unique<Session>();
  session->script = std::move(script);
  session->device = device;
  session->index = index;
  // Made from both numbers, as in "session-2.1", so that ids left empty differ across devices as
  // well.
  if (session->script.instance_id.empty()) {
    session->script.instance_id =
        L"session-" + std::to_wstring(device) + L"." + std::to_wstring(index);
  }
  // Held from reading life_ until the session is in the list. A restart in between would build
  // objects for the new life without this session and leave its lives one short.
  std::lock_guard<std::mutex> lock(mutex_);
  session->first_life = life_;
  BuildSessionObjects(*session, life_);
  owner.sessions.push_back(std::move(session));
}

// Appends, so it has to run exactly once per life and in order, or the position in lives would no
// longer be the life's number.
void FakeAudioSystem::BuildEndpointObjects(Endpoint& owner, size_t life) {
  auto objects = std::make_unique<EndpointObjects>();
  objects->life = life;
  // The constructors read objects->life for their names, so it is set before them. They keep the
  // address of *objects, which stays the same when the unique_ptr is moved into the list.
  objects->enumerator =
      std::make_unique<SessionEnumerator>(this, &owner, objects.get());
  objects->manager =
      std::make_unique<SessionManager>(this, &owner, objects.get());
  owner.lives.push_back(std::move(objects));
}

// Runs with mutex_ held by both callers and does not lock it itself. The objects of session 1 of
// device 2 after one restart are "control#2.1/1" and "control2#2.1/1".
void FakeAudioSystem::BuildSessionObjects(Session& session, size_t life) {
  const std::string suffix =
      SessionSuffix(session.device, session.index) + LifeSuffix(life);
  auto objects = std::make_unique<SessionObjects>();
  objects->life = life;
  objects->target = "control" + suffix;
  objects->control2 = std::make_unique<SessionControl2>(
      this, "control2" + suffix, &session, objects.get());
  objects->control = std::make_unique<SessionControl>(this, objects->target,
                                                      &session, objects.get());
  session.lives.push_back(std::move(objects));
}

// Takes mutex_, so it must be called without it. The reference stays valid after the lock is left,
// since entries of lives are added but not removed.
FakeAudioSystem::EndpointObjects& FakeAudioSystem::CurrentObjects(
    Endpoint& owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  return *owner.lives[life_];
}

FakeAudioSystem::SessionObjects& FakeAudioSystem::ObjectsOf(Session& owner,
                                                            size_t life) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (life < owner.first_life) {
    // Listed by an enumerator of a life before the session's own; that
    // enumerator has answered as a stopped service before it lists.
    ADD_FAILURE() << "a session listed before its life";
    life = owner.first_life;
  }
  // A session's list starts at the life it was added in: one added in life 2 has its objects for
  // life 3 at position 1.
  return *owner.lives[life - owner.first_life];
}

// While the service is stopped even the newest objects are stale; after a restart only those of
// earlier lives are. It takes no lock because Delivers is called with mutex_ held.
bool FakeAudioSystem::Stale(size_t life) const {
  return !running_ || life != life_;
}

// Failed and undone registrations stay in the list as a record, so whoever walks it to send events
// has to filter with this.
bool FakeAudioSystem::Delivers(const Registration& registration) const {
  return SUCCEEDED(registration.result) && registration.unregistrations == 0 &&
         !Stale(registration.life);
}

// Tells no client: a test that wants the notification calls FireSessionCreated afterwards. The
// index returned is the one the other methods take.
size_t FakeAudioSystem::AddSession(size_t device, SessionScript session) {
  BuildSession(device, std::move(session));
  return endpoint(device).sessions.size() - 1;
}

// The numbers of the other sessions do not change for the test, while the positions that
// GetSession takes close up.
void FakeAudioSystem::RemoveSession(size_t device, size_t index) {
  session(device, index).listed = false;
}

// Changes only what GetState answers. OnStateChanged is sent separately by the Fire methods.
void FakeAudioSystem::SetSessionState(size_t device,
                                      size_t index,
                                      AudioSessionState state) {
  session(device, index).script.state = state;
}

// GetState on the device shows this at once, but a collection only after the next
// EnumAudioEndpoints.
void FakeAudioSystem::SetActive(size_t device, bool active) {
  endpoint(device).script.active = active;
}

void FakeAudioSystem::SetDefaultDevice(size_t device) {
  // Called only to fail the test for a bad index; the default then stays as it was.
  endpoint(device);
  if (device < endpoints_.size()) {
    default_device_ = device;
  }
}

void FakeAudioSystem::SetDefaultEndpointOutcome(Outcome outcome,
                                                HRESULT failure) {
  script_.endpoint = outcome;
  // This code is shared with the collection and with the creation of the enumerator, so it also
  // becomes their answer if they are scripted to fail.
  script_.system_failure = failure;
}

void FakeAudioSystem::SetCollectionCountResult(HRESULT result) {
  script_.collection_count_result = result;
}

void FakeAudioSystem::SetItemOutcome(size_t device, Outcome outcome) {
  endpoint(device).script.item = outcome;
}

void FakeAudioSystem::SetSessionEnumeratorOutcome(size_t device,
                                                  Outcome outcome,
                                                  HRESULT failure) {
  endpoint(device).script.session_enumerator = outcome;
  // The same code is used when this device's Activate or Item is scripted to fail.
  endpoint(device).script.failure = failure;
}

void FakeAudioSystem::SetSessionCountResult(size_t device, HRESULT result) {
  endpoint(device).script.count_result = result;
}

// Applies to later registrations. Those already recorded keep the result they were given, which
// decides whether they get events.
void FakeAudioSystem::SetEndpointClientResult(HRESULT result) {
  script_.register_endpoint_client_result = result;
}

void FakeAudioSystem::SetSessionRegistrationResult(size_t device,
                                                   size_t index,
                                                   HRESULT result) {
  session(device, index).script.register_result = result;
}

// A clean stop tells the session events that the server is shutting down; otherwise the clients
// hear nothing and find out from failing calls. The notification is only started here, so it may
// still be running when this returns.
void FakeAudioSystem::StopService(bool clean) {
  if (clean) {
    std::vector<std::pair<CallbackKind, IUnknown*>> callbacks;
    {
      // Collected while the service still counts as running, since Delivers refuses everything
      // afterwards. The block ends before Deliver, which locks mutex_ itself.
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Registration& registration : registrations_) {
        if (registration.kind == CallbackKind::kSessionEvents &&
            Delivers(registration)) {
          // Keeps the callback alive until the delivery thread has called it, even if the client
          // unregisters meanwhile; Deliver releases it.
          registration.callback->AddRef();
          callbacks.emplace_back(registration.kind, registration.callback);
        }
      }
    }
    Deliver(std::move(callbacks), [](CallbackKind, IUnknown* callback) {
      return static_cast<IAudioSessionEvents*>(callback)->OnSessionDisconnected(
          DisconnectReasonServerShutdown);
    });
  }
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
}

void FakeAudioSystem::StartService() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The objects of the next life are built before life_ moves on, all under one lock, so
  // CurrentObjects does not find a life without objects.
  const size_t next = life_ + 1;
  for (const auto& owner : endpoints_) {
    BuildEndpointObjects(*owner, next);
    // Removed sessions get objects too. Skipping one would break the offset by which ObjectsOf
    // finds a life.
    for (const auto& session : owner->sessions) {
      BuildSessionObjects(*session, next);
    }
  }
  life_ = next;
  running_ = true;
}

size_t FakeAudioSystem::life() const {
  return life_;
}

// Counts session notifications and session events that would still be called. Endpoint clients are
// left out, and after a stop the answer is 0.
size_t FakeAudioSystem::LiveSessionRegistrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t live = 0;
  for (const Registration& registration : registrations_) {
    if (registration.kind != CallbackKind::kEndpoints &&
        Delivers(registration)) {
      ++live;
    }
  }
  return live;
}

std::vector<Registration> FakeAudioSystem::registrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registrations_;
}

std::vector<std::string> FakeAudioSystem::misuses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return misuses_;
}

std::vector<std::string> FakeAudioSystem::calls_from_callbacks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_from_callbacks_;
}

// Checks, before anything is held, that the callback is a COM object of
// its interface, as Core Audio may query it.
HRESULT FakeAudioSystem::Register(CallbackKind kind,
                                  const std::string& target,
                                  IUnknown* callback,
                                  HRESULT result,
                                  size_t life) {
  std::string misuse;
  if (callback == nullptr) {
    misuse =
        std::string("a null ") + KindName(kind) + " registered with " + target;
  } else {
    // The answer must also be the very pointer that was registered: only IUnknown pointers are
    // stored, and the Fire methods cast them straight to the callback's interface.
    for (const IID& iid : {__uuidof(IUnknown), InterfaceOf(kind)}) {
      void* queried = nullptr;
      if (FAILED(callback->QueryInterface(iid, &queried)) ||
          queried != callback) {
        misuse = std::string("the ") + KindName(kind) + " registered with " +
                 target + " does not answer its own interfaces";
      }
      // Gives back the reference that a successful query added.
      if (queried != nullptr) {
        static_cast<IUnknown*>(queried)->Release();
      }
    }
    // Starts out non-null so that a callback which refuses the interface but leaves the out
    // pointer alone is caught as well; COM wants it set to null.
    void* other = &misuse;
    if (callback->QueryInterface(__uuidof(IMMDevice), &other) !=
            E_NOINTERFACE ||
        other != nullptr) {
      misuse = std::string("the ") + KindName(kind) + " registered with " +
               target + " answers an interface it lacks";
    }
  }
  // Locked only now, so the queries above run the client's code without mutex_ held.
  std::lock_guard<std::mutex> lock(mutex_);
  // A misuse is noted and answered with E_POINTER, without an entry in registrations_ and without
  // a reference.
  if (!misuse.empty()) {
    misuses_.push_back(misuse);
    return E_POINTER;
  }
  // A registration that the script refuses is recorded too, so tests can see the attempt. Only an
  // accepted one takes a reference, which Unregister later gives back.
  registrations_.push_back(Registration{
      kind, target, callback, GetCurrentThreadId(), result, 0, 0, life});
  if (SUCCEEDED(result)) {
    callback->AddRef();
  }
  return result;
}

HRESULT FakeAudioSystem::Unregister(CallbackKind kind,
                                    const std::string& target,
                                    IUnknown* callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  Registration* undone = nullptr;
  // The same callback may be registered several times with one target. The search stops at the
  // first entry not yet undone and otherwise keeps the last undone one: with entries undone 1 and
  // 0 times it takes the second, and with 1 and 1 it ends on the second and reports it below as
  // undone twice.
  for (Registration& registration : registrations_) {
    if (registration.kind == kind && registration.target == target &&
        registration.callback == callback && SUCCEEDED(registration.result)) {
      undone = &registration;
      if (registration.unregistrations == 0) {
        break;
      }
    }
  }
  // Also the answer for a registration that was refused, since the search passes over failed
  // results.
  if (undone == nullptr) {
    misuses_.push_back(std::string("a ") + KindName(kind) +
                       " unregistered from " + target +
                       " that was never registered there");
    return E_INVALIDARG;
  }
  // The count goes up before the test, so it also records the repeated attempts. The callback is
  // not released again for those.
  if (++undone->unregistrations > 1) {
    misuses_.push_back(std::string("a ") + KindName(kind) +
                       " unregistered twice from " + target);
    return E_INVALIDARG;
  }
  undone->unregistering_thread = GetCurrentThreadId();
  // The reference moves to held_ instead of being dropped, as if the system were still using the
  // callback. FireAtEveryHeldCallback can then call it after its unregistration.
  if (hold_after_unregistration_) {
    held_.emplace_back(kind, callback);
  } else {
    // Runs with mutex_ held. If this is the last reference, whatever the callback's destructor
    // does must not need that lock.
    callback->Release();
  }
  return S_OK;
}

// The receivers are fixed now, under the lock, and one that unregisters afterwards is still
// called. With no match a delivery with no callbacks is still started and counted, so
// WaitForDeliveries works the same.
void FakeAudioSystem::Fire(CallbackKind kind,
                           const std::string& target,
                           std::function<HRESULT(IUnknown*)> event) {
  std::vector<std::pair<CallbackKind, IUnknown*>> callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Registration& registration : registrations_) {
      if (registration.kind == kind && registration.target == target &&
          Delivers(registration)) {
        registration.callback->AddRef();
        callbacks.emplace_back(kind, registration.callback);
      }
    }
  }
  Deliver(std::move(callbacks),
          [event = std::move(event)](CallbackKind, IUnknown* callback) {
            return event(callback);
          });
}

// Calls the callbacks one after another, in the order given, on one new thread. It takes over a
// reference to each from the caller, who must not hold mutex_.
void FakeAudioSystem::Deliver(
    std::vector<std::pair<CallbackKind, IUnknown*>> callbacks,
    std::function<HRESULT(CallbackKind, IUnknown*)> event) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted before the thread starts, so a wait that begins right after this call already expects
  // it.
  ++fired_;
  delivery_threads_.emplace_back(
      [this, callbacks = std::move(callbacks), event = std::move(event)] {
        std::vector<HRESULT> results;
        // Set only around the events, so calls on the fakes from inside them are reported.
        t_in_callback = true;
        for (const auto& [kind, callback] : callbacks) {
          results.push_back(event(kind, callback));
        }
        t_in_callback = false;
        // Released after the flag is cleared: dropping a last reference may make the client
        // release fakes, and that is not a call from a callback.
        for (const auto& entry : callbacks) {
          entry.second->Release();
        }
        {
          // Results and counters change under one lock before the notification, so a waiter that
          // sees returned_ reach fired_ also sees the results.
          std::lock_guard<std::mutex> delivered_lock(mutex_);
          callback_results_.insert(callback_results_.end(), results.begin(),
                                   results.end());
          // Counts callbacks, while returned_ counts threads: an event with three receivers adds 3
          // here and 1 below.
          deliveries_ += callbacks.size();
          ++returned_;
        }
        delivered_.notify_all();
      });
}

void FakeAudioSystem::FireEndpointEvent(
    std::function<HRESULT(IMMNotificationClient*)> event) {
  Fire(CallbackKind::kEndpoints, device_enumerator_->name(),
       [event = std::move(event)](IUnknown* callback) {
         return event(static_cast<IMMNotificationClient*>(callback));
       });
}

void FakeAudioSystem::FireSessionCreated(size_t device) {
  Endpoint& owner = endpoint(device);
  EndpointObjects& objects = CurrentObjects(owner);
  // Nothing is fired, and nothing counted as fired, until the client has called GetCount on this
  // life's session enumerator.
  if (!objects.counted) {
    return;
  }
  // Ends up as the last listed session in the order of adding, or null if none is listed. It is
  // passed without a reference of its own, so a client that keeps it has to call AddRef.
  IAudioSessionControl* newest = nullptr;
  for (const auto& session : owner.sessions) {
    if (session->listed) {
      newest = ObjectsOf(*session, objects.life).control.get();
    }
  }
  Fire(CallbackKind::kSessionCreated, objects.manager->name(),
       [newest](IUnknown* callback) {
         return static_cast<IAudioSessionNotification*>(callback)
             ->OnSessionCreated(newest);
       });
}

void FakeAudioSystem::FireSessionEvent(
    size_t device,
    size_t index,
    std::function<HRESULT(IAudioSessionEvents*)> event) {
  Session& owner = session(device, index);
  // Looks up the target of the current life, so registrations made before a restart do not match.
  // Whether the session is still listed is not checked, so a removed one can still send events.
  Fire(CallbackKind::kSessionEvents, ObjectsOf(owner, life_).target,
       [event = std::move(event)](IUnknown* callback) {
         return event(static_cast<IAudioSessionEvents*>(callback));
       });
}

// Starts a separate delivery for each render device whose sessions have been counted, whether or
// not the device is active.
void FakeAudioSystem::FireOutputSessionCreated() {
  for (const auto& owner : endpoints_) {
    if (owner->script.flow == eRender) {
      FireSessionCreated(owner->index);
    }
  }
}

// Each listed session gets its own delivery thread, so the order between sessions is open. What
// GetState answers does not change; SetSessionState does that.
void FakeAudioSystem::FireOutputSessionStateChanged(AudioSessionState state) {
  for (const auto& owner : endpoints_) {
    if (owner->script.flow != eRender) {
      continue;
    }
    for (const auto& session : owner->sessions) {
      if (session->listed) {
        FireSessionEvent(owner->index, session->index,
                         [state](IAudioSessionEvents* events) {
                           return events->OnStateChanged(state);
                         });
      }
    }
  }
}

// Sends events of each kind to the callbacks that are still registered and to those kept in held_
// after their unregistration. The session it presents as new is the last listed one of device 0.
void FakeAudioSystem::FireAtEveryHeldCallback() {
  IAudioSessionControl* newest = nullptr;
  for (const auto& session : endpoint(0).sessions) {
    if (session->listed) {
      newest = ObjectsOf(*session, life_).control.get();
    }
  }
  std::vector<std::pair<CallbackKind, IUnknown*>> callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Registration& registration : registrations_) {
      if (Delivers(registration)) {
        callbacks.emplace_back(registration.kind, registration.callback);
      }
    }
    // The entries of held_ stay there with their own reference. The loop below adds another for
    // each callback, which Deliver drops.
    callbacks.insert(callbacks.end(), held_.begin(), held_.end());
    for (const auto& entry : callbacks) {
      entry.second->AddRef();
    }
  }
  // The first failure each callback answers, else S_OK.
  Deliver(std::move(callbacks), [newest](CallbackKind kind,
                                         IUnknown* callback) {
    // Four places because an endpoint client gets four calls; the other kinds leave the rest at
    // S_OK. All the calls are made before a failure is looked for, and each callback yields a
    // single result.
    HRESULT results[4] = {S_OK, S_OK, S_OK, S_OK};
    switch (kind) {
      case CallbackKind::kEndpoints: {
        auto* client = static_cast<IMMNotificationClient*>(callback);
        results[0] = client->OnDefaultDeviceChanged(eCapture, eConsole, L"x");
        results[1] = client->OnDeviceAdded(L"x");
        results[2] = client->OnDeviceRemoved(L"x");
        results[3] = client->OnDeviceStateChanged(L"x", DEVICE_STATE_ACTIVE);
        break;
      }
      case CallbackKind::kSessionCreated:
        results[0] =
            static_cast<IAudioSessionNotification*>(callback)->OnSessionCreated(
                newest);
        break;
      case CallbackKind::kSessionEvents: {
        auto* events = static_cast<IAudioSessionEvents*>(callback);
        results[0] = events->OnStateChanged(AudioSessionStateActive);
        results[1] =
            events->OnSessionDisconnected(DisconnectReasonDeviceRemoval);
        break;
      }
    }
    for (HRESULT result : results) {
      if (FAILED(result)) {
        return result;
      }
    }
    return S_OK;
  });
}

// True once each started delivery has returned, including when that happened before the call;
// false if one is still running at the deadline.
bool FakeAudioSystem::WaitForDeliveries() {
  std::unique_lock<std::mutex> lock(mutex_);
  return delivered_.wait_for(lock, kDeliveryDeadline,
                             [this] { return returned_ == fired_; });
}

size_t FakeAudioSystem::deliveries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deliveries_;
}

std::vector<HRESULT> FakeAudioSystem::callback_results() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return callback_results_;
}

// Affects later unregistrations only; the references dropped before are gone.
void FakeAudioSystem::HoldCallbacksAfterUnregistration() {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_after_unregistration_ = true;
}

std::vector<ULONG> FakeAudioSystem::ReleaseHeldCallbacks() {
  std::vector<std::pair<CallbackKind, IUnknown*>> held;
  {
    // The list is emptied under the lock but released outside it, since a last Release runs the
    // client's code.
    std::lock_guard<std::mutex> lock(mutex_);
    held.swap(held_);
  }
  std::vector<ULONG> counts;
  // The releases happen on a thread other than the caller's. Joining at once keeps the references
  // to the two local lists valid and makes the counts complete.
  std::thread([&held, &counts] {
    for (const auto& entry : held) {
      // Keeps what Release answers, which by COM's counting is 0 when the held reference was the
      // last one.
      counts.push_back(entry.second->Release());
    }
  }).join();
  return counts;
}

// Makes one active session per process id in the same order, so session 1 has process_ids[1]. An
// empty list gives a device without sessions.
DeviceScript DeviceOf(const std::vector<DWORD>& process_ids) {
  DeviceScript device;
  for (DWORD process_id : process_ids) {
    SessionScript session;
    session.process_id = process_id;
    session.state = AudioSessionStateActive;
    device.sessions.push_back(session);
  }
  return device;
}

DeviceScript RenderDeviceOf(const std::vector<DWORD>& process_ids) {
  DeviceScript device = DeviceOf(process_ids);
  device.flow = eRender;
  return device;
}

// The first device fills the script's own DeviceScript part and the rest go to more_devices, as
// the FakeAudioSystem constructor expects. The list must not be empty, because front() and begin()
// + 1 need an element.
AudioScript Devices(const std::vector<DeviceScript>& devices) {
  AudioScript script;
  static_cast<DeviceScript&>(script) = devices.front();
  script.more_devices.assign(devices.begin() + 1, devices.end());
  return script;
}

}  // namespace testing
}  // namespace corvane
