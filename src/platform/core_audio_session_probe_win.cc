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

using core_audio::NotImplemented;

// A listing says what records only from answers that succeeded. A call of
// the chain that fails says nothing about the sessions, whatever it answers
// (the service stopping or restarting, an RPC that died with it, a timeout,
// memory running out), so it makes the whole listing unreachable and the
// pass changes nothing: read as fewer sessions it would end a meeting that
// goes on. A call that succeeds without delivering what it was asked for
// counts as one that failed.
//
// The exception is an object that does not implement a call
// (core_audio::NotImplemented): that is a property of the object, which
// answers so every time (Wine's session managers have no enumerator), so
// it never had sessions to list and never will, and what lies beneath it
// is skipped. Were it unreachable too, one such endpoint would blind every
// pass for good, those of the other endpoints included.

// Appends the sessions of one endpoint, in enumeration order, and answers
// false when the listing is unreachable (the sessions appended so far then
// mean nothing). The COM pointers are declared in the order the objects are
// obtained, so every return releases them in the reverse order.
bool AppendSessionsOf(IMMDevice* device,
                      std::vector<CaptureSession>& sessions) {
  ComPtr<IAudioSessionManager2> session_manager;
  const HRESULT activated =
      core_audio::ActivateSessionManager(device, session_manager);
  if (!session_manager) {
    return NotImplemented(activated);
  }

  ComPtr<IAudioSessionEnumerator> session_enumerator;
  const HRESULT enumerated = session_manager->GetSessionEnumerator(
      session_enumerator.ReleaseAndGetAddressOf());
  if (!Obtained(enumerated, session_enumerator)) {
    return NotImplemented(enumerated);
  }

  int count = 0;
  const HRESULT counted = session_enumerator->GetCount(&count);
  if (FAILED(counted)) {
    return NotImplemented(counted);
  }
  if (count < 0) {
    return false;
  }
  for (int index = 0; index < count; ++index) {
    ComPtr<IAudioSessionControl> session_control;
    const HRESULT got = session_enumerator->GetSession(
        index, session_control.ReleaseAndGetAddressOf());
    if (!Obtained(got, session_control)) {
      if (!NotImplemented(got)) {
        return false;
      }
      continue;
    }
    ComPtr<IAudioSessionControl2> session_control2;
    const HRESULT queried = session_control->QueryInterface(
        kIidAudioSessionControl2,
        reinterpret_cast<void**>(session_control2.ReleaseAndGetAddressOf()));
    if (!Obtained(queried, session_control2)) {
      if (!NotImplemented(queried)) {
        return false;
      }
      continue;
    }
    DWORD process_id = 0;
    const HRESULT identified = session_control2->GetProcessId(&process_id);
    AudioSessionState state = AudioSessionStateInactive;
    const HRESULT stated =
        FAILED(identified) ? identified : session_control2->GetState(&state);
    if (FAILED(stated)) {
      if (!NotImplemented(stated)) {
        return false;
      }
      continue;
    }
    sessions.push_back(CaptureSession{static_cast<int32_t>(state),
                                      static_cast<uint32_t>(process_id)});
  }
  return true;
}

// The sessions of every active endpoint of `flow`, one endpoint after the
// other in the collection's order.
std::optional<std::vector<CaptureSession>> ListSessionsOfEndpoints(
    IMMDeviceEnumerator* device_enumerator,
    EDataFlow flow) {
  std::vector<CaptureSession> sessions;

  ComPtr<IMMDeviceCollection> devices;
  const HRESULT listed = device_enumerator->EnumAudioEndpoints(
      flow, DEVICE_STATE_ACTIVE, devices.ReleaseAndGetAddressOf());
  if (!Obtained(listed, devices)) {
    if (!NotImplemented(listed)) {
      return std::nullopt;
    }
    return sessions;
  }

  UINT count = 0;
  const HRESULT counted = devices->GetCount(&count);
  if (FAILED(counted)) {
    if (!NotImplemented(counted)) {
      return std::nullopt;
    }
    return sessions;
  }
  for (UINT index = 0; index < count; ++index) {
    ComPtr<IMMDevice> device;
    const HRESULT got = devices->Item(index, device.ReleaseAndGetAddressOf());
    if (!Obtained(got, device)) {
      if (!NotImplemented(got)) {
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

  std::vector<CaptureSession> sessions;

  // "No such endpoint" is a true answer: there is no microphone.
  ComPtr<IMMDevice> device;
  const HRESULT found = device_enumerator->GetDefaultAudioEndpoint(
      eCapture, eConsole, device.ReleaseAndGetAddressOf());
  if (!Obtained(found, device)) {
    if (found == core_audio::kNotFound || NotImplemented(found)) {
      return sessions;
    }
    return std::nullopt;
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
  return ListSessionsOfEndpoints(device_enumerator.Get(), eCapture);
}

std::optional<std::vector<CaptureSession>>
CoreAudioSessionProbe::ListPlaybackSessions() {
  ComPtr<IMMDeviceEnumerator> device_enumerator;
  if (!Obtained(create_enumerator_(device_enumerator.ReleaseAndGetAddressOf()),
                device_enumerator)) {
    return std::nullopt;
  }
  return ListSessionsOfEndpoints(device_enumerator.Get(), eRender);
}

std::unique_ptr<CaptureChangeSubscription>
CoreAudioSessionProbe::SubscribeToChanges(CaptureDevices devices,
                                          std::shared_ptr<WakeHandle> wake) {
  return Subscribe(eCapture, devices, std::move(wake));
}

std::unique_ptr<CaptureChangeSubscription>
CoreAudioSessionProbe::SubscribeToPlaybackChanges(
    std::shared_ptr<WakeHandle> wake) {
  return Subscribe(eRender, CaptureDevices::kAll, std::move(wake));
}

std::unique_ptr<CaptureChangeSubscription> CoreAudioSessionProbe::Subscribe(
    EDataFlow flow,
    CaptureDevices devices,
    std::shared_ptr<WakeHandle> wake) {
  ComPtr<IMMDeviceEnumerator> device_enumerator;
  if (!Obtained(create_enumerator_(device_enumerator.ReleaseAndGetAddressOf()),
                device_enumerator)) {
    return nullptr;
  }
  try {
    return std::make_unique<CoreAudioChangeSubscription>(
        std::move(device_enumerator), flow, devices, std::move(wake));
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
