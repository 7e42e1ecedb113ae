#ifndef CORVANE_SRC_PLATFORM_CORE_AUDIO_OBJECTS_WIN_H_
#define CORVANE_SRC_PLATFORM_CORE_AUDIO_OBJECTS_WIN_H_

#include <windows.h>

#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <optional>
#include <string>

// What the Core Audio probe and its change subscription both do with the
// audio objects.
namespace corvane {
namespace core_audio {

// A call that fails may leave anything in its out-pointer, so what it left
// is dropped without a Release; a call that succeeds with a null pointer
// has delivered nothing either.
template <typename Interface>
bool Obtained(HRESULT result, Microsoft::WRL::ComPtr<Interface>& object) {
  if (SUCCEEDED(result) && object) {
    return true;
  }
  object.Detach();
  return false;
}

// The session manager of `device` (activated with CLSCTX_ALL), or null.
Microsoft::WRL::ComPtr<IAudioSessionManager2> ActivateSessionManager(
    IMMDevice* device);

// IMMDevice::GetId, or nullopt when it cannot be read.
std::optional<std::wstring> EndpointIdOf(IMMDevice* device);

// IAudioSessionControl2::GetSessionInstanceIdentifier, or nullopt when it
// cannot be read.
std::optional<std::wstring> SessionInstanceIdOf(IAudioSessionControl2* control);

}  // namespace core_audio
}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_CORE_AUDIO_OBJECTS_WIN_H_
