#ifndef CORVANE_TESTS_SUPPORT_CONSENT_STORE_WRITER_H_
#define CORVANE_TESTS_SUPPORT_CONSENT_STORE_WRITER_H_

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "src/platform/consent_store_camera_probe.h"

namespace corvane_test {

// Windows builds only: whether the program runs under Wine, whose prefix
// the tests own.
inline bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The name of a packaged app's key and of a desktop app's (below
// NonPackaged, its program's path with `#` for `\`), relative to the
// webcam key.
inline std::wstring PackagedApp(const std::wstring& package_family) {
  return package_family;
}
inline std::wstring DesktopApp(std::wstring program_path) {
  for (wchar_t& unit : program_path) {
    if (unit == L'\\') {
      unit = L'#';
    }
  }
  return std::wstring(corvane::ConsentStoreCameraProbe::kDesktopAppsKey) +
         L"\\" + program_path;
}

// A FILETIME that is not 0, as the store records a use.
inline uint64_t FileTimeNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Writes a consent store's webcam key as Windows does, for a probe (or the
// plugin DLL's own probe) to read, and removes it all again when it is
// destroyed. It writes either a key of its own below HKEY_CURRENT_USER
// (the default), which nothing else uses, or (SystemStore) the user's own
// store at ConsentStoreCameraProbe::kWebcamStorePath, which it only does
// under Wine: on Windows that is the user's record, and every write
// refuses. Tests that write the system store must not run at the same time
// as each other (one Wine prefix is one registry): their suites share the
// ctest resource lock "wine_consent_store".
//
// Every call answers an AssertionResult that tells the registry's error.
// Apps are named relative to the webcam key (PackagedApp, DesktopApp).
class ConsentStoreWriter {
 public:
  // A store of its own: HKCU\Software\CorvaneTests\<process>-<n>\...\webcam.
  ConsentStoreWriter()
      : ConsentStoreWriter(OwnKey(), L"ConsentStore\\webcam", true) {}

  // The user's store; it owns CapabilityAccessManager (which Wine does not
  // create) and everything below.
  static ConsentStoreWriter SystemStore() {
    return ConsentStoreWriter(
        L"Software\\Microsoft\\Windows\\CurrentVersion\\"
        L"CapabilityAccessManager",
        L"ConsentStore\\webcam", RunningUnderWine());
  }

  ConsentStoreWriter(const ConsentStoreWriter&) = delete;
  ConsentStoreWriter& operator=(const ConsentStoreWriter&) = delete;

  ~ConsentStoreWriter() {
    if (!allowed_) {
      return;
    }
    for (auto& denied : denied_) {
      Restore(denied.first, denied.second);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, owned_.c_str());
  }

  HKEY root() const { return HKEY_CURRENT_USER; }
  // The webcam key, below root().
  const std::wstring& store_path() const { return store_; }
  // The key the writer owns, the webcam key's grandparent, below root().
  const std::wstring& owned_path() const { return owned_; }

  // A probe of this store.
  corvane::ConsentStoreCameraProbe Probe() const {
    return corvane::ConsentStoreCameraProbe(root(), store_);
  }

  // The webcam key itself, with no apps.
  ::testing::AssertionResult CreateStore() { return Create(store_); }

  // `path` below the owned key ("" for itself), for the keys around the
  // webcam key (ConsentStore\microphone, ...).
  ::testing::AssertionResult CreateOwnedKey(const std::wstring& path) {
    return Create(path.empty() ? owned_ : owned_ + L"\\" + path);
  }

  // The app's key, with no values.
  ::testing::AssertionResult CreateApp(const std::wstring& app) {
    return Create(PathOf(app));
  }

  // The app's key with both times: an app in use has a start and a stop 0.
  ::testing::AssertionResult SetTimes(const std::wstring& app,
                                      uint64_t start,
                                      uint64_t stop) {
    ::testing::AssertionResult written =
        SetValue(app, L"LastUsedTimeStart", REG_QWORD, &start, sizeof(start));
    if (!written) {
      return written;
    }
    return SetValue(app, L"LastUsedTimeStop", REG_QWORD, &stop, sizeof(stop));
  }

  // As Windows records an app that opens the camera, and one that closes
  // it.
  ::testing::AssertionResult StartUsing(const std::wstring& app) {
    return SetTimes(app, FileTimeNow(), 0);
  }
  ::testing::AssertionResult StopUsing(const std::wstring& app) {
    const uint64_t now = FileTimeNow();
    return SetValue(app, L"LastUsedTimeStop", REG_QWORD, &now, sizeof(now));
  }

  // Any value, of any type and size, in the app's key ("" for the webcam
  // key itself), creating the key as needed.
  ::testing::AssertionResult SetValue(const std::wstring& app,
                                      const wchar_t* name,
                                      DWORD type,
                                      const void* data,
                                      DWORD size) {
    if (!allowed_) {
      return Refused();
    }
    HKEY key = nullptr;
    LONG result =
        RegCreateKeyExW(HKEY_CURRENT_USER, PathOf(app).c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr);
    if (result == ERROR_SUCCESS) {
      result = RegSetValueExW(key, name, 0, type,
                              static_cast<const BYTE*>(data), size);
      RegCloseKey(key);
    }
    return Answer(result, L"write " + PathOf(app) + L" " + name);
  }

  ::testing::AssertionResult DeleteValue(const std::wstring& app,
                                         const wchar_t* name) {
    if (!allowed_) {
      return Refused();
    }
    return Answer(
        RegDeleteKeyValueW(HKEY_CURRENT_USER, PathOf(app).c_str(), name),
        L"delete " + PathOf(app) + L" " + name);
  }

  // The app's key with everything below it.
  ::testing::AssertionResult RemoveApp(const std::wstring& app) {
    return RemoveTree(PathOf(app));
  }

  // The webcam key with everything below it; the keys above stay.
  ::testing::AssertionResult RemoveStore() { return RemoveTree(store_); }

  // Denies every access to the app's key ("" for the webcam key) to
  // everyone, with an empty list of who may; the owner may still set it
  // back, which the writer does when it is destroyed, or AllowAccess.
  ::testing::AssertionResult DenyAccess(const std::wstring& app) {
    if (!allowed_) {
      return Refused();
    }
    HKEY key = nullptr;
    LONG result = RegOpenKeyExW(HKEY_CURRENT_USER, PathOf(app).c_str(), 0,
                                READ_CONTROL | WRITE_DAC, &key);
    if (result == ERROR_SUCCESS) {
      std::vector<BYTE> before(4096);
      DWORD size = static_cast<DWORD>(before.size());
      result = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, before.data(),
                                 &size);
      PSECURITY_DESCRIPTOR nobody = nullptr;
      if (result == ERROR_SUCCESS &&
          !ConvertStringSecurityDescriptorToSecurityDescriptorW(
              L"D:P", SDDL_REVISION_1, &nobody, nullptr)) {
        result = static_cast<LONG>(GetLastError());
      }
      if (result == ERROR_SUCCESS) {
        before.resize(size);
        result = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, nobody);
        LocalFree(nobody);
      }
      if (result == ERROR_SUCCESS) {
        denied_.emplace_back(PathOf(app), std::move(before));
      }
      RegCloseKey(key);
    }
    return Answer(result, L"deny access to " + PathOf(app));
  }

