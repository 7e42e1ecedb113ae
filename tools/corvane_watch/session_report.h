#ifndef CORVANE_TOOLS_CORVANE_WATCH_SESSION_REPORT_H_
#define CORVANE_TOOLS_CORVANE_WATCH_SESSION_REPORT_H_

#include <cstdint>
#include <vector>

#include "src/catalogue/known_apps.h"
#include "src/catalogue/utf16_string.h"
#include "tools/corvane_watch/watch_options.h"
#include "tools/corvane_watch/watch_text.h"

namespace corvane {
namespace watch {

// Gives each row of --sessions the app that the watch reports for it under
// the same options, by the plugin's rules, while the session records: a
// table app by its recording alone (with --calls, one of the table's
// `browsers` only while it also plays); with --calls, a program the table
// lacks while it also plays, under its own name and detected by its two-way
// audio, unless it is `host_name`, the program that hosts the plugin; never
// a name of --ignore. Names compare by `same_name`, as the platform's
// plugin compares them. A row's `app` comes in as the plugin's table has
// it. --sessions is a snapshot: what counts now, not what a start delay or
// a call's wait would make of it over time.
void ApplyReportRules(const WatchOptions& options,
                      const ActiveAppSet& browsers,
                      const Utf16String& host_name,
                      SameNameFunction same_name,
                      std::vector<SessionRow>& rows);

// Gives each row of --sessions --camera the app that the watch reports for
// it with --camera, by the plugin's rules: any program that holds a camera,
// under the entry of the plugin's `table` that names it (the table's own
// spelling and display name) or else under its own name; none for a
// program whose name cannot be read, a name of --ignore, or the program
// that hosts the plugin (the process `host_process_id`, or where the system
// names no process, a program named `host_name`). Names compare by
// `same_name`. A snapshot too: what counts now, before any start delay.
void ApplyCameraReportRules(const WatchOptions& options,
                            const std::vector<KnownApp>& table,
                            uint32_t host_process_id,
                            const Utf16String& host_name,
                            SameNameFunction same_name,
                            std::vector<CameraRow>& rows);

}  // namespace watch
}  // namespace corvane

#endif  // CORVANE_TOOLS_CORVANE_WATCH_SESSION_REPORT_H_
