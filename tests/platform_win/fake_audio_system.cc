#include "tests/platform_win/fake_audio_system.h"

#include <gtest/gtest.h>

#include <utility>

namespace corvane {
namespace testing {

// The bookkeeping every fake shares: its name, its reference count above the
// system's own reference, and the log its releases go to.
class FakeObject {
 public:
  FakeObject(std::string name, std::vector<std::string>* release_log)
      : name_(std::move(name)), release_log_(release_log) {}
  virtual ~FakeObject() = default;

  const std::string& name() const { return name_; }
  long extra_references() const { return extra_references_; }

 protected:
  ULONG Acquire() { return static_cast<ULONG>(++extra_references_ + 1); }

  ULONG Drop() {
    release_log_->push_back(name_);
    if (--extra_references_ < 0) {
      ADD_FAILURE() << name_ << " released more often than it was obtained";
    }
    return static_cast<ULONG>(extra_references_ + 1);
  }

 private:
  std::string name_;
  std::vector<std::string>* release_log_;
  long extra_references_ = 0;
};

namespace {

// IUnknown for a fake of one interface. QueryInterface answers only
// IUnknown and the interface itself, which is all the probe may ask of any
// object but the session control.
template <typename Interface>
class Counted : public Interface, public FakeObject {
 public:
  using FakeObject::FakeObject;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, __uuidof(IUnknown)) ||
        IsEqualIID(iid, __uuidof(Interface))) {
      Acquire();
      *out = static_cast<Interface*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Acquire(); }
  ULONG STDMETHODCALLTYPE Release() override { return Drop(); }

 protected:
  // Answers a call that hands out `object` as `outcome` says.
  template <typename Out>
  HRESULT HandOut(Outcome outcome,
                  Out* object,
                  Out** out,
                  HRESULT failure = E_FAIL) {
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
    return E_UNEXPECTED;
  }
};

}  // namespace

class FakeAudioSystem::SessionControl2 : public Counted<IAudioSessionControl2> {
 public:
  SessionControl2(FakeAudioSystem* system, size_t index)
      : Counted("control2#" + std::to_string(index), &system->release_log_),
        script_(system->script_.sessions[index]) {}

  HRESULT STDMETHODCALLTYPE GetProcessId(DWORD* process_id) override {
    if (SUCCEEDED(script_.process_id_result)) {
      *process_id = script_.process_id;
    }
    return script_.process_id_result;
  }
  HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* state) override {
    if (SUCCEEDED(script_.state_result)) {
      *state = script_.state;
    }
    return script_.state_result;
  }

  HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR, LPCGUID) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR, LPCGUID) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID, LPCGUID) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  RegisterAudioSessionNotification(IAudioSessionEvents*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  UnregisterAudioSessionNotification(IAudioSessionEvents*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSessionIdentifier(LPWSTR*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSessionInstanceIdentifier(LPWSTR*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsSystemSoundsSession() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetDuckingPreference(WINBOOL) override {
    return E_NOTIMPL;
  }

 private:
  const SessionScript& script_;
};

// Hands out its IAudioSessionControl2 as a separate object (a tear-off), so
// that the log tells which of the two the probe releases first.
class FakeAudioSystem::SessionControl : public Counted<IAudioSessionControl> {
 public:
  SessionControl(FakeAudioSystem* system,
                 size_t index,
                 SessionControl2* control2)
      : Counted("control#" + std::to_string(index), &system->release_log_),
        script_(system->script_.sessions[index]),
        control2_(control2) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, __uuidof(IAudioSessionControl2))) {
      IAudioSessionControl2* control2 = nullptr;
      const HRESULT result = HandOut<IAudioSessionControl2>(
          script_.query, control2_, &control2, E_NOINTERFACE);
      *out = control2;
      return result;
    }
    return Counted::QueryInterface(iid, out);
  }

  // The state is read from the IAudioSessionControl2 object only.
  HRESULT STDMETHODCALLTYPE GetState(AudioSessionState*) override {
    ADD_FAILURE() << name() << ": state asked of the session control";
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR, LPCGUID) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR, LPCGUID) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID, LPCGUID) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  RegisterAudioSessionNotification(IAudioSessionEvents*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  UnregisterAudioSessionNotification(IAudioSessionEvents*) override {
    return E_NOTIMPL;
  }

 private:
  const SessionScript& script_;
  SessionControl2* control2_;
};

class FakeAudioSystem::SessionEnumerator
    : public Counted<IAudioSessionEnumerator> {
 public:
  explicit SessionEnumerator(FakeAudioSystem* system)
      : Counted("sessions", &system->release_log_), system_(system) {}

  HRESULT STDMETHODCALLTYPE GetCount(int* count) override {
    const AudioScript& script = system_->script_;
    if (SUCCEEDED(script.count_result)) {
      *count = script.count.value_or(static_cast<int>(script.sessions.size()));
    }
    return script.count_result;
  }

  HRESULT STDMETHODCALLTYPE
  GetSession(int index, IAudioSessionControl** session) override {
    system_->requested_sessions_.push_back(index);
    if (index < 0 || static_cast<size_t>(index) >= system_->controls_.size()) {
      ADD_FAILURE() << "GetSession(" << index << ") beyond the sessions";
      *session = nullptr;
      return E_INVALIDARG;
    }
    return HandOut<IAudioSessionControl>(system_->script_.sessions[index].get,
                                         system_->controls_[index].get(),
                                         session);
  }

 private:
  FakeAudioSystem* system_;
};

