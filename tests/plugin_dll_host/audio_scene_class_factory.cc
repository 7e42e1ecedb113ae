/*
 * Serves fake audio device enumerators through a COM class factory whose scene a test can swap
 * while clients use it. Show appends a scene, and CreateInstance picks the last one and counts the
 * attempt under the same mutex, so both agree on which enumerator belongs to which scene. The
 * Notify methods instead reach every scene, since clients may still hold callbacks on older ones.
 * UnbalancedObjects gathers at the end what was not given back.
 */
#include "tests/plugin_dll_host/audio_scene_class_factory.h"

#include <utility>

namespace corvane_test {

using corvane::testing::AudioScript;
using corvane::testing::FakeAudioSystem;

AudioSceneClassFactory::AudioSceneClassFactory() {
  // CreateInstance and Shown use scenes_.back(), so there must be a scene before the first Show.
  scenes_.push_back(std::make_unique<FakeAudioSystem>(AudioScript()));
}

AudioSceneClassFactory::~AudioSceneClassFactory() = default;

HRESULT AudioSceneClassFactory::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  if (IsEqualIID(iid, __uuidof(IUnknown)) ||
      IsEqualIID(iid, __uuidof(IClassFactory))) {
    AddRef();
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// The factory lives as long as the test that registered it, so the count
// only records what COM still holds.
ULONG AudioSceneClassFactory::AddRef() {
  // references_ starts at zero and the result adds one for the owner: a first AddRef returns 2 and
  // its Release returns 1, so balanced calls do not reach 0.
  return static_cast<ULONG>(++references_ + 1);
}

ULONG AudioSceneClassFactory::Release() {
  return static_cast<ULONG>(--references_ + 1);
}

HRESULT AudioSceneClassFactory::CreateInstance(IUnknown* outer,
                                               REFIID iid,
                                               void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  if (outer != nullptr) {
    return CLASS_E_NOAGGREGATION;
  }
  FakeAudioSystem* scene = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the scene is asked, so a creation that fails counts too and a test waiting on
    // created() still sees the attempt.
    ++created_;
    scene = scenes_.back().get();
  }
  IMMDeviceEnumerator* enumerator = nullptr;
  const HRESULT created = scene->Factory()(&enumerator);
  if (FAILED(created) || enumerator == nullptr) {
    return FAILED(created) ? created : E_UNEXPECTED;
  }
  const HRESULT queried = enumerator->QueryInterface(iid, out);
  // The query took a reference of its own for the caller, so the one from the creation is given
  // back whether or not the query succeeded.
  enumerator->Release();
  return queried;
}

HRESULT AudioSceneClassFactory::LockServer(BOOL lock) {
  if (lock) {
    ++locks_;
  } else {
    --locks_;
  }
  return S_OK;
}

uint64_t AudioSceneClassFactory::Show(AudioScript script) {
  auto scene = std::make_unique<FakeAudioSystem>(std::move(script));
  std::lock_guard<std::mutex> lock(mutex_);
  scenes_.push_back(std::move(scene));
  // Read under the lock that added the scene: if 5 were created before, the sixth enumerator is
  // the first to come from it.
  return created_;
}

uint64_t AudioSceneClassFactory::created() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return created_;
}

FakeAudioSystem& AudioSceneClassFactory::Shown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The reference outlives the lock, because scenes are only added and growth of the vector moves
  // pointers, not scenes.
  return *scenes_.back();
}

void AudioSceneClassFactory::StopService(bool clean) {
  Shown().StopService(clean);
}

void AudioSceneClassFactory::StartService() {
  Shown().StartService();
}

size_t AudioSceneClassFactory::LiveSessionRegistrations() const {
  return Shown().LiveSessionRegistrations();
}

// Copies the pointers so that callers can fire callbacks without holding mutex_, which
// CreateInstance and Show need in the meantime.
std::vector<FakeAudioSystem*> AudioSceneClassFactory::Scenes() const {
  std::vector<FakeAudioSystem*> scenes;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& scene : scenes_) {
    scenes.push_back(scene.get());
  }
  return scenes;
}

bool AudioSceneClassFactory::NotifyEveryCallback() {
  bool delivered = true;
  for (FakeAudioSystem* scene : Scenes()) {
    scene->FireAtEveryHeldCallback();
    // The wait stands first so that it runs for this scene even when an earlier one timed out.
    delivered = scene->WaitForDeliveries() && delivered;
  }
  return delivered;
}

bool AudioSceneClassFactory::NotifyNewDefaultMicrophone() {
  bool delivered = true;
  for (FakeAudioSystem* scene : Scenes()) {
    scene->FireEndpointEvent([](IMMNotificationClient* client) {
      return client->OnDefaultDeviceChanged(eCapture, eConsole, L"endpoint-0");
    });
    delivered = scene->WaitForDeliveries() && delivered;
  }
  return delivered;
}

bool AudioSceneClassFactory::NotifyOutputSessionCreated() {
  bool delivered = true;
  for (FakeAudioSystem* scene : Scenes()) {
    scene->FireOutputSessionCreated();
    delivered = scene->WaitForDeliveries() && delivered;
  }
  return delivered;
}

bool AudioSceneClassFactory::NotifyOutputSessionStateChanged(
    AudioSessionState state) {
  bool delivered = true;
  for (FakeAudioSystem* scene : Scenes()) {
    scene->FireOutputSessionStateChanged(state);
    delivered = scene->WaitForDeliveries() && delivered;
  }
  return delivered;
}

size_t AudioSceneClassFactory::ReleasesInShownScene(
    const std::string& object) const {
  return Shown().Releases(object);
}

size_t AudioSceneClassFactory::ReleasesInEveryScene(
    const std::string& object) const {
  size_t releases = 0;
  for (const FakeAudioSystem* scene : Scenes()) {
    releases += scene->Releases(object);
  }
  return releases;
}

std::vector<std::string> AudioSceneClassFactory::UnbalancedObjects() const {
  std::vector<std::string> unbalanced;
  // Zero means balance, since the owner's own reference is not counted; too many releases give a
  // negative number.
  if (references_ != 0) {
    unbalanced.push_back("class factory holds " +
                         std::to_string(references_.load()) +
                         " extra references");
  }
  if (locks_ != 0) {
    unbalanced.push_back("class factory holds " +
                         std::to_string(locks_.load()) + " server locks");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < scenes_.size(); ++i) {
    for (const std::string& object : scenes_[i]->UnbalancedObjects()) {
      // Scene 0 is the constructor's, so the first script passed to Show is reported as scene 1.
      unbalanced.push_back("scene " + std::to_string(i) + ": " + object);
    }
  }
  return unbalanced;
}

}  // namespace corvane_test
