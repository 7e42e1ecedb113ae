// The Linux plugin end to end through bytes, on the Linux engine's stand-in
// with its main context, against a private PulseAudio server, with
// recorders and players whose programs are named like meeting apps, calling
// apps and browsers: what a Flutter Linux app's Dart side receives.

#include <flutter/standard_method_codec.h>
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "plugin_linux/linux_plugin_fixture.h"
#include "src/monitor/meeting_tracker.h"
#include "src/platform/pulse_audio_session_probe.h"
#include "tests/pulse/child_process.h"
#include "tests/pulse/pulse_server_test.h"
#include "tests/pulse/stalling_proxy.h"
#include "tests/pulse/test_audio_server.h"
#include "tests/pulse/test_pulse_client.h"

namespace corvane_test {
namespace {

using std::chrono::milliseconds;

class LinuxPluginPulseTest : public PulseServerTest {
 protected:
  void SetUp() override {
    PulseServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    const std::string server = server_->server();
    g_autoptr(FlPluginRegistrar) registrar =
        fl_plugin_registry_get_registrar_for_plugin(engine_.registry(),
                                                    "CorvanePlugin");
    // The platform's own probe, on the private server.
    corvane::CorvaneLinuxPlugin::Register(registrar, [server] {
      return std::make_unique<corvane::PulseAudioSessionProbe>(
          server, milliseconds(5000));
    });
  }

  std::vector<EncodableMap> CollectEvents(size_t count) {
    return CollectLinuxEvents(dart_, count);
  }

