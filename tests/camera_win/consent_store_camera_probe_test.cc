/*
 * Writes app keys and usage times into a registry store, asks the probe which apps use the camera,
 * and compares the image names it returns. An answer is either a list, possibly empty, or nullopt
 * when the store cannot be read in full, and the cases keep these two apart throughout. Most cases
 * are rows of a table: a Store only records writes, and the parameterized test replays them
 * through a ConsentStoreWriter before it lists. The remaining tests change the store under a
 * living probe, try key names and paths at their limits, and check the probe that the platform
 * factory hands out.
 */
#include "src/platform/consent_store_camera_probe.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/platform/consent_store_change_subscription.h"
#include "src/platform/platform_services.h"
#include "support/consent_store_writer.h"

namespace corvane {
namespace {

using corvane_test::ConsentStoreWriter;
using corvane_test::DesktopApp;
using corvane_test::PackagedApp;

constexpr uint64_t kStart = 0x01DA000000000000;
// Later than kStart, as for a use that is over. A use that still goes on has a stop of 0 instead.
constexpr uint64_t kStop = kStart + 10000000;

// For a packaged app the probe reports the whole key name, here
// Microsoft.WindowsCamera_8wekyb3d8bbwe.
const std::wstring kCamera =
    PackagedApp(L"Microsoft.WindowsCamera_8wekyb3d8bbwe");
const std::wstring kTeams = PackagedApp(L"MSTeams_8wekyb3d8bbwe");
// A desktop app's key lies below NonPackaged and is named by the program's path with '#' for each
// backslash, as in the table's nonpackaged\C:#Zoom#Zoom.exe. Only what follows the last separator
// is reported: Zoom.exe.
const std::wstring kZoom =
    DesktopApp(L"C:\\Program Files\\Zoom\\bin\\Zoom.exe");
// The same file name as kZoom in another folder: two keys that give one image name.
const std::wstring kOtherZoom = DesktopApp(L"D:\\Portable\\Zoom\\Zoom.exe");
const std::wstring kChrome =
    DesktopApp(L"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");

// What a case writes into the store before the probe reads it: the app's
// key, and a value in it unless `value` is empty.
struct Write {
  // Relative to the store's webcam key; an empty string means that key itself.
  std::wstring app;
  // Being empty stands for "key only", so a key's unnamed default value cannot be expressed here.
  std::wstring value;
  DWORD type = REG_NONE;
  std::vector<uint8_t> bytes;
};

// Copies the value as it lies in memory, which on little-endian Windows is the layout of REG_DWORD
// and REG_QWORD data.
std::vector<uint8_t> Bytes(const void* data, size_t size) {
  const uint8_t* begin = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(begin, begin + size);
}

// Collects writes without touching the registry, so the table can be built before any test runs.
// Each method returns the object itself for chaining, and the table copies the finished chain
// before the temporary at its start is gone.
class Store {
 public:
  Store& Key(const std::wstring& app) {
    writes.push_back(Write{app, L"", REG_NONE, {}});
    return *this;
  }
  // Takes type and bytes separately, so that a case can store data that does not fit its type.
  // `name` must not be empty, or the replay would create the key and drop the value.
  Store& Raw(const std::wstring& app,
             const wchar_t* name,
             DWORD type,
             std::vector<uint8_t> bytes) {
    writes.push_back(Write{app, name, type, std::move(bytes)});
    return *this;
  }
  Store& Qword(const std::wstring& app, const wchar_t* name, uint64_t value) {
    return Raw(app, name, REG_QWORD, Bytes(&value, sizeof(value)));
  }
  Store& Times(const std::wstring& app, uint64_t start, uint64_t stop) {
    return Qword(app, L"LastUsedTimeStart", start)
        .Qword(app, L"LastUsedTimeStop", stop);
  }
  // In use means a start other than 0 with a stop of 0.
  Store& InUse(const std::wstring& app) { return Times(app, kStart, 0); }
  Store& Ended(const std::wstring& app) { return Times(app, kStart, kStop); }

