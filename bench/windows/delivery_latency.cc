// Times the Windows plugin DLL as a runner meets it, under a real message
// loop on this, the platform, thread (see bench/README.md):
//
//   delivery_latency [--runs N] [--camera] [--plugin PATH]
//     from an audio-system notification to the event's bytes at the engine,
//     N times each way (a meeting starts, a meeting ends), with
//     "pollingIntervalSeconds" 3600 and "wakeOnChange" true; with --camera,
//     "detectCamera" true too, and from a write of the user's consent store
//     (Zoom starts using the camera, then stops) to the camera's event;
//   delivery_latency --idle SECONDS [--camera] [--plugin PATH]
//     how often this thread wakes, and for what, while the plugin monitors
//     and nothing changes (with --camera, while Zoom uses the camera).
//
// The DLL is loaded at run time (corvane_plugin.dll beside this program, or
// PATH, such as an older build of it), so that builds can be held side by
// side. Its worker's CoCreateInstance of the MMDevice enumerator reaches
// the fake Core Audio of tests/plugin_dll_host, whose sessions belong to a
// real process named Zoom.exe, and the notification is what that fake
// sends when its scene changes. The consent store is written only under
// Wine, whose prefix the build owns.

#include <windows.h>

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/method_result_functions.h>
#include <flutter/standard_method_codec.h>
#include <standin/engine.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "include/corvane/corvane_plugin.h"
#include "tests/platform_win/fake_audio_system.h"
#include "tests/plugin_dll_host/audio_scene_class_factory.h"
#include "tests/plugin_dll_host/class_object_registration.h"
#include "tests/plugin_dll_host/meeting_app_processes.h"
#include "tests/plugin_dll_host/program_folder.h"
#include "tests/support/consent_store_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using flutter::EncodableMap;
using flutter::EncodableValue;

constexpr char kMethodChannel[] = "dev.corvane/corvane";
constexpr char kEventChannel[] = "dev.corvane/meeting_events";

// The MMDevice enumerator's class, written out as the SDK has it.
constexpr CLSID kMMDeviceEnumeratorClass = {
    0xBCDE0395,
    0xE52F,
    0x467C,
    {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};

// Longer than any wait here should take; past it the run fails.
constexpr std::chrono::seconds kDeadline{10};

// More than the monitor's settle after a pass (50 ms), so that each
// notification is met at once rather than at the end of a settle.
constexpr std::chrono::milliseconds kBetweenRuns{250};

int Fail(const std::string& what) {
  std::fprintf(stderr, "delivery_latency: %s\n", what.c_str());
  return 1;
}

// What the engine received on the event channel, with the time it came.
class EventLog {
 public:
  static void OnSent(const char* channel,
                     const uint8_t* data,
                     size_t size,
                     void* user_data) {
    const Clock::time_point now = Clock::now();
    if (std::strcmp(channel, kEventChannel) != 0) {
      return;
    }
    std::string type = "<undecodable>";
    flutter::MethodResultFunctions<EncodableValue> result(
        [&type](const EncodableValue* value) {
          const auto* map = value ? std::get_if<EncodableMap>(value) : nullptr;
          const auto found = map ? map->find(EncodableValue("type"))
                                 : EncodableMap::const_iterator();
          if (map && found != map->end()) {
            if (const auto* text = std::get_if<std::string>(&found->second)) {
              type = *text;
            }
          }
        },
        nullptr, nullptr);
    flutter::StandardMethodCodec::GetInstance()
        .DecodeAndProcessResponseEnvelope(data, size, &result);
    auto* log = static_cast<EventLog*>(user_data);
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->events_.push_back({type, now});
  }

  struct Event {
    std::string type;
    Clock::time_point at;
  };

  std::vector<Event> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(events_);
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

// How long the loop sleeps at most before it asks `done` again: 5 ms while
// timing; an idle loop waits for messages alone.
long long g_poll_ms = 5;

// What one run of the message loop dispatched.
struct LoopCounts {
  std::size_t wakeups = 0;   // returns from the wait with something to do
  std::size_t messages = 0;  // messages dispatched
  std::size_t timer_ticks = 0;
};

// Runs this thread's message loop as a runner does (every message of the
// thread, no window filter), sleeping until a message comes, until `done`
// holds or `limit` has passed. `done` is asked after every round of
// messages and every g_poll_ms, for what happens off the queue.
template <typename Done>
LoopCounts RunLoop(Clock::duration limit, Done done) {
  LoopCounts counts;
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ++counts.messages;
      if (msg.message == WM_TIMER) {
        ++counts.timer_ticks;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) {
      return counts;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      return counts;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const DWORD wait =
        static_cast<DWORD>(std::min<long long>(left.count() + 1, g_poll_ms));
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT) ==
        WAIT_OBJECT_0) {
      ++counts.wakeups;
    }
  }
}