  // A derived class's members go before its base's: the plugin and its
  // worker are gone before the server and the processes.
  standin::LinuxEngine engine_;
  DartSide dart_ = LinuxDartSide(engine_);
};

EncodableMap Row(int64_t pid,
                 const char* bundle_id,
                 const char* state,
                 EncodableValue display_name,
                 bool plays_audio = false) {
  return EncodableMap{
      {EncodableValue("processId"),
       pid <= INT32_MAX ? EncodableValue(static_cast<int32_t>(pid))
                        : EncodableValue(pid)},
      {EncodableValue("bundleId"), EncodableValue(bundle_id)},
      {EncodableValue("state"), EncodableValue(state)},
      {EncodableValue("displayName"), std::move(display_name)},
      {EncodableValue("playsAudio"), EncodableValue(plays_audio)},
  };
}

// At an hour's interval, only the server's change notifications can bring
// the passes that see the recorder start and stop.
TEST_F(LinuxPluginPulseTest, AMeetingAppsRecordingStartsAndEndsAMeeting) {
  ASSERT_TRUE(dart_.Listen().ok());
  ASSERT_TRUE(
      dart_
          .Call("startMonitoring",
                EncodableValue(EncodableMap{
                    {EncodableValue("pollingIntervalSeconds"),
                     EncodableValue(3600)},
                    {EncodableValue("wakeOnChange"), EncodableValue(true)}}))
          .ok());
  ASSERT_TRUE(dart_.TakeEvents().empty());

  ChildProcess* zoom = StartNamedRecorder("zoom");
  ASSERT_NE(zoom, nullptr);
  std::vector<EncodableMap> events = CollectEvents(1);
  ASSERT_EQ(events.size(), 1u) << "no meeting_started after the recorder began";
  EXPECT_EQ(StringAt(events[0], "type"), "meeting_started");
  EXPECT_EQ(StringAt(events[0], "appBundleId"), "zoom");
  EXPECT_EQ(StringAt(events[0], "appDisplayName"), "Zoom");

  // What records now, with the name to add for it.
  const Reply sessions = dart_.Call("getCaptureSessions");
  ASSERT_TRUE(sessions.ok());
  EXPECT_EQ(sessions.value,
            EncodableValue(EncodableList{EncodableValue(
                Row(zoom->pid(), "zoom", "active", EncodableValue("Zoom")))}));

  zoom->Stop();
  events = CollectEvents(1);
  ASSERT_EQ(events.size(), 1u) << "no meeting_ended after the recorder stopped";
  EXPECT_EQ(StringAt(events[0], "type"), "meeting_ended");
  EXPECT_EQ(StringAt(events[0], "appBundleId"), "zoom");

  EXPECT_TRUE(dart_.Call("stopMonitoring").ok());
  EXPECT_EQ(engine_.OffThreadCallCount(), 0u);
  EXPECT_EQ(engine_.UnansweredCount(), 0u);
}

// A program on PipeWire's own API (pw-cat here, copied as zoom) records
// through a stream that names no process; its client does, and names the
// meeting.
TEST_F(LinuxPluginPulseTest, APipeWireClientsRecordingStartsAMeeting) {
  if (!server_->pipewire()) {
    GTEST_SKIP() << "PipeWire's own clients need a PipeWire server";
  }
  const std::filesystem::path pw_cat = FindProgram("pw-cat");
  ASSERT_FALSE(pw_cat.empty()) << "no pw-cat (Debian package pipewire-bin)";
  const std::filesystem::path zoom =
      CopyProgram(pw_cat, server_->directory(), "zoom");
  ASSERT_FALSE(zoom.empty());
  ASSERT_TRUE(dart_.Listen().ok());
  ASSERT_TRUE(
      dart_
          .Call("startMonitoring",
                EncodableValue(EncodableMap{
                    {EncodableValue("pollingIntervalSeconds"),
                     EncodableValue(3600)},
                    {EncodableValue("wakeOnChange"), EncodableValue(true)}}))
          .ok());

  // PipeWire's library finds its server through PIPEWIRE_REMOTE; env sets
  // it for the recorder alone and then runs it in its place.
  std::string error;
  std::unique_ptr<ChildProcess> recorder = ChildProcess::Start(
      {"env", "PIPEWIRE_REMOTE=" + server_->pipewire_socket(), zoom.string(),
       "--record", "--target", TestAudioServer::kNullSource, "--rate=8000",
       "--channels=1", server_->directory() + "/zoom.wav"},
      server_->directory() + "/zoom.log", &error);
  ASSERT_NE(recorder, nullptr) << error;
  std::vector<EncodableMap> events = CollectEvents(1);
  ASSERT_EQ(events.size(), 1u) << "no meeting_started after the recorder began";
  EXPECT_EQ(StringAt(events[0], "type"), "meeting_started");
  EXPECT_EQ(StringAt(events[0], "appBundleId"), "zoom");

  const Reply sessions = dart_.Call("getCaptureSessions");
  ASSERT_TRUE(sessions.ok());
  EXPECT_EQ(sessions.value,
            EncodableValue(EncodableList{EncodableValue(Row(
                recorder->pid(), "zoom", "active", EncodableValue("Zoom")))}));

  recorder->Stop();
  events = CollectEvents(1);
  ASSERT_EQ(events.size(), 1u) << "no meeting_ended after the recorder stopped";
  EXPECT_EQ(StringAt(events[0], "type"), "meeting_ended");
  EXPECT_TRUE(dart_.Call("stopMonitoring").ok());
}

// kNullSource and kOtherSource, kOtherSource the default.
class DefaultSourceSwitchTest : public LinuxPluginPulseTest {
 protected:
  Flavour flavour() const override { return Flavour::kOtherDefault; }
};

// A recorder that follows the default source (it names no device) while the
// user switches the default back and forth: the server moves its stream
// each time (PipeWire's session manager a few milliseconds after it
// announces the new default, reporting the stream corked on its new source
// meanwhile), and the pass that each announcement wakes must not take a
// stream on its way for a meeting that ended. One meeting, which ends only
// when the recorder stops.
TEST_F(DefaultSourceSwitchTest, AMoveIsNoEndOfTheMeeting) {
  const std::filesystem::path parecord = FindProgram("parecord");
  ASSERT_FALSE(parecord.empty()) << "no parecord (pulseaudio-utils)";
  const std::filesystem::path zoom =
      CopyProgram(parecord, server_->directory(), "zoom");
  ASSERT_FALSE(zoom.empty());
  ASSERT_TRUE(dart_.Listen().ok());
  ASSERT_TRUE(
      dart_
          .Call("startMonitoring",
                EncodableValue(EncodableMap{
                    {EncodableValue("pollingIntervalSeconds"),
                     EncodableValue(3600)},
                    {EncodableValue("wakeOnChange"), EncodableValue(true)}}))
          .ok());
  std::string error;
  std::unique_ptr<ChildProcess> recorder = ChildProcess::Start(
      {zoom.string(), "--record", "--server=" + server_->server(),
       "--format=u8", "--rate=8000", "--channels=1", "/dev/null"},
      server_->directory() + "/zoom.log", &error);
  ASSERT_NE(recorder, nullptr) << error;
  std::vector<EncodableMap> events = CollectEvents(1);
  ASSERT_EQ(events.size(), 1u) << "no meeting_started after the recorder began";
  EXPECT_EQ(StringAt(events[0], "type"), "meeting_started");
  EXPECT_EQ(StringAt(events[0], "appBundleId"), "zoom");
  TestPulseClient* client = Client();
  ASSERT_NE(client, nullptr);

  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(client->SetDefaultSource(round % 2 == 0
                                             ? TestAudioServer::kNullSource
                                             : TestAudioServer::kOtherSource));
    // Past the move and the passes it brings, and long enough for the
    // monitor's settle to narrow again (see PassSchedule), so that the
    // announcement's pass runs at once rather than after the move.
    standin::LinuxEngine::RunUntil([] { return false; }, milliseconds(600));
    events = CollectEvents(0);
    ASSERT_TRUE(events.empty())
        << "round " << round << ": " << StringAt(events[0], "type");
  }

