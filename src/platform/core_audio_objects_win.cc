#include "src/platform/core_audio_objects_win.h"

#include <objbase.h>

#include "src/platform/core_audio_session_probe.h"

namespace corvane {
namespace core_audio {

namespace {

// Takes a string that a Core Audio call allocated for the caller. A failed
// call hands over nothing, so nothing is freed for it.
std::optional<std::wstring> TakeString(HRESULT result, LPWSTR text) {
  if (FAILED(result) || text == nullptr) {
    return std::nullopt;
  }
  // Freed also when the copy throws.
  struct Freed {
    ~Freed() { CoTaskMemFree(allocated); }
    LPWSTR allocated;
  } freed{text};
  return std::wstring(text);
}

}  // namespace

HRESULT ActivateSessionManager(
    IMMDevice* device,
    Microsoft::WRL::ComPtr<IAudioSessionManager2>& manager) {
  const HRESULT result = device->Activate(
      kIidAudioSessionManager2, CLSCTX_ALL, nullptr,
      reinterpret_cast<void**>(manager.ReleaseAndGetAddressOf()));
  Obtained(result, manager);
  return result;
}

std::optional<std::wstring> EndpointIdOf(IMMDevice* device) {
  LPWSTR id = nullptr;
  const HRESULT result = device->GetId(&id);
  return TakeString(result, id);
}

std::optional<std::wstring> SessionInstanceIdOf(IAudioSessionControl2* control,
                                                HRESULT& result) {
  LPWSTR id = nullptr;
  result = control->GetSessionInstanceIdentifier(&id);
  return TakeString(result, id);
}

}  // namespace core_audio
}  // namespace corvane
