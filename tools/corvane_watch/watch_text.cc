/*
 * Turns watch events, known apps, capture sessions, camera holders and the watch options into
 * strings, and leaves the printing to the caller. There are two paths: terminal text passes its
 * names through PrintableText and marks gaps with a dash, while JSON passes strings through
 * JsonString and numbers through JsonNumber and marks gaps with null. The session and camera
 * tables share TableLines, and their JSON arrays share JsonArray, which calls a per-row function
 * for each object. Nothing is kept between calls, so the functions can be called in any order.
 */
#include "tools/corvane_watch/watch_text.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "src/catalogue/text_conversion.h"
#include "src/monitor/capture_session_probe.h"

namespace corvane {
namespace watch {

namespace {

// Stands for an absent value in terminal text; the JSON functions write null instead.
constexpr char kMissing[] = "-";

// Characters, not bytes, so that columns line up for non-ASCII names.
std::size_t DisplayWidth(std::string_view text) {
  // Counts every byte except UTF-8 continuation bytes (binary 10xxxxxx), so "é", stored as C3 A9,
  // has width 1. A double-width or combining character also counts as 1.
  std::size_t width = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++width;
    }
  }
  return width;
}

// Only ever adds spaces: text already at or over the width comes back whole, never cut.
std::string PadTo(std::string text, std::size_t width) {
  const std::size_t current = DisplayWidth(text);
  if (current < width) {
    text.append(width - current, ' ');
  }
  return text;
}

// An absent value gives a bare null, but a present empty string gives "". Fields that use
// emptiness as their marker go through JsonOrNullIfEmpty instead.
std::string JsonOrNull(const std::optional<std::string>& text) {
  return text ? JsonString(*text) : "null";
}

std::string PrintableOrMissing(const std::optional<std::string>& text) {
  return text ? PrintableText(*text) : kMissing;
}

const char* StateName(int32_t state) {
  switch (state) {
    case kAudioSessionStateInactive:
      return "inactive";
    case kAudioSessionStateActive:
      return "active";
    case kAudioSessionStateExpired:
      return "expired";
    default:
      return "unknown";
  }
}

// As an event line names the app.
std::string AppText(const std::optional<KnownApp>& app,
                    const std::optional<std::string>& detected_by) {
  // Without an app the cell is just the dash, and detected_by is dropped even when it is set.
  if (!app) {
    return kMissing;
  }
  std::string text = PrintableText(app->display_name) + " (" +
                     PrintableText(app->bundle_id) + ")";
  if (detected_by) {
    text += " " + PrintableText(*detected_by);
  }
  return text;
}

std::string TextOrMissing(const std::string& text) {
  return text.empty() ? kMissing : PrintableText(text);
}

std::string JsonOrNullIfEmpty(const std::string& text) {
  return text.empty() ? "null" : JsonString(text);
}

// Cells under a heading, each column as wide as its widest cell but the
// last, which is not padded.
std::vector<std::string> TableLines(
    const std::vector<std::vector<std::string>>& cells) {
  // The table must have at least one line and that line at least one cell, or front() and the
  // subtraction are invalid. Callers meet this by putting the heading first. Every later line
  // needs as many cells as the heading.
  std::vector<std::size_t> widths(cells.front().size() - 1, 0);
  for (const auto& line : cells) {
    for (std::size_t column = 0; column < widths.size(); ++column) {
      widths[column] = std::max(widths[column], DisplayWidth(line[column]));
    }
  }
  std::vector<std::string> lines;
  for (const auto& line : cells) {
    std::string text;
    for (std::size_t column = 0; column < widths.size(); ++column) {
      text += PadTo(line[column], widths[column]) + "  ";
    }
    lines.push_back(text + line.back());
  }
  return lines;
}

// One JSON array, one object a line; "[]" for none.
template <typename Row, typename ToJson>
std::string JsonArray(const std::vector<Row>& rows, ToJson to_json) {
  // Without this branch an empty list would come out as a bracket pair split over two lines.
  if (rows.empty()) {
    return "[]";
  }
  std::string text = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The separator goes before each object, so no comma trails the last one, which JSON would
    // reject.
    text += (i == 0 ? "\n  " : ",\n  ") + to_json(rows[i]);
  }
  return text + "\n]";
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  // The loop header has no increment: each branch moves i on by the bytes it consumed, one or a
  // whole sequence.
  for (std::size_t i = 0; i < text.size();) {
    // Each byte of an ill-formed sequence gets a replacement of its own.
    const Utf8Sequence sequence = DecodeUtf8Sequence(text, i);
    if (!sequence.well_formed) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // Well-formed multi-byte characters are copied unescaped, since JSON text may hold them
    // directly. Only single-byte characters reach the switch below.
    if (sequence.length > 1) {
      out.append(text.substr(i, sequence.length));
      i += sequence.length;
      continue;
    }
    const char c = text[i++];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x",
                        static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) {
    return "null";
  }
  char text[32];
  // Up to 2^53 every whole number is exact as a double.
  if (std::floor(value) == value && std::fabs(value) <= 9007199254740992.0) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  } else {
    std::snprintf(text, sizeof text, "%.17g", value);
  }
  return text;
}

