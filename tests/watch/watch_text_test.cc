/*
 * Pins down the text that the watch prints: JSON for programs to read, and lines and tables for a
 * terminal. The tests begin with the building blocks, which quote strings, write numbers and times
 * and escape control characters, and go on to the events, app lists, session and camera rows and
 * the banner built in the same formats. The two outputs treat awkward input differently: JSON
 * replaces ill-formed UTF-8 and writes absent values as null, while terminal text keeps such
 * bytes, escapes control characters and shows a dash.
 */
#include "tools/corvane_watch/watch_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace corvane {
namespace watch {
namespace {

TEST(WatchTextTest, JsonStringEscapesAndKeepsUtf8) {
  const struct {
    // A std::string and not a pointer, because one case holds a NUL byte. Its length of 6 is given
    // explicitly, as construction from the bare literal would stop after "nul".
    std::string text;
    const char* json;
  } cases[] = {
      {"pacat", R"("pacat")"},
      {"", R"("")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0in", 6), R"("nul\u0000in")"},
      {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA4",
       "\"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA4\""},
  };
  // JSON demands escapes for the quote, the backslash and characters below U+0020. The slash, DEL
  // (0x7F) and well-formed UTF-8 therefore pass through unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(JsonString(c.text), c.json) << c.json;
  }
}

TEST(WatchTextTest, JsonStringReplacesIllFormedUtf8) {
  const struct {
    std::string text;
    const char* json;
  } cases[] = {
      {"\x80", R"("\ufffd")"},
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong '/'
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\xE2\x82", R"("\ufffd\ufffd")"},  // cut short at the end
      {"\xE2\x82"
       "A",
       R"("\ufffd\ufffdA")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonString(c.text), c.json) << c.json;
  }
}

// Whole numbers are written as plain digits, up to 2^53 = 9007199254740992 here, and negative zero
// loses its sign. 1e300 shows 17 significant digits, enough to read the same double back. JSON has
// no NaN or infinity, so both become null.
TEST(WatchTextTest, JsonNumber) {
  const struct {
    double value;
    const char* json;
  } cases[] = {
      {1714555800, "1714555800"},
      {0, "0"},
      {-0.0, "0"},
      {-86400, "-86400"},
      {0.5, "0.5"},
      {9007199254740992.0, "9007199254740992"},
      {1e300, "1.0000000000000001e+300"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonNumber(c.value), c.json) << c.json;
  }
}

// Fractions round down, not towards zero: -0.5 belongs to the last second of 1969. As an example,
// 1714555800 is 19844 whole days and 34200 seconds, which is 09:30. The year 2000 has a 29
// February and 2100 has none. Times run from year 1 to year 9999; one second beyond either end the
// bare number is printed instead.
TEST(WatchTextTest, UtcTimeText) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1714555800, "2024-05-01T09:30:00Z"},
      {1709164800, "2024-02-29T00:00:00Z"},
      {951868799, "2000-02-29T23:59:59Z"},
      {4107542400, "2100-03-01T00:00:00Z"},
      {1714555800.9, "2024-05-01T09:30:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {-0.5, "1969-12-31T23:59:59Z"},
      {-62135596800, "0001-01-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "253402300800"},
      {-62135596801, "-62135596801"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UtcTimeText(c.seconds), c.text) << c.text;
  }
}

TEST(WatchTextTest, PrintableTextEscapesControlCharacters) {
  EXPECT_EQ(PrintableText("Zoom"), "Zoom");
  EXPECT_EQ(PrintableText("\x1b[2Jx\ty\x7f"), "\\x1B[2Jx\\x09y\\x7F");
  // C2 9B is U+009B, a control character that terminals may read as the start of an escape
  // sequence, so both of its bytes are escaped. C2 A0, the no-break space checked next, lies just
  // past that control range and stays.
  EXPECT_EQ(PrintableText("\xC2\x9B"
                          "1m"),
            "\\xC2\\x9B1m");
  EXPECT_EQ(PrintableText("Caf\xC3\xA9 \xC2\xA0"), "Caf\xC3\xA9 \xC2\xA0");
}

