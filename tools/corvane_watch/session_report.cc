#include "tools/corvane_watch/session_report.h"

#include <string>

#include "src/catalogue/text_conversion.h"

namespace corvane {
namespace watch {

void ApplyReportRules(const WatchOptions& options,
                      const ActiveAppSet& browsers,
                      const Utf16String& host_name,
                      std::vector<SessionRow>& rows) {
  // Compared as the plugin compares them, in UTF-16, so that a name with
  // bytes that are not UTF-8 matches as it does there.
  ActiveAppSet ignored;
  for (const std::string& name : options.ignored) {
    ignored.insert(Utf16FromUtf8(name));
  }
  for (SessionRow& row : rows) {
    const Utf16String name = Utf16FromUtf8(row.process_name);
    if (ignored.count(name) != 0) {
      row.app.reset();
    } else if (row.app) {
      if (options.detect_calls && browsers.count(name) != 0 &&
          !row.plays_audio) {
        row.app.reset();
      }
    } else if (options.detect_calls && row.plays_audio && !name.empty() &&
               name != host_name) {
      row.app = KnownApp{row.process_name, row.process_name};
      row.detected_by = "twoWayAudio";
    }
  }
}

}  // namespace watch
}  // namespace corvane
