// The plugin DLL as an app's runner meets it: loaded with LoadLibraryW, its
// entry point found with GetProcAddress, registered with the engine and
// driven through the channels while this, the platform, thread runs a real
// message loop. The DLL is not changed for the test: its worker's own
// CoCreateInstance of the MMDevice enumerator reaches the class object this
// program registers, whose fake audio sessions belong to real processes
// named like meeting apps, so the plugin's process queries run for real.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <standin/engine.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tests/platform_win/fake_audio_system.h"
#include "tests/plugin_dll/message_loop.h"
#include "tests/plugin_dll/new_threads.h"
#include "tests/plugin_dll/watchdog.h"
#include "tests/plugin_dll_host/audio_scene_class_factory.h"
#include "tests/plugin_dll_host/class_object_registration.h"
#include "tests/plugin_dll_host/meeting_app_processes.h"
#include "tests/plugin_dll_host/plugin_library.h"
#include "tests/support/consent_store_writer.h"
#include "tests/support/dart_side.h"

namespace corvane_test {
namespace {

using corvane::testing::AudioScript;
using corvane::testing::SessionScript;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Written out here rather than taken from the plugin's sources, so that the
// DLL is checked against the SDK's value, not against itself.
constexpr CLSID kMMDeviceEnumeratorClass = {
    0xBCDE0395,
    0xE52F,
    0x467C,
    {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};

// Every wait in this suite ends by this deadline.
constexpr milliseconds kDeadline{10000};
constexpr seconds kPromptly{10};

// Longer than any test runs: a stop or a destruction that waited for the
// worker's interval to run out would trip the watchdog.
constexpr int32_t kLongInterval = 3600;

// Three periods of a 100 ms timer (the plugin's fallback, and what it
// delivered with before its window): a loop run this long dispatches ticks
// if a timer of the plugin is armed.
constexpr milliseconds kQuietWindow{350};

// An event as the Dart side reads it, without its time stamp.
struct Seen {
  std::string type;
  std::string app_bundle_id;
  std::string app_display_name;
  // Empty when the event has no "detectedBy" key.
  std::string detected_by;

  bool operator==(const Seen& other) const {
    return type == other.type && app_bundle_id == other.app_bundle_id &&
           app_display_name == other.app_display_name &&
           detected_by == other.detected_by;
  }
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  out << seen.type << " " << seen.app_bundle_id << " (" << seen.app_display_name
      << ")";
  if (!seen.detected_by.empty()) {
    out << " detectedBy " << seen.detected_by;
  }
  return out;
}

Seen Started(const char* bundle_id, const char* display_name) {
  return Seen{"meeting_started", bundle_id, display_name, ""};
}

Seen Ended(const char* bundle_id, const char* display_name) {
  return Seen{"meeting_ended", bundle_id, display_name, ""};
}

// A program that is not in the table, found by its two-way audio.
Seen CallStarted(const char* image_name) {
  return Seen{"meeting_started", image_name, image_name, "twoWayAudio"};
}

Seen CallEnded(const char* image_name) {
  return Seen{"meeting_ended", image_name, image_name, "twoWayAudio"};
}

EncodableValue Interval(int32_t seconds) {
  return EncodableValue(EncodableMap{
      {EncodableValue("pollingIntervalSeconds"), EncodableValue(seconds)}});
}

SessionScript Session(DWORD process_id, AudioSessionState state) {
  SessionScript session;
  session.process_id = process_id;
  session.state = state;
  return session;
}

AudioScript Scene(std::vector<SessionScript> sessions) {
  AudioScript script;
  script.sessions = std::move(sessions);
  return script;
}

double WholeSecondsNow() {
  return static_cast<double>(
      std::chrono::duration_cast<seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Checks that `event` has exactly the four keys of an event map, or those
// and "detectedBy", and a time stamp of whole seconds within [earliest,
// latest]; returns what it says.
Seen Read(const EncodableMap& event, double earliest, double latest) {
  const bool detected = event.count(EncodableValue("detectedBy")) != 0;
  EXPECT_EQ(event.size(), detected ? 5u : 4u);
  const auto timestamp = event.find(EncodableValue("timestamp"));
  if (timestamp == event.end()) {
    ADD_FAILURE() << "no timestamp";
  } else if (const double* value = std::get_if<double>(&timestamp->second)) {
    EXPECT_EQ(*value, std::floor(*value)) << "not whole seconds";
    EXPECT_GE(*value, earliest);
    EXPECT_LE(*value, latest);
  } else {
    ADD_FAILURE() << "the timestamp is not a float64";
  }
  return Seen{StringAt(event, "type"), StringAt(event, "appBundleId"),
              StringAt(event, "appDisplayName"),
              detected ? StringAt(event, "detectedBy") : std::string()};
}

class DllHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library_.loaded())
        << "LoadLibraryW failed: " << library_.load_error();
    ASSERT_NE(library_.register_with_registrar(), nullptr)
        << "no CorvanePluginRegisterWithRegistrar export";
    ASSERT_EQ(registration_.registered(), S_OK);
    zoom_ = apps_.Start(L"Zoom.exe");
    chrome_ = apps_.Start(L"chrome.exe");
    other_chrome_ = apps_.Start(L"chrome.exe");
    obs_ = apps_.Start(L"obs64.exe");
    ASSERT_TRUE(zoom_ && chrome_ && other_chrome_ && obs_);
    library_.register_with_registrar()(engine_.registrar());
  }

  // Everything the plugin holds ends before the class object is revoked and
  // the counts are read, and the DLL is freed only after its registrar.
  void TearDown() override {
    if (engine_.registrar() != nullptr) {
      Watchdog watchdog(kPromptly, "destroying the registrar");
      engine_.DestroyRegistrar();
    }
    // Neither a stop nor the destruction waits for a worker, which ends by
    // itself a moment later (or once its pass comes back from the audio
    // system): only then are the references it held given back, and only
    // then may the code it runs be unloaded.
    plugin_threads_.Capture();
    const bool ended = plugin_threads_.WaitUntilAllEnded(kDeadline);
    EXPECT_TRUE(ended) << "a thread of the plugin outlived it";
    EXPECT_EQ(registration_.Revoke(), S_OK);
    EXPECT_THAT(factory_.UnbalancedObjects(), IsEmpty());
    EXPECT_GE(factory_.created(), 1u) << "the DLL never used the class object";
    // Had the DLL reached the system's Core Audio, mmdevapi would be loaded.
    EXPECT_EQ(GetModuleHandleW(L"mmdevapi.dll"), nullptr);
    if (!ended) {
      // Unloading the code that a thread still runs would crash the suite.
      return;
    }
    EXPECT_TRUE(library_.Free());
    EXPECT_EQ(GetModuleHandleW(L"corvane_plugin.dll"), nullptr)
        << "the DLL stayed loaded";
  }

  // Shows `scene` to the DLL's worker and runs the message loop until the
  // first pass that read it has ended and one more round of the loop has
  // dispatched what it handed off (posted before the next pass began). The
  // scene shown before had been read by a whole pass already, so a pass
  // still running on it emits nothing: what comes back is exactly what the
  // change of scene caused. No timer may tick meanwhile.
  std::vector<Seen> EventsAfter(AudioScript scene) {
    const double earliest = WholeSecondsNow();
    const uint64_t shown_at = factory_.Show(std::move(scene));
    bool pass_ended = false;
    const TimerTicks ticks = RunMessageLoop(kDeadline, [&](const TimerTicks&) {
      if (pass_ended) {
        return true;
      }
      // The next pass has begun, so the first one on the scene is over.
      pass_ended = factory_.created() >= shown_at + 2;
      return false;
    });
    EXPECT_TRUE(pass_ended) << "no pass read the scene by the deadline";
    EXPECT_TRUE(ticks.empty()) << "a timer ticks beside the message window";
    const double latest = WholeSecondsNow();
    std::vector<Seen> events;
    for (const EncodableMap& event : dart_.TakeEvents()) {
      events.push_back(Read(event, earliest, latest));
    }
    return events;
  }

  // Runs the message loop until `count` events have arrived in all, or the
  // deadline; they were emitted no earlier than `earliest`.
  std::vector<Seen> WaitForEvents(std::size_t count, double earliest) {
    std::vector<EncodableMap> maps;
    RunMessageLoop(kDeadline, [&](const TimerTicks&) {
      for (EncodableMap& event : dart_.TakeEvents()) {
        maps.push_back(std::move(event));
      }
      return maps.size() >= count;
    });
    const double latest = WholeSecondsNow();
    std::vector<Seen> events;
    for (const EncodableMap& event : maps) {
      events.push_back(Read(event, earliest, latest));
    }
    return events;
  }

  MeetingAppProcesses apps_;
  AudioSceneClassFactory factory_;
  ClassObjectRegistration registration_{kMMDeviceEnumeratorClass, &factory_};
  PluginLibrary library_;
  standin::Engine engine_;
  DartSide dart_{engine_};
  // Every thread begun from here on, the plugin's among them.
  NewThreads plugin_threads_;
  DWORD zoom_ = 0;
  DWORD chrome_ = 0;
  DWORD other_chrome_ = 0;
  DWORD obs_ = 0;
};

TEST_F(DllHostTest, ReportsMeetingsOfRealProcessesThroughTheMessageWindow) {
  EXPECT_FALSE(dart_.IsMonitoring());
  ASSERT_TRUE(dart_.Listen().ok());
  ASSERT_TRUE(dart_.Call("startMonitoring", Interval(1)).ok());
  EXPECT_TRUE(dart_.IsMonitoring());

  struct Step {
    const char* what;
    std::vector<SessionScript> sessions;
    std::vector<Seen> expected;
  };
  const Step steps[] = {
      {"Zoom records",
       {Session(zoom_, AudioSessionStateActive)},
       {Started("Zoom.exe", "Zoom")}},
      {"Zoom's session goes inactive",
       {Session(zoom_, AudioSessionStateInactive)},
       {Ended("Zoom.exe", "Zoom")}},
      {"two Chrome processes and an unknown app record",
       {Session(chrome_, AudioSessionStateActive),
        Session(obs_, AudioSessionStateActive),
        Session(other_chrome_, AudioSessionStateActive)},
       {Started("chrome.exe", "Google Meet")}},
      {"Zoom joins while Chrome goes on",
       {Session(chrome_, AudioSessionStateActive),
        Session(zoom_, AudioSessionStateActive),
        Session(other_chrome_, AudioSessionStateActive)},
       {Started("Zoom.exe", "Zoom")}},
      {"Zoom's session and one of Chrome's are removed",
       {Session(other_chrome_, AudioSessionStateActive)},
       {Ended("Zoom.exe", "Zoom")}},
      {"every session is removed", {}, {Ended("chrome.exe", "Google Meet")}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_THAT(EventsAfter(Scene(step.sessions)),
                ElementsAreArray(step.expected));
  }

  {
    Watchdog watchdog(kPromptly, "stopMonitoring");
    ASSERT_TRUE(dart_.Call("stopMonitoring").ok());
  }
  EXPECT_FALSE(dart_.IsMonitoring());
  EXPECT_TRUE(RunMessageLoop(kQuietWindow).empty())
      << "a timer outlived the stop";
  EXPECT_THAT(dart_.TakeEvents(), IsEmpty());
}

TEST_F(DllHostTest, StopReturnsPromptlyAndAStartReportsTheMeetingAgain) {
  factory_.Show(Scene({Session(zoom_, AudioSessionStateActive)}));
  ASSERT_TRUE(dart_.Listen().ok());
  NewThreads threads;
  const double first_start = WholeSecondsNow();
  ASSERT_TRUE(dart_.Call("startMonitoring", Interval(kLongInterval)).ok());
  ASSERT_GE(threads.Capture(), 1u);
  // The worker's first pass comes at once; then it waits out the interval.
  EXPECT_THAT(WaitForEvents(1, first_start),
              ElementsAre(Started("Zoom.exe", "Zoom")));

  {
    Watchdog watchdog(kPromptly, "stopMonitoring");
    ASSERT_TRUE(dart_.Call("stopMonitoring").ok());
  }
  EXPECT_TRUE(threads.WaitUntilAllEnded(kDeadline))
      << "the worker outlived the stop";
  EXPECT_FALSE(dart_.IsMonitoring());
  EXPECT_TRUE(RunMessageLoop(kQuietWindow).empty())
      << "a timer outlived the stop";
  EXPECT_THAT(dart_.TakeEvents(), IsEmpty()) << "a stop sends no ended events";

  const double second_start = WholeSecondsNow();
  ASSERT_TRUE(dart_.Call("startMonitoring", Interval(kLongInterval)).ok());
  EXPECT_TRUE(dart_.IsMonitoring());
  EXPECT_THAT(WaitForEvents(1, second_start),
              ElementsAre(Started("Zoom.exe", "Zoom")));
  Watchdog watchdog(kPromptly, "stopMonitoring after a restart");
  ASSERT_TRUE(dart_.Call("stopMonitoring").ok());
}

TEST_F(DllHostTest, DestroyingTheRegistrarWhileMonitoringLeavesNoThread) {
  factory_.Show(Scene({Session(zoom_, AudioSessionStateActive)}));
  ASSERT_TRUE(dart_.Listen().ok());
  NewThreads threads;
  const double start = WholeSecondsNow();
  ASSERT_TRUE(dart_.Call("startMonitoring", Interval(kLongInterval)).ok());
  ASSERT_GE(threads.Capture(), 1u);
  EXPECT_THAT(WaitForEvents(1, start),
              ElementsAre(Started("Zoom.exe", "Zoom")));

  {
    Watchdog watchdog(kPromptly, "destroying the registrar");
    engine_.DestroyRegistrar();
  }
  EXPECT_TRUE(threads.WaitUntilAllEnded(kDeadline))
      << "a thread of the plugin outlived it";
  EXPECT_FALSE(engine_.HasHandler(kMethodChannel));
  EXPECT_FALSE(engine_.HasHandler(kEventChannel));
  EXPECT_TRUE(RunMessageLoop(kQuietWindow).empty())
      << "the destroyed plugin's timer still ticks";
  EXPECT_THAT(dart_.TakeEvents(), IsEmpty());
}

// With wake on change, a notification of the audio system, from a thread
// of its own, brings a pass at once although the interval is an hour; the
// subscription's callbacks are released with the rest when the plugin
// stops (TearDown counts every reference).
TEST_F(DllHostTest, AChangeNotificationBringsAPassLongBeforeTheInterval) {
  factory_.Show(Scene({}));
  ASSERT_TRUE(dart_.Listen().ok());
  ASSERT_TRUE(
      dart_
          .Call("startMonitoring",
                EncodableValue(EncodableMap{
                    {EncodableValue("pollingIntervalSeconds"),
                     EncodableValue(kLongInterval)},
                    {EncodableValue("wakeOnChange"), EncodableValue(true)}}))
          .ok());
  // The subscription's enumerator and the first pass's.
  RunMessageLoop(kDeadline,
                 [&](const TimerTicks&) { return factory_.created() >= 2; });
  ASSERT_GE(factory_.created(), 2u) << "the worker never made its first pass";
  RunMessageLoop(kQuietWindow);

  const double before = WholeSecondsNow();
  factory_.Show(Scene({Session(zoom_, AudioSessionStateActive)}));
  ASSERT_TRUE(factory_.NotifyEveryCallback());

  EXPECT_THAT(WaitForEvents(1, before),
              ElementsAre(Started("Zoom.exe", "Zoom")));
  Watchdog watchdog(kPromptly, "stopMonitoring");
  ASSERT_TRUE(dart_.Call("stopMonitoring").ok());
}

EncodableValue Watching(int32_t interval_seconds) {
  return EncodableValue(
      EncodableMap{{EncodableValue("pollingIntervalSeconds"),
                    EncodableValue(interval_seconds)},
                   {EncodableValue("wakeOnChange"), EncodableValue(true)}});
}

// Windows' audio service stops cleanly (its sessions are told, which wakes
// the worker) and starts again. The passes in between cannot reach it and
// change nothing: the meeting found before goes on, without an event. The
// worker retries within seconds, and the first pass that reaches the
// service renews the subscription with the service's new life, so a change
// is noticed at once although the interval is an hour.
TEST_F(DllHostTest, AMeetingOutlivesARestartOfTheAudioServiceAndWakeFollows) {
  factory_.Show(Scene({Session(zoom_, AudioSessionStateActive)}));
  ASSERT_TRUE(dart_.Listen().ok());
  const double start = WholeSecondsNow();
  ASSERT_TRUE(dart_.Call("startMonitoring", Watching(kLongInterval)).ok());
  ASSERT_THAT(WaitForEvents(1, start),
              ElementsAre(Started("Zoom.exe", "Zoom")));
  ASSERT_GT(factory_.LiveSessionRegistrations(), 0u);

  const uint64_t before_stop = factory_.created();
  factory_.StopService(/*clean=*/true);
  Reply refused = dart_.Call("getCaptureSessions");
  EXPECT_EQ(refused.kind, Reply::Kind::kError);
  EXPECT_EQ(refused.error_code, "AUDIO_UNAVAILABLE");
  // getCaptureSessions's enumerator, the pass that the stop's notification
  // brings, and one retry.
  RunMessageLoop(kDeadline, [&](const TimerTicks&) {
    return factory_.created() >= before_stop + 3;
  });
  ASSERT_GE(factory_.created(), before_stop + 3)
      << "no pass tried the stopped service again";
  EXPECT_EQ(factory_.LiveSessionRegistrations(), 0u);

  factory_.StartService();
  // The manager's and the session's registrations of the new life.
  RunMessageLoop(kDeadline, [&](const TimerTicks&) {
    return factory_.LiveSessionRegistrations() >= 2;
  });
  ASSERT_GE(factory_.LiveSessionRegistrations(), 2u)
      << "no pass renewed the subscription with the restarted service";
  RunMessageLoop(kQuietWindow);
  EXPECT_THAT(dart_.TakeEvents(), IsEmpty())
      << "the restart was reported as a change of meetings";

  const double before = WholeSecondsNow();
  factory_.Show(Scene({}));
  ASSERT_TRUE(factory_.NotifyEveryCallback());
  EXPECT_THAT(WaitForEvents(1, before), ElementsAre(Ended("Zoom.exe", "Zoom")));

  // The endpoint notifications were renewed with the rest: a new default
  // microphone, on which Zoom records, is noticed at once too.
  const double later = WholeSecondsNow();
  factory_.Show(Scene({Session(zoom_, AudioSessionStateActive)}));
  ASSERT_TRUE(factory_.NotifyNewDefaultMicrophone());
  EXPECT_THAT(WaitForEvents(1, later),
              ElementsAre(Started("Zoom.exe", "Zoom")));
  Watchdog watchdog(kPromptly, "stopMonitoring");
  ASSERT_TRUE(dart_.Call("stopMonitoring").ok());
}

// A chain that fails part of the way, for a reason of the moment or
// because the service died under it, says nothing of the meetings: the one
// found before goes on without an event, and getCaptureSessions answers
// that audio is unavailable rather than that nothing records.
TEST_F(DllHostTest, AFailedCallOfTheChainEndsNoMeeting) {
  ASSERT_TRUE(dart_.Listen().ok());
  ASSERT_TRUE(dart_.Call("startMonitoring", Interval(1)).ok());
  const AudioScript meeting = Scene({Session(zoom_, AudioSessionStateActive)});
  ASSERT_THAT(EventsAfter(meeting), ElementsAre(Started("Zoom.exe", "Zoom")));

  struct Failure {
    const char* what;
    void (*fail)(AudioScript& scene);
  };
  const Failure failures[] = {
      {"the session enumerator cannot be had",
       [](AudioScript& scene) {
         scene.session_enumerator = corvane::testing::Outcome::kFail;
       }},
      {"the session's state is asked of a service that died",
       [](AudioScript& scene) {
         scene.sessions[0].state_result = RPC_E_SERVER_DIED;
       }},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.what);
    AudioScript scene = meeting;
    failure.fail(scene);
    EXPECT_THAT(EventsAfter(scene), IsEmpty());
    Reply refused = dart_.Call("getCaptureSessions");
    EXPECT_EQ(refused.kind, Reply::Kind::kError);
    EXPECT_EQ(refused.error_code, "AUDIO_UNAVAILABLE");
  }

  EXPECT_THAT(EventsAfter(Scene({})), ElementsAre(Ended("Zoom.exe", "Zoom")));
  Watchdog watchdog(kPromptly, "stopMonitoring");
  ASSERT_TRUE(dart_.Call("stopMonitoring").ok());
}

EncodableValue SessionRow(DWORD process_id,
                          const char* bundle_id,
                          const char* state,
                          EncodableValue display_name,
                          bool plays_audio = false) {
  return EncodableValue(EncodableMap{
      {EncodableValue("processId"),
       EncodableValue(static_cast<int32_t>(process_id))},
      {EncodableValue("bundleId"), EncodableValue(bundle_id)},
      {EncodableValue("state"), EncodableValue(state)},
      {EncodableValue("displayName"), std::move(display_name)},
      {EncodableValue("playsAudio"), EncodableValue(plays_audio)},
  });
}

// What records now, asked of the DLL from the platform thread: its probe
// runs in the multithreaded apartment of a thread of its own, where the
// class object of this program serves it.
TEST_F(DllHostTest, CaptureSessionsAreListedFromTheDefaultOrEveryMicrophone) {
  AudioScript scene = Scene({Session(zoom_, AudioSessionStateActive),
                             Session(obs_, AudioSessionStateInactive)});
  corvane::testing::DeviceScript headset;
  headset.sessions = {Session(chrome_, AudioSessionStateActive)};
  // An output's sessions are no capture sessions.
  corvane::testing::DeviceScript speakers;
  speakers.flow = eRender;
  speakers.sessions = {Session(other_chrome_, AudioSessionStateActive),
                       Session(zoom_, AudioSessionStateActive)};
  scene.more_devices = {speakers, headset};
  factory_.Show(scene);

  Reply on_default = dart_.Call("getCaptureSessions");
  ASSERT_TRUE(on_default.ok()) << on_default.error_message;
  // Zoom and Chrome play on the speakers as well.
  EXPECT_EQ(
      on_default.value,
      EncodableValue(EncodableList{
          SessionRow(zoom_, "Zoom.exe", "active", EncodableValue("Zoom"), true),
          SessionRow(obs_, "obs64.exe", "inactive", EncodableValue()),
      }));

  Reply on_all =
      dart_.Call("getCaptureSessions",
                 EncodableValue(EncodableMap{{EncodableValue("captureDevices"),
                                              EncodableValue("all")}}));
  ASSERT_TRUE(on_all.ok()) << on_all.error_message;
  EXPECT_EQ(
      on_all.value,
      EncodableValue(EncodableList{
          SessionRow(zoom_, "Zoom.exe", "active", EncodableValue("Zoom"), true),
          SessionRow(obs_, "obs64.exe", "inactive", EncodableValue()),
          SessionRow(chrome_, "chrome.exe", "active",
                     EncodableValue("Google Meet"), true),
      }));

  AudioScript unreachable;
  unreachable.create = corvane::testing::Outcome::kFail;
  factory_.Show(unreachable);
  Reply refused = dart_.Call("getCaptureSessions");
  EXPECT_EQ(refused.kind, Reply::Kind::kError);
  EXPECT_EQ(refused.error_code, "AUDIO_UNAVAILABLE");
}

// Calls told by their two-way audio: what the worker lists on the outputs
// (render endpoints) decides with what it lists on the microphone.

// Released once by each listing of the default microphone (device 0): in a
// scene that no subscription was made on, once by each pass.
constexpr char kMicrophone[] = "device";
// Released by each listing of the outputs, by a pass or a subscription.
constexpr char kOutputs[] = "render-collection";

// A microphone (device 0) with `recording`, and speakers (device 1) with
// `playing`.
AudioScript Scene(std::vector<SessionScript> recording,
                  std::vector<SessionScript> playing) {
  AudioScript script = Scene(std::move(recording));
  corvane::testing::DeviceScript speakers;
  speakers.flow = eRender;
  speakers.sessions = std::move(playing);
  script.more_devices = {speakers};
  return script;
}

// How a step tells the DLL that the scene changed.
enum class Told {
  // Every callback of every scene, twice: the second pass begins only once
  // the first, which read the new scene, has ended, so a step that must
  // report nothing is seen to report nothing.
  kEveryCallback,
  // Only the outputs' session managers: a session was created.
  kOutputSessionCreated,
  // Only the outputs' sessions: a session became active.
  kOutputStateChanged,
};

struct CallStep {
  const char* what;
  std::vector<SessionScript> recording;
  std::vector<SessionScript> playing;
  Told told;
  std::vector<Seen> expected;
};

class DllHostCallTest : public DllHostTest {
 protected:
  void SetUp() override {
    DllHostTest::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    signal_ = apps_.Start(L"Signal.exe");
    other_signal_ = apps_.Start(L"Signal.exe");
    teams_ = apps_.Start(L"Teams.exe");
    ASSERT_TRUE(signal_ && other_signal_ && teams_);
  }