EncodableValue Call(standin::Engine& engine,
                    const char* channel,
                    const std::string& method,
                    EncodableValue arguments,
                    bool* ok) {
  flutter::MethodCall<EncodableValue> call(
      method, std::make_unique<EncodableValue>(std::move(arguments)));
  const standin::SendOutcome outcome = engine.Send(
      channel,
      *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call));
  EncodableValue value;
  bool success = false;
  if (outcome.replies.size() == 1) {
    flutter::MethodResultFunctions<EncodableValue> result(
        [&](const EncodableValue* answer) {
          success = true;
          if (answer) {
            value = *answer;
          }
        },
        nullptr, nullptr);
    flutter::StandardMethodCodec::GetInstance()
        .DecodeAndProcessResponseEnvelope(outcome.replies[0].data(),
                                          outcome.replies[0].size(), &result);
  }
  *ok = success;
  return value;
}

corvane::testing::AudioScript Scene(DWORD zoom, bool recording) {
  corvane::testing::AudioScript scene;
  if (recording) {
    corvane::testing::SessionScript session;
    session.process_id = zoom;
    session.state = AudioSessionStateActive;
    scene.sessions.push_back(session);
  }
  return scene;
}

struct Summary {
  double median_ms = 0;
  double min_ms = 0;
  double max_ms = 0;
  double mean_ms = 0;
};

Summary Summarise(std::vector<double> values) {
  Summary summary;
  if (values.empty()) {
    return summary;
  }
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  summary.median_ms =
      n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  summary.min_ms = values.front();
  summary.max_ms = values.back();
  double total = 0;
  for (double value : values) {
    total += value;
  }
  summary.mean_ms = total / static_cast<double>(n);
  return summary;
}

// The user's consent store in Wine's prefix (see ConsentStoreWriter).
struct CameraStore {
  corvane_test::ConsentStoreWriter writer =
      corvane_test::ConsentStoreWriter::SystemStore();
};