std::string UtcTimeText(double seconds) {
  constexpr double kYearOne = -62135596800.0;          // 0001-01-01T00:00:00Z
  constexpr double kYearTenThousand = 253402300800.0;  // 10000-01-01T00:00:00Z
  // Checked before the cast below, which is undefined for values that long long cannot hold. NaN
  // and infinities leave here too, and come out as null.
  if (!std::isfinite(seconds) || seconds < kYearOne ||
      seconds >= kYearTenThousand) {
    return JsonNumber(seconds);
  }
  // Rounds down rather than toward zero, so times before 1970 fall in the right second: -0.5
  // becomes -1.
  const long long total = static_cast<long long>(std::floor(seconds));
  long long days = total / 86400;
  long long second_of_day = total % 86400;
  // Division truncates toward zero, so a negative total leaves a negative remainder. For -1, days
  // is 0 and the remainder -1; borrowing a day gives day -1 and second 86399, which is
  // 1969-12-31T23:59:59Z.
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  // Days since 1970-01-01 to a proleptic Gregorian date, counted in 400-year
  // eras that start on March 1st so that the leap day ends each year.
  const long long z = days + 719468;
  // An era has 146097 days. Day 0 of 1970 gives z = 719468, era 4 and day_of_era 135080.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long day_of_era = z - era * 146097;
  // Takes out the leap days so that dividing by 365 gives the year: 135080 - 92 + 3 - 0 = 134991,
  // which gives 369.
  const long long year_of_era = (day_of_era - day_of_era / 1460 +
                                 day_of_era / 36524 - day_of_era / 146096) /
                                365;
  const long long day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // From March on, month lengths repeat 31, 30, 31, 30, 31, which is 153 days in five months. Day
  // 306 of the year gives shifted month 10, and the next lines make that day 1 of month 1.
  const long long shifted_month = (5 * day_of_year + 2) / 153;
  const long long day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const long long month =
      shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  // January and February belong to the March-based year that began the calendar year before, hence
  // the added 1: 369 + 1600 + 1 = 1970.
  const long long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                year, month, day, second_of_day / 3600, second_of_day / 60 % 60,
                second_of_day % 60);
  return text;
}

std::string PrintableText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // C1 controls (U+0080 to U+009F) are escapes on some terminals too.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80;
    // Both bytes of a C1 control are escaped, so U+0085 prints as \xC2\x85. Other bytes, including
    // the rest of UTF-8, pass unchanged.
    if (byte < 0x20 || byte == 0x7F || c1) {
      const std::size_t count = c1 ? 2 : 1;
      for (std::size_t k = 0; k < count; ++k) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X",
                      static_cast<unsigned char>(text[i + k]));
        out += escaped;
      }
      // Steps over the second byte of a C1 pair, which has already been written.
      i += count - 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string EventLine(const WatchEvent& event) {
  std::string kind;
  // An absent type equals none of these strings, so it falls to the last branch and prints as a
  // dash. An unfamiliar type prints under its own name.
  if (event.type == std::string("meeting_started")) {
    kind = "started";
  } else if (event.type == std::string("meeting_ended")) {
    kind = "ended";
  } else if (event.type == std::string("camera_started")) {
    kind = "camera on";
  } else if (event.type == std::string("camera_ended")) {
    kind = "camera off";
  } else {
    kind = PrintableOrMissing(event.type);
  }
  const std::string time =
      event.timestamp ? UtcTimeText(*event.timestamp) : kMissing;
  std::string line = time + " " + kind + " " +
                     PrintableOrMissing(event.app_display_name) + " (" +
                     PrintableOrMissing(event.app_bundle_id) + ")";
  if (event.detected_by) {
    line += " " + PrintableText(*event.detected_by);
  }
  return line;
}

// The first four keys are present in every object, with null for a gap, while detectedBy appears
// only when set. The timestamp stays a number of seconds, not a date.
std::string EventJson(const WatchEvent& event) {
  std::string json =
      "{\"type\":" + JsonOrNull(event.type) +
      ",\"appBundleId\":" + JsonOrNull(event.app_bundle_id) +
      ",\"appDisplayName\":" + JsonOrNull(event.app_display_name) +
      ",\"timestamp\":" +
      (event.timestamp ? JsonNumber(*event.timestamp) : "null");
  if (event.detected_by) {
    json += ",\"detectedBy\":" + JsonString(*event.detected_by);
  }
  return json + "}";
}

std::vector<std::string> KnownAppLines(const std::vector<KnownApp>& apps) {
  // Measured on the escaped text, because an escape is wider than the byte it replaces.
  std::size_t width = 0;
  for (const KnownApp& app : apps) {
    width = std::max(width, DisplayWidth(PrintableText(app.bundle_id)));
  }
  std::vector<std::string> lines;
  for (const KnownApp& app : apps) {
    lines.push_back(PadTo(PrintableText(app.bundle_id), width) + "  " +
                    PrintableText(app.display_name));
  }
  return lines;
}

