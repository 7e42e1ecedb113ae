// corvane-watch: loads the plugin the way an app's runner does and prints
// what the Dart side would receive. See kUsage for the options.

#include <flutter/encodable_value.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/catalogue/text_conversion.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/worker_apartment.h"
#include "src/platform/platform_services.h"
#include "tools/corvane_watch/audio_service_watch.h"
#include "tools/corvane_watch/linux_app_names.h"
#include "tools/corvane_watch/plugin_host.h"
#include "tools/corvane_watch/tool_platform.h"
#include "tools/corvane_watch/watch_options.h"
#include "tools/corvane_watch/watch_text.h"

namespace corvane {
namespace watch {

namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;

// Short enough that a stop request is answered at once, long enough that
// an idle tool hardly wakes.
constexpr std::chrono::milliseconds kPumpSlice{100};

void PrintLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void PrintError(const std::string& message) {
  std::fputs(("corvane-watch: " + message + "\n").c_str(), stderr);
  std::fflush(stderr);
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
  if (!reply.ok()) {
    PrintError("addCustomMeetingApp " + bundle_id + ": " + reply.Describe());
  }
  return reply.ok();
}

// The Linux names first, so that an --add of the same name wins.
bool AddNames(PluginHost& host, const WatchOptions& options) {
  if (UsesLinuxImageNames() && options.linux_names) {
    std::string error;
    const std::optional<std::vector<KnownApp>> apps = host.KnownApps(&error);
    if (!apps) {
      PrintError(error);
      return false;
    }
    for (const LinuxAppName& name : kLinuxAppNames) {
      auto counterpart =
          std::find_if(apps->begin(), apps->end(), [&](const KnownApp& app) {
            return app.bundle_id == name.windows_name;
          });
      if (counterpart != apps->end() &&
          !AddApp(host, name.linux_name, counterpart->display_name)) {
        return false;
      }
    }
  }
  for (const auto& [bundle_id, display_name] : options.additions) {
    if (!AddApp(host, bundle_id, display_name)) {
      return false;
    }
  }
  return true;
}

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

// Looks once, through the same probe the plugin's worker uses, from an
// apartment of its own as the worker does.
int PrintSessions(PluginHost& host, const WatchOptions& options) {
  std::string error;
  const std::optional<std::vector<KnownApp>> apps = host.KnownApps(&error);
  if (!apps) {
    PrintError(error);
    return 1;
  }
  std::map<std::string, std::string> display_names;
  for (const KnownApp& app : *apps) {
    display_names[app.bundle_id] = app.display_name;
  }
  std::unique_ptr<WorkerApartment> apartment = CreatePlatformApartment();
  if (!apartment->Join()) {
    PrintError("cannot join the apartment that the audio service needs");
    return 1;
  }
  std::optional<std::vector<SessionRow>> rows;
  {
    std::unique_ptr<CaptureSessionProbe> probe = CreatePlatformProbe();
    const std::optional<std::vector<CaptureSession>> sessions =
        probe->ListCaptureSessions();
    if (sessions) {
      rows.emplace();
      for (const CaptureSession& session : *sessions) {
        SessionRow row;
        row.process_id = session.process_id;
        row.state = session.state;
        if (session.process_id != 0) {
          row.process_name =
              Utf8FromUtf16(probe->GetProcessName(session.process_id));
        }
        auto match = display_names.find(row.process_name);
        if (!row.process_name.empty() && match != display_names.end()) {
          row.app = KnownApp{match->first, match->second};
        }
        rows->push_back(row);
      }
    }
  }
  apartment->Leave();
  if (!rows) {
    PrintError("cannot reach the audio service");
    return 1;
  }
  if (options.json) {
    for (const SessionRow& row : *rows) {
      PrintLine(SessionJson(row));
    }
  } else {
    for (const std::string& line : SessionLines(*rows)) {
      PrintLine(line);
    }
  }
  return 0;
}

void PrintEvent(const std::optional<WatchEvent>& event, bool json) {
  if (!event) {
    PrintError("an event could not be decoded");
    return;
  }
  PrintLine(json ? EventJson(*event) : EventLine(*event));
}

int Watch(PluginHost& host, const WatchOptions& options) {
  if (!InstallStopHandlers()) {
    PrintError("cannot install the Ctrl-C and SIGTERM handlers");
    return 1;
  }
  const bool json = options.json;
  MethodReply listen =
      host.Listen([json](const std::optional<WatchEvent>& event) {
        PrintEvent(event, json);
      });
  if (!listen.ok()) {
    PrintError("listening for events: " + listen.Describe());
    return 1;
  }
  MethodReply start = host.Call(
      "startMonitoring",
      EncodableValue(EncodableMap{
          {EncodableValue("pollingIntervalSeconds"),
           EncodableValue(static_cast<int32_t>(options.interval_seconds))},
      }));
  if (!start.ok()) {
    PrintError("startMonitoring: " + start.Describe());
    return 1;
  }
  PrintError("watching every " + std::to_string(options.interval_seconds) +
             " s; Ctrl-C stops");

  AudioServiceWatch service(
      std::chrono::seconds(options.interval_seconds), [](bool reachable) {
        PrintError(reachable
                       ? "the audio service can be reached again"
                       : "cannot reach the audio service; still watching");
      });
  if (!service.Start()) {
    PrintError("cannot watch the audio service; meeting events still follow");
  }
  while (!StopRequested() && PumpPlatformThread(kPumpSlice)) {
  }
  service.Stop();
  MethodReply stop = host.Call("stopMonitoring");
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
      return PrintSessions(host, options);
    case WatchMode::kWatch:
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
  if (!parsed.options) {
    std::fprintf(stderr, "corvane-watch: %s\n\n%s", parsed.error.c_str(),
                 kUsage);
    return 2;
  }
  if (parsed.options->mode == corvane::watch::WatchMode::kHelp) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  corvane::watch::PrepareConsole();
  int status = 1;
  try {
    status = corvane::watch::Run(*parsed.options);
  } catch (const std::exception& error) {
    corvane::watch::PrintError(std::string("failed: ") + error.what());
  }
  corvane::watch::RestoreConsole();
  corvane::watch::StopHandled();
  return status;
}