struct Options {
  int runs = 20;
  int idle_seconds = 0;
  bool camera = false;
  std::wstring plugin;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      options->runs = std::atoi(argv[++i]);
    } else if (arg == "--idle" && i + 1 < argc) {
      options->idle_seconds = std::atoi(argv[++i]);
    } else if (arg == "--camera") {
      options->camera = true;
    } else if (arg == "--plugin" && i + 1 < argc) {
      const std::string path = argv[++i];
      options->plugin.assign(path.begin(), path.end());
    } else {
      return false;
    }
  }
  return options->runs > 0 && options->idle_seconds >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    return Fail(
        "usage: delivery_latency [--runs N] [--idle SECONDS] [--camera] "
        "[--plugin PATH]");
  }
  if (options.camera && !corvane_test::RunningUnderWine()) {
    return Fail("--camera writes the user's consent store: under Wine only");
  }
  const std::wstring plugin_path =
      options.plugin.empty()
          ? corvane_test::ProgramFolder() + L"corvane_plugin.dll"
          : options.plugin;

  corvane_test::AudioSceneClassFactory factory;
  corvane_test::ClassObjectRegistration registration(kMMDeviceEnumeratorClass,
                                                     &factory);
  if (registration.registered() != S_OK) {
    return Fail("the fake audio system's class object was not registered");
  }
  corvane_test::MeetingAppProcesses apps;
  const DWORD zoom = apps.Start(L"Zoom.exe");
  if (zoom == 0) {
    return Fail("Zoom.exe was not started");
  }
  factory.Show(Scene(zoom, false));

  HMODULE library = LoadLibraryW(plugin_path.c_str());
  if (library == nullptr) {
    return Fail("the plugin DLL was not loaded: " +
                std::to_string(GetLastError()));
  }
  const auto register_with_registrar =
      reinterpret_cast<decltype(&CorvanePluginRegisterWithRegistrar)>(
          reinterpret_cast<void*>(
              GetProcAddress(library, "CorvanePluginRegisterWithRegistrar")));
  if (register_with_registrar == nullptr) {
    return Fail("the DLL has no CorvanePluginRegisterWithRegistrar");
  }

  int status = 0;
  {
    // Written with --camera alone, and removed with everything below it
    // after the plugin has gone.
    const auto store =
        options.camera ? std::make_unique<CameraStore>() : nullptr;
    const std::wstring zoom_app =
        corvane_test::DesktopApp(L"C:\\Program Files\\Zoom\\bin\\Zoom.exe");
    if (store && options.idle_seconds > 0 &&
        !store->writer.StartUsing(zoom_app)) {
      return Fail("the consent store was not written");
    }
    standin::Engine engine;
    EventLog log;
    StandInEngineSetSentCallback(engine.handle(), &EventLog::OnSent, &log);
    register_with_registrar(engine.registrar());
    bool ok = false;
    Call(engine, kEventChannel, "listen", EncodableValue(), &ok);
    if (!ok) {
      return Fail("listen was not answered");
    }
    EncodableMap watching{
        {EncodableValue("pollingIntervalSeconds"), EncodableValue(3600)},
        {EncodableValue("wakeOnChange"), EncodableValue(true)}};
    if (options.camera) {
      watching[EncodableValue("detectCamera")] = EncodableValue(true);
    }
    Call(engine, kMethodChannel, "startMonitoring",
         EncodableValue(std::move(watching)), &ok);
    if (!ok) {
      return Fail("startMonitoring failed");
    }
    // The subscription's enumerator and the first pass's.
    RunLoop(kDeadline, [&] { return factory.created() >= 2; });
    if (factory.created() < 2) {
      return Fail("the worker made no first pass");
    }
    RunLoop(kBetweenRuns, [] { return false; });

    if (options.idle_seconds > 0) {
      g_poll_ms = 60 * 60 * 1000;
      log.Take();
      const LoopCounts idle = RunLoop(
          std::chrono::seconds(options.idle_seconds), [] { return false; });
      const double minutes = options.idle_seconds / 60.0;
      std::printf(
          "idle %d s: %zu wakeups (%.1f a minute), %zu messages of which %zu "
          "timer ticks, %zu events\n",
          options.idle_seconds, idle.wakeups,
          static_cast<double>(idle.wakeups) / minutes, idle.messages,
          idle.timer_ticks, log.Take().size());
    } else {
      std::vector<double> started;
      std::vector<double> ended;
      for (int run = 0; run < options.runs && status == 0; ++run) {
        for (const bool recording : {true, false}) {
          const char* expected =
              options.camera
                  ? (recording ? "camera_started" : "camera_ended")
                  : (recording ? "meeting_started" : "meeting_ended");
          if (!options.camera) {
            factory.Show(Scene(zoom, recording));
          }
          log.Take();
          const Clock::time_point notified = Clock::now();
          std::atomic<bool> delivered{false};
          // The store is written as Windows writes it, from a thread of
          // its own.
          std::thread notifier([&] {
            delivered = store
                            ? static_cast<bool>(
                                  recording ? store->writer.StartUsing(zoom_app)
                                            : store->writer.StopUsing(zoom_app))
                            : factory.NotifyEveryCallback();
          });
          std::vector<EventLog::Event> events;
          RunLoop(kDeadline, [&] {
            for (EventLog::Event& event : log.Take()) {
              events.push_back(std::move(event));
            }
            return !events.empty();
          });
          notifier.join();
          if (!delivered || events.size() != 1 ||
              events.front().type != expected) {
            status = Fail(std::string("run ") + std::to_string(run) +
                          ": no single " + expected + " event");
            break;
          }
          const double ms = std::chrono::duration<double, std::milli>(
                                events.front().at - notified)
                                .count();
          (recording ? started : ended).push_back(ms);
          RunLoop(kBetweenRuns, [] { return false; });
        }
      }
      if (status == 0) {
        for (const bool recording : {true, false}) {
          const Summary s = Summarise(recording ? started : ended);
          std::printf(
              "%-16s %zu runs: median %.2f ms, min %.2f ms, max %.2f ms, "
              "mean %.2f ms\n",
              options.camera
                  ? (recording ? "camera_started" : "camera_ended")
                  : (recording ? "meeting_started" : "meeting_ended"),
              (recording ? started : ended).size(), s.median_ms, s.min_ms,
              s.max_ms, s.mean_ms);
        }
      }
    }
    Call(engine, kMethodChannel, "stopMonitoring", EncodableValue(), &ok);
    engine.DestroyRegistrar();
  }
  registration.Revoke();
  FreeLibrary(library);
  return status;
}
