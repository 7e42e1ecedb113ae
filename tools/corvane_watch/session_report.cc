/*
 * Settles which app each row of a snapshot counts as, changing the rows in place and dropping
 * none. Both rule sets turn the ignored names and each row's name into UTF-16 and compare them
 * through the function they are given. The audio rules start from the app already in the row and
 * keep, clear or fill it; the camera rules throw it away and look the name up afresh.
 */
#include "tools/corvane_watch/session_report.h"

#include <string>

#include "src/catalogue/text_conversion.h"

namespace corvane {
namespace watch {

namespace {

// Compared as the plugin compares them, in UTF-16, so that a name with
// bytes that are not UTF-8 matches as it does there.
ActiveAppSet IgnoredNames(const WatchOptions& options) {
  ActiveAppSet ignored;
  for (const std::string& name : options.ignored) {
    ignored.insert(Utf16FromUtf8(name));
  }
  return ignored;
}

}  // namespace

void ApplyReportRules(const WatchOptions& options,
                      const ActiveAppSet& browsers,
                      const Utf16String& host_name,
                      SameNameFunction same_name,
                      std::vector<SessionRow>& rows) {
  const ActiveAppSet ignored = IgnoredNames(options);
  for (SessionRow& row : rows) {
    const Utf16String name = Utf16FromUtf8(row.process_name);
    // Tested first, so that an ignored name wins over the table and over the call rule below.
    if (HoldsName(ignored, name, same_name)) {
      row.app.reset();
    } else if (row.app) {
      if (options.detect_calls && HoldsName(browsers, name, same_name) &&
          !row.plays_audio) {
        row.app.reset();
      }
    } else if (options.detect_calls && row.plays_audio && !name.empty() &&
               !same_name(name, host_name)) {
      // The table has no entry to borrow from, so the name serves as both identifier and display
      // name.
      row.app = KnownApp{row.process_name, row.process_name};
      row.detected_by = "twoWayAudio";
    }
  }
}

void ApplyCameraReportRules(const WatchOptions& options,
                            const std::vector<KnownApp>& table,
                            uint32_t host_process_id,
                            const Utf16String& host_name,
                            SameNameFunction same_name,
                            std::vector<CameraRow>& rows) {
  const ActiveAppSet ignored = IgnoredNames(options);
  KnownAppMap known_apps;
  for (const KnownApp& app : table) {
    known_apps.emplace(Utf16FromUtf8(app.bundle_id),
                       Utf16FromUtf8(app.display_name));
  }
  for (CameraRow& row : rows) {
    // Cleared up front, so that each early continue below leaves the row without an app.
    row.app.reset();
    const Utf16String name = Utf16FromUtf8(row.process_name);
    // A known process id decides alone: a second process with the host's name still gets its app.
    const bool host = row.process_id != 0 ? row.process_id == host_process_id
                                          : same_name(name, host_name);
    if (name.empty() || host || HoldsName(ignored, name, same_name)) {
      continue;
    }
    const auto known = FindKnownApp(known_apps, name, same_name);
    row.app = known != known_apps.end()
                  ? KnownApp{Utf8FromUtf16(known->first),
                             Utf8FromUtf16(known->second)}
                  : KnownApp{row.process_name, row.process_name};
  }
}

}  // namespace watch
}  // namespace corvane
