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

// The answers that say the audio service cannot be reached, spelled out as
// the interface identifiers are: it is stopped or restarting
// (AUDCLNT_E_SERVICE_NOT_RUNNING); the endpoint went away while it was
// being read (AUDCLNT_E_DEVICE_INVALIDATED); or the process behind an
// object died or its connection is gone, which is how a service that
// crashed or was restarted answers through the objects of its old life
// (RPC_E_SERVER_DIED, RPC_E_SERVER_DIED_DNE, RPC_E_DISCONNECTED,
// CO_E_OBJNOTCONNECTED, HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE),
// HRESULT_FROM_WIN32(RPC_S_CALL_FAILED)).
inline constexpr HRESULT kServiceNotRunning = static_cast<HRESULT>(0x88890010u);
inline constexpr HRESULT kDeviceInvalidated = static_cast<HRESULT>(0x88890004u);
inline constexpr HRESULT kRpcServerDied = static_cast<HRESULT>(0x80010007u);
inline constexpr HRESULT kRpcServerDiedDne = static_cast<HRESULT>(0x80010012u);
inline constexpr HRESULT kRpcDisconnected = static_cast<HRESULT>(0x80010108u);
inline constexpr HRESULT kObjectNotConnected =
    static_cast<HRESULT>(0x800401FDu);
inline constexpr HRESULT kRpcServerUnavailable =
    static_cast<HRESULT>(0x800706BAu);
inline constexpr HRESULT kRpcCallFailed = static_cast<HRESULT>(0x800706BEu);

// GetDefaultAudioEndpoint's answer when there is no such endpoint
// (E_NOTFOUND, HRESULT_FROM_WIN32(ERROR_NOT_FOUND)).
inline constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490u);

// True for the answers above: what a call answered says nothing about the
// sessions, only that the service cannot be reached now, and the objects
// that answered so belong to a life of it that is over.
constexpr bool ServiceUnreachable(HRESULT result) {
  return result == kServiceNotRunning || result == kDeviceInvalidated ||
         result == kRpcServerDied || result == kRpcServerDiedDne ||
         result == kRpcDisconnected || result == kObjectNotConnected ||
         result == kRpcServerUnavailable || result == kRpcCallFailed;
}

// True when the object does not implement the call or the interface asked
// for (E_NOTIMPL, E_NOINTERFACE): a property of that object, which answers
// so every time, rather than a failure of the moment.
constexpr bool NotImplemented(HRESULT result) {
  return result == E_NOTIMPL || result == E_NOINTERFACE;
}

// Activates the session manager of `device` with CLSCTX_ALL into `manager`
// (null unless it was obtained) and returns Activate's answer.
HRESULT ActivateSessionManager(
    IMMDevice* device,
    Microsoft::WRL::ComPtr<IAudioSessionManager2>& manager);

// IMMDevice::GetId, or nullopt when it cannot be read.
std::optional<std::wstring> EndpointIdOf(IMMDevice* device);

// IAudioSessionControl2::GetSessionInstanceIdentifier, or nullopt when it
// cannot be read; `result` receives the call's answer.
std::optional<std::wstring> SessionInstanceIdOf(IAudioSessionControl2* control,
                                                HRESULT& result);

}  // namespace core_audio
}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_CORE_AUDIO_OBJECTS_WIN_H_