TEST(WatchTextTest, EventsPlainAndJson) {
  WatchEvent started{"meeting_started", "pacat", "Recorder", 1714555800,
                     std::nullopt};
  EXPECT_EQ(EventLine(started),
            "2024-05-01T09:30:00Z started Recorder (pacat)");
  EXPECT_EQ(EventJson(started),
            R"({"type":"meeting_started","appBundleId":"pacat",)"
            R"("appDisplayName":"Recorder","timestamp":1714555800})");

  // A timestamp of 0 is a real time, the start of 1970, and must not be taken for a missing one.
  WatchEvent ended{"meeting_ended", "Zoom.exe", "Zoom", 0, std::nullopt};
  EXPECT_EQ(EventLine(ended), "1970-01-01T00:00:00Z ended Zoom (Zoom.exe)");

  WatchEvent odd{"meeting_paused", std::nullopt, "Sneaky\x1b]0;", std::nullopt,
                 std::nullopt};
  EXPECT_EQ(EventLine(odd), "- meeting_paused Sneaky\\x1B]0; (-)");
  EXPECT_EQ(EventJson(odd),
            R"({"type":"meeting_paused","appBundleId":null,)"
            R"("appDisplayName":"Sneaky\u001b]0;","timestamp":null})");
  // An empty event still has its four keys, each null, so a reader can count on them. detectedBy
  // differs: it is left out when there is no value.
  EXPECT_EQ(EventJson(WatchEvent{}),
            R"({"type":null,"appBundleId":null,"appDisplayName":null,)"
            R"("timestamp":null})");

  WatchEvent call{"meeting_started", "signal-desktop", "signal-desktop",
                  1714555800, "twoWayAudio"};
  EXPECT_EQ(EventLine(call),
            "2024-05-01T09:30:00Z started signal-desktop (signal-desktop) "
            "twoWayAudio");
  EXPECT_EQ(EventJson(call),
            R"({"type":"meeting_started","appBundleId":"signal-desktop",)"
            R"("appDisplayName":"signal-desktop","timestamp":1714555800,)"
            R"("detectedBy":"twoWayAudio"})");
  // The detection text is escaped in the line like the names are, so it cannot drive the terminal
  // either.
  call.detected_by = "\x1b[2J";
  EXPECT_EQ(EventLine(call),
            "2024-05-01T09:30:00Z started signal-desktop (signal-desktop) "
            "\\x1B[2J");
}