class FakeAudioSystem::SessionManager : public Counted<IAudioSessionManager2> {
 public:
  explicit SessionManager(FakeAudioSystem* system)
      : Counted("manager", &system->release_log_), system_(system) {}

  HRESULT STDMETHODCALLTYPE
  GetSessionEnumerator(IAudioSessionEnumerator** sessions) override {
    return HandOut<IAudioSessionEnumerator>(system_->script_.session_enumerator,
                                            system_->session_enumerator_.get(),
                                            sessions);
  }

  HRESULT STDMETHODCALLTYPE
  GetAudioSessionControl(LPCGUID, DWORD, IAudioSessionControl**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  GetSimpleAudioVolume(LPCGUID, DWORD, ISimpleAudioVolume**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  RegisterSessionNotification(IAudioSessionNotification*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  UnregisterSessionNotification(IAudioSessionNotification*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  RegisterDuckNotification(LPCWSTR, IAudioVolumeDuckNotification*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  UnregisterDuckNotification(IAudioVolumeDuckNotification*) override {
    return E_NOTIMPL;
  }

 private:
  FakeAudioSystem* system_;
};

class FakeAudioSystem::Device : public Counted<IMMDevice> {
 public:
  explicit Device(FakeAudioSystem* system)
      : Counted("device", &system->release_log_), system_(system) {}

  HRESULT STDMETHODCALLTYPE Activate(REFIID iid,
                                     DWORD class_context,
                                     PROPVARIANT* activation_params,
                                     void** out) override {
    EXPECT_TRUE(IsEqualIID(iid, __uuidof(IAudioSessionManager2)));
    EXPECT_EQ(class_context, static_cast<DWORD>(CLSCTX_ALL));
    EXPECT_EQ(activation_params, nullptr);
    IAudioSessionManager2* manager = nullptr;
    const HRESULT result = HandOut<IAudioSessionManager2>(
        system_->script_.activate, system_->session_manager_.get(), &manager);
    *out = manager;
    return result;
  }

  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD,
                                              IPropertyStore**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetState(DWORD*) override { return E_NOTIMPL; }

 private:
  FakeAudioSystem* system_;
};

class FakeAudioSystem::DeviceEnumerator : public Counted<IMMDeviceEnumerator> {
 public:
  explicit DeviceEnumerator(FakeAudioSystem* system)
      : Counted("enumerator", &system->release_log_), system_(system) {}

  HRESULT STDMETHODCALLTYPE
  GetDefaultAudioEndpoint(EDataFlow flow,
                          ERole role,
                          IMMDevice** device) override {
    EXPECT_EQ(flow, eCapture);
    EXPECT_EQ(role, eConsole);
    return HandOut<IMMDevice>(system_->script_.endpoint, system_->device_.get(),
                              device);
  }

  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow,
                                               DWORD,
                                               IMMDeviceCollection**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  RegisterEndpointNotificationCallback(IMMNotificationClient*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
    return E_NOTIMPL;
  }

  HRESULT HandOutSelf(IMMDeviceEnumerator** out) {
    return HandOut<IMMDeviceEnumerator>(system_->script_.create, this, out);
  }

 private:
  FakeAudioSystem* system_;
};

FakeAudioSystem::FakeAudioSystem(AudioScript script)
    : script_(std::move(script)) {
  for (size_t i = 0; i < script_.sessions.size(); ++i) {
    controls2_.push_back(std::make_unique<SessionControl2>(this, i));
    controls_.push_back(
        std::make_unique<SessionControl>(this, i, controls2_.back().get()));
    objects_.push_back(controls2_.back().get());
    objects_.push_back(controls_.back().get());
  }
  session_enumerator_ = std::make_unique<SessionEnumerator>(this);
  session_manager_ = std::make_unique<SessionManager>(this);
  device_ = std::make_unique<Device>(this);
  device_enumerator_ = std::make_unique<DeviceEnumerator>(this);
  objects_.push_back(session_enumerator_.get());
  objects_.push_back(session_manager_.get());
  objects_.push_back(device_.get());
  objects_.push_back(device_enumerator_.get());
}

FakeAudioSystem::~FakeAudioSystem() = default;

CoreAudioSessionProbe::EnumeratorFactory FakeAudioSystem::Factory() {
  return [this](IMMDeviceEnumerator** enumerator) {
    return device_enumerator_->HandOutSelf(enumerator);
  };
}

std::vector<std::string> FakeAudioSystem::UnbalancedObjects() const {
  std::vector<std::string> unbalanced;
  for (const FakeObject* object : objects_) {
    if (object->extra_references() != 0) {
      unbalanced.push_back(object->name() + " holds " +
                           std::to_string(object->extra_references()) +
                           " extra references");
    }
  }
  return unbalanced;
}

}  // namespace testing
}  // namespace corvane
