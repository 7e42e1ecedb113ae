#ifndef CORVANE_SRC_PLATFORM_CONSENT_STORE_CAMERA_PROBE_H_
#define CORVANE_SRC_PLATFORM_CONSENT_STORE_CAMERA_PROBE_H_

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/monitor/camera_probe.h"

namespace corvane {

// Who uses a camera, from the record that Windows 10 1903 and later keep
// per user for the privacy settings (the "consent store"). Each app that
// ever asked for the camera has a key below the webcam key: a packaged app
// one named by its package family, a desktop app one below `NonPackaged`
// named by its program's full path with `#` for `\`. Each key holds
// LastUsedTimeStart and LastUsedTimeStop (REG_QWORD FILETIMEs); the stop is
// 0 while the app uses the camera.
//
// Windows does not document the store, so the probe opens its keys for
// reading only (KEY_READ; its subscription KEY_NOTIFY), never creates or
// writes anything, and reads it conservatively:
//  - no webcam key, or no key above it, is no camera in use: Windows has
//    recorded no use yet;
//  - an app's key is in use when LastUsedTimeStop is 0 and
//    LastUsedTimeStart is not. A value that does not exist counts as 0, as
//    an app that never used the camera has both 0 or neither: a key without
//    values is not in use, one with a start and no stop yet is;
//  - a key it may not open or list, or either value of any app's key when it
//    is not a REG_QWORD of 8 bytes (another type, fewer or more bytes),
//    makes the whole answer std::nullopt, "cannot tell": an app whose use
//    cannot be read may be using the camera, and a listing has no way to
//    say "perhaps" for one app alone;
//  - an app's key removed while the listing runs is an app that is gone.
// Other values, and keys below an app's key, are not read.
class ConsentStoreCameraProbe : public CameraProbe {
 public:
  // The webcam key below HKEY_CURRENT_USER.
  static constexpr const wchar_t* kWebcamStorePath =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager"
      L"\\ConsentStore\\webcam";
  // Desktop apps' keys are below this key of the webcam key (the name
  // compares without case, as the registry's names do).
  static constexpr const wchar_t* kDesktopAppsKey = L"NonPackaged";

  // The user's own store: HKEY_CURRENT_USER and kWebcamStorePath.
  ConsentStoreCameraProbe();

  // The store whose webcam key is `path` below `root`: a predefined key, or
  // one the caller keeps open for as long as the probe and its
  // subscriptions live. `path` is relative to `root`: names separated by
  // single backslashes. Throws std::invalid_argument when `root` is null,
  // or `path` is empty or has an empty name (a leading, trailing or doubled
  // backslash).
  ConsentStoreCameraProbe(HKEY root, std::wstring path);

  ConsentStoreCameraProbe(const ConsentStoreCameraProbe&) = delete;
  ConsentStoreCameraProbe& operator=(const ConsentStoreCameraProbe&) = delete;

  // One session per app key in use, in the registry's order, packaged and
  // desktop apps alike: process_id 0 (the store names apps, not processes),
  // device "" (nor does it say which camera). The image name of a desktop
  // app is the text after the last `#` of its key's name ("C:#Program
  // Files#Zoom#bin#Zoom.exe" gives "Zoom.exe"; a name with no `#`, or one
  // ending with it, gives ""), so two copies of one program are two
  // sessions of one name; that of a packaged app is its key's name, the
  // package family name ("Microsoft.WindowsCamera_8wekyb3d8bbwe").
  std::optional<std::vector<CameraSession>> ListCameraSessions() override;

  // A ConsentStoreChangeSubscription to this store. Throws std::system_error
  // when the system refuses its thread or events.
  std::unique_ptr<CaptureChangeSubscription> SubscribeToCameraChanges(
      std::shared_ptr<WakeHandle> wake) override;

 private:
  const HKEY root_;
  const std::wstring path_;
};

}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_CONSENT_STORE_CAMERA_PROBE_H_