// A camera's events read apart from a meeting's, and come in --json as the
// plugin sent them.
TEST(WatchTextTest, CameraEventsPlainAndJson) {
  // The second case ends 668 seconds after 09:30:00, which is 11 minutes and 8 seconds, hence
  // 09:41:08. In the third, a U+FFFD already in the name is well-formed UTF-8 and stays as its
  // three bytes in both outputs.
  const struct {
    WatchEvent event;
    const char* line;
    const char* json;
  } cases[] = {
      {{"camera_started", "zoom", "Zoom", 1714555802, std::nullopt},
       "2024-05-01T09:30:02Z camera on Zoom (zoom)",
       R"({"type":"camera_started","appBundleId":"zoom",)"
       R"("appDisplayName":"Zoom","timestamp":1714555802})"},
      {{"camera_ended", "cheese", "cheese", 1714556468, std::nullopt},
       "2024-05-01T09:41:08Z camera off cheese (cheese)",
       R"({"type":"camera_ended","appBundleId":"cheese",)"
       R"("appDisplayName":"cheese","timestamp":1714556468})"},
      {{"camera_started", "caf\xEF\xBF\xBD\x1b[2J", "caf\xEF\xBF\xBD", 0,
        std::nullopt},
       "1970-01-01T00:00:00Z camera on caf\xEF\xBF\xBD "
       "(caf\xEF\xBF\xBD\\x1B[2J)",
       "{\"type\":\"camera_started\",\"appBundleId\":\"caf\xEF\xBF\xBD\\u001b["
       "2J\","
       "\"appDisplayName\":\"caf\xEF\xBF\xBD\",\"timestamp\":0}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EventLine(c.event), c.line);
    EXPECT_EQ(EventJson(c.event), c.json);
  }
}

TEST(WatchTextTest, KnownAppsLineUpByCharacters) {
  const std::vector<KnownApp> apps = {{"pacat", "Recorder"},
                                      {"Zoom.exe", "Zoom"},
                                      {"caf\xC3\xA9", "Caf\xC3\xA9"}};
  // The first column is as wide as its longest name plus two spaces, here 8 + 2 = 10. "Café" has 5
  // bytes but 4 characters, so it gets 6 spaces; counting bytes would shift its display name one
  // place to the left.
  EXPECT_EQ(KnownAppLines(apps),
            (std::vector<std::string>{"pacat     Recorder", "Zoom.exe  Zoom",
                                      "caf\xC3\xA9      Caf\xC3\xA9"}));
  EXPECT_EQ(KnownAppJson(apps[0]),
            R"({"bundleId":"pacat","displayName":"Recorder"})");
  // No apps give no lines at all, unlike the session and camera tables, which say so in a
  // sentence.
  EXPECT_TRUE(KnownAppLines({}).empty());
}

TEST(WatchTextTest, Sessions) {
  // The rows are filled by position: process id, state, process name, app, whether it plays, and
  // how it was detected. Reordering the struct's fields would change what these values mean.
  const SessionRow recorder{
      4242, 1, "pacat", KnownApp{"pacat", "Recorder"}, true, std::nullopt};
  // Process id 0 and an empty name stand for unknown, and show as a dash in the table and null in
  // the JSON.
  const SessionRow unknown{0, 0, "", std::nullopt, false, std::nullopt};
  const SessionRow expired{17, 2, "zoom", std::nullopt, false, std::nullopt};
  // State 9 is none of the three that have a word, so the JSON must say "unknown" and not fail.
  const SessionRow strange{18, 9, "x", std::nullopt, false, std::nullopt};
  // The last column comes from the row's app and not from its process name: zoom without an app
  // gets a dash.
  EXPECT_EQ(SessionLines({recorder, unknown, expired}),
            (std::vector<std::string>{
                "PID   STATE     PROCESS  PLAYS  MEETING APP",
                "4242  active    pacat    yes    Recorder (pacat)",
                "-     inactive  -        no     -",
                "17    expired   zoom     no     -",
            }));
  EXPECT_EQ(SessionLines({}),
            std::vector<std::string>{
                "no capture sessions on the default microphone"});
  EXPECT_EQ(SessionJson(recorder),
            R"({"pid":4242,"state":"active","processName":"pacat",)"
            R"("appBundleId":"pacat","appDisplayName":"Recorder",)"
            R"("playsAudio":true})");
  EXPECT_EQ(SessionJson(unknown),
            R"({"pid":null,"state":"inactive","processName":null,)"
            R"("appBundleId":null,"appDisplayName":null,"playsAudio":false})");
  EXPECT_EQ(SessionJson(strange),
            R"({"pid":18,"state":"unknown","processName":"x",)"
            R"("appBundleId":null,"appDisplayName":null,"playsAudio":false})");
  // A call says how it is found, as its events do.
  const SessionRow call{77,
                        1,
                        "signal-desktop",
                        KnownApp{"signal-desktop", "signal-desktop"},
                        true,
                        "twoWayAudio"};
  // Widths follow the rows at hand: with "active" as the longest state the column is narrower than
  // in the table with "inactive".
  EXPECT_EQ(SessionLines({call}),
            (std::vector<std::string>{
                "PID  STATE   PROCESS         PLAYS  MEETING APP",
                "77   active  signal-desktop  yes    signal-desktop "
                "(signal-desktop) twoWayAudio",
            }));
  EXPECT_EQ(SessionJson(call),
            R"({"pid":77,"state":"active","processName":"signal-desktop",)"
            R"("appBundleId":"signal-desktop",)"
            R"("appDisplayName":"signal-desktop","playsAudio":true,)"
            R"("detectedBy":"twoWayAudio"})");
  // One array whatever the count, so that a reader parses it one way.
  EXPECT_EQ(SessionsJson({}), "[]");
  EXPECT_EQ(SessionsJson({unknown}), "[\n  " + SessionJson(unknown) + "\n]");
  // One object to a line, indented by two spaces, with the comma at the end of the line and none
  // after the last.
  EXPECT_EQ(
      SessionsJson({recorder, unknown}),
      "[\n  " + SessionJson(recorder) + ",\n  " + SessionJson(unknown) + "\n]");
}

TEST(WatchTextTest, CameraHolders) {
  const CameraRow zoom{4242, "zoom", "/dev/video0", KnownApp{"zoom", "Zoom"}};
  // The same process holding a second device keeps a row of its own; the table does not merge
  // them.
  const CameraRow metadata{4242, "zoom", "/dev/video1",
                           KnownApp{"zoom", "Zoom"}};
  const CameraRow unreadable{17, "", "/dev/video0", std::nullopt};
  // Windows' record: an app, with no process or camera.
  const CameraRow windows{0, "Zoom.exe", "", KnownApp{"Zoom.exe", "Zoom"}};
  EXPECT_EQ(CameraLines({zoom, metadata, unreadable, windows}),
            (std::vector<std::string>{
                "PID   PROCESS   DEVICE       APP",
                "4242  zoom      /dev/video0  Zoom (zoom)",
                "4242  zoom      /dev/video1  Zoom (zoom)",
                "17    -         /dev/video0  -",
                "-     Zoom.exe  -            Zoom (Zoom.exe)",
            }));
  EXPECT_EQ(CameraLines({}),
            std::vector<std::string>{"no program holds a camera"});
  EXPECT_EQ(CameraJson(zoom),
            R"({"pid":4242,"processName":"zoom","device":"/dev/video0",)"
            R"("appBundleId":"zoom","appDisplayName":"Zoom"})");
  EXPECT_EQ(CameraJson(unreadable),
            R"({"pid":17,"processName":null,"device":"/dev/video0",)"
            R"("appBundleId":null,"appDisplayName":null})");
  EXPECT_EQ(CameraJson(windows),
            R"({"pid":null,"processName":"Zoom.exe","device":null,)"
            R"("appBundleId":"Zoom.exe","appDisplayName":"Zoom"})");
  EXPECT_EQ(CamerasJson({}), "[]");
  EXPECT_EQ(CamerasJson({zoom, windows}),
            "[\n  " + CameraJson(zoom) + ",\n  " + CameraJson(windows) + "\n]");

  // Names that are not UTF-8 come out as UTF-8 JSON, and cannot drive the
  // terminal in the table; columns line up by characters.
  const CameraRow odd{9, "caf\xE9\x1b[2J",
                      "/dev/v\xFF"
                      "deo0",
                      KnownApp{"caf\xC3\xA9", "Caf\xC3\xA9"}};
  // Escapes such as \xC3 are not processed inside raw literals, so the bytes of the é stand in
  // ordinary literals between the raw pieces.
  EXPECT_EQ(CameraJson(odd), R"({"pid":9,"processName":"caf\ufffd\u001b[2J",)"
                             R"("device":"/dev/v\ufffddeo0","appBundleId":"caf)"
                             "\xC3\xA9"
                             R"(","appDisplayName":"Caf)"
                             "\xC3\xA9"
                             R"("})");
  // Widths are measured after escaping, and a stray byte counts as one character: the process name
  // takes 11 places, 4 of them for \x1B, so the next column starts 13 places further on. Unlike in
  // the JSON, E9 and FF stay as they are.
  EXPECT_EQ(CameraLines({odd, unreadable}),
            (std::vector<std::string>{
                "PID  PROCESS      DEVICE       APP",
                "9    caf\xE9\\x1B[2J  /dev/v\xFF"
                "deo0  Caf\xC3\xA9 (caf\xC3\xA9)",
                "17   -            /dev/video0  -",
            }));
}

