#ifndef CORVANE_SRC_PLATFORM_CORE_AUDIO_SESSION_PROBE_H_
#define CORVANE_SRC_PLATFORM_CORE_AUDIO_SESSION_PROBE_H_

#include <windows.h>

#include <mmdeviceapi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "src/monitor/capture_session_probe.h"

namespace corvane {

// The identifiers are spelled out here rather than taken from the SDK's uuid
// library, whose set of audio GUIDs differs between toolchains.
inline constexpr GUID kClsidMMDeviceEnumerator = {
    0xBCDE0395,
    0xE52F,
    0x467C,
    {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
inline constexpr GUID kIidMMDeviceEnumerator = {
    0xA95664D2,
    0x9614,
    0x4F35,
    {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
inline constexpr GUID kIidAudioSessionManager2 = {
    0x77AA99A0,
    0x1BD6,
    0x484F,
    {0x8B, 0xC7, 0x2C, 0x65, 0x4C, 0x9A, 0x9B, 0x6F}};
inline constexpr GUID kIidAudioSessionControl2 = {
    0xBFB7FF88,
    0x7239,
    0x4FC9,
    {0x8F, 0xA2, 0x07, 0xC9, 0x50, 0xBE, 0x9C, 0x6D}};

// Lists the sessions of the default capture endpoint, or of every active
// one, and those of every active render endpoint, through Windows Core
// Audio, and names processes through the Win32 process queries. Every call
// builds the whole chain of audio objects afresh and releases it before it
// returns, so each pass sees the current endpoints. The calling thread must
// have initialised COM; a subscription to changes needs the multithreaded
// apartment, the only one Core Audio sends session notifications to.
class CoreAudioSessionProbe : public CaptureSessionProbe {
 public:
  // Creates the device enumerator. Returns the call's HRESULT and stores an
  // owned reference (or null) in *enumerator.
  using EnumeratorFactory =
      std::function<HRESULT(IMMDeviceEnumerator** enumerator)>;

  // The process queries GetProcessName makes; the system's by default.
  struct ProcessFunctions {
    decltype(&::OpenProcess) open_process = &::OpenProcess;
    decltype(&::QueryFullProcessImageNameW) query_full_process_image_name =
        &::QueryFullProcessImageNameW;
    decltype(&::CloseHandle) close_handle = &::CloseHandle;
  };

  // CoCreateInstance of the MMDevice enumerator with CLSCTX_ALL.
  static HRESULT CreateSystemEnumerator(IMMDeviceEnumerator** enumerator);

  // The system's enumerator and process queries.
  CoreAudioSessionProbe();

  // Throws std::invalid_argument when the factory is empty or a process
  // function is null.
  CoreAudioSessionProbe(EnumeratorFactory create_enumerator,
                        ProcessFunctions process_functions);

  CoreAudioSessionProbe(const CoreAudioSessionProbe&) = delete;
  CoreAudioSessionProbe& operator=(const CoreAudioSessionProbe&) = delete;

  // Unreachable when the device enumerator cannot be created or any call of
  // the chain fails, apart from two answers that are true: a default
  // endpoint that is not found (no microphone: no sessions), and an object
  // that does not implement a call (E_NOTIMPL, E_NOINTERFACE), whose part
  // of the chain is skipped since it never gives sessions.
  std::optional<std::vector<CaptureSession>> ListCaptureSessions() override;

  // The sessions of each endpoint of EnumAudioEndpoints(eCapture,
  // DEVICE_STATE_ACTIVE), in the collection's order. Unreachable, as the
  // default listing is, when any call fails other than with the answers of
  // an object that does not implement it.
  std::optional<std::vector<CaptureSession>> ListAllCaptureSessions() override;

  // The sessions of each endpoint of EnumAudioEndpoints(eRender,
  // DEVICE_STATE_ACTIVE), in the collection's order, under the same rule
  // as ListAllCaptureSessions. A session's state is
  // AudioSessionStateActive only while a stream of it runs.
  std::optional<std::vector<CaptureSession>> ListPlaybackSessions() override;

  // A CoreAudioChangeSubscription to the sessions of every capture endpoint
  // and to the endpoint changes that `devices` chooses, on an enumerator of
  // its own. Null only when that enumerator
  // cannot be created; otherwise a subscription is answered even when Core
  // Audio refuses every registration (as Wine does with some), since its
  // Renew still follows endpoints that appear later.
  std::unique_ptr<CaptureChangeSubscription> SubscribeToChanges(
      CaptureDevices devices,
      std::shared_ptr<WakeHandle> wake) override;

  // The same for every active render endpoint.
  std::unique_ptr<CaptureChangeSubscription> SubscribeToPlaybackChanges(
      std::shared_ptr<WakeHandle> wake) override;

  // The image path is asked for with room for the longest one Windows
  // allows, so that a process deep in a long path is named too.
  Utf16String GetProcessName(uint32_t process_id) override;

  // The units GetProcessName's buffer holds: 32,767 and a NUL.
  static constexpr DWORD kLongestImagePath = 32768;

 private:
  std::unique_ptr<CaptureChangeSubscription> Subscribe(
      EDataFlow flow,
      CaptureDevices devices,
      std::shared_ptr<WakeHandle> wake);

  EnumeratorFactory create_enumerator_;
  ProcessFunctions process_functions_;
};

}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_CORE_AUDIO_SESSION_PROBE_H_