  ::testing::AssertionResult AllowAccess(const std::wstring& app) {
    const std::wstring path = PathOf(app);
    for (auto denied = denied_.begin(); denied != denied_.end(); ++denied) {
      if (denied->first == path) {
        const LONG result = Restore(denied->first, denied->second);
        denied_.erase(denied);
        return Answer(result, L"allow access to " + path);
      }
    }
    return ::testing::AssertionFailure() << "access was not denied";
  }

 private:
  ConsentStoreWriter(std::wstring owned, const wchar_t* store, bool allowed)
      : owned_(std::move(owned)),
        store_(owned_ + L"\\" + store),
        allowed_(allowed) {
    if (allowed_) {
      // Whatever an earlier run that crashed left behind.
      RegDeleteTreeW(HKEY_CURRENT_USER, owned_.c_str());
    }
  }

  static std::wstring OwnKey() {
    static std::atomic<int> next{0};
    return L"Software\\CorvaneTests\\" +
           std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(next++);
  }

  std::wstring PathOf(const std::wstring& app) const {
    return app.empty() ? store_ : store_ + L"\\" + app;
  }

  ::testing::AssertionResult Create(const std::wstring& path) {
    if (!allowed_) {
      return Refused();
    }
    HKEY key = nullptr;
    const LONG result =
        RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                        KEY_READ, nullptr, &key, nullptr);
    if (result == ERROR_SUCCESS) {
      RegCloseKey(key);
    }
    return Answer(result, L"create " + path);
  }

  ::testing::AssertionResult RemoveTree(const std::wstring& path) {
    if (!allowed_) {
      return Refused();
    }
    // With a subkey named, the subkey goes too.
    return Answer(RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str()),
                  L"remove " + path);
  }

  static LONG Restore(const std::wstring& path, std::vector<BYTE>& security) {
    HKEY key = nullptr;
    LONG result =
        RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, WRITE_DAC, &key);
    if (result == ERROR_SUCCESS) {
      result =
          RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, security.data());
      RegCloseKey(key);
    }
    return result;
  }

  static ::testing::AssertionResult Answer(LONG result,
                                           const std::wstring& what) {
    if (result == ERROR_SUCCESS) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << std::string(what.begin(), what.end()) << ": error " << result;
  }

  static ::testing::AssertionResult Refused() {
    return ::testing::AssertionFailure()
           << "the user's own consent store is written under Wine only";
  }

  const std::wstring owned_;
  const std::wstring store_;
  const bool allowed_;
  // The keys whose access was denied, with their access list before.
  std::vector<std::pair<std::wstring, std::vector<BYTE>>> denied_;
};

}  // namespace corvane_test

#endif  // CORVANE_TESTS_SUPPORT_CONSENT_STORE_WRITER_H_