  recorder->Stop();
  events = CollectEvents(1);
  ASSERT_EQ(events.size(), 1u) << "no meeting_ended after the recorder stopped";
  EXPECT_EQ(StringAt(events[0], "type"), "meeting_ended");
  EXPECT_TRUE(dart_.Call("stopMonitoring").ok());
}

TEST_F(LinuxPluginPulseTest, AServerThatIsGoneAnswersAudioUnavailable) {
  server_->Stop();
  const Reply reply = dart_.Call("getCaptureSessions");
  EXPECT_EQ(reply.kind, Reply::Kind::kError);
  EXPECT_EQ(reply.error_code, "AUDIO_UNAVAILABLE");
}

// How many of a plugin's probes exist now, shared with each of them.
struct ProbeCount {
  std::atomic<int> alive{0};
};

// The platform's probe, counted: a probe lives as long as the worker that
// owns it, which goes on after a stop while its pass waits for the server.
class CountedProbe : public corvane::CaptureSessionProbe {
 public:
  CountedProbe(std::shared_ptr<ProbeCount> count, const std::string& server)
      : count_(std::move(count)), probe_(server, kPatientTimeout) {
    ++count_->alive;
  }
  ~CountedProbe() override { --count_->alive; }

  CountedProbe(const CountedProbe&) = delete;
  CountedProbe& operator=(const CountedProbe&) = delete;

  Answer ListCaptureSessions() override { return probe_.ListCaptureSessions(); }
  Answer ListAllCaptureSessions() override {
    return probe_.ListAllCaptureSessions();
  }
  Answer ListPlaybackSessions() override {
    return probe_.ListPlaybackSessions();
  }
  corvane::Utf16String GetProcessName(uint32_t process_id) override {
    return probe_.GetProcessName(process_id);
  }
  std::unique_ptr<corvane::CaptureChangeSubscription> SubscribeToChanges(
      corvane::CaptureDevices devices,
      std::shared_ptr<corvane::WakeHandle> wake) override {
    return probe_.SubscribeToChanges(devices, std::move(wake));
  }
  std::unique_ptr<corvane::CaptureChangeSubscription>
  SubscribeToPlaybackChanges(
      std::shared_ptr<corvane::WakeHandle> wake) override {
    return probe_.SubscribeToPlaybackChanges(std::move(wake));
  }

 private:
  const std::shared_ptr<ProbeCount> count_;
  PulseAudioSessionProbe probe_;
};

// The Linux plugin on a private server reached through a relay that holds
// the requests of the passes on cue: a server that does not answer (a
// loaded machine, a hung daemon). The probe waits up to 5 s for each
// answer, far longer than the relay holds them here.
class LinuxPluginHeldServerTest : public PulseServerTest {
 protected:
  void SetUp() override {
    PulseServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    std::string error;
    proxy_ = StallingProxy::Start(server_->directory() + "/proxy",
                                  server_->socket_path(), std::nullopt, &error);
    ASSERT_NE(proxy_, nullptr) << error;
    g_autoptr(FlPluginRegistrar) registrar =
        fl_plugin_registry_get_registrar_for_plugin(engine_.registry(),
                                                    "CorvanePlugin");
    corvane::CorvaneLinuxPlugin::Register(
        registrar, [count = probes_, server = proxy_->server()] {
          return std::make_unique<CountedProbe>(count, server);
        });
  }

  void TearDown() override {
    if (proxy_) {
      proxy_->Release();
    }
  }

