#ifndef CORVANE_TESTS_PLATFORM_WIN_FAKE_AUDIO_SYSTEM_H_
#define CORVANE_TESTS_PLATFORM_WIN_FAKE_AUDIO_SYSTEM_H_

#include <windows.h>

#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "src/platform/core_audio_session_probe.h"
#include "tests/platform_win/call_hold.h"

namespace corvane {
namespace testing {

// How a fake answers a call that hands out an object.
enum class Outcome {
  kSucceed,             // S_OK and an AddRef'd object
  kFail,                // a negative HRESULT and a null out-pointer
  kSucceedWithNull,     // S_OK and a null out-pointer
  kFailLeavingPointer,  // a negative HRESULT with the object left in the
                        // out-pointer but not AddRef'd: releasing it would
                        // be an over-release
};
// The negative HRESULT of kFail and kFailLeavingPointer is the `failure` of
// the script that says so (E_FAIL unless set), or for a session's
// QueryInterface its `query_failure` (E_NOINTERFACE unless set).

struct SessionScript {
  Outcome get = Outcome::kSucceed;    // GetSession
  Outcome query = Outcome::kSucceed;  // QueryInterface for the control2
  DWORD process_id = 0;
  HRESULT process_id_result = S_OK;  // a failure writes nothing
  AudioSessionState state = AudioSessionStateActive;
  HRESULT state_result = S_OK;  // a failure writes nothing
  // GetSessionInstanceIdentifier; when empty, one made from the session's
  // place ("session-<device>.<index>"), so unique in the system.
  std::wstring instance_id;
  HRESULT instance_id_result = S_OK;      // a failure writes nothing
  HRESULT register_result = S_OK;         // RegisterAudioSessionNotification
  HRESULT failure = E_FAIL;               // what a failing GetSession answers
  HRESULT query_failure = E_NOINTERFACE;  // and a failing QueryInterface
  // Listed by the session enumerators only while a client holds a
  // reference to its session control, as Core Audio may not list a new
  // session whose notification pointer was released.
  bool listed_while_held = false;
};

// One endpoint, a microphone or an output: the device, its session manager
// and its sessions.
struct DeviceScript {
  EDataFlow flow = eCapture;         // eRender for an output
  bool active = true;                // listed by EnumAudioEndpoints
  Outcome item = Outcome::kSucceed;  // IMMDeviceCollection::Item
  std::wstring id;                   // GetId; "endpoint-<device>" when empty
  HRESULT id_result = S_OK;          // a failure writes nothing
  Outcome activate = Outcome::kSucceed;            // Activate
  Outcome session_enumerator = Outcome::kSucceed;  // GetSessionEnumerator
  std::optional<int> count;     // what GetCount reports; the number of listed
                                // sessions when unset
  HRESULT count_result = S_OK;  // a failure writes nothing
  // When set, GetCount waits there first, as a call of a hung audio
  // service does, then answers as the script says.
  std::shared_ptr<CallHold> count_hold;
  HRESULT register_result = S_OK;  // RegisterSessionNotification
  HRESULT failure = E_FAIL;        // what a failing Item, Activate or
                                   // GetSessionEnumerator answers
  std::vector<SessionScript> sessions;
};

// The system's devices, microphones and outputs alike, are numbered in the
// order of the script: device 0 is described by the AudioScript's own
// DeviceScript part (so that a script of one microphone reads as a script
// of that microphone), devices 1, 2, ... by `more_devices`. The collection
// of EnumAudioEndpoints lists the active ones of the flow asked for in that
// order. Outputs fail and live through the service's restarts as
// microphones do.
struct AudioScript : DeviceScript {
  Outcome create = Outcome::kSucceed;    // the device enumerator
  Outcome endpoint = Outcome::kSucceed;  // GetDefaultAudioEndpoint
  // EnumAudioEndpoints, of either flow.
  Outcome collection = Outcome::kSucceed;
  // What GetDefaultAudioEndpoint(eCapture, ...) gives; E_NOTFOUND when it
  // is an output.
  size_t default_device = 0;
  HRESULT register_endpoint_client_result =
      S_OK;  // RegisterEndpointNotificationCallback
  HRESULT collection_count_result = S_OK;  // IMMDeviceCollection::GetCount
                                           // of either flow; a failure
                                           // writes nothing
  // What a failing creation, GetDefaultAudioEndpoint or EnumAudioEndpoints
  // answers.
  HRESULT system_failure = E_FAIL;
  std::vector<DeviceScript> more_devices;
};

// A microphone with one active session of each given process.
DeviceScript DeviceOf(const std::vector<DWORD>& process_ids);

// The same for an output.
DeviceScript RenderDeviceOf(const std::vector<DWORD>& process_ids);

// A system of the given devices (at least one), the first one device 0.
AudioScript Devices(const std::vector<DeviceScript>& devices);

// The three kinds of notification callback a client can register.
enum class CallbackKind {
  kEndpoints,       // IMMNotificationClient, with the device enumerator
  kSessionCreated,  // IAudioSessionNotification, with a session manager
  kSessionEvents,   // IAudioSessionEvents, with a session control
};

struct Registration {
  CallbackKind kind;
  std::string target;  // the name of the object registered with
  IUnknown* callback;  // the pointer as registered; only compared
  DWORD thread;        // the registering thread
  HRESULT result;      // what the registration answered
  int unregistrations = 0;
  DWORD unregistering_thread = 0;
  size_t life = 0;  // the service's life it was made in
};

class FakeObject;

// A whole Core Audio system of hand-written COM objects, built from a
// script. The system holds one reference to each of its objects for its
// own life; whatever a client obtains it must give back, so after a call
// every object is at its starting count again. Every Release is logged by
// object name:
//  - "enumerator", "collection" (of the microphones) and "render-collection"
//    (of the outputs);
//  - per device: "device", "manager", "sessions", "control#<i>" and
//    "control2#<i>" for device 0 and session i (the IAudioSessionControl2
//    of a session is an object of its own, so its release is told apart
//    from the session control's); "device#<d>", "manager#<d>",
//    "sessions#<d>", "control#<d>.<i>" and "control2#<d>.<i>" for device d
//    from 1 on.
//
// Notifications, as Core Audio sends them:
//  - a registration answers what the script says; one that succeeds takes
//    a reference to the callback, which the unregistration gives back
//    (or, once HoldCallbacksAfterUnregistration was called, only
//    ReleaseHeldCallbacks does);
//  - Fire... calls the callbacks registered at that moment from a new
//    thread of the system's own and returns at once, each callback held by
//    a reference while it runs; WaitForDeliveries waits for them;
//  - a manager's session-created notifications go out only once GetCount
//    was called on its session enumerator.
// Every method of every fake object checks that it is not called from a
// callback (calls_from_callbacks()), except the AddRef of a session control,
// with which a client keeps the session that OnSessionCreated hands it.
//
// The audio service has lives: it runs in life 0 from the start, and
// StopService and StartService end one and begin the next. Each life has
// session managers, session enumerators and session controls of its own;
// those of life 1, 2, ... are named like those of life 0 with "/<life>"
// after ("manager#1/2", "control#0/1"). Once its life has ended (the
// service stopped), every call to such an object answers
// AUDCLNT_E_SERVICE_NOT_RUNNING, apart from IUnknown's and the
// unregistrations (which are recorded as any other, and give back the
// reference); so does IMMDevice::Activate while the service is stopped.
// A registration is gone with its life: nothing is delivered to it any
// more. That holds for the endpoint client's registrations too (the
// endpoint builder restarts with the audio service), which the device
// enumerator refuses with AUDCLNT_E_SERVICE_NOT_RUNNING while the service
// is stopped; but the device enumerator, its collections and the devices
// belong to no life, and answer in every one.
//
// The scene may be changed between a client's calls (AddSession, ...), on
// the thread that makes them.
class FakeAudioSystem {
 public:
  explicit FakeAudioSystem(AudioScript script);
  // Waits for the delivery threads to end.
  ~FakeAudioSystem();

