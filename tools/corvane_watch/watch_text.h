#ifndef CORVANE_TOOLS_CORVANE_WATCH_WATCH_TEXT_H_
#define CORVANE_TOOLS_CORVANE_WATCH_WATCH_TEXT_H_

// What corvane-watch prints: plain lines for a terminal and JSON lines for
// programs. Every field that the plugin or the system hands over may be
// missing or odd, so each one is optional here and printed safely.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/corvane_watch/watch_options.h"

namespace corvane {
namespace watch {

struct WatchEvent {
  std::optional<std::string> type;
  std::optional<std::string> app_bundle_id;
  std::optional<std::string> app_display_name;
  std::optional<double> timestamp;
  // Only when the event carries it ("twoWayAudio").
  std::optional<std::string> detected_by;
};

struct KnownApp {
  std::string bundle_id;
  std::string display_name;
};

struct SessionRow {
  uint32_t process_id = 0;   // 0 when it cannot be told
  int32_t state = 0;         // kAudioSessionState* of the probe
  std::string process_name;  // empty when it cannot be told
  std::optional<KnownApp> app;
  // Whether the same program plays audio now.
  bool plays_audio = false;
  // How the watch would find `app` when not by the table ("twoWayAudio").
  std::optional<std::string> detected_by;
};

// One program and a camera it holds, as "getCameraSessions" answers it.
struct CameraRow {
  uint32_t process_id = 0;   // 0 where the system does not say
  std::string process_name;  // empty when it cannot be read
  std::string device;        // empty where the system does not say
  // The app that the watch reports for it, if any.
  std::optional<KnownApp> app;
};

// A JSON string literal. Invalid UTF-8 becomes U+FFFD, so the output is
// always valid JSON.
std::string JsonString(std::string_view text);

// A JSON number; a whole number prints without a fraction, and NaN or an
// infinity (which JSON cannot carry) as null.
std::string JsonNumber(double value);

// "YYYY-MM-DDTHH:MM:SSZ" for seconds since 1970-01-01 UTC, fractions cut
// off; a value outside the years 1 to 9999 prints as the bare number.
std::string UtcTimeText(double seconds);

// Control characters as \xNN, so that a name cannot drive the terminal.
std::string PrintableText(std::string_view text);

// A camera's events read "camera on" and "camera off" where a meeting's
// read "started" and "ended".
std::string EventLine(const WatchEvent& event);
std::string EventJson(const WatchEvent& event);

// Apps one per line, in the order given.
std::vector<std::string> KnownAppLines(const std::vector<KnownApp>& apps);
std::string KnownAppJson(const KnownApp& app);

// Sessions one per line with a heading; a single line when there are none,
// which names the microphones looked at.
std::vector<std::string> SessionLines(const std::vector<SessionRow>& rows,
                                      bool all_devices = false);
std::string SessionJson(const SessionRow& row);
// The sessions as one JSON array, one object a line; "[]" for none.
std::string SessionsJson(const std::vector<SessionRow>& rows);

// Camera holders one per line with a heading; a single line when there are
// none.
std::vector<std::string> CameraLines(const std::vector<CameraRow>& rows);
std::string CameraJson(const CameraRow& row);
// The holders as one JSON array, one object a line; "[]" for none.
std::string CamerasJson(const std::vector<CameraRow>& rows);

// The line that says how the tool watches: delay, grace, the camera and
// ignored names when given.
std::string WatchBanner(const WatchOptions& options);

}  // namespace watch
}  // namespace corvane

#endif  // CORVANE_TOOLS_CORVANE_WATCH_WATCH_TEXT_H_