  // Runs the main context until the relay has held `count` requests in all.
  bool AwaitHeldRequests(size_t count) {
    return standin::LinuxEngine::RunUntil(
        [&] { return proxy_->held_requests() >= count; }, kTestDeadline);
  }

  // Runs the main context until `count` probes are left.
  bool AwaitProbes(int count) {
    return standin::LinuxEngine::RunUntil(
        [&] { return probes_->alive == count; }, kTestDeadline);
  }

  // Makes `call` on this, the platform thread, and prints how long it held
  // the thread.
  template <typename Call>
  void Timed(const char* what, Call call) {
    const auto begin = std::chrono::steady_clock::now();
    call();
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - begin;
    std::printf(
        "[ platform thread ] %s while a pass waits for the server: "
        "%.3f ms\n",
        what, took.count());
  }

  std::unique_ptr<StallingProxy> proxy_;
  const std::shared_ptr<ProbeCount> probes_ = std::make_shared<ProbeCount>();
  // Goes before the relay and the server: a worker still waiting then
  // finds its connection closed and ends.
  standin::LinuxEngine engine_;
  DartSide dart_ = LinuxDartSide(engine_);
};

EncodableValue AnHour(const char* capture_devices) {
  return EncodableValue(EncodableMap{
      {EncodableValue("pollingIntervalSeconds"), EncodableValue(3600)},
      {EncodableValue("captureDevices"), EncodableValue(capture_devices)}});
}

// A stop, a start with other options, a start after the stop and the
// engine's shutdown, each while a pass waits for the server: none waits
// for it (the times are printed), and what a stopped worker finds once the
// server answers reaches nobody. Each step checks that the pass it came
// during was still waiting when it returned.
TEST_F(LinuxPluginHeldServerTest, NothingWaitsForAPassTheServerHolds) {
  ChildProcess* zoom = StartNamedRecorder("zoom");
  ASSERT_NE(zoom, nullptr);
  PulseAudioSessionProbe direct = Probe();
  ASSERT_TRUE(HasActiveSession(ListUntil(direct, HasActiveSession)));
  ASSERT_TRUE(dart_.Listen().ok());

  proxy_->Hold(std::nullopt);
  ASSERT_TRUE(dart_.Call("startMonitoring", AnHour("default")).ok());
  ASSERT_TRUE(AwaitHeldRequests(1)) << "the first pass never asked";
  Timed("startMonitoring with other options", [&] {
    EXPECT_TRUE(dart_.Call("startMonitoring", AnHour("all")).ok());
  });
  Timed("stopMonitoring",
        [&] { EXPECT_TRUE(dart_.Call("stopMonitoring").ok()); });
  EXPECT_EQ(proxy_->held_requests(), 1u) << "the first pass did not wait";
  Timed("startMonitoring after the stop", [&] {
    EXPECT_TRUE(dart_.Call("startMonitoring", AnHour("default")).ok());
  });
  // The new worker's pass asks beside the one that still waits.
  ASSERT_TRUE(AwaitHeldRequests(2)) << "the new worker's pass never asked";
  EXPECT_EQ(probes_->alive, 2);

  // Both passes find Zoom; the stopped worker's start reaches nobody.
  proxy_->Release();
  std::vector<EncodableMap> events = CollectLinuxEvents(dart_, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(StringAt(events[0], "type"), "meeting_started");
  EXPECT_EQ(StringAt(events[0], "appBundleId"), "zoom");
  EXPECT_TRUE(AwaitProbes(1)) << "the stopped worker never ended";
  standin::LinuxEngine::RunUntil([] { return false; }, milliseconds(200));
  EXPECT_TRUE(dart_.TakeEvents().empty());

  // Zoom stops, and new options bring a pass at once, which would end the
  // meeting; the engine shuts down while it waits.
  const size_t held = proxy_->held_requests();
  proxy_->Hold(std::nullopt);
  zoom->Stop();
  ASSERT_EQ(SessionCount(ListUntil(direct,
                                   [](const Answer& answer) {
                                     return answer && answer->empty();
                                   })),
            0u);
  ASSERT_TRUE(dart_.Call("startMonitoring", AnHour("all")).ok());
  ASSERT_TRUE(AwaitHeldRequests(held + 1)) << "the new options brought no pass";
  Timed("the engine's shutdown", [&] { engine_.Shutdown(); });
  EXPECT_EQ(probes_->alive, 1) << "the pass did not wait";
  proxy_->Release();
  EXPECT_TRUE(AwaitProbes(0)) << "the worker never ended";
  standin::LinuxEngine::RunPending();
  EXPECT_TRUE(engine_.TakeSent(kEventChannel).empty());
  EXPECT_EQ(engine_.SendsAfterShutdown(), 0u);
  EXPECT_EQ(engine_.OffThreadCallCount(), 0u);
}

// Calls in any program, on a real server: who records and who plays, by
// the names of their programs, and the events that Dart receives, byte for
// byte.

// Who takes part in a case.
enum class Role {
  kRecords,  // pacat copied under the program's name, on the null source
  kPlays,    // the same on the null sink
  // A playback stream of this test's own client that claims the program's
  // name, corked from the start: a paused player.
  kPlaysPaused,
};

struct Actor {
  // nullptr: this test's own process, with streams that claim no program,
  // so that they are named after the process that hosts the plugin.
  const char* program;
  Role role;
  // In a PID namespace of its own, as Flatpak runs an app.
  bool sandboxed = false;
};

struct ExpectedEvent {
  const char* type;
  const char* bundle_id;
  const char* display_name;
  // Whether the event carries "detectedBy": "twoWayAudio".
  bool two_way;
};

enum class Change { kStop, kPause, kResume };

// What one of the case's actors does next, and the one event it brings.
struct Step {
  Change change;
  size_t actor;
  ExpectedEvent event;
};

struct CallCase {
  const char* name;
  bool detect_calls;
  std::vector<std::string> ignored;
  std::vector<Actor> actors;
  // What comes once every actor is in place; nothing when empty.
  std::vector<ExpectedEvent> events;
  std::vector<Step> steps;
};

void PrintTo(const CallCase& call_case, std::ostream* os) {
  *os << call_case.name;
}

constexpr char kStarted[] = "meeting_started";
constexpr char kEnded[] = "meeting_ended";
constexpr char kSignal[] = "signal-desktop";

// A table app that starts recording after the case's actors are in place.
// Its start comes from a pass that sees them too, and such a pass reports
// in the order of the recordings: anything the case's actors bring comes
// before it, so that "nothing" needs no waiting out of passes.
constexpr char kSentinel[] = "slack";

const CallCase kCallCases[] = {
    {"AProgramTheTableLacksRecordsAndPlaysUntilItsRecorderStops",
     true,
     {},
     {{kSignal, Role::kRecords}, {kSignal, Role::kPlays}},
     {{kStarted, kSignal, kSignal, true}},
     {{Change::kStop, 0, {kEnded, kSignal, kSignal, true}}}},
    {"AProgramTheTableLacksRecordsAndPlaysUntilItsPlayerStops",
     true,
     {},
     {{kSignal, Role::kRecords}, {kSignal, Role::kPlays}},
     {{kStarted, kSignal, kSignal, true}},
     {{Change::kStop, 1, {kEnded, kSignal, kSignal, true}}}},
    {"ASandboxedProgramRecordsAndPlays",
     true,
     {},
     {{kSignal, Role::kRecords, true}, {kSignal, Role::kPlays, true}},
     {{kStarted, kSignal, kSignal, true}},
     {{Change::kStop, 1, {kEnded, kSignal, kSignal, true}}}},
    {"RecordingAloneIsNoCall", true, {}, {{kSignal, Role::kRecords}}, {}, {}},
    {"PlayingAloneIsNoCall", true, {}, {{kSignal, Role::kPlays}}, {}, {}},
    {"AnotherProgramsPlaybackIsNotItsOwn",
     true,
     {},
     {{kSignal, Role::kRecords}, {"element-desktop", Role::kPlays}},
     {},
     {}},
    {"APausedPlayerIsNotPlaying",
     true,
     {},
     {{kSignal, Role::kRecords}, {kSignal, Role::kPlaysPaused}},
     {},
     {{Change::kResume, 1, {kStarted, kSignal, kSignal, true}},
      {Change::kPause, 1, {kEnded, kSignal, kSignal, true}}}},
    {"ABrowserThatOnlyRecordsIsNoMeetingUnderTheRule",
     true,
     {},
     {{"chromium", Role::kRecords}},
     {},
     {}},
    {"ABrowserThatOnlyRecordsIsGoogleMeetWithoutTheRule",
     false,
     {},
     {{"chromium", Role::kRecords}},
     {{kStarted, "chromium", "Google Meet", false}},
     {{Change::kStop, 0, {kEnded, "chromium", "Google Meet", false}}}},
    {"ABrowserThatRecordsAndPlaysIsGoogleMeetUntilItStopsPlaying",
     true,
     {},
     {{"chromium", Role::kRecords}, {"chromium", Role::kPlays}},
     {{kStarted, "chromium", "Google Meet", false}},
     {{Change::kStop, 1, {kEnded, "chromium", "Google Meet", false}}}},
    {"ATableAppKeepsItsFourKeysUnderTheRule",
     true,
     {},
     {{"zoom", Role::kRecords}},
     {{kStarted, "zoom", "Zoom", false}},
     {{Change::kStop, 0, {kEnded, "zoom", "Zoom", false}}}},
    {"IgnoredAppsAreNeverReported",
     true,
     {kSignal, "zoom"},
     {{kSignal, Role::kRecords},
      {kSignal, Role::kPlays},
      {"zoom", Role::kRecords}},
     {},
     {}},
    {"AnIgnoredTableAppIsNotReportedWithoutTheRule",
     false,
     {"zoom"},
     {{"zoom", Role::kRecords}},
     {},
     {}},
    {"WithoutTheRuleOnlyTheTableCountsWithTheSameBytes",
     false,
     {},
     {{kSignal, Role::kRecords},
      {kSignal, Role::kPlays},
      {"zoom", Role::kRecords}},
     {{kStarted, "zoom", "Zoom", false}},
     {{Change::kStop, 2, {kEnded, "zoom", "Zoom", false}}}},
    {"TheHostRecordingAndPlayingIsNoCall",
     true,
     {},
     {{nullptr, Role::kRecords}, {nullptr, Role::kPlays}},
     {},
     {}},
};

// One event as it came, with its decoded map.
struct EventMessage {
  standin::Bytes bytes;
  EncodableMap map;
};

// The base name of this test's own program, which the plugin takes for its
// host.
std::string OwnProgramName() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error)
      .filename()
      .string();
}

