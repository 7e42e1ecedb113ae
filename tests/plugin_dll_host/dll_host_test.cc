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

  bool operator==(const Seen& other) const {
    return type == other.type && app_bundle_id == other.app_bundle_id &&
           app_display_name == other.app_display_name;
  }
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << seen.type << " " << seen.app_bundle_id << " ("
             << seen.app_display_name << ")";
}

Seen Started(const char* bundle_id, const char* display_name) {
  return Seen{"meeting_started", bundle_id, display_name};
}

Seen Ended(const char* bundle_id, const char* display_name) {
  return Seen{"meeting_ended", bundle_id, display_name};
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

// Checks that `event` has exactly the four keys of an event map and a time
// stamp of whole seconds within [earliest, latest]; returns what it says.
Seen Read(const EncodableMap& event, double earliest, double latest) {
  EXPECT_EQ(event.size(), 4u);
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
              StringAt(event, "appDisplayName")};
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
    EXPECT_EQ(registration_.Revoke(), S_OK);
    EXPECT_THAT(factory_.UnbalancedObjects(), IsEmpty());
    EXPECT_GE(factory_.created(), 1u) << "the DLL never used the class object";
    // Had the DLL reached the system's Core Audio, mmdevapi would be loaded.
    EXPECT_EQ(GetModuleHandleW(L"mmdevapi.dll"), nullptr);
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
  EXPECT_TRUE(threads.AllEnded()) << "the worker outlived the stop";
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
  EXPECT_TRUE(threads.AllEnded()) << "a thread of the plugin outlived it";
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
  EXPECT_EQ(on_default.value,
            EncodableValue(EncodableList{
                SessionRow(zoom_, "Zoom.exe", "active", EncodableValue("Zoom"),
                           true),
                SessionRow(obs_, "obs64.exe", "inactive", EncodableValue()),
            }));

  Reply on_all =
      dart_.Call("getCaptureSessions",
                 EncodableValue(EncodableMap{{EncodableValue("captureDevices"),
                                              EncodableValue("all")}}));
  ASSERT_TRUE(on_all.ok()) << on_all.error_message;
  EXPECT_EQ(on_all.value,
            EncodableValue(EncodableList{
                SessionRow(zoom_, "Zoom.exe", "active", EncodableValue("Zoom"),
                           true),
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

}  // namespace
}  // namespace corvane_test