  // Starts monitoring, with wake on change and an hour's interval, on a
  // scene where nothing records and `playing` plays. The subscriptions keep
  // that scene's enumerator for good, so the notifications of the steps
  // reach their registrations there; and the first pass, with nothing
  // recording, lists the microphone alone, so once it has begun each scene
  // shown later is read only by the passes that its notifications bring.
  void StartWatching(bool detect_calls,
                     const std::vector<std::string>& ignored,
                     std::vector<SessionScript> playing) {
    const uint64_t before = factory_.Show(Scene({}, std::move(playing)));
    EncodableList names;
    for (const std::string& name : ignored) {
      names.emplace_back(name);
    }
    ASSERT_TRUE(dart_.Listen().ok());
    ASSERT_TRUE(
        dart_
            .Call("startMonitoring",
                  EncodableValue(EncodableMap{
                      {EncodableValue("pollingIntervalSeconds"),
                       EncodableValue(kLongInterval)},
                      {EncodableValue("wakeOnChange"), EncodableValue(true)},
                      {EncodableValue("detectCalls"),
                       EncodableValue(detect_calls)},
                      {EncodableValue("ignoredApps"),
                       EncodableValue(std::move(names))},
                  }))
            .ok());
    // The microphones' subscription, the outputs' with the call rule, and
    // the first pass.
    const uint64_t first_pass = before + (detect_calls ? 3 : 2);
    RunMessageLoop(kDeadline, [&](const TimerTicks&) {
      return factory_.created() >= first_pass;
    });
    ASSERT_GE(factory_.created(), first_pass)
        << "the worker never made its first pass";
  }

