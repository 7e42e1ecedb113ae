#ifndef CORVANE_TESTS_PLUGIN_DLL_HOST_AUDIO_SCENE_CLASS_FACTORY_H_
#define CORVANE_TESTS_PLUGIN_DLL_HOST_AUDIO_SCENE_CLASS_FACTORY_H_

#include <windows.h>

#include <unknwn.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/platform_win/fake_audio_system.h"

namespace corvane_test {

// The class object the test registers for the MMDevice enumerator's class,
// so that the plugin DLL's own CoCreateInstance gets the test's audio
// system. What it hands out is the device enumerator of the scene shown
// last: a whole fake Core Audio chain built from one script.
//
// A scene never changes once shown (the DLL's worker reads it without a
// lock), apart from its audio service's stops and starts, which the fakes
// take while their client runs; showing another one swaps the scene for
// the enumerators created afterwards. Every scene is kept until the factory
// goes, so a pass that began on the old scene finishes on it, and the
// references of all of them can be checked at the end.
class AudioSceneClassFactory final : public IClassFactory {
 public:
  AudioSceneClassFactory();
  ~AudioSceneClassFactory();

  AudioSceneClassFactory(const AudioSceneClassFactory&) = delete;
  AudioSceneClassFactory& operator=(const AudioSceneClassFactory&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer,
                                           REFIID iid,
                                           void** out) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

  // Makes `script` the scene of every enumerator created from now on and
  // returns how many had been created before. Each detection pass creates
  // one, so once more than the returned count plus one have been created, a
  // whole pass has run on this scene.
  uint64_t Show(corvane::testing::AudioScript script);

  // The enumerators created so far.
  uint64_t created() const;

  // The audio service of the scene shown last stops (telling its sessions,
  // when `clean`, as a clean stop does) or starts a new life; see
  // FakeAudioSystem. The other scenes keep theirs.
  void StopService(bool clean);
  void StartService();
  // The registrations with that scene's session managers and sessions that
  // would be delivered to now.
  size_t LiveSessionRegistrations() const;

  // What the audio system does when something changes: every callback that
  // any scene holds is called with each of its waking notifications, from a
  // thread of that scene's own. Returns once all of them have returned
  // (false if that takes longer than the tests' deadline).
  bool NotifyEveryCallback();

  // A new default microphone, told to the endpoint clients registered with
  // any scene (apart from those that a life of its service that ended took
  // with it), from a thread of that scene's own; returns as
  // NotifyEveryCallback does.
  bool NotifyNewDefaultMicrophone();

  // What an output's session manager and its sessions tell when a session
  // is created on it, or changes state: sent to the callbacks that every
  // scene holds for its outputs, from a thread of that scene's own; returns
  // as NotifyEveryCallback does.
  bool NotifyOutputSessionCreated();
  bool NotifyOutputSessionStateChanged(AudioSessionState state);

  // How often `object` was released (see FakeAudioSystem), in the scene
  // shown last or in all of them; callable while the DLL's worker runs.
  size_t ReleasesInShownScene(const std::string& object) const;
  size_t ReleasesInEveryScene(const std::string& object) const;

  // "<object> holds <n> extra references" for the factory itself and for
  // every object of every scene not back at its starting count. Only
  // meaningful once no COM client holds anything of the factory: after the
  // class object is revoked and the plugin's worker has ended.
  std::vector<std::string> UnbalancedObjects() const;

 private:
  // The scene shown last; scenes live as long as the factory.
  corvane::testing::FakeAudioSystem& Shown() const;
  std::vector<corvane::testing::FakeAudioSystem*> Scenes() const;

  std::atomic<long> references_{0};
  std::atomic<long> locks_{0};
  mutable std::mutex mutex_;
  uint64_t created_ = 0;
  std::vector<std::unique_ptr<corvane::testing::FakeAudioSystem>> scenes_;
};

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PLUGIN_DLL_HOST_AUDIO_SCENE_CLASS_FACTORY_H_
