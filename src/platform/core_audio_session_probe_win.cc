#include "src/platform/core_audio_session_probe.h"

#include <audiopolicy.h>
#include <wrl/client.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "src/platform/core_audio_change_subscription_win.h"
#include "src/platform/core_audio_objects_win.h"
#include "src/platform/image_path.h"

namespace corvane {

namespace {

using core_audio::Obtained;
using Microsoft::WRL::ComPtr;

static_assert(sizeof(wchar_t) == sizeof(char16_t),
              "Windows wide strings are UTF-16 code units");

// Appends the sessions of one endpoint, in enumeration order. A part of the
// chain that cannot be read gives fewer sessions. The COM pointers are
// declared in the order the objects are obtained, so every return releases
// them in the reverse order.
void AppendSessionsOf(IMMDevice* device,
                      std::vector<CaptureSession>& sessions) {
  const ComPtr<IAudioSessionManager2> session_manager =
      core_audio::ActivateSessionManager(device);
  if (!session_manager) {
    return;
  }

  ComPtr<IAudioSessionEnumerator> session_enumerator;
  if (!Obtained(session_manager->GetSessionEnumerator(
                    session_enumerator.ReleaseAndGetAddressOf()),
                session_enumerator)) {
    return;
  }

  // The result codes of GetCount, GetProcessId and GetState are not
  // consulted: a failed query leaves the default it was given, which the
  // detection pass skips.
  int count = 0;
  session_enumerator->GetCount(&count);
  for (int index = 0; index < count; ++index) {
    ComPtr<IAudioSessionControl> session_control;
    if (!Obtained(session_enumerator->GetSession(
                      index, session_control.ReleaseAndGetAddressOf()),
                  session_control)) {
      continue;
    }
    ComPtr<IAudioSessionControl2> session_control2;
    if (!Obtained(session_control->QueryInterface(
                      kIidAudioSessionControl2,
                      reinterpret_cast<void**>(
                          session_control2.ReleaseAndGetAddressOf())),
                  session_control2)) {
      continue;
    }
    DWORD process_id = 0;
    session_control2->GetProcessId(&process_id);
    AudioSessionState state = AudioSessionStateInactive;
    session_control2->GetState(&state);
    sessions.push_back(CaptureSession{static_cast<int32_t>(state),
                                      static_cast<uint32_t>(process_id)});
  }
}

}  // namespace

HRESULT CoreAudioSessionProbe::CreateSystemEnumerator(
    IMMDeviceEnumerator** enumerator) {
  return CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, CLSCTX_ALL,
                          kIidMMDeviceEnumerator,
                          reinterpret_cast<void**>(enumerator));
}

CoreAudioSessionProbe::CoreAudioSessionProbe()
    : CoreAudioSessionProbe(&CreateSystemEnumerator, ProcessFunctions()) {}

CoreAudioSessionProbe::CoreAudioSessionProbe(
    EnumeratorFactory create_enumerator,
    ProcessFunctions process_functions)
    : create_enumerator_(std::move(create_enumerator)),
      process_functions_(process_functions) {
  if (!create_enumerator_) {
    throw std::invalid_argument("CoreAudioSessionProbe: no enumerator factory");
  }
  if (process_functions_.open_process == nullptr ||
      process_functions_.query_full_process_image_name == nullptr ||
      process_functions_.close_handle == nullptr) {
    throw std::invalid_argument("CoreAudioSessionProbe: null process function");
  }
}

std::optional<std::vector<CaptureSession>>
CoreAudioSessionProbe::ListCaptureSessions() {
  ComPtr<IMMDeviceEnumerator> device_enumerator;
  if (!Obtained(create_enumerator_(device_enumerator.ReleaseAndGetAddressOf()),
                device_enumerator)) {
    return std::nullopt;
  }

  // From here on the service is reachable: a missing microphone or a part of
  // the chain that cannot be read gives fewer sessions, not unreachable.
  std::vector<CaptureSession> sessions;

  ComPtr<IMMDevice> device;
  if (Obtained(device_enumerator->GetDefaultAudioEndpoint(
                   eCapture, eConsole, device.ReleaseAndGetAddressOf()),
               device)) {
    AppendSessionsOf(device.Get(), sessions);
  }
  return sessions;
}

std::optional<std::vector<CaptureSession>>
CoreAudioSessionProbe::ListAllCaptureSessions() {
  ComPtr<IMMDeviceEnumerator> device_enumerator;
  if (!Obtained(create_enumerator_(device_enumerator.ReleaseAndGetAddressOf()),
                device_enumerator)) {
    return std::nullopt;
  }

  std::vector<CaptureSession> sessions;

  ComPtr<IMMDeviceCollection> devices;
  if (!Obtained(
          device_enumerator->EnumAudioEndpoints(
              eCapture, DEVICE_STATE_ACTIVE, devices.ReleaseAndGetAddressOf()),
          devices)) {
    return sessions;
  }

  // A failed GetCount leaves no endpoints; an endpoint that cannot be
  // obtained is skipped, and the ones after it are still read.
  UINT count = 0;
  devices->GetCount(&count);
  for (UINT index = 0; index < count; ++index) {
    ComPtr<IMMDevice> device;
    if (Obtained(devices->Item(index, device.ReleaseAndGetAddressOf()),
                 device)) {
      AppendSessionsOf(device.Get(), sessions);
    }
  }
  return sessions;
}

std::unique_ptr<CaptureChangeSubscription>
CoreAudioSessionProbe::SubscribeToChanges(CaptureDevices devices,
                                          std::shared_ptr<WakeHandle> wake) {
  ComPtr<IMMDeviceEnumerator> device_enumerator;
  if (!Obtained(create_enumerator_(device_enumerator.ReleaseAndGetAddressOf()),
                device_enumerator)) {
    return nullptr;
  }
  try {
    return std::make_unique<CoreAudioChangeSubscription>(
        std::move(device_enumerator), devices, std::move(wake));
  } catch (const std::exception&) {
    // Only the subscription object itself can fail to be allocated; what it
    // registers it undoes itself.
    return nullptr;
  }
}

Utf16String CoreAudioSessionProbe::GetProcessName(uint32_t process_id) {
  Utf16String name;
  HANDLE process = process_functions_.open_process(
      PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) {
    return name;
  }
  // MAX_PATH units, terminating NUL included: a longer path is refused.
  wchar_t path[MAX_PATH];
  DWORD size = MAX_PATH;
  const BOOL queried =
      process_functions_.query_full_process_image_name(process, 0, path, &size);
  // The path lives in the local buffer, so the handle can go before the
  // name is built and nothing that allocates runs while it is open.
  process_functions_.close_handle(process);
  if (!queried) {
    return name;
  }
  // The system terminates the path; the search is bounded all the same, and
  // an unterminated buffer is not taken for a path.
  const wchar_t* end = std::find(path, path + MAX_PATH, L'\0');
  if (end != path + MAX_PATH) {
    name = ImageBaseNameFromWin32Path(
        Utf16String(reinterpret_cast<const char16_t*>(path),
                    static_cast<size_t>(end - path)));
  }
  return name;
}

}  // namespace corvane