  // Replayed in this order.
  std::vector<Write> writes;
};

using Names = std::optional<std::vector<std::u16string>>;
// "Cannot tell", which must never be confused with Listed({}), "no app uses the camera".
const Names kUnavailable = std::nullopt;

// Needed for the empty list: a bare {} would turn into an empty optional, the same as
// kUnavailable, while Listed({}) holds a vector with nothing in it.
Names Listed(std::vector<std::u16string> names) {
  return names;
}

struct ListingCase {
  // Also becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores only.
  const char* name;
  Store store;
  Names expected;
};

// Found by GoogleTest through the argument's namespace; without it a failure would print the
// struct's raw bytes.
void PrintTo(const ListingCase& listing, std::ostream* out) {
  *out << listing.name;
}

// Data of the wrong kind for a time: a number of 4 bytes instead of 8, and a text.
const DWORD kFour = 4;
const wchar_t kText[] = L"0";

// A start other than 0 lists the app when its stop is 0 or missing; a stop alone does not. A
// desktop name with nothing after a separator is still listed, as an empty name. Values beside the
// two times, or in keys above and below the app's, are ignored. From StartOfAnotherType on, one
// time of a wrong type or size makes the whole answer unavailable, even where the start is 0 or
// other apps are readable. The table must stay below the constants it uses, which are initialized
// in the order written.
const ListingCase kListingCases[] = {
    {"NoApps", Store(), Listed({})},
    {"PackagedInUse", Store().InUse(kCamera),
     Listed({u"Microsoft.WindowsCamera_8wekyb3d8bbwe"})},
    {"PackagedEnded", Store().Ended(kCamera), Listed({})},
    {"DesktopInUse", Store().InUse(kZoom), Listed({u"Zoom.exe"})},
    {"DesktopEnded", Store().Ended(kZoom), Listed({})},
    {"NeverUsed", Store().Times(kZoom, 0, 0).Times(kCamera, 0, 0), Listed({})},
    {"NoValues", Store().Key(kZoom).Key(kCamera), Listed({})},
    {"StartWithoutStop", Store().Qword(kZoom, L"LastUsedTimeStart", kStart),
     Listed({u"Zoom.exe"})},
    {"StopWithoutStart", Store().Qword(kZoom, L"LastUsedTimeStop", 0),
     Listed({})},
    {"TwoCopiesOfOneProgram", Store().InUse(kZoom).InUse(kOtherZoom),
     Listed({u"Zoom.exe", u"Zoom.exe"})},
    {"OneCopyOfTwoInUse", Store().Ended(kZoom).InUse(kOtherZoom),
     Listed({u"Zoom.exe"})},
    {"PackagedAndDesktop",
     Store().InUse(kTeams).InUse(kChrome).Ended(kZoom).Ended(kCamera),
     Listed({u"MSTeams_8wekyb3d8bbwe", u"chrome.exe"})},
    {"DesktopNameWithoutSeparator", Store().InUse(DesktopApp(L"Zoom.exe")),
     Listed({u""})},
    {"DesktopNameEndingWithSeparator", Store().InUse(DesktopApp(L"C:\\Zoom\\")),
     Listed({u""})},
    {"DesktopAppsKeyInAnotherCase",
     Store().InUse(L"nonpackaged\\C:#Zoom#Zoom.exe"), Listed({u"Zoom.exe"})},
    {"UnicodeNames",
     Store()
         .InUse(DesktopApp(L"D:\\\u4f1a\u8bae\\\u4f1a\u8bae.exe"))
         .InUse(PackagedApp(L"\u00c9cole.Cam_1234567890abc")),
     Listed({u"\u4f1a\u8bae.exe", u"\u00c9cole.Cam_1234567890abc"})},
    {"OtherValuesAndKeysAreNotRead",
     Store()
         .Raw(L"", L"Value", REG_SZ, Bytes(kText, sizeof(kText)))
         .Raw(L"NonPackaged", L"Value", REG_SZ, Bytes(kText, sizeof(kText)))
         .Raw(L"NonPackaged",
              L"LastUsedTimeStart",
              REG_SZ,
              Bytes(kText, sizeof(kText)))
         .InUse(kZoom)
         .Raw(kZoom, L"Other", REG_DWORD, Bytes(&kFour, sizeof(kFour)))
         .Raw(kZoom + L"\\Below",
              L"LastUsedTimeStop",
              REG_SZ,
              Bytes(kText, sizeof(kText))),
     Listed({u"Zoom.exe"})},
    {"StartOfAnotherType",
     Store()
         .Raw(kZoom,
              L"LastUsedTimeStart",
              REG_DWORD,
              Bytes(&kFour, sizeof(kFour)))
         .Qword(kZoom, L"LastUsedTimeStop", 0),
     kUnavailable},
    {"StopOfAnotherType",
     Store()
         .Qword(kCamera, L"LastUsedTimeStart", kStart)
         .Raw(kCamera,
              L"LastUsedTimeStop",
              REG_SZ,
              Bytes(kText, sizeof(kText))),
     kUnavailable},
    {"EightBytesOfAnotherType",
     Store()
         .Raw(kZoom,
              L"LastUsedTimeStart",
              REG_BINARY,
              Bytes(&kStart, sizeof(kStart)))
         .Qword(kZoom, L"LastUsedTimeStop", 0),
     kUnavailable},
    {"QwordOfFourBytes",
     Store()
         .Qword(kZoom, L"LastUsedTimeStart", kStart)
         .Raw(kZoom, L"LastUsedTimeStop", REG_QWORD, Bytes(&kFour, 4)),
     kUnavailable},
    {"QwordOfNoBytes",
     Store()
         .Raw(kZoom, L"LastUsedTimeStart", REG_QWORD, {})
         .Qword(kZoom, L"LastUsedTimeStop", 0),
     kUnavailable},
    {"QwordOfSixteenBytes",
     Store()
         .Raw(kZoom,
              L"LastUsedTimeStart",
              REG_QWORD,
              std::vector<uint8_t>(16, 1))
         .Qword(kZoom, L"LastUsedTimeStop", 0),
     kUnavailable},
    {"UnreadableAppNotInUse",
     Store()
         .Qword(kCamera, L"LastUsedTimeStart", 0)
         .Raw(kCamera,
              L"LastUsedTimeStop",
              REG_SZ,
              Bytes(kText, sizeof(kText))),
     kUnavailable},
    {"UnreadableBesideAnAppInUse",
     Store().InUse(kZoom).InUse(kCamera).Raw(kOtherZoom,
                                             L"LastUsedTimeStop",
                                             REG_DWORD,
                                             Bytes(&kFour, sizeof(kFour))),
     kUnavailable},
};

// Sorted, since the registry's order is its own.
Names ImageNames(const std::optional<std::vector<CameraSession>>& sessions) {
  // Passed on as nullopt, so that an unavailable answer cannot match an expected empty list.
  if (!sessions) {
    return std::nullopt;
  }
  std::vector<std::u16string> names;
  for (const CameraSession& session : *sessions) {
    // Duplicates are kept: two running copies of Zoom.exe must give two entries.
    names.push_back(session.image_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Lets the table name apps in any order. Sorting goes by code unit, so capitals come before small
// letters: "MSTeams_..." before "chrome.exe".
Names Sorted(Names names) {
  if (names) {
    std::sort(names->begin(), names->end());
  }
  return names;
}

class ListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ListingTest, ListsTheAppsInUse) {
  ConsentStoreWriter store;
  // Created even when a case writes nothing, so that NoApps tests an empty store; a missing one
  // has its own test below.
  ASSERT_TRUE(store.CreateStore());
  for (const Write& write : GetParam().store.writes) {
    if (write.value.empty()) {
      ASSERT_TRUE(store.CreateApp(write.app));
    } else {
      // The size is that of the bytes, not the one the type implies. That is how QwordOfFourBytes
      // gets 4 bytes stored as a REG_QWORD.
      ASSERT_TRUE(store.SetValue(write.app, write.value.c_str(), write.type,
                                 write.bytes.data(),
                                 static_cast<DWORD>(write.bytes.size())));
    }
  }

  const auto sessions = store.Probe().ListCameraSessions();

  EXPECT_EQ(ImageNames(sessions), Sorted(GetParam().expected));
  if (sessions) {
    for (const CameraSession& session : *sessions) {
      // The store knows apps, not processes or devices, so both fields must stay at their empty
      // values.
      EXPECT_EQ(session.process_id, 0u);
      EXPECT_EQ(session.device, "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores,
                         ListingTest,
                         ::testing::ValuesIn(kListingCases),
                         [](const ::testing::TestParamInfo<ListingCase>& info) {
                           return std::string(info.param.name);
                         });

// Windows has recorded no use yet: nothing uses the camera.
TEST(ConsentStoreCameraProbeTest, AMissingStoreIsNoCameraInUse) {
  ConsentStoreWriter store;
  // One probe is asked at every stage, so it has to look the store up again on each call.
  auto probe = store.Probe();
  EXPECT_EQ(ImageNames(probe.ListCameraSessions()), Listed({}))
      << "nothing of the path";
  // Creates the parent key and a sibling, so that only the last part of the probe's path is
  // missing.
  ASSERT_TRUE(store.CreateOwnedKey(L"ConsentStore\\microphone"));
  EXPECT_EQ(ImageNames(probe.ListCameraSessions()), Listed({}))
      << "the consent store without its webcam key";
  ASSERT_TRUE(store.StartUsing(kZoom));
  // An app was in use just before the removal and must not linger in the answer.
  ASSERT_TRUE(store.RemoveStore());
  EXPECT_EQ(ImageNames(probe.ListCameraSessions()), Listed({}))
      << "the webcam key removed";
}

// Each key the probe opens, made unreadable by an access list that lets
// nobody in, turns the whole answer into "cannot tell"; and it is read again
// once access is allowed again.
TEST(ConsentStoreCameraProbeTest, AKeyItMayNotReadMakesItUnavailable) {
  // The empty string is the webcam key itself. The others are the parent of all desktop apps, one
  // desktop app and one packaged app, so each level the probe descends is denied once.
  for (const std::wstring& denied :
       {std::wstring(), std::wstring(L"NonPackaged"), kZoom, kCamera}) {
    SCOPED_TRACE(std::string(denied.begin(), denied.end()));
    ConsentStoreWriter store;
    ASSERT_TRUE(store.StartUsing(kZoom));
    ASSERT_TRUE(store.StartUsing(kCamera));
    auto probe = store.Probe();
    // Shows that both apps are readable first; otherwise the nullopt below could have another
    // cause.
    ASSERT_EQ(ImageNames(probe.ListCameraSessions()),
              Sorted(Listed(
                  {u"Zoom.exe", u"Microsoft.WindowsCamera_8wekyb3d8bbwe"})));

    ASSERT_TRUE(store.DenyAccess(denied));
    // At least for the two app keys, the other app is still readable, yet a partial list would
    // pass for a complete one.
    EXPECT_EQ(probe.ListCameraSessions(), std::nullopt);

    ASSERT_TRUE(store.AllowAccess(denied));
    EXPECT_EQ(ImageNames(probe.ListCameraSessions()),
              Sorted(Listed(
                  {u"Zoom.exe", u"Microsoft.WindowsCamera_8wekyb3d8bbwe"})));
  }
}

// The registry takes key names of 255 units (Wine 256): a buffer of the
// usual 256 units, NUL included, would not hold the longest.
TEST(ConsentStoreCameraProbeTest, ReadsTheLongestNames) {
  const std::wstring program = L"Zoom.exe";
  // Fills the name up to exactly 256 units: "C:#" is 3, the '#' before the program 1 and
  // "Zoom.exe" 8, which leaves 244 for the d's.
  const std::wstring folder =
      L"C:#" + std::wstring(256 - 3 - 1 - program.size(), L'd');
  const std::wstring desktop = L"NonPackaged\\" + folder + L"#" + program;
  const std::wstring packaged(256, L'p');
  // NonPackaged is a key of its own and does not count, since the limit holds for each key name
  // and not for the whole path.
  ASSERT_EQ(desktop.size() - std::wcslen(L"NonPackaged\\"), 256u);
  ConsentStoreWriter store;
  ASSERT_TRUE(store.CreateStore());
  HKEY created_key = nullptr;
  // Called directly rather than through the writer, because the error code is needed to tell a
  // registry that refuses the length from a real failure.
  const LONG created = RegCreateKeyExW(
      store.root(), (store.store_path() + L"\\" + packaged).c_str(), 0, nullptr,
      0, KEY_READ, nullptr, &created_key, nullptr);
  if (created == ERROR_INVALID_PARAMETER) {
    GTEST_SKIP() << "this registry takes no key name of 256 units";
  }
  ASSERT_EQ(created, ERROR_SUCCESS);
  RegCloseKey(created_key);
  ASSERT_TRUE(store.StartUsing(desktop));
  ASSERT_TRUE(store.StartUsing(packaged));

  EXPECT_EQ(ImageNames(store.Probe().ListCameraSessions()),
            Sorted(Listed({u"Zoom.exe", std::u16string(256, u'p')})));
}

TEST(ConsentStoreCameraProbeTest, RefusesBadKeys) {
  // In turn: no root, no path, a lone separator, then a separator at the front, at the end and
  // doubled. The first row has a good path, so only the null root can be refused there.
  const struct {
    HKEY root;
    const wchar_t* path;
  } bad[] = {
      {nullptr, ConsentStoreCameraProbe::kWebcamStorePath},
      {HKEY_CURRENT_USER, L""},
      {HKEY_CURRENT_USER, L"\\"},
      {HKEY_CURRENT_USER, L"\\Software\\webcam"},
      {HKEY_CURRENT_USER, L"Software\\webcam\\"},
      {HKEY_CURRENT_USER, L"Software\\\\webcam"},
  };
  for (const auto& keys : bad) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(keys.path)));
    EXPECT_THROW(ConsentStoreCameraProbe(keys.root, keys.path),
                 std::invalid_argument);
    // The subscription takes the same root and path and must refuse the same ones.
    EXPECT_THROW(ConsentStoreChangeSubscription(keys.root, keys.path, nullptr),
                 std::invalid_argument);
  }
  // A single name without any separator is a complete path.
  EXPECT_NO_THROW(ConsentStoreCameraProbe(HKEY_CURRENT_USER, L"webcam"));
}

TEST(PlatformCameraProbeTest, IsTheConsentStoreProbe) {
  const auto probe = CreatePlatformCameraProbe();

  // The cast also gives null for a null probe, so this covers a factory that returns nothing.
  EXPECT_NE(dynamic_cast<ConsentStoreCameraProbe*>(probe.get()), nullptr);
}

// The user's own store, at its place, as the plugin reads it; written only
// in Wine's prefix, which the tests own.
TEST(PlatformCameraProbeTest, ReadsTheUsersOwnStore) {
  if (!corvane_test::RunningUnderWine()) {
    GTEST_SKIP() << "writes the user's own consent store";
  }
  ConsentStoreWriter store = ConsentStoreWriter::SystemStore();
  // If the two paths differed, the writes below would go where the probe does not look.
  ASSERT_EQ(store.store_path(), ConsentStoreCameraProbe::kWebcamStorePath);
  const auto probe = CreatePlatformCameraProbe();
  // The steps below expect exact lists, so no app may be in use in the prefix at the start.
  EXPECT_EQ(ImageNames(probe->ListCameraSessions()), Listed({}));

  ASSERT_TRUE(store.StartUsing(kZoom));
  ASSERT_TRUE(store.StartUsing(kCamera));
  EXPECT_EQ(
      ImageNames(probe->ListCameraSessions()),
      Sorted(Listed({u"Zoom.exe", u"Microsoft.WindowsCamera_8wekyb3d8bbwe"})));

  // Only the app that stopped leaves the list; the other one's use goes on.
  ASSERT_TRUE(store.StopUsing(kZoom));
  EXPECT_EQ(ImageNames(probe->ListCameraSessions()),
            Listed({u"Microsoft.WindowsCamera_8wekyb3d8bbwe"}));
  // Denies the webcam key itself, so the factory's probe too must answer "cannot tell" rather than
  // give an empty list.
  ASSERT_TRUE(store.DenyAccess(L""));
  EXPECT_EQ(probe->ListCameraSessions(), std::nullopt);
}

}  // namespace
}  // namespace corvane
