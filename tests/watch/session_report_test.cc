#include "tools/corvane_watch/session_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/monitor/capture_session_probe.h"

namespace corvane {
namespace watch {
namespace {

// Windows' comparison of image names, for the ASCII letters that these
// cases use.
bool SameWithoutCase(const Utf16String& a, const Utf16String& b) {
  const auto folded = [](char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
  };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
           return folded(x) == folded(y);
         });
}

// One recording program as --sessions lists it: its name, whether the
// plugin's table has it (`table_app`, its display name) and whether it
// plays; and what the watch would report under --calls and --ignore.
struct ReportCase {
  const char* name;
  std::string process_name;
  std::optional<std::string> table_app;
  bool plays;
  bool calls;
  std::vector<std::string> ignored;
  std::optional<std::string> reported_as;  // the display name, or none
  bool two_way;
  // Names compared as on Windows.
  bool without_case = false;
};

class SessionReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(SessionReportTest, ShowsWhatTheWatchReports) {
  const ReportCase& c = GetParam();
  WatchOptions options;
  options.detect_calls = c.calls;
  options.ignored = c.ignored;
  SessionRow row;
  row.process_id = 4242;
  row.state = kAudioSessionStateActive;
  row.process_name = c.process_name;
  row.plays_audio = c.plays;
  if (c.table_app) {
    row.app = KnownApp{c.process_name, *c.table_app};
  }
  std::vector<SessionRow> rows = {row};

  ApplyReportRules(options, {u"chromium", u"firefox"}, u"corvane-watch",
                   c.without_case ? &SameWithoutCase : &SameNameExactly, rows);