  FakeAudioSystem(const FakeAudioSystem&) = delete;
  FakeAudioSystem& operator=(const FakeAudioSystem&) = delete;

  // Hands out the device enumerator as the script says.
  CoreAudioSessionProbe::EnumeratorFactory Factory();

  const std::vector<std::string>& release_log() const { return release_log_; }

  // How often `object` was released so far; unlike release_log, safe while
  // a client on another thread calls the fakes.
  size_t Releases(const std::string& object) const;

  // "<name> holds <n> extra references" for every object not back at its
  // starting count (negative after an over-release).
  std::vector<std::string> UnbalancedObjects() const;

  // The indices GetSession was asked for, in order, of every device.
  const std::vector<int>& requested_sessions() const {
    return requested_sessions_;
  }

  // The scene. Sessions are numbered per device in the order they were
  // added, the script's first; a removed session keeps its number.
  size_t AddSession(size_t device, SessionScript session);
  void RemoveSession(size_t device, size_t session);
  void SetSessionState(size_t device, size_t session, AudioSessionState state);
  void SetActive(size_t device, bool active);
  void SetDefaultDevice(size_t device);
  // GetDefaultAudioEndpoint's outcome, a failure answering `failure`.
  void SetDefaultEndpointOutcome(Outcome outcome, HRESULT failure);
  void SetCollectionCountResult(HRESULT result);
  void SetItemOutcome(size_t device, Outcome outcome);
  // GetSessionEnumerator's outcome, a failure answering `failure`, and
  // GetCount's answer on `device`.
  void SetSessionEnumeratorOutcome(size_t device,
                                   Outcome outcome,
                                   HRESULT failure = E_FAIL);
  void SetSessionCountResult(size_t device, HRESULT result);
  void SetEndpointClientResult(HRESULT result);
  void SetSessionRegistrationResult(size_t device,
                                    size_t session,
                                    HRESULT result);