  // Shows each step's scene, tells the DLL as the step says, and expects
  // the events of the pass that read it.
  void RunSteps(const std::vector<CallStep>& steps) {
    for (const CallStep& step : steps) {
      SCOPED_TRACE(step.what);
      const double earliest = WholeSecondsNow();
      factory_.Show(Scene(step.recording, step.playing));
      switch (step.told) {
        case Told::kOutputSessionCreated:
          ASSERT_TRUE(factory_.NotifyOutputSessionCreated());
          break;
        case Told::kOutputStateChanged:
          ASSERT_TRUE(factory_.NotifyOutputSessionStateChanged(
              AudioSessionStateActive));
          break;
        case Told::kEveryCallback:
          break;
      }
      if (step.told != Told::kEveryCallback) {
        // Only the outputs' notification can bring this pass at once.
        EXPECT_THAT(WaitForEvents(step.expected.size(), earliest),
                    ElementsAreArray(step.expected));
        continue;
      }
      ASSERT_TRUE(factory_.NotifyEveryCallback());
      RunMessageLoop(kDeadline, [&](const TimerTicks&) {
        return factory_.ReleasesInShownScene(kMicrophone) >= 1;
      });
      ASSERT_TRUE(factory_.NotifyEveryCallback());
      // Once the second pass has begun, one more round of the loop
      // dispatches what the first one handed off.
      bool second_pass = false;
      RunMessageLoop(kDeadline, [&](const TimerTicks&) {
        if (second_pass) {
          return true;
        }
        second_pass = factory_.ReleasesInShownScene(kMicrophone) >= 2;
        return false;
      });
      ASSERT_TRUE(second_pass)
          << "no second pass read the scene by the deadline";
      const double latest = WholeSecondsNow();
      std::vector<Seen> events;
      for (const EncodableMap& event : dart_.TakeEvents()) {
        events.push_back(Read(event, earliest, latest));
      }
      EXPECT_THAT(events, ElementsAreArray(step.expected));
    }
  }