TEST(WatchTextTest, BannerNamesEveryOption) {
  // The same object is changed step by step, so each expected banner also carries the settings
  // made before it.
  WatchOptions options;
  EXPECT_EQ(WatchBanner(options),
            "watching every 5 s, and at each change; Ctrl-C stops");
  options.interval_seconds = 60;
  options.wake = false;
  EXPECT_EQ(WatchBanner(options), "watching every 60 s; Ctrl-C stops");
  // The phrases keep the banner's own order, whatever order the fields are set in: the microphones
  // come before the wake on change.
  options.all_devices = true;
  options.wake = true;
  options.detect_calls = true;
  options.start_delay_seconds = 2.5;
  options.end_grace_seconds = 1000;
  EXPECT_EQ(WatchBanner(options),
            "watching every 60 s, every microphone, and at each change, calls "
            "in any app, start delay 2.5 s, end grace 1000 s; Ctrl-C stops");
  // The ignored names, as given; a name cannot drive the terminal.
  options.ignored = {"zoom"};
  EXPECT_EQ(WatchBanner(options),
            "watching every 60 s, every microphone, and at each change, calls "
            "in any app, ignoring zoom, start delay 2.5 s, end grace 1000 s; "
            "Ctrl-C stops");
  // Three names are joined with a comma and a final "and", without a comma before it; a single
  // name stands alone.
  options.ignored = {"zoom", "obs\x1b[2J", "pacat"};
  options.detect_calls = false;
  EXPECT_EQ(WatchBanner(options),
            "watching every 60 s, every microphone, and at each change, "
            "ignoring zoom, obs\\x1B[2J and pacat, start delay 2.5 s, end "
            "grace 1000 s; Ctrl-C stops");
  options.ignored.clear();
  options.detect_calls = true;
  options.detect_camera = true;
  EXPECT_EQ(WatchBanner(options),
            "watching every 60 s, every microphone, and at each change, calls "
            "in any app, who uses a camera, start delay 2.5 s, end grace "
            "1000 s; Ctrl-C stops");
  options.detect_camera = false;
  // A delay given as 0 was still given.
  options.start_delay_seconds = 0;
  // With no value the end grace drops out of the banner, while the start delay of 0 is still
  // printed.
  options.end_grace_seconds.reset();
  EXPECT_EQ(WatchBanner(options),
            "watching every 60 s, every microphone, and at each change, calls "
            "in any app, start delay 0 s; Ctrl-C stops");
}

}  // namespace
}  // namespace watch
}  // namespace corvane