class TwoWayCallTest : public LinuxPluginPulseTest,
                       public ::testing::WithParamInterface<CallCase> {
 protected:
  // An actor's process or stream, once it is in place on the server.
  struct Running {
    ChildProcess* process = nullptr;
    pa_stream* stream = nullptr;
  };

  Running Start(const Actor& actor) {
    Running running;
    if (actor.program == nullptr || actor.role == Role::kPlaysPaused) {
      TestPulseClient* client = Client();
      if (client == nullptr) {
        return running;
      }
      std::optional<std::string> binary;
      if (actor.program != nullptr) {
        binary = actor.program;
      }
      const bool records = actor.role == Role::kRecords;
      TestPulseClient::StreamOptions options;
      options.device =
          records ? TestAudioServer::kNullSource : TestAudioServer::kNullSink;
      options.start_corked = actor.role == Role::kPlaysPaused;
      running.stream = records ? client->Record(options, binary)
                               : client->Play(options, binary);
      EXPECT_NE(running.stream, nullptr) << "the test's stream did not open";
      return running;
    }
    running.process = actor.role == Role::kRecords
                          ? StartNamedRecorder(actor.program, actor.sandboxed)
                          : StartPlayer(actor.program, actor.sandboxed);
    return running;
  }

  static void Stop(const Actor& actor, ChildProcess& process) {
    // unshare ignores SIGTERM while its child runs; its end takes the child
    // with it (--kill-child).
    process.Stop(actor.sandboxed ? milliseconds(0) : std::chrono::seconds(5));
  }

  // Waits until the server holds `recording` source outputs and `playing`
  // sink inputs.
  // Until the server lists that many streams each way, of which every
  // recording and `playing_active` of the players are active (linked to
  // their devices; the others are paused).
  bool AwaitStreams(size_t recording, size_t playing, size_t playing_active) {
    PulseAudioSessionProbe probe = Probe();
    const auto listed = [](size_t count, size_t active) {
      return [count, active](const Answer& answer) {
        return SessionCount(answer) == count &&
               ActiveSessionCount(answer) == active;
      };
    };
    const bool recorded = listed(recording, recording)(
        ListUntil(probe, listed(recording, recording)));
    const bool played = listed(playing, playing_active)(
        ListUntil(probe, &PulseAudioSessionProbe::ListPlaybackSessions,
                  listed(playing, playing_active)));
    return recorded && played;
  }

  // Runs the main context until an event of `bundle_id` has come, or
  // `count` events; returns all that came, in order.
  std::vector<EventMessage> EventsUntil(const std::string& bundle_id,
                                        size_t count) {
    std::vector<EventMessage> events;
    const auto done = [&] {
      if (events.size() >= count) {
        return true;
      }
      return std::any_of(
          events.begin(), events.end(), [&](const EventMessage& event) {
            return StringAt(event.map, "appBundleId") == bundle_id;
          });
    };
    standin::LinuxEngine::RunUntil(
        [&] {
          for (standin::Bytes& bytes : engine_.TakeSent(kEventChannel)) {
            Reply reply = DecodeReply(bytes);
            const auto* map = std::get_if<EncodableMap>(&reply.value);
            EXPECT_TRUE(reply.ok() && map != nullptr)
                << "an event is not a map in a success envelope";
            events.push_back(
                EventMessage{std::move(bytes), map ? *map : EncodableMap{}});
          }
          return done();
        },
        kTestDeadline);
    return events;
  }
};