  DWORD signal_ = 0;
  DWORD other_signal_ = 0;
  DWORD teams_ = 0;
};

// Without the call rule the passes never list an output, nor does anything
// subscribe to them: a program that records and plays is no meeting, a
// browser that only records is, and table apps' events keep their four
// keys. The ignored apps are silenced all the same.
TEST_F(DllHostCallTest, WithoutTheCallRuleNoOutputIsListed) {
  ASSERT_NO_FATAL_FAILURE(
      StartWatching(/*detect_calls=*/false, {"Teams.exe"},
                    {Session(other_signal_, AudioSessionStateActive)}));
  RunSteps({
      {"Chrome records alone, Signal records and plays, Teams is ignored",
       {Session(chrome_, AudioSessionStateActive),
        Session(signal_, AudioSessionStateActive),
        Session(teams_, AudioSessionStateActive)},
       {Session(other_signal_, AudioSessionStateActive),
        Session(other_chrome_, AudioSessionStateActive)},
       Told::kEveryCallback,
       {Started("chrome.exe", "Google Meet")}},
      {"Zoom records in Chrome's place",
       {Session(zoom_, AudioSessionStateActive),
        Session(signal_, AudioSessionStateActive)},
       {Session(other_signal_, AudioSessionStateActive)},
       Told::kEveryCallback,
       {Started("Zoom.exe", "Zoom"), Ended("chrome.exe", "Google Meet")}},
  });
  EXPECT_EQ(factory_.ReleasesInEveryScene(kOutputs), 0u)
      << "the outputs were listed without the call rule";
  Watchdog watchdog(kPromptly, "stopMonitoring");
  ASSERT_TRUE(dart_.Call("stopMonitoring").ok());
}

// The call rule through the DLL, one monitor across the steps, an hour's
// interval: a change that the outputs' own notifications tell is reported
// at once.
TEST_F(DllHostCallTest, AProgramThatRecordsAndPlaysUnderOneNameIsInACall) {
  ASSERT_NO_FATAL_FAILURE(
      StartWatching(/*detect_calls=*/true, {"obs64.exe", "Teams.exe"},
                    {Session(other_signal_, AudioSessionStateInactive)}));
  const DWORD host = GetCurrentProcessId();
  RunSteps({
      {"Signal plays alone",
       {},
       {Session(other_signal_, AudioSessionStateActive)},
       Told::kEveryCallback,
       {}},
      {"Signal records alone",
       {Session(signal_, AudioSessionStateActive)},
       {},
       Told::kEveryCallback,
       {}},
      {"Signal records while Zoom plays",
       {Session(signal_, AudioSessionStateActive)},
       {Session(zoom_, AudioSessionStateActive)},
       Told::kEveryCallback,
       {}},
      {"Signal records while its playback is paused",
       {Session(signal_, AudioSessionStateActive)},
       {Session(other_signal_, AudioSessionStateInactive)},
       Told::kEveryCallback,
       {}},
      {"the paused playback resumes",
       {Session(signal_, AudioSessionStateActive)},
       {Session(other_signal_, AudioSessionStateActive)},
       Told::kOutputStateChanged,
       {CallStarted("Signal.exe")}},
      {"the playback's session goes",
       {Session(signal_, AudioSessionStateActive)},
       {},
       Told::kEveryCallback,
       {CallEnded("Signal.exe")}},
      {"a new playback session",
       {Session(signal_, AudioSessionStateActive)},
       {Session(other_signal_, AudioSessionStateActive)},
       Told::kOutputSessionCreated,
       {CallStarted("Signal.exe")}},
      {"Signal stops recording",
       {Session(signal_, AudioSessionStateInactive)},
       {Session(other_signal_, AudioSessionStateActive)},
       Told::kEveryCallback,
       {CallEnded("Signal.exe")}},
      {"Chrome records alone",
       {Session(chrome_, AudioSessionStateActive)},
       {},
       Told::kEveryCallback,
       {}},
      {"another Chrome process plays",
       {Session(chrome_, AudioSessionStateActive)},
       {Session(other_chrome_, AudioSessionStateActive)},
       Told::kOutputSessionCreated,
       {Started("chrome.exe", "Google Meet")}},
      {"Chrome's playback is paused",
       {Session(chrome_, AudioSessionStateActive)},
       {Session(other_chrome_, AudioSessionStateInactive)},
       Told::kEveryCallback,
       {Ended("chrome.exe", "Google Meet")}},
      {"ignored programs record and play, a table app among them",
       {Session(obs_, AudioSessionStateActive),
        Session(teams_, AudioSessionStateActive)},
       {Session(obs_, AudioSessionStateActive)},
       Told::kEveryCallback,
       {}},
      {"the program hosting the plugin records and plays",
       {Session(host, AudioSessionStateActive)},
       {Session(host, AudioSessionStateActive)},
       Told::kEveryCallback,
       {}},
      {"Zoom records and plays nothing",
       {Session(zoom_, AudioSessionStateActive)},
       {},
       Told::kEveryCallback,
       {Started("Zoom.exe", "Zoom")}},
  });
  Watchdog watchdog(kPromptly, "stopMonitoring");
  ASSERT_TRUE(dart_.Call("stopMonitoring").ok());
}

// An audio service that hangs: the microphone's session enumerator never
// answers GetCount until the test lets it (a Core Audio call has no
// timeout). Nothing on the platform thread waits for that pass. The time
// each call holds the platform thread is printed, not asserted; a watchdog
// only guards against a hang.
class DllHostStuckTest : public DllHostTest {
 protected:
  // A pass that reaches the hung call can only be released, so every test
  // releases it before the fixture waits for the plugin's threads.
  void TearDown() override {
    hold_->Release();
    DllHostTest::TearDown();
  }

