#include "tools/corvane_watch/session_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/monitor/capture_session_probe.h"

namespace corvane {
namespace watch {
namespace {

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

  ApplyReportRules(options, {u"chromium", u"firefox"}, u"corvane-watch", rows);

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
                   false}),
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

  ApplyReportRules(options, {u"chromium"}, u"corvane-watch", rows);

  ASSERT_TRUE(rows[0].app.has_value());
  EXPECT_EQ(rows[0].app->display_name, "signal-desktop");
  EXPECT_FALSE(rows[1].app.has_value());
  EXPECT_FALSE(rows[2].app.has_value());
}

}  // namespace
}  // namespace watch
}  // namespace corvane
