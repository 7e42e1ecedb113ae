#ifndef CORVANE_TESTS_PLATFORM_WIN_FAKE_AUDIO_SYSTEM_H_
#define CORVANE_TESTS_PLATFORM_WIN_FAKE_AUDIO_SYSTEM_H_

#include <windows.h>

#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/core_audio_session_probe.h"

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

struct SessionScript {
  Outcome get = Outcome::kSucceed;    // GetSession
  Outcome query = Outcome::kSucceed;  // QueryInterface for the control2
  DWORD process_id = 0;
  HRESULT process_id_result = S_OK;  // a failure writes nothing
  AudioSessionState state = AudioSessionStateActive;
  HRESULT state_result = S_OK;  // a failure writes nothing
};

struct AudioScript {
  Outcome create = Outcome::kSucceed;              // the device enumerator
  Outcome endpoint = Outcome::kSucceed;            // GetDefaultAudioEndpoint
  Outcome activate = Outcome::kSucceed;            // Activate
  Outcome session_enumerator = Outcome::kSucceed;  // GetSessionEnumerator
  std::optional<int> count;     // what GetCount reports; the number of sessions
                                // when unset
  HRESULT count_result = S_OK;  // a failure writes nothing
  std::vector<SessionScript> sessions;
};

class FakeObject;

// A whole Core Audio chain of hand-written COM objects, built from a script.
// The system holds one reference to each object for its own life; whatever
// the probe obtains it must give back, so after a call every object is at
// its starting count again. Every Release is logged by object name:
// "enumerator", "device", "manager", "sessions", "control#<i>" and
// "control2#<i>" (the IAudioSessionControl2 of session i is an object of its
// own, so its release is told apart from the session control's).
class FakeAudioSystem {
 public:
  explicit FakeAudioSystem(AudioScript script);
  ~FakeAudioSystem();

  FakeAudioSystem(const FakeAudioSystem&) = delete;
  FakeAudioSystem& operator=(const FakeAudioSystem&) = delete;

  // Hands out the device enumerator as the script says.
  CoreAudioSessionProbe::EnumeratorFactory Factory();

  const std::vector<std::string>& release_log() const { return release_log_; }

  // "<name> holds <n> extra references" for every object not back at its
  // starting count (negative after an over-release).
  std::vector<std::string> UnbalancedObjects() const;

  // The indices GetSession was asked for, in order.
  const std::vector<int>& requested_sessions() const {
    return requested_sessions_;
  }

 private:
  class DeviceEnumerator;
  class Device;
  class SessionManager;
  class SessionEnumerator;
  class SessionControl;
  class SessionControl2;

  AudioScript script_;
  std::vector<std::string> release_log_;
  std::vector<int> requested_sessions_;
  std::vector<std::unique_ptr<SessionControl2>> controls2_;
  std::vector<std::unique_ptr<SessionControl>> controls_;
  std::unique_ptr<SessionEnumerator> session_enumerator_;
  std::unique_ptr<SessionManager> session_manager_;
  std::unique_ptr<Device> device_;
  std::unique_ptr<DeviceEnumerator> device_enumerator_;
  std::vector<const FakeObject*> objects_;
};

}  // namespace testing
}  // namespace corvane

#endif  // CORVANE_TESTS_PLATFORM_WIN_FAKE_AUDIO_SYSTEM_H_
