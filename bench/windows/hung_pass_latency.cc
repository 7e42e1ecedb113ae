// Times what the platform thread pays to stop monitoring, and to destroy
// the plugin, while the worker's pass hangs in Core Audio, for the plugin
// DLL as a runner meets it (see bench/README.md):
//
//   hung_pass_latency [--runs N] [--hang MS] [--plugin PATH]
//     N times each: monitoring at "pollingIntervalSeconds" 3600, the first
//     pass hangs in the fake's IAudioSessionEnumerator::GetCount, and on
//     this thread "stopMonitoring" (through bytes, to its reply) or the
//     registrar's destruction is timed; the hung call returns MS after the
//     timed call began (1000 unless given), so that a build whose stop
//     waits for the pass shows that wait.
//
// The DLL is loaded at run time (corvane_plugin.dll beside this program, or
// PATH, such as an older build of it). Its worker's CoCreateInstance of the
// MMDevice enumerator reaches the fake Core Audio of tests/plugin_dll_host.

#include <windows.h>

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/standard_method_codec.h>
#include <standin/engine.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "include/corvane/corvane_plugin.h"
#include "tests/platform_win/call_hold.h"
#include "tests/platform_win/fake_audio_system.h"
#include "tests/plugin_dll/new_threads.h"
#include "tests/plugin_dll_host/audio_scene_class_factory.h"
#include "tests/plugin_dll_host/class_object_registration.h"
#include "tests/plugin_dll_host/program_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using corvane::testing::CallHold;
using flutter::EncodableMap;
using flutter::EncodableValue;

constexpr char kMethodChannel[] = "dev.corvane/corvane";

// The MMDevice enumerator's class, written out as the SDK has it.
constexpr CLSID kMMDeviceEnumeratorClass = {
    0xBCDE0395,
    0xE52F,
    0x467C,
    {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};

// Longer than any wait here should take; past it the run fails.
constexpr std::chrono::seconds kDeadline{10};

int Fail(const std::string& what) {
  std::fprintf(stderr, "hung_pass_latency: %s\n", what.c_str());
  return 1;
}

// Sends a method call and reports whether its one reply is a success.
bool Call(standin::Engine& engine,
          const std::string& method,
          EncodableValue arguments) {
  flutter::MethodCall<EncodableValue> call(
      method, std::make_unique<EncodableValue>(std::move(arguments)));
  const standin::SendOutcome outcome = engine.Send(
      kMethodChannel,
      *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call));
  return outcome.replies.size() == 1 && !outcome.replies[0].empty() &&
         outcome.replies[0][0] == 0;
}

struct Options {
  int runs = 20;
  int hang_ms = 1000;
  std::wstring plugin;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      options->runs = std::atoi(argv[++i]);
    } else if (arg == "--hang" && i + 1 < argc) {
      options->hang_ms = std::atoi(argv[++i]);
    } else if (arg == "--plugin" && i + 1 < argc) {
      const std::string path = argv[++i];
      options->plugin.assign(path.begin(), path.end());
    } else {
      return false;
    }
  }
  return options->runs > 0 && options->hang_ms >= 0;
}

void Print(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const std::size_t n = ms.size();
  const double median =
      n % 2 == 1 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
  std::printf("%-28s %zu runs: median %.3f ms, min %.3f ms, max %.3f ms\n",
              what, n, median, ms.front(), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    return Fail(
        "usage: hung_pass_latency [--runs N] [--hang MS] [--plugin PATH]");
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

  corvane_test::NewThreads plugin_threads;
  std::vector<double> stops;
  std::vector<double> destructions;
  int status = 0;
  for (int run = 0; run < options.runs && status == 0; ++run) {
    for (const bool destroy : {false, true}) {
      const auto hold = std::make_shared<CallHold>(kDeadline);
      corvane::testing::AudioScript scene;
      scene.count_hold = hold;
      factory.Show(scene);
      standin::Engine engine;
      register_with_registrar(engine.registrar());
      if (!Call(engine, "startMonitoring",
                EncodableValue(
                    EncodableMap{{EncodableValue("pollingIntervalSeconds"),
                                  EncodableValue(3600)}})) ||
          !hold->WaitForArrivals(1, kDeadline)) {
        status = Fail("the first pass did not reach the hung call");
        break;
      }
      // Lets the hung call return a while after the timed call begins.
      std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(options.hang_ms));
        hold->Release();
      });
      const Clock::time_point begin = Clock::now();
      bool ok = true;
      if (destroy) {
        engine.DestroyRegistrar();
      } else {
        ok = Call(engine, "stopMonitoring", EncodableValue());
      }
      const Clock::time_point end = Clock::now();
      releaser.join();
      if (!ok) {
        status = Fail("stopMonitoring failed");
        break;
      }
      (destroy ? destructions : stops)
          .push_back(
              std::chrono::duration<double, std::milli>(end - begin).count());
    }
  }
  if (status == 0) {
    Print("stopMonitoring", stops);
    Print("the registrar's destruction", destructions);
  }
  // The workers end once their calls return; their code must stay loaded
  // until then.
  plugin_threads.Capture();
  if (!plugin_threads.WaitUntilAllEnded(kDeadline)) {
    return Fail("a thread of the plugin outlived it");
  }
  registration.Revoke();
  FreeLibrary(library);
  return status;
}