// A value as text, for the messages of failed checks.
std::string Describe(const EncodableValue& value) {
  if (std::holds_alternative<std::monostate>(value)) {
    return "null";
  }
  if (const auto* flag = std::get_if<bool>(&value)) {
    return *flag ? "true" : "false";
  }
  if (std::holds_alternative<int32_t>(value) ||
      std::holds_alternative<int64_t>(value)) {
    return std::to_string(value.LongValue());
  }
  if (const auto* number = std::get_if<double>(&value)) {
    return std::to_string(*number);
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    return "\"" + *text + "\"";
  }
  std::string text;
  if (const auto* list = std::get_if<EncodableList>(&value)) {
    for (const EncodableValue& item : *list) {
      text += (text.empty() ? "" : ", ") + Describe(item);
    }
    return "[" + text + "]";
  }
  if (const auto* map = std::get_if<EncodableMap>(&value)) {
    for (const auto& [key, item] : *map) {
      text +=
          (text.empty() ? "" : ", ") + Describe(key) + ": " + Describe(item);
    }
    return "{" + text + "}";
  }
  return "(type " + std::to_string(value.index()) + ")";
}

std::string Describe(const EncodableMap& map) {
  return Describe(EncodableValue(map));
}

std::string Describe(const std::vector<EventMessage>& events) {
  std::string text;
  for (const EventMessage& event : events) {
    text += Describe(event.map) + " ";
  }
  return events.empty() ? "none" : text;
}

