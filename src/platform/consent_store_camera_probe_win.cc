#include "src/platform/consent_store_camera_probe.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "src/platform/consent_store_change_subscription.h"

namespace corvane {

static_assert(sizeof(wchar_t) == sizeof(char16_t),
              "Windows' wide characters are UTF-16 code units");

namespace {

// The registry takes names of up to 255 units (Wine 256). A subkey created
// after its parent told the longest name of its subkeys may be longer; the
// buffer grows for it up to the most a counted string of the kernel holds.
constexpr size_t kLongestKeyName = 32768;

class ScopedKey {
 public:
  ScopedKey() = default;
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  ~ScopedKey() {
    if (key_ != nullptr) {
      RegCloseKey(key_);
    }
  }

  HKEY get() const { return key_; }
  HKEY* put() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

// What reading a key or value came to.
enum class Read {
  kDone,
  // The key or value does not exist, or was removed while it was read.
  kMissing,
  kFailed,
};

bool Missing(LONG result) {
  return result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND ||
         result == ERROR_KEY_DELETED;
}

Read Open(HKEY parent, const wchar_t* name, ScopedKey& key) {
  const LONG opened = RegOpenKeyExW(parent, name, 0, KEY_READ, key.put());
  if (opened == ERROR_SUCCESS) {
    return Read::kDone;
  }
  return Missing(opened) ? Read::kMissing : Read::kFailed;
}

// The names of `key`'s subkeys, in the registry's order; none when the key
// was removed meanwhile.
Read SubkeyNames(HKEY key, std::vector<std::wstring>& names) {
  DWORD longest = 0;
  const LONG queried =
      RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &longest,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (queried != ERROR_SUCCESS) {
    return Missing(queried) ? Read::kMissing : Read::kFailed;
  }
  std::vector<wchar_t> name(
      std::min(static_cast<size_t>(longest) + 1, kLongestKeyName));
  for (DWORD index = 0;;) {
    DWORD length = static_cast<DWORD>(name.size());
    const LONG listed = RegEnumKeyExW(key, index, name.data(), &length, nullptr,
                                      nullptr, nullptr, nullptr);
    if (listed == ERROR_NO_MORE_ITEMS) {
      return Read::kDone;
    }
    if (listed == ERROR_KEY_DELETED) {
      return Read::kMissing;
    }
    if (listed == ERROR_MORE_DATA && name.size() < kLongestKeyName) {
      name.resize(std::min(name.size() * 2, kLongestKeyName));
      continue;
    }
    if (listed != ERROR_SUCCESS) {
      return Read::kFailed;
    }
    names.emplace_back(name.data(), length);
    ++index;
  }
}

// A FILETIME value of an app's key; a missing value is 0.
Read ReadTime(HKEY app, const wchar_t* name, uint64_t& time) {
  uint64_t value = 0;
  DWORD type = REG_NONE;
  DWORD size = sizeof(value);
  const LONG queried = RegQueryValueExW(app, name, nullptr, &type,
                                        reinterpret_cast<BYTE*>(&value), &size);
  if (queried == ERROR_FILE_NOT_FOUND) {
    time = 0;
    return Read::kDone;
  }
  if (queried == ERROR_KEY_DELETED) {
    return Read::kMissing;
  }
  if (queried != ERROR_SUCCESS || type != REG_QWORD || size != sizeof(value)) {
    return Read::kFailed;
  }
  time = value;
  return Read::kDone;
}

Utf16String ToUtf16(const wchar_t* text, size_t length) {
  return Utf16String(reinterpret_cast<const char16_t*>(text), length);
}

// A desktop app's key is named by its program's path with `#` for `\`.
Utf16String ImageNameOf(const std::wstring& app, bool desktop) {
  if (!desktop) {
    return ToUtf16(app.data(), app.size());
  }
  const size_t separator = app.rfind(L'#');
  if (separator == std::wstring::npos) {
    return Utf16String();
  }
  return ToUtf16(app.data() + separator + 1, app.size() - separator - 1);
}

bool IsDesktopAppsKey(const std::wstring& name) {
  return CompareStringOrdinal(name.c_str(), -1,
                              ConsentStoreCameraProbe::kDesktopAppsKey, -1,
                              TRUE) == CSTR_EQUAL;
}

// Adds the apps below `parent` that use the camera: packaged apps and the
// desktop apps' key, or (`desktop`) the desktop apps themselves. False when
// anything cannot be read.
bool ReadApps(HKEY parent, bool desktop, std::vector<CameraSession>& sessions) {
  std::vector<std::wstring> names;
  const Read listed = SubkeyNames(parent, names);
  if (listed != Read::kDone) {
    return listed == Read::kMissing;
  }
  for (const std::wstring& name : names) {
    ScopedKey app;
    const Read opened = Open(parent, name.c_str(), app);
    if (opened != Read::kDone) {
      if (opened == Read::kMissing) {
        continue;
      }
      return false;
    }
    if (!desktop && IsDesktopAppsKey(name)) {
      if (!ReadApps(app.get(), true, sessions)) {
        return false;
      }
      continue;
    }
    uint64_t start = 0;
    uint64_t stop = 0;
    const Read started = ReadTime(app.get(), L"LastUsedTimeStart", start);
    const Read stopped = started == Read::kDone
                             ? ReadTime(app.get(), L"LastUsedTimeStop", stop)
                             : started;
    if (stopped == Read::kFailed) {
      return false;
    }
    if (stopped == Read::kDone && start != 0 && stop == 0) {
      CameraSession session;
      session.image_name = ImageNameOf(name, desktop);
      sessions.push_back(std::move(session));
    }
  }
  return true;
}

}  // namespace

ConsentStoreCameraProbe::ConsentStoreCameraProbe()
    : ConsentStoreCameraProbe(HKEY_CURRENT_USER, kWebcamStorePath) {}

ConsentStoreCameraProbe::ConsentStoreCameraProbe(HKEY root, std::wstring path)
    : root_(root), path_(std::move(path)) {
  if (root_ == nullptr) {
    throw std::invalid_argument("the consent store needs a root key");
  }
  // A bad path is refused here rather than by the first subscription.
  ConsentStoreChangeSubscription::KeysAlong(path_);
}

std::optional<std::vector<CameraSession>>
ConsentStoreCameraProbe::ListCameraSessions() {
  std::vector<CameraSession> sessions;
  ScopedKey store;
  const Read opened = Open(root_, path_.c_str(), store);
  if (opened == Read::kMissing) {
    return sessions;
  }
  if (opened == Read::kFailed || !ReadApps(store.get(), false, sessions)) {
    return std::nullopt;
  }
  return sessions;
}

std::unique_ptr<CaptureChangeSubscription>
ConsentStoreCameraProbe::SubscribeToCameraChanges(
    std::shared_ptr<WakeHandle> wake) {
  return std::make_unique<ConsentStoreChangeSubscription>(root_, path_,
                                                          std::move(wake));
}

}  // namespace corvane
