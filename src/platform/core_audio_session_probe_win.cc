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

using core_audio::ServiceUnreachable;

// Appends the sessions of one endpoint, in enumeration order, and answers
// false when a call answered that the audio service cannot be reached (the
// sessions appended so far then mean nothing). Any other failure of a part
// of the chain gives fewer sessions. The COM pointers are declared in the
// order the objects are obtained, so every return releases them in the
// reverse order.
bool AppendSessionsOf(IMMDevice* device,
                      std::vector<CaptureSession>& sessions) {
  ComPtr<IAudioSessionManager2> session_manager;
  const HRESULT activated =
      core_audio::ActivateSessionManager(device, session_manager);
  if (!session_manager) {
    return !ServiceUnreachable(activated);
  }

  ComPtr<IAudioSessionEnumerator> session_enumerator;
  const HRESULT enumerated = session_manager->GetSessionEnumerator(
      session_enumerator.ReleaseAndGetAddressOf());
  if (!Obtained(enumerated, session_enumerator)) {
    return !ServiceUnreachable(enumerated);
  }

  // Apart from the service's own answers, a failed GetCount, GetProcessId or
  // GetState leaves the default it was given, which the detection pass
  // skips.
  int count = 0;
  if (ServiceUnreachable(session_enumerator->GetCount(&count))) {
    return false;
  }
  for (int index = 0; index < count; ++index) {
    ComPtr<IAudioSessionControl> session_control;
    const HRESULT got = session_enumerator->GetSession(
        index, session_control.ReleaseAndGetAddressOf());
    if (!Obtained(got, session_control)) {
      if (ServiceUnreachable(got)) {
        return false;
      }
      continue;
    }
    // A query of the object itself, which never reaches the service.
    ComPtr<IAudioSessionControl2> session_control2;
    if (!Obtained(session_control->QueryInterface(
                      kIidAudioSessionControl2,
                      reinterpret_cast<void**>(
                          session_control2.ReleaseAndGetAddressOf())),
                  session_control2)) {
      continue;
    }
    DWORD process_id = 0;
    AudioSessionState state = AudioSessionStateInactive;
    if (ServiceUnreachable(session_control2->GetProcessId(&process_id)) ||
        ServiceUnreachable(session_control2->GetState(&state))) {
      return false;
    }
    sessions.push_back(CaptureSession{static_cast<int32_t>(state),
                                      static_cast<uint32_t>(process_id)});
  }
  return true;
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

  // Apart from the answers that say the service cannot be reached, a
  // missing microphone or a part of the chain that cannot be read gives
  // fewer sessions, not unreachable.
  std::vector<CaptureSession> sessions;

  ComPtr<IMMDevice> device;
  const HRESULT found = device_enumerator->GetDefaultAudioEndpoint(
      eCapture, eConsole, device.ReleaseAndGetAddressOf());
  if (!Obtained(found, device)) {
    if (ServiceUnreachable(found)) {
      return std::nullopt;
    }
    return sessions;
  }
  if (!AppendSessionsOf(device.Get(), sessions)) {
    return std::nullopt;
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
  const HRESULT listed = device_enumerator->EnumAudioEndpoints(
      eCapture, DEVICE_STATE_ACTIVE, devices.ReleaseAndGetAddressOf());
  if (!Obtained(listed, devices)) {
    if (ServiceUnreachable(listed)) {
      return std::nullopt;
    }
    return sessions;
  }

  // Apart from the service's own answers, a failed GetCount leaves no
  // endpoints; an endpoint that cannot be obtained is skipped, and the ones
  // after it are still read. One endpoint that cannot reach the service
  // makes the whole listing unreachable: its sessions are not known to be
  // gone.
  UINT count = 0;
  if (ServiceUnreachable(devices->GetCount(&count))) {
    return std::nullopt;
  }
  for (UINT index = 0; index < count; ++index) {
    ComPtr<IMMDevice> device;
    const HRESULT got = devices->Item(index, device.ReleaseAndGetAddressOf());
    if (!Obtained(got, device)) {
      if (ServiceUnreachable(got)) {
        return std::nullopt;
      }
      continue;
    }
    if (!AppendSessionsOf(device.Get(), sessions)) {
      return std::nullopt;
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
  // Room for the longest path Windows allows, 32,767 units, and its NUL. It
  // is too large for the worker's stack, and it is allocated before the
  // process is opened, so that a failed allocation leaves no handle open.
  std::vector<wchar_t> path(kLongestImagePath);
  HANDLE process = process_functions_.open_process(
      PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) {
    return name;
  }
  DWORD size = kLongestImagePath;
  const BOOL queried = process_functions_.query_full_process_image_name(
      process, 0, path.data(), &size);
  // The path lives in the buffer, so the handle can go before the name is
  // built and nothing that allocates runs while it is open.
  process_functions_.close_handle(process);
  if (!queried) {
    return name;
  }
  // The system terminates the path; the search is bounded all the same, and
  // an unterminated buffer is not taken for a path.
  const auto end = std::find(path.begin(), path.end(), L'\0');
  if (end != path.end()) {
    name = ImageBaseNameFromWin32Path(
        Utf16String(reinterpret_cast<const char16_t*>(path.data()),
                    static_cast<size_t>(end - path.begin())));
  }
  return name;
}

}  // namespace corvane