  // Shows a scene where Zoom records, whose GetCount hangs, and starts
  // monitoring at an hour's interval; returns once the first pass hangs.
  void StartAStuckPass() {
    AudioScript scene = Scene({Session(zoom_, AudioSessionStateActive)});
    scene.count_hold = hold_;
    factory_.Show(scene);
    ASSERT_TRUE(dart_.Listen().ok());
    ASSERT_TRUE(dart_.Call("startMonitoring", Interval(kLongInterval)).ok());
    ASSERT_TRUE(hold_->WaitForArrivals(1, kDeadline))
        << "the first pass never reached the session enumerator";
  }

  // Makes `call` on this, the platform thread, and prints how long it held
  // the thread.
  template <typename Call>
  void Timed(const char* what, Call call) {
    Watchdog watchdog(kPromptly, what);
    const auto begin = std::chrono::steady_clock::now();
    call();
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - begin;
    std::printf("[ platform thread ] %s while a pass hangs: %.3f ms\n", what,
                took.count());
  }

  const std::shared_ptr<corvane::testing::CallHold> hold_ =
      std::make_shared<corvane::testing::CallHold>();
};

// The reproduction's case (a stop held the thread for as long as the call
// hung), and a start right after it: its worker's pass runs while the old
// one still hangs, and what the old one finds once released reaches
// nobody.
TEST_F(DllHostStuckTest, AStopAndAStartRightAfterReturnAtOnce) {
  NewThreads stuck_worker;
  ASSERT_NO_FATAL_FAILURE(StartAStuckPass());
  ASSERT_GE(stuck_worker.Capture(), 1u);

  // The new worker's probe reads a scene that answers.
  factory_.Show(Scene({Session(zoom_, AudioSessionStateActive)}));
  const double restart = WholeSecondsNow();
  Timed("stopMonitoring",
        [&] { EXPECT_TRUE(dart_.Call("stopMonitoring").ok()); });
  EXPECT_FALSE(dart_.IsMonitoring());
  Timed("startMonitoring after the stop", [&] {
    EXPECT_TRUE(dart_.Call("startMonitoring", Interval(kLongInterval)).ok());
  });
  EXPECT_TRUE(dart_.IsMonitoring());
  EXPECT_THAT(WaitForEvents(1, restart),
              ElementsAre(Started("Zoom.exe", "Zoom")));
  EXPECT_EQ(hold_->returns(), 0u) << "the old pass did not hang throughout";

  hold_->Release();
  EXPECT_TRUE(stuck_worker.WaitUntilAllEnded(kDeadline))
      << "the stopped worker did not end once its call returned";
  EXPECT_TRUE(RunMessageLoop(kQuietWindow).empty());
  EXPECT_THAT(dart_.TakeEvents(), IsEmpty())
      << "the stopped worker's pass reached the channel";
  Watchdog watchdog(kPromptly, "stopMonitoring");
  ASSERT_TRUE(dart_.Call("stopMonitoring").ok());
}

// New options apply in place without waiting for the pass, and the
// registrar goes while it still hangs; once released, the pass (which
// would report Zoom's start) reaches nothing.
TEST_F(DllHostStuckTest, OtherOptionsAndTheRegistrarsDestructionReturnAtOnce) {
  NewThreads stuck_worker;
  ASSERT_NO_FATAL_FAILURE(StartAStuckPass());
  ASSERT_GE(stuck_worker.Capture(), 1u);

  Timed("startMonitoring with other options", [&] {
    EXPECT_TRUE(
        dart_
            .Call("startMonitoring",
                  EncodableValue(EncodableMap{
                      {EncodableValue("pollingIntervalSeconds"),
                       EncodableValue(kLongInterval)},
                      {EncodableValue("captureDevices"), EncodableValue("all")},
                  }))
            .ok());
  });
  EXPECT_TRUE(dart_.IsMonitoring());
  Timed("destroying the registrar", [&] { engine_.DestroyRegistrar(); });
  EXPECT_EQ(hold_->returns(), 0u) << "the pass did not hang throughout";

  hold_->Release();
  EXPECT_TRUE(stuck_worker.WaitUntilAllEnded(kDeadline))
      << "the worker did not end once its call returned";
  EXPECT_TRUE(RunMessageLoop(kQuietWindow).empty());
  EXPECT_THAT(dart_.TakeEvents(), IsEmpty());
  EXPECT_EQ(engine_.CallsAfterShutdown(), 0u);
  EXPECT_EQ(engine_.SendsAfterShutdown(kEventChannel), 0u);
}

// A program that exits while a pass hangs, its engine in a static so that
// the registrar goes during the exit: the exit neither waits for the hung
// call (which would outlast the child's watchdog) nor crashes. The fake
// Core Audio, its class object and the DLL are leaked, as Flutter leaks a
// plugin's library: the hung worker touches them until the process ends,
// and the exit must not free them under it.
TEST(DllHostStuckDeathTest, AProcessThatExitsWhileAPassHangsEndsCleanly) {
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        // Longer than the child's watchdog: an exit that waited for the
        // call would be seen to hang.
        const auto hold =
            std::make_shared<corvane::testing::CallHold>(seconds(60));
        auto* factory = new AudioSceneClassFactory();
        auto* registration =
            new ClassObjectRegistration(kMMDeviceEnumeratorClass, factory);
        auto* library = new PluginLibrary();
        if (registration->registered() != S_OK ||
            library->register_with_registrar() == nullptr) {
          std::_Exit(2);
        }
        AudioScript scene;
        scene.count_hold = hold;
        factory->Show(scene);
        static standin::Engine engine;
        library->register_with_registrar()(engine.registrar());
        DartSide dart(engine);
        if (!dart.Call("startMonitoring", Interval(kLongInterval)).ok() ||
            !hold->WaitForArrivals(1, kDeadline)) {
          std::_Exit(3);
        }
        // Ends the child should the exit hang.
        new Watchdog(seconds(20), "the exit while a pass hangs");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::chrono::duration<double, std::milli> took =
      std::chrono::steady_clock::now() - begin;
  std::printf("[ child process ] start, a hung pass and the exit: %.0f ms\n",
              took.count());
}

}  // namespace
}  // namespace corvane_test