// The event's bytes are exactly those of the map it should be, with the
// timestamp it carries: four keys for a table app, the fifth for a call
// found by its two-way audio.
void ExpectEvent(const EventMessage& event, const ExpectedEvent& expected) {
  const auto stamp = event.map.find(EncodableValue("timestamp"));
  const double* timestamp =
      stamp == event.map.end() ? nullptr : std::get_if<double>(&stamp->second);
  ASSERT_NE(timestamp, nullptr) << "no timestamp in " << Describe(event.map);
  EncodableMap map{
      {EncodableValue("type"), EncodableValue(expected.type)},
      {EncodableValue("appBundleId"), EncodableValue(expected.bundle_id)},
      {EncodableValue("appDisplayName"), EncodableValue(expected.display_name)},
      {EncodableValue("timestamp"), EncodableValue(*timestamp)},
  };
  if (expected.two_way) {
    map.emplace(EncodableValue("detectedBy"), EncodableValue("twoWayAudio"));
  }
  const EncodableValue value(std::move(map));
  EXPECT_EQ(event.bytes,
            *flutter::StandardMethodCodec::GetInstance().EncodeSuccessEnvelope(
                &value))
      << "got " << Describe(event.map);
}

TEST_P(TwoWayCallTest, FindsCallsByWhoRecordsAndPlays) {
  const CallCase& call_case = GetParam();
  if (std::any_of(call_case.actors.begin(), call_case.actors.end(),
                  [](const Actor& actor) { return actor.sandboxed; }) &&
      !CanUnsharePidNamespace()) {
    GTEST_SKIP() << "unshare --pid --mount-proc is not permitted here (it "
                    "needs root or user namespaces)";
  }
  const AppTable table = KnownAppsListing(dart_);
  EncodableList ignored;
  for (const std::string& name : call_case.ignored) {
    ignored.emplace_back(name);
  }
  ASSERT_TRUE(dart_.Listen().ok());
  // At an hour's interval, only the server's change notifications bring
  // passes.
  ASSERT_TRUE(
      dart_
          .Call("startMonitoring",
                EncodableValue(EncodableMap{
                    {EncodableValue("pollingIntervalSeconds"),
                     EncodableValue(3600)},
                    {EncodableValue("wakeOnChange"), EncodableValue(true)},
                    {EncodableValue("detectCalls"),
                     EncodableValue(call_case.detect_calls)},
                    {EncodableValue("ignoredApps"),
                     EncodableValue(std::move(ignored))}}))
          .ok());

  std::vector<Running> running;
  size_t recording = 0;
  size_t playing = 0;
  size_t playing_active = 0;
  for (const Actor& actor : call_case.actors) {
    running.push_back(Start(actor));
    ASSERT_TRUE(running.back().process || running.back().stream);
    ++(actor.role == Role::kRecords ? recording : playing);
    playing_active += actor.role == Role::kPlays ? 1 : 0;
    // One after the other, so that the server orders the recordings as
    // the case lists them.
    ASSERT_TRUE(AwaitStreams(recording, playing, playing_active))
        << "the server never had the streams of " << call_case.name;
  }

  // What records now, each with whether its program also plays.
  const std::string host = OwnProgramName();
  EncodableList rows;
  for (size_t i = 0; i < call_case.actors.size(); ++i) {
    const Actor& actor = call_case.actors[i];
    if (actor.role != Role::kRecords) {
      continue;
    }
    const std::string name = actor.program ? actor.program : host;
    const bool plays =
        std::any_of(call_case.actors.begin(), call_case.actors.end(),
                    [&](const Actor& other) {
                      return other.role == Role::kPlays &&
                             (other.program ? other.program : host) == name;
                    });
    int64_t pid = getpid();
    if (running[i].process) {
      pid = actor.sandboxed ? 0 : running[i].process->pid();
    }
    const auto known = table.find(name);
    rows.emplace_back(Row(
        pid, name.c_str(), "active",
        known == table.end() ? EncodableValue() : EncodableValue(known->second),
        plays));
  }
  const Reply sessions = dart_.Call("getCaptureSessions");
  ASSERT_TRUE(sessions.ok());
  EXPECT_EQ(sessions.value, EncodableValue(rows))
      << "got " << Describe(sessions.value) << "\nwanted "
      << Describe(EncodableValue(rows));

  // A call counts once both its ways have lasted two seconds: the sentinel
  // comes after those, so that a call's start, or one that must not be,
  // comes before its own.
  if (call_case.detect_calls) {
    std::this_thread::sleep_for(corvane::MeetingTracker::kTwoWayAudioSettle +
                                std::chrono::milliseconds(500));
  }
  ASSERT_NE(StartNamedRecorder(kSentinel), nullptr);
  std::vector<EventMessage> events =
      EventsUntil(kSentinel, call_case.events.size() + 1);
  ASSERT_EQ(events.size(), call_case.events.size() + 1)
      << "not the events the actors bring, then the sentinel's start: "
      << Describe(events);
  for (size_t i = 0; i < call_case.events.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    ExpectEvent(events[i], call_case.events[i]);
  }
  ExpectEvent(events.back(),
              {kStarted, kSentinel, table.at(kSentinel).c_str(), false});

  for (const Step& step : call_case.steps) {
    SCOPED_TRACE("step on actor " + std::to_string(step.actor));
    const Running& actor = running[step.actor];
    switch (step.change) {
      case Change::kStop:
        ASSERT_NE(actor.process, nullptr);
        Stop(call_case.actors[step.actor], *actor.process);
        break;
      case Change::kPause:
      case Change::kResume:
        ASSERT_NE(actor.stream, nullptr);
        ASSERT_TRUE(
            Client()->Cork(actor.stream, step.change == Change::kPause));
        break;
    }
    events = EventsUntil(step.event.bundle_id, 1);
    ASSERT_EQ(events.size(), 1u) << "not one event: " << Describe(events);
    ExpectEvent(events[0], step.event);
  }

  EXPECT_TRUE(dart_.Call("stopMonitoring").ok());
  EXPECT_EQ(engine_.OffThreadCallCount(), 0u);
  EXPECT_EQ(engine_.UnansweredCount(), 0u);
  for (size_t i = 0; i < running.size(); ++i) {
    if (running[i].process) {
      Stop(call_case.actors[i], *running[i].process);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Calls,
                         TwoWayCallTest,
                         ::testing::ValuesIn(kCallCases),
                         [](const ::testing::TestParamInfo<CallCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace corvane_test
