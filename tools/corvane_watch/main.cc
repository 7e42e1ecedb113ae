// corvane-watch: loads the plugin the way an app's runner does and prints
// what the Dart side would receive. See kUsage for the options.

#include <flutter/encodable_value.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/catalogue/utf16_string.h"
#include "src/monitor/capture_session_probe.h"
#include "src/platform/platform_services.h"
#include "tools/corvane_watch/audio_service_watch.h"
#include "tools/corvane_watch/plugin_host.h"
#include "tools/corvane_watch/session_report.h"
#include "tools/corvane_watch/tool_platform.h"
#include "tools/corvane_watch/watch_options.h"
#include "tools/corvane_watch/watch_text.h"

namespace corvane {
namespace watch {

namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;

// Turns the parsed options into one job: listing the known apps, taking a snapshot of capture or
// camera sessions, or watching until told to stop. main parses the options and answers help, then
// Run edits the app table through AddNames before it picks a job, so the job works with the edited
// names. The jobs reach the plugin through method calls on one shared PluginHost and return the
// exit status: 0 when done, 1 on failure, while main returns 2 for bad options. Results go to
// stdout and messages for the user to stderr, which keeps piped output parseable.
void PrintLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  // Output to a pipe is usually buffered in blocks, so without the flush a reader would get events
  // late and in bursts.
  std::fflush(stdout);
}

// Also carries the watch banner and the service's changes, which are not errors but must stay out
// of stdout.
void PrintError(const std::string& message) {
  std::fputs(("corvane-watch: " + message + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// Why the audio service does not answer, or where to get one.
void PrintAudioServiceHint() {
  const std::string hint = AudioServiceHint();
  if (!hint.empty()) {
    PrintError(hint);
  }
}

// Wall-clock time rather than a steady clock, because Watch prints it as a UTC time.
double SecondsNow() {
  return std::chrono::duration<double>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool AddApp(PluginHost& host,
            const std::string& bundle_id,
            const std::string& display_name) {
  MethodReply reply = host.Call(
      "addCustomMeetingApp",
      EncodableValue(EncodableMap{
          {EncodableValue("bundleId"), EncodableValue(bundle_id)},
          {EncodableValue("displayName"), EncodableValue(display_name)},
      }));
  // The failure is told here with the name concerned, so the caller only has to stop.
  if (!reply.ok()) {
    PrintError("addCustomMeetingApp " + bundle_id + ": " + reply.Describe());
  }
  return reply.ok();
}

// The additions, then the removals, after the plugin's own table (the
// Windows image names on Windows, the Linux ones on Linux).
bool AddNames(PluginHost& host, const WatchOptions& options) {
  // The first name that cannot be added ends the run, before any removal is tried.
  for (const auto& [bundle_id, display_name] : options.additions) {
    if (!AddApp(host, bundle_id, display_name)) {
      return false;
    }
  }
  for (const std::string& bundle_id : options.removals) {
    MethodReply reply =
        host.Call("removeMeetingApp",
                  EncodableValue(EncodableMap{
                      {EncodableValue("bundleId"), EncodableValue(bundle_id)},
                  }));
    if (!reply.ok()) {
      PrintError("removeMeetingApp " + bundle_id + ": " + reply.Describe());
      return false;
    }
    // A successful reply holding false means there was nothing to remove. That only earns a
    // message, and the remaining removals still run, unlike a failed call, which ends the tool.
    if (reply.value == EncodableValue(false)) {
      PrintError("--remove " + bundle_id + ": not a known meeting app");
    }
  }
  return true;
}

// Shared by the session listing and StartArguments, so both ask for the same microphones in the
// same words.
EncodableValue CaptureDevicesValue(const WatchOptions& options) {
  return EncodableValue(options.all_devices ? "all" : "default");
}

// Folds ASCII letters only, whatever the locale: 'Z' (90) becomes 90 - 65 + 97 = 122, 'z'. Other
// bytes, such as those of multi-byte UTF-8 characters, pass unchanged.
std::string CaseFolded(const std::string& text) {
  std::string folded = text;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return folded;
}

// By name regardless of case, so that "Zoom.exe" and "zoom.exe" stand
// together; exact order among names that differ only in case.
bool ListedBefore(const KnownApp& a, const KnownApp& b) {
  const std::string folded_a = CaseFolded(a.bundle_id);
  const std::string folded_b = CaseFolded(b.bundle_id);
  // For "Zoom.exe" and "zoom.exe" the folded names are equal, so the exact comparison decides and
  // 'Z' (90) puts "Zoom.exe" first. Identical names compare false both ways, as std::sort
  // requires.
  return folded_a != folded_b ? folded_a < folded_b : a.bundle_id < b.bundle_id;
}

int PrintKnownApps(PluginHost& host, const WatchOptions& options) {
  std::string error;
  std::optional<std::vector<KnownApp>> apps = host.KnownApps(&error);
  if (!apps) {
    PrintError(error);
    return 1;
  }
  // The plugin's table has no order of its own.
  std::sort(apps->begin(), apps->end(), ListedBefore);
  // JSON mode prints one line for each app, whereas the two session listings put all their rows on
  // a single line.
  if (options.json) {
    for (const KnownApp& app : *apps) {
      PrintLine(KnownAppJson(app));
    }
  } else {
    for (const std::string& line : KnownAppLines(*apps)) {
      PrintLine(line);
    }
  }
  return 0;
}

// Maps the plugin's state word back to the numeric state a SessionRow holds. A word other than
// "active" or "expired" counts as inactive.
int32_t SessionStateValue(const std::string& name) {
  if (name == "active") {
    return kAudioSessionStateActive;
  }
  if (name == "expired") {
    return kAudioSessionStateExpired;
  }
  return kAudioSessionStateInactive;
}

// What records now, as the plugin's "getCaptureSessions" answers it.
int PrintSessions(PluginHost& host, const WatchOptions& options) {
  MethodReply reply = host.Call(
      "getCaptureSessions",
      EncodableValue(EncodableMap{
          {EncodableValue("captureDevices"), CaptureDevicesValue(options)},
      }));
  // This one error code gets plain words and the hint; other failures fall through to the general
  // message below.
  if (reply.kind == MethodReply::Kind::kError &&
      reply.error_code == "AUDIO_UNAVAILABLE") {
    PrintError("cannot reach the audio service");
    PrintAudioServiceHint();
    return 1;
  }
  // The value is tested as well as ok(), since a successful reply could still hold something other
  // than a list. The message then tells the two cases apart.
  const auto* list = std::get_if<flutter::EncodableList>(&reply.value);
  if (!reply.ok() || list == nullptr) {
    PrintError("getCaptureSessions: " +
               (reply.ok() ? std::string("the answer is not a list")
                           : reply.Describe()));
    return 1;
  }
  std::vector<SessionRow> rows;
  for (const EncodableValue& item : *list) {
    const auto* map = std::get_if<EncodableMap>(&item);
    if (map == nullptr) {
      PrintError("getCaptureSessions: an entry is not a map");
      return 1;
    }
    // Returns a pointer into the reply's own map, or null when the key is absent. Each use below
    // checks the type too, so a missing or mistyped field leaves the row's default in place.
    const auto field = [&](const char* key) -> const EncodableValue* {
      const auto it = map->find(EncodableValue(key));
      return it == map->end() ? nullptr : &it->second;
    };
    SessionRow row;
    const EncodableValue* pid = field("processId");
    // Integers may arrive in 32 or 64 bits: an ID of 3000000000 does not fit int32_t. LongValue
    // throws for a value that is neither, hence the check before it.
    if (pid && (std::holds_alternative<int32_t>(*pid) ||
                std::holds_alternative<int64_t>(*pid))) {
      row.process_id = static_cast<uint32_t>(pid->LongValue());
    }
    const EncodableValue* state = field("state");
    if (const auto* name = state ? std::get_if<std::string>(state) : nullptr) {
      row.state = SessionStateValue(*name);
    }
    const EncodableValue* bundle_id = field("bundleId");
    if (const auto* name =
            bundle_id ? std::get_if<std::string>(bundle_id) : nullptr) {
      row.process_name = *name;
    }
    const EncodableValue* plays = field("playsAudio");
    if (const auto* value = plays ? std::get_if<bool>(plays) : nullptr) {
      row.plays_audio = *value;
    }
    const EncodableValue* display_name = field("displayName");
    if (const auto* name =
            display_name ? std::get_if<std::string>(display_name) : nullptr) {
      // Uses row.process_name, so "bundleId" must be read before this. Without a display name,
      // row.app is not set here.
      row.app = KnownApp{row.process_name, *name};
    }
    rows.push_back(row);
  }
  // The plugin's host is this program, as when it watches.
  const Utf16String host_name =
      options.detect_calls
          ? CreatePlatformProbe()->GetProcessName(HostProcessId())
          : Utf16String();
  // Changes the rows in place, so it has to run before either form of output. The host name is
  // looked up only when calls are detected and is empty otherwise.
  ApplyReportRules(options, TableBrowsers(), host_name, PlatformSameName(),
                   rows);
  if (options.json) {
    PrintLine(SessionsJson(rows));
  } else {
    for (const std::string& line : SessionLines(rows, options.all_devices)) {
      PrintLine(line);
    }
  }
  return 0;
}

// By process, then program and camera.
bool HeldBefore(const CameraRow& a, const CameraRow& b) {
  // Process ID decides first, so rows with ID 0, where no process is named, come before the
  // others.
  if (a.process_id != b.process_id) {
    return a.process_id < b.process_id;
  }
  return a.process_name != b.process_name ? a.process_name < b.process_name
                                          : a.device < b.device;
}

// Who holds a camera now, as the plugin's "getCameraSessions" answers it.
int PrintCameraSessions(PluginHost& host, const WatchOptions& options) {
  MethodReply reply = host.Call("getCameraSessions");
  if (reply.kind == MethodReply::Kind::kError &&
      reply.error_code == "CAMERA_UNAVAILABLE") {
    PrintError(
        "cannot tell who holds a camera: the system's record of it "
        "cannot be read");
    return 1;
  }
  const auto* list = std::get_if<flutter::EncodableList>(&reply.value);
  if (!reply.ok() || list == nullptr) {
    PrintError("getCameraSessions: " +
               (reply.ok() ? std::string("the answer is not a list")
                           : reply.Describe()));
    return 1;
  }
  std::vector<CameraRow> rows;
  for (const EncodableValue& item : *list) {
    const auto* map = std::get_if<EncodableMap>(&item);
    if (map == nullptr) {
      PrintError("getCameraSessions: an entry is not a map");
      return 1;
    }
    // Returns a copy, and an empty string both for a missing key and for a value that is not text.
    const auto text = [&](const char* key) -> std::string {
      const auto it = map->find(EncodableValue(key));
      const auto* value =
          it == map->end() ? nullptr : std::get_if<std::string>(&it->second);
      return value ? *value : std::string();
    };
    CameraRow row;
    const auto pid = map->find(EncodableValue("pid"));
    if (pid != map->end() && (std::holds_alternative<int32_t>(pid->second) ||
                              std::holds_alternative<int64_t>(pid->second))) {
      row.process_id = static_cast<uint32_t>(pid->second.LongValue());
    }
    row.process_name = text("processName");
    row.device = text("device");
    rows.push_back(std::move(row));
  }
  // The plugin's answer has no order of its own.
  std::sort(rows.begin(), rows.end(), HeldBefore);
  std::string error;
  // Fetched before anything is printed, so a failure here leaves stdout empty.
  const std::optional<std::vector<KnownApp>> table = host.KnownApps(&error);
  if (!table) {
    PrintError(error);
    return 1;
  }
  // The plugin's host is this program, as when it watches; where the system
  // names no process, it is told by its name.
  const bool by_name =
      std::any_of(rows.begin(), rows.end(),
                  [](const CameraRow& row) { return row.process_id == 0; });
  // Rows with IDs 812 and 0 make by_name true and cause the lookup; with 812 and 940 the name
  // stays empty and the host's process ID has to do.
  const Utf16String host_name =
      by_name ? CreatePlatformProbe()->GetProcessName(HostProcessId())
              : Utf16String();
  ApplyCameraReportRules(options, *table, HostProcessId(), host_name,
                         PlatformSameName(), rows);
  if (options.json) {
    PrintLine(CamerasJson(rows));
  } else {
    for (const std::string& line : CameraLines(rows)) {
      PrintLine(line);
    }
  }
  return 0;
}

EncodableValue StartArguments(const WatchOptions& options) {
  EncodableMap arguments{
      {EncodableValue("pollingIntervalSeconds"),
       EncodableValue(static_cast<int32_t>(options.interval_seconds))},
      {EncodableValue("captureDevices"), CaptureDevicesValue(options)},
      {EncodableValue("wakeOnChange"), EncodableValue(options.wake)},
  };
  // Left out when not given, so the plugin decides. The test is for presence, not value: a delay
  // of 0 is still sent.
  if (options.start_delay_seconds) {
    arguments[EncodableValue("startDelaySeconds")] =
        EncodableValue(*options.start_delay_seconds);
  }
  if (options.end_grace_seconds) {
    arguments[EncodableValue("endGraceSeconds")] =
        EncodableValue(*options.end_grace_seconds);
  }
  // Only when asked for, so that a start without them sends what it always
  // sent.
  if (options.detect_calls) {
    arguments[EncodableValue("detectCalls")] = EncodableValue(true);
  }
  if (options.detect_camera) {
    arguments[EncodableValue("detectCamera")] = EncodableValue(true);
  }
  // An empty list is not sent at all, rather than sent as a list with no names.
  if (!options.ignored.empty()) {
    flutter::EncodableList names;
    for (const std::string& name : options.ignored) {
      names.emplace_back(name);
    }
    arguments[EncodableValue("ignoredApps")] = EncodableValue(std::move(names));
  }
  return EncodableValue(std::move(arguments));
}

void PrintEvent(const std::optional<WatchEvent>& event, bool json) {
  // One undecodable message is reported and dropped; the watch goes on with the next.
  if (!event) {
    PrintError("an event could not be decoded");
    return;
  }
  PrintLine(json ? EventJson(*event) : EventLine(*event));
}

int Watch(PluginHost& host, const WatchOptions& options) {
  // Comes before the plugin starts monitoring, so that an early Ctrl-C is already handled and the
  // orderly shutdown below can take place.
  if (!InstallStopHandlers()) {
    PrintError("cannot install the Ctrl-C and SIGTERM handlers");
    return 1;
  }
  const bool json = options.json;
  // Listening precedes startMonitoring so that the first events find a listener. The handler holds
  // json by value because the host keeps the handler, and the host outlives this function.
  MethodReply listen =
      host.Listen([json](const std::optional<WatchEvent>& event) {
        PrintEvent(event, json);
      });
  if (!listen.ok()) {
    PrintError("listening for events: " + listen.Describe());
    return 1;
  }
  MethodReply start = host.Call("startMonitoring", StartArguments(options));
  if (!start.ok()) {
    PrintError("startMonitoring: " + start.Describe());
    return 1;
  }
  PrintError(WatchBanner(options));

  // Each line bears the time it is told, as events bear theirs.
  const auto stamped = [](const std::string& message) {
    PrintError(UtcTimeText(SecondsNow()) + " " + message);
  };
  // Declared before the service, like stamped, because the change handler refers to both from the
  // watch's worker. Locals are destroyed in reverse order, so they outlast the service.
  bool hinted = false;
  AudioServiceWatch service(
      options.interval_seconds,
      options.all_devices ? CaptureDevices::kAll : CaptureDevices::kDefault,
      options.wake, [&stamped, &hinted](AudioServiceWatch::Change change) {
        switch (change) {
          case AudioServiceWatch::Change::kLost:
            stamped("cannot reach the audio service; still watching");
            // The hint is given once in a run: lost, reached again, lost prints three status lines
            // but the hint only after the first.
            if (!hinted) {
              hinted = true;
              PrintAudioServiceHint();
            }
            break;
          case AudioServiceWatch::Change::kReached:
            stamped("the audio service can be reached");
            break;
          case AudioServiceWatch::Change::kReachedAgain:
            stamped("the audio service can be reached again");
            break;
        }
      });
  // Not fatal, since this watch only reports on the service; the plugin's own monitor is already
  // running.
  if (!service.Start()) {
    PrintError("cannot watch the audio service; meeting events still follow");
  }
  // Blocks here for the length of the watch, and events are delivered while the loop runs.
  RunPlatformThread();
  // Returns once the worker has ended, so no service message can appear during the steps below.
  // The plugin is then told to stop while its registrar still exists, and the registrar goes last.
  service.Stop();
  MethodReply stop = host.Call("stopMonitoring");
  // Only told: a failed stop neither skips the teardown nor changes the exit status.
  if (!stop.ok()) {
    PrintError("stopMonitoring: " + stop.Describe());
  }
  host.DestroyRegistrar();
  return 0;
}

int Run(const WatchOptions& options) {
  PluginHost host;
  if (!AddNames(host, options)) {
    return 1;
  }
  switch (options.mode) {
    case WatchMode::kList:
      return PrintKnownApps(host, options);
    case WatchMode::kSessions:
      // In this mode the camera option selects a different listing instead of adding to the
      // capture sessions.
      return options.detect_camera ? PrintCameraSessions(host, options)
                                   : PrintSessions(host, options);
    case WatchMode::kWatch:
    // main answers help before it calls Run, so in practice only kWatch goes on to Watch.
    case WatchMode::kHelp:
      break;
  }
  return Watch(host, options);
}

}  // namespace

}  // namespace watch
}  // namespace corvane

int main(int argc, char** argv) {
  using corvane::watch::kUsage;
  const corvane::watch::ParsedOptions parsed =
      corvane::watch::ParseWatchOptions(
          std::vector<std::string>(argv + 1, argv + argc));
  // Bad options and help both return before PrepareConsole, so neither has a console state to
  // restore.
  if (!parsed.options) {
    std::fprintf(stderr, "corvane-watch: %s (try --help)\n",
                 parsed.error.c_str());
    return 2;
  }
  if (parsed.options->mode == corvane::watch::WatchMode::kHelp) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  corvane::watch::PrepareConsole();
  // Stays 1 if Run throws, so a failure by exception gives the same status as a reported one.
  int status = 1;
  try {
    // The PluginHost lives inside Run, so it is destroyed, also when an exception unwinds, before
    // the console is restored.
    status = corvane::watch::Run(*parsed.options);
  } catch (const std::exception& error) {
    corvane::watch::PrintError(std::string("failed: ") + error.what());
  }
  // Placed after the try block so that it runs both when Run returns and when it throws a
  // std::exception.
  corvane::watch::RestoreConsole();
  corvane::watch::StopHandled();
  return status;
}