  ASSERT_EQ(rows.size(), 1u);
  if (!c.reported_as) {
    EXPECT_FALSE(rows[0].app.has_value());
  } else {
    ASSERT_TRUE(rows[0].app.has_value());
    EXPECT_EQ(rows[0].app->bundle_id, c.process_name);
    EXPECT_EQ(rows[0].app->display_name, *c.reported_as);
  }
  EXPECT_EQ(rows[0].detected_by, c.two_way
                                     ? std::optional<std::string>("twoWayAudio")
                                     : std::nullopt);
  // The rest of the row is what the plugin answered.
  EXPECT_EQ(rows[0].process_id, 4242u);
  EXPECT_EQ(rows[0].process_name, c.process_name);
  EXPECT_EQ(rows[0].plays_audio, c.plays);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    SessionReportTest,
    ::testing::Values(
        // Without --calls or --ignore the plugin's table decides alone.
        ReportCase{"TableApp", "zoom", "Zoom", false, false, {}, "Zoom", false},
        ReportCase{"BrowserAlone",
                   "chromium",
                   "Google Meet",
                   false,
                   false,
                   {},
                   "Google Meet",
                   false},
        ReportCase{"OtherProgram",
                   "signal-desktop",
                   std::nullopt,
                   true,
                   false,
                   {},
                   std::nullopt,
                   false},
        // --ignore silences a table app, and a call.
        ReportCase{"IgnoredTableApp",
                   "zoom",
                   "Zoom",
                   true,
                   false,
                   {"zoom"},
                   std::nullopt,
                   false},
        ReportCase{"IgnoredCall",
                   "signal-desktop",
                   std::nullopt,
                   true,
                   true,
                   {"pacat", "signal-desktop"},
                   std::nullopt,
                   false},
        ReportCase{"IgnoredOtherName",
                   "zoom",
                   "Zoom",
                   false,
                   true,
                   {"Zoom"},
                   "Zoom",
                   false},
        // --calls: a program the table lacks while it also plays.
        ReportCase{"Call",
                   "signal-desktop",
                   std::nullopt,
                   true,
                   true,
                   {},
                   "signal-desktop",
                   true},
        ReportCase{"RecordsOnly",
                   "signal-desktop",
                   std::nullopt,
                   false,
                   true,
                   {},
                   std::nullopt,
                   false},
        ReportCase{"NoName",
                   "",
                   std::nullopt,
                   true,
                   true,
                   {},
                   std::nullopt,
                   false},
        ReportCase{"TheHost",
                   "corvane-watch",
                   std::nullopt,
                   true,
                   true,
                   {},
                   std::nullopt,
                   false},
        // --calls: a browser only while it also plays; other table apps by
        // their recording.
        ReportCase{"BrowserRecordsOnly",
                   "chromium",
                   "Google Meet",
                   false,
                   true,
                   {},
                   std::nullopt,
                   false},
        ReportCase{"BrowserPlays",
                   "firefox",
                   "Google Meet",
                   true,
                   true,
                   {},
                   "Google Meet",
                   false},
        ReportCase{"TableAppUnderCalls",
                   "zoom",
                   "Zoom",
                   false,
                   true,
                   {},
                   "Zoom",
                   false},
        // Compared as the plugin compares names: bytes that are not UTF-8
        // as U+FFFD.
        ReportCase{"IgnoredByItsReplacedBytes",
                   "caf\xEF\xBF\xBD",
                   "Cafe",
                   false,
                   false,
                   {"caf\xE9"},
                   std::nullopt,
                   false},
        // Windows compares names without case: an --ignore, a browser and
        // the host match in any case there.
        ReportCase{"IgnoredInAnotherCaseOnWindows",
                   "Zoom.exe",
                   "Zoom",
                   false,
                   false,
                   {"ZOOM.EXE"},
                   std::nullopt,
                   false,
                   true},
        ReportCase{"BrowserInAnotherCaseOnWindows",
                   "Chromium",
                   "Google Meet",
                   false,
                   true,
                   {},
                   std::nullopt,
                   false,
                   true},
        ReportCase{"TheHostInAnotherCaseOnWindows",
                   "Corvane-Watch",
                   std::nullopt,
                   true,
                   true,
                   {},
                   std::nullopt,
                   false,
                   true}),
    [](const ::testing::TestParamInfo<ReportCase>& info) {
      return std::string(info.param.name);
    });

TEST(SessionReportTest, EveryRowByItself) {
  WatchOptions options;
  options.detect_calls = true;
  std::vector<SessionRow> rows(3);
  rows[0].process_name = "signal-desktop";
  rows[0].plays_audio = true;
  rows[1].process_name = "chromium";
  rows[1].app = KnownApp{"chromium", "Google Meet"};
  rows[2].process_name = "element-desktop";

  ApplyReportRules(options, {u"chromium"}, u"corvane-watch", &SameNameExactly,
                   rows);

  ASSERT_TRUE(rows[0].app.has_value());
  EXPECT_EQ(rows[0].app->display_name, "signal-desktop");
  EXPECT_FALSE(rows[1].app.has_value());
  EXPECT_FALSE(rows[2].app.has_value());
}

// One holder of a camera as --sessions --camera lists it, and the app that
// the watch reports for it with --camera.
struct CameraCase {
  const char* name;
  uint32_t process_id;
  std::string process_name;
  std::vector<std::string> ignored;
  bool without_case;
  std::optional<KnownApp> reported_as;
};

class CameraReportTest : public ::testing::TestWithParam<CameraCase> {};

constexpr uint32_t kHostProcessId = 4242;

TEST_P(CameraReportTest, ShowsWhatTheWatchReports) {
  const CameraCase& c = GetParam();
  WatchOptions options;
  options.detect_camera = true;
  options.ignored = c.ignored;
  // The table as the plugin lists it after --add.
  const std::vector<KnownApp> table = {{"zoom", "Zoom"},
                                       {"Zoom.exe", "Zoom"},
                                       {"zoom.exe", "Zoom Workplace"},
                                       {"caf\xEF\xBF\xBD", "Cafe"}};
  CameraRow row;
  row.process_id = c.process_id;
  row.process_name = c.process_name;
  row.device = "/dev/video0";
  std::vector<CameraRow> rows = {row};

  ApplyCameraReportRules(options, table, kHostProcessId,
                         c.without_case ? u"corvane-watch.exe" : u"",
                         c.without_case ? &SameWithoutCase : &SameNameExactly,
                         rows);

  ASSERT_EQ(rows.size(), 1u);
  if (!c.reported_as) {
    EXPECT_FALSE(rows[0].app.has_value());
  } else {
    ASSERT_TRUE(rows[0].app.has_value());
    EXPECT_EQ(rows[0].app->bundle_id, c.reported_as->bundle_id);
    EXPECT_EQ(rows[0].app->display_name, c.reported_as->display_name);
  }
  // The rest of the row is what the plugin answered.
  EXPECT_EQ(rows[0].process_id, c.process_id);
  EXPECT_EQ(rows[0].process_name, c.process_name);
  EXPECT_EQ(rows[0].device, "/dev/video0");
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    CameraReportTest,
    ::testing::Values(
        CameraCase{"TableApp", 17, "zoom", {}, false, KnownApp{"zoom", "Zoom"}},
        // Any program counts, under its own name.
        CameraCase{"OtherProgram",
                   17,
                   "cheese",
                   {},
                   false,
                   KnownApp{"cheese", "cheese"}},
        CameraCase{"NoName", 17, "", {}, false, std::nullopt},
        CameraCase{"Ignored", 17, "cheese", {"cheese"}, false, std::nullopt},
        CameraCase{"IgnoredTableApp",
                   17,
                   "zoom",
                   {"obs", "zoom"},
                   false,
                   std::nullopt},
        CameraCase{"IgnoredInAnotherCaseOnLinux",
                   17,
                   "cheese",
                   {"Cheese"},
                   false,
                   KnownApp{"cheese", "cheese"}},
        CameraCase{"InAnotherCaseOnLinux",
                   17,
                   "Zoom",
                   {},
                   false,
                   KnownApp{"Zoom", "Zoom"}},
        CameraCase{"IgnoredByItsReplacedBytes",
                   17,
                   "caf\xEF\xBF\xBD",
                   {"caf\xE9"},
                   false,
                   std::nullopt},
        CameraCase{"TableAppWithReplacedBytes",
                   17,
                   "caf\xEF\xBF\xBD",
                   {},
                   false,
                   KnownApp{"caf\xEF\xBF\xBD", "Cafe"}},
        // The host by its process, whatever its name; another process of
        // the same program is not the host.
        CameraCase{"TheHost", kHostProcessId, "zoom", {}, false, std::nullopt},
        CameraCase{"AnotherProcessNamedAsTheHost",
                   17,
                   "corvane-watch",
                   {},
                   false,
                   KnownApp{"corvane-watch", "corvane-watch"}},
        // Windows names no process: the host is told by its name, and
        // every name compares without case, the table's under its own
        // spelling (the lowest of those that match).
        CameraCase{"TheHostByNameOnWindows",
                   0,
                   "Corvane-Watch.EXE",
                   {},
                   true,
                   std::nullopt},
        CameraCase{"TableAppOnWindows",
                   0,
                   "ZOOM.exe",
                   {},
                   true,
                   KnownApp{"Zoom.exe", "Zoom"}},
        CameraCase{"TableAppInItsOwnSpellingOnWindows",
                   0,
                   "zoom.exe",
                   {},
                   true,
                   KnownApp{"zoom.exe", "Zoom Workplace"}},
        CameraCase{"IgnoredInAnotherCaseOnWindows",
                   0,
                   "Zoom.exe",
                   {"ZOOM.EXE"},
                   true,
                   std::nullopt}),
    [](const ::testing::TestParamInfo<CameraCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace watch
}  // namespace corvane