std::string KnownAppJson(const KnownApp& app) {
  return "{\"bundleId\":" + JsonString(app.bundle_id) +
         ",\"displayName\":" + JsonString(app.display_name) + "}";
}

std::vector<std::string> SessionLines(const std::vector<SessionRow>& rows,
                                      bool all_devices) {
  if (rows.empty()) {
    return {all_devices ? "no capture sessions on any microphone"
                        : "no capture sessions on the default microphone"};
  }
  std::vector<std::vector<std::string>> cells = {
      {"PID", "STATE", "PROCESS", "PLAYS", "MEETING APP"}};
  for (const SessionRow& row : rows) {
    // Process id 0 means unknown, so it prints as a dash rather than as a number.
    cells.push_back({row.process_id ? std::to_string(row.process_id) : kMissing,
                     StateName(row.state), TextOrMissing(row.process_name),
                     row.plays_audio ? "yes" : "no",
                     AppText(row.app, row.detected_by)});
  }
  return TableLines(cells);
}

// Unlike the table cell, detectedBy is written whenever it is set, even if app is null.
std::string SessionJson(const SessionRow& row) {
  const std::string app_bundle_id =
      row.app ? JsonString(row.app->bundle_id) : "null";
  const std::string app_display_name =
      row.app ? JsonString(row.app->display_name) : "null";
  return "{\"pid\":" +
         (row.process_id ? std::to_string(row.process_id) : "null") +
         ",\"state\":" + JsonString(StateName(row.state)) +
         ",\"processName\":" +
         (row.process_name.empty() ? "null" : JsonString(row.process_name)) +
         ",\"appBundleId\":" + app_bundle_id +
         ",\"appDisplayName\":" + app_display_name +
         ",\"playsAudio\":" + (row.plays_audio ? "true" : "false") +
         (row.detected_by ? ",\"detectedBy\":" + JsonString(*row.detected_by)
                          : std::string()) +
         "}";
}

std::string SessionsJson(const std::vector<SessionRow>& rows) {
  return JsonArray(rows, SessionJson);
}

std::vector<std::string> CameraLines(const std::vector<CameraRow>& rows) {
  if (rows.empty()) {
    return {"no program holds a camera"};
  }
  std::vector<std::vector<std::string>> cells = {
      {"PID", "PROCESS", "DEVICE", "APP"}};
  for (const CameraRow& row : rows) {
    // Camera rows carry no detection method, so AppText gets nullopt.
    cells.push_back({row.process_id ? std::to_string(row.process_id) : kMissing,
                     TextOrMissing(row.process_name), TextOrMissing(row.device),
                     AppText(row.app, std::nullopt)});
  }
  return TableLines(cells);
}

std::string CameraJson(const CameraRow& row) {
  return "{\"pid\":" +
         (row.process_id ? std::to_string(row.process_id) : "null") +
         ",\"processName\":" + JsonOrNullIfEmpty(row.process_name) +
         ",\"device\":" + JsonOrNullIfEmpty(row.device) + ",\"appBundleId\":" +
         (row.app ? JsonString(row.app->bundle_id) : "null") +
         ",\"appDisplayName\":" +
         (row.app ? JsonString(row.app->display_name) : "null") + "}";
}

std::string CamerasJson(const std::vector<CameraRow>& rows) {
  return JsonArray(rows, CameraJson);
}

namespace {

// Seconds as a person writes them: "2.5", "20", "0.1".
std::string SecondsText(double seconds) {
  char text[32];
  // %g drops trailing zeros and keeps six significant digits.
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace

std::string WatchBanner(const WatchOptions& options) {
  std::string banner =
      "watching every " + std::to_string(options.interval_seconds) + " s";
  if (options.all_devices) {
    banner += ", every microphone";
  }
  if (options.wake) {
    banner += ", and at each change";
  }
  if (options.detect_calls) {
    banner += ", calls in any app";
  }
  if (options.detect_camera) {
    banner += ", who uses a camera";
  }
  // Joins the names as a phrase: one gives ", ignoring A", three give ", ignoring A, B and C". The
  // first-name test comes first, so a lone name is not preceded by "and".
  for (std::size_t i = 0; i < options.ignored.size(); ++i) {
    banner += i == 0                            ? ", ignoring "
              : i + 1 == options.ignored.size() ? " and "
                                                : ", ";
    banner += PrintableText(options.ignored[i]);
  }
  // Tests whether a delay was given, not its value, so an explicit 0 is still shown.
  if (options.start_delay_seconds) {
    banner +=
        ", start delay " + SecondsText(*options.start_delay_seconds) + " s";
  }
  if (options.end_grace_seconds) {
    banner += ", end grace " + SecondsText(*options.end_grace_seconds) + " s";
  }
  return banner + "; Ctrl-C stops";
}

}  // namespace watch
}  // namespace corvane