  // The service's lives. StopService with `clean` first tells every
  // session-events registration of the ending life
  // OnSessionDisconnected(DisconnectReasonServerShutdown), from a thread of
  // the system's own, as a clean stop does; an unexpected stop tells
  // nobody. The two may be called from any thread while a client calls
  // the fakes.
  void StopService(bool clean);
  void StartService();
  size_t life() const;
  // The session notifications and session-events registrations that would
  // be delivered to now.
  size_t LiveSessionRegistrations() const;

  // Every registration attempt, in order.
  std::vector<Registration> registrations() const;
  // What went wrong with registrations: unregistering what was not
  // registered (or with another pointer, or twice), a callback that is not
  // a COM object of its interface.
  std::vector<std::string> misuses() const;
  // "<object>::<method>" for each fake method called from a callback.
  std::vector<std::string> calls_from_callbacks() const;

  // Notifications; each returns at once.
  void FireEndpointEvent(std::function<HRESULT(IMMNotificationClient*)> event);
  void FireSessionCreated(size_t device);
  void FireSessionEvent(size_t device,
                        size_t session,
                        std::function<HRESULT(IAudioSessionEvents*)> event);
  // FireSessionCreated of every output, and OnStateChanged(state) to the
  // session events of each listed session of every output.
  void FireOutputSessionCreated();
  void FireOutputSessionStateChanged(AudioSessionState state);
  // Every waking method of every callback the system holds a reference to,
  // registered (and delivered to) or no longer; a session-created callback
  // is handed device 0's newest session, or null when it has none.
  void FireAtEveryHeldCallback();

  // True once every notification fired so far has returned; false if that
  // takes longer than the tests' deadline.
  bool WaitForDeliveries();
  // How many callbacks were called, and what they answered, in order.
  size_t deliveries() const;
  std::vector<HRESULT> callback_results() const;

  // From now on an unregistration keeps the system's reference to the
  // callback, as Core Audio may do for a while.
  void HoldCallbacksAfterUnregistration();
  // Gives back, from a thread of the system's own, every reference held
  // after an unregistration; answers what each Release returned.
  std::vector<ULONG> ReleaseHeldCallbacks();

 private:
  friend class FakeObject;
  class DeviceEnumerator;
  class Collection;
  class Device;
  class SessionManager;
  class SessionEnumerator;
  class SessionControl;
  class SessionControl2;
  struct Session;
  struct SessionObjects;
  struct Endpoint;
  struct EndpointObjects;

  Endpoint& endpoint(size_t device);
  Session& session(size_t device, size_t index);
  void BuildSession(size_t device, SessionScript script);
  // The objects of a life; called with mutex_ held, or before any client.
  void BuildEndpointObjects(Endpoint& endpoint, size_t life);
  void BuildSessionObjects(Session& session, size_t life);
  // The objects of the current life (the last one while stopped), and a
  // session's of a given life.
  EndpointObjects& CurrentObjects(Endpoint& endpoint);
  SessionObjects& ObjectsOf(Session& session, size_t life);
  // True when an object of `life` answers as a stopped service does.
  bool Stale(size_t life) const;
  bool Delivers(const Registration& registration) const;

  HRESULT Register(CallbackKind kind,
                   const std::string& target,
                   IUnknown* callback,
                   HRESULT result,
                   size_t life);
  HRESULT Unregister(CallbackKind kind,
                     const std::string& target,
                     IUnknown* callback);
  // Calls `event` with each callback registered with `target` that is
  // delivered to, from a new thread.
  void Fire(CallbackKind kind,
            const std::string& target,
            std::function<HRESULT(IUnknown*)> event);
  void Deliver(std::vector<std::pair<CallbackKind, IUnknown*>> callbacks,
               std::function<HRESULT(CallbackKind, IUnknown*)> event);

  AudioScript script_;
  mutable std::mutex log_mutex_;
  std::vector<std::string> release_log_;
  std::vector<int> requested_sessions_;
  std::vector<std::unique_ptr<Endpoint>> endpoints_;
  size_t default_device_;
  std::unique_ptr<Collection> collection_;
  std::unique_ptr<Collection> render_collection_;
  std::unique_ptr<DeviceEnumerator> device_enumerator_;

  mutable std::mutex mutex_;
  // Changed with mutex_ held, read without it.
  std::atomic<size_t> life_{0};
  std::atomic<bool> running_{true};
  std::condition_variable delivered_;
  std::vector<Registration> registrations_;
  std::vector<std::string> misuses_;
  std::vector<std::string> calls_from_callbacks_;
  bool hold_after_unregistration_ = false;
  std::vector<std::pair<CallbackKind, IUnknown*>> held_;
  size_t fired_ = 0;
  size_t returned_ = 0;
  size_t deliveries_ = 0;
  std::vector<HRESULT> callback_results_;
  std::vector<std::thread> delivery_threads_;
};

}  // namespace testing
}  // namespace corvane

#endif  // CORVANE_TESTS_PLATFORM_WIN_FAKE_AUDIO_SYSTEM_H_
