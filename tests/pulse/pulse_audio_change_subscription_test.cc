#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "src/monitor/capture_session_probe.h"
#include "src/monitor/wake_handle.h"
#include "src/platform/pulse_audio_session_probe.h"
#include "tests/pulse/child_process.h"
#include "tests/pulse/pulse_server_test.h"
#include "tests/pulse/stalling_proxy.h"
#include "tests/pulse/test_audio_server.h"
#include "tests/pulse/test_pulse_client.h"
#include "tests/support/scripted_probe.h"

namespace corvane_test {
namespace {

using corvane::CaptureChangeSubscription;
using corvane::CaptureDevices;
using Clock = std::chrono::steady_clock;
using SubscriptionPtr = std::unique_ptr<CaptureChangeSubscription>;

// Counts a subscription's wakes for the test to wait on. Once closed (when
// the subscription is gone), a wake only counts as late.
class WakeCounter {
 public:
  WakeCounter()
      : handle_(std::make_shared<corvane::WakeHandle>([this] { OnWake(); })) {}
  // The handle's callback holds this object's address, so a copy would share a handle that reports
  // to the first counter.
  WakeCounter(const WakeCounter&) = delete;
  WakeCounter& operator=(const WakeCounter&) = delete;
  // The handle is shared and may outlive the counter, so it is cleared before the members that its
  // callback uses are destroyed.
  ~WakeCounter() { handle_->Clear(); }

  const std::shared_ptr<corvane::WakeHandle>& handle() const { return handle_; }

  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_.size();
  }

  // Whether more than `count` wakes came before kTestDeadline.
  bool WaitForMoreThan(size_t count) {
    // The condition is checked before the first wait, so a wake that came between the caller's
    // count() and this call is not missed. For example, with a noted count of 1 and two wakes
    // already in times_, this returns true at once.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kTestDeadline,
                             [&] { return times_.size() > count; });
  }

  // When wake number `number` (from 1) came.
  Clock::time_point TimeOf(size_t number) const {
    // Wakes are numbered from 1, so after WaitForMoreThan(n) has returned true, wake n + 1 can be
    // asked for. For 0 or a wake that has not come, at() throws.
    std::lock_guard<std::mutex> lock(mutex_);
    return times_.at(number - 1);
  }

  // To be called once the subscription's destructor has returned. From here on a wake raises late_
  // and leaves times_ alone, so count() stands still.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }

  size_t late() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return late_;
  }

 private:
  // May run on another thread than the test's, hence the lock. The time is taken while the lock is
  // held, which keeps times_ in ascending order.
  void OnWake() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
      ++late_;
      return;
    }
    times_.push_back(Clock::now());
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> times_;
  bool closed_ = false;
  size_t late_ = 0;
  // Declared last, so that the mutex, the vector and the flags used by its callback are
  // constructed before the handle is.
  const std::shared_ptr<corvane::WakeHandle> handle_;
};

// Cuts off fractions: 1.9 ms becomes 1.
long long Milliseconds(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration)
      .count();
}

// Waits until `done()` holds, for what another process or thread does at its
// own pace; false after kTestDeadline.
template <typename Done>
bool PollUntil(Done done) {
  // The condition is asked before the clock, so done() runs at least once. It runs again about
  // every 10 ms, which matters to callers whose condition also does something, such as calling
  // Renew.
  const auto deadline = Clock::now() + kTestDeadline;
  while (!done()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Sources kNullSource (the default), kSinkMonitor and kOtherSource.
class PulseAudioChangeSubscriptionTest : public PulseServerTest {
 protected:
  Flavour flavour() const override { return Flavour::kTwoSources; }

  // The tests declare the counter before the subscription, so that the subscription is destroyed
  // first.
  SubscriptionPtr Subscribe(WakeCounter& wakes,
                            CaptureDevices devices = CaptureDevices::kAll) {
    return Probe().SubscribeToChanges(devices, wakes.handle());
  }

  SubscriptionPtr SubscribeToPlayback(WakeCounter& wakes) {
    return Probe().SubscribeToPlaybackChanges(wakes.handle());
  }

  // Puts a proxy between a subscription and the test server. With nullopt it leaves no command
  // unanswered and serves to count connections. Callers must check for null: a failed start is
  // recorded here, but the test does not end by it.
  std::unique_ptr<StallingProxy> StartProxy(
      std::optional<uint32_t> silenced_command) {
    std::string error;
    std::unique_ptr<StallingProxy> proxy =
        StallingProxy::Start(server_->directory() + "/proxy",
                             server_->socket_path(), silenced_command, &error);
    if (!proxy) {
      ADD_FAILURE() << error;
    }
    return proxy;
  }
};

// The first wake comes once the subscription is in place; the test changes
// nothing before it, so every later wake is the server's report of a change.
TEST_F(PulseAudioChangeSubscriptionTest, RecorderStartAndEndEachWake) {
  WakeCounter wakes;
  SubscriptionPtr subscription = Subscribe(wakes);
  ASSERT_NE(subscription, nullptr);
  ASSERT_TRUE(wakes.WaitForMoreThan(0)) << "the subscription never took hold";
  // Later waits compare with this count and not with a fixed 1, so the test does not depend on how
  // many wakes came while the subscription was being set up.
  const size_t in_place = wakes.count();

  // Taken before the recorder process is launched, so the recorded time includes the start of that
  // program.
  const Clock::time_point started = Clock::now();
  ChildProcess* recorder = StartRecorder(TestAudioServer::kNullSource);
  ASSERT_NE(recorder, nullptr);
  ASSERT_TRUE(wakes.WaitForMoreThan(in_place)) << "no wake for the start";
  RecordProperty(
      "recorder_start_to_wake_ms",
      std::to_string(Milliseconds(wakes.TimeOf(in_place + 1) - started)));

  PulseAudioSessionProbe probe = Probe();
  // Waits until the probe lists the recorder before the next count is noted, so that the stop
  // below does not fall into a start that is still under way.
  ASSERT_TRUE(HasSessionOf(ListUntil(probe,
                                     [&](const Answer& answer) {
                                       return HasSessionOf(answer,
                                                           recorder->pid());
                                     }),
                           recorder->pid()));
  const size_t recording = wakes.count();
  const Clock::time_point stopped = Clock::now();
  // Stop waits for the process to end, and the wake may come before it returns. The recorded time
  // is still right, because OnWake notes it when the wake arrives.
  recorder->Stop();
  ASSERT_TRUE(wakes.WaitForMoreThan(recording)) << "no wake for the end";
  RecordProperty(
      "recorder_end_to_wake_ms",
      std::to_string(Milliseconds(wakes.TimeOf(recording + 1) - stopped)));
}

// What the test's own client changes; every step returns whether it could.
struct ChangeScene {
  TestPulseClient* client = nullptr;
  pa_stream* stream = nullptr;
  std::optional<uint32_t> module;  // one that prepare loaded
};

// `prepare` builds the starting state and `change` is the step that must wake. StreamUncorked, for
// example, opens a corked stream with RecordCorked, subscribes, and then runs Uncork.
struct ChangeCase {
  const char* name;
  CaptureDevices devices;
  bool (*prepare)(ChangeScene&);  // before the subscription
  bool (*change)(ChangeScene&);   // once it is in place
};

void PrintTo(const ChangeCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

// For cases that start from an untouched server.
bool Nothing(ChangeScene&) {
  return true;
}

// Replaces scene.stream without closing the stream that was there, so a second call adds a stream
// and later steps act on the new one.
bool RecordOn(ChangeScene& scene, const char* source, bool corked) {
  scene.stream = scene.client->Record({source, corked, std::nullopt, false});
  return scene.stream != nullptr;
}

bool RecordOnDefaultSource(ChangeScene& scene) {
  return RecordOn(scene, TestAudioServer::kNullSource, false);
}

bool RecordCorked(ChangeScene& scene) {
  return RecordOn(scene, TestAudioServer::kNullSource, true);
}

bool RecordOnOtherSource(ChangeScene& scene) {
  return RecordOn(scene, TestAudioServer::kOtherSource, false);
}

// Works on whatever stream the scene holds, so the playback cases use it too.
bool Cork(ChangeScene& scene) {
  return scene.client->Cork(scene.stream, true);
}

bool Uncork(ChangeScene& scene) {
  return scene.client->Cork(scene.stream, false);
}

bool MakeOtherSourceDefault(ChangeScene& scene) {
  return scene.client->SetDefaultSource(TestAudioServer::kOtherSource);
}

bool AddSource(ChangeScene& scene) {
  return scene.client->AddNullSource("corvane_new_source").has_value();
}

// One call opening several streams at once.
bool RecordBurst(ChangeScene& scene) {
  // Opens eight streams and corks each at once: rounds 0, 2, 4 and 6 on kNullSource, rounds 1, 3,
  // 5 and 7 on kOtherSource. The first step that fails ends the burst.
  for (int i = 0; i < 8; ++i) {
    if (!RecordOn(scene,
                  i % 2 == 0 ? TestAudioServer::kNullSource
                             : TestAudioServer::kOtherSource,
                  false) ||
        !Cork(scene)) {
      return false;
    }
  }
  return true;
}

class ChangeWakesTest : public PulseAudioChangeSubscriptionTest,
                        public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeWakesTest, Wakes) {
  ChangeScene scene;
  scene.client = Client();
  ASSERT_NE(scene.client, nullptr);
  // Runs before the subscription exists, so that what it does to the server is not what the final
  // wait sees.
  ASSERT_TRUE(GetParam().prepare(scene));
  WakeCounter wakes;
  SubscriptionPtr subscription = Subscribe(wakes, GetParam().devices);
  ASSERT_NE(subscription, nullptr);
  ASSERT_TRUE(wakes.WaitForMoreThan(0)) << "the subscription never took hold";
  const size_t in_place = wakes.count();

  ASSERT_TRUE(GetParam().change(scene));

  // One wake more is enough. The exact number is left open, because a single step such as
  // RecordBurst makes many changes.
  EXPECT_TRUE(wakes.WaitForMoreThan(in_place));
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ChangeWakesTest,
    ::testing::Values(
        ChangeCase{"StreamOnTheDefaultSource", CaptureDevices::kDefault,
                   Nothing, RecordOnDefaultSource},
        ChangeCase{"StreamOnAnotherSource", CaptureDevices::kAll, Nothing,
                   RecordOnOtherSource},
        // The source is running already, so only the stream itself changes.
        ChangeCase{"SecondStreamOnABusySource", CaptureDevices::kDefault,
                   RecordOnDefaultSource, RecordOnDefaultSource},
        ChangeCase{"StreamCorked", CaptureDevices::kDefault,
                   RecordOnDefaultSource, Cork},
        ChangeCase{"StreamUncorked", CaptureDevices::kDefault, RecordCorked,
                   Uncork},
        ChangeCase{"DefaultSourceChanged", CaptureDevices::kDefault, Nothing,
                   MakeOtherSourceDefault},
        ChangeCase{"SourceAdded", CaptureDevices::kAll, Nothing, AddSource},
        ChangeCase{"BurstOfStreams", CaptureDevices::kAll, Nothing,
                   RecordBurst}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) {
      return std::string(info.param.name);
    });

// A change after which the server moves streams wakes once more, a little
// later, with nothing else changed: the pass it brings sees where the
// streams went (see PulseAudioSessionProbe for why the first may not).
struct MovingChangeCase {
  const char* name;
  bool (*prepare)(ChangeScene&);
  bool (*change)(ChangeScene&);
};

void PrintTo(const MovingChangeCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

// The source is there before the subscription: one added and removed at
// once may never be announced at all (PipeWire's pulse server, under load).
bool AddPassingSource(ChangeScene& scene) {
  scene.module = scene.client->AddNullSource("corvane_passing_source");
  return scene.module.has_value();
}

bool RemoveAddedSource(ChangeScene& scene) {
  return scene.module && scene.client->UnloadModule(*scene.module);
}

class MovingChangeTest
    : public PulseAudioChangeSubscriptionTest,
      public ::testing::WithParamInterface<MovingChangeCase> {};

TEST_P(MovingChangeTest, WakesAgainAfterAPause) {
  ChangeScene scene;
  scene.client = Client();
  ASSERT_NE(scene.client, nullptr);
  ASSERT_TRUE(GetParam().prepare(scene));
  WakeCounter wakes;
  SubscriptionPtr subscription = Subscribe(wakes, CaptureDevices::kDefault);
  ASSERT_NE(subscription, nullptr);
  ASSERT_TRUE(wakes.WaitForMoreThan(0)) << "the subscription never took hold";
  const size_t in_place = wakes.count();

  ASSERT_TRUE(GetParam().change(scene));
  ASSERT_TRUE(wakes.WaitForMoreThan(in_place)) << "no wake for the change";
  // Past the server's own reports of it, well within the pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const size_t reported = wakes.count();

  EXPECT_TRUE(wakes.WaitForMoreThan(reported)) << "no second wake";
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    MovingChangeTest,
    ::testing::Values(MovingChangeCase{"DefaultSourceChanged", Nothing,
                                       MakeOtherSourceDefault},
                      MovingChangeCase{"SourceRemoved", AddPassingSource,
                                       RemoveAddedSource}),
    [](const ::testing::TestParamInfo<MovingChangeCase>& info) {
      return std::string(info.param.name);
    });

// Changes of a source itself, which cannot change who records, in storms
// as automatic gain control makes them.
struct QuietChangeCase {
  // The round number lets each call set a value that differs from the one before, so that every
  // round really changes the source.
  const char* name;
  bool (*change)(TestPulseClient& client, int round);
};

void PrintTo(const QuietChangeCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

// Rounds 0 to 49 give the volumes 40 to 89, so no two rounds of the storm set the same one.
bool MoveVolume(TestPulseClient& client, int round) {
  return client.SetSourceVolume(TestAudioServer::kNullSource,
                                40 + static_cast<unsigned>(round % 50));
}

// Even rounds mute and odd rounds unmute. The last of the 50 rounds is number 49, so the source
// ends up unmuted for the recorder that follows.
bool ToggleMute(TestPulseClient& client, int round) {
  return client.SetSourceMute(TestAudioServer::kNullSource, round % 2 == 0);
}

class QuietChangeTest : public PulseAudioChangeSubscriptionTest,
                        public ::testing::WithParamInterface<QuietChangeCase> {
};

// The server reports events in the order they happen, so once the wake of
// a source that is added after the storm has come, every report of the
// storm has been handled: none of them may have woken.
TEST_P(QuietChangeTest, DoesNotWakeWhileARecorderStillDoes) {
  TestPulseClient* client = Client();
  ASSERT_NE(client, nullptr);
  // A stream on the source, as during a call.
  ASSERT_NE(client->Record({TestAudioServer::kNullSource, false, "7", false}),
            nullptr);
  WakeCounter wakes;
  SubscriptionPtr subscription = Subscribe(wakes, CaptureDevices::kDefault);
  ASSERT_NE(subscription, nullptr);
  ASSERT_TRUE(wakes.WaitForMoreThan(0)) << "the subscription never took hold";
  const size_t in_place = wakes.count();

  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(GetParam().change(*client, round)) << "round " << round;
  }
  ASSERT_TRUE(client->AddNullSource("corvane_marker_source").has_value());
  ASSERT_TRUE(wakes.WaitForMoreThan(in_place)) << "no wake for a new source";
  EXPECT_EQ(wakes.count(), in_place + 1);

  const size_t quiet = wakes.count();
  ChildProcess* recorder = StartRecorder(TestAudioServer::kNullSource);
  ASSERT_NE(recorder, nullptr);
  EXPECT_TRUE(wakes.WaitForMoreThan(quiet)) << "no wake for a recorder";
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    QuietChangeTest,
    ::testing::Values(QuietChangeCase{"SourceVolume", MoveVolume},
                      QuietChangeCase{"SourceMute", ToggleMute}),
    [](const ::testing::TestParamInfo<QuietChangeCase>& info) {
      return std::string(info.param.name);
    });

// Keeps the stream in the scene like RecordOn, so that a case can follow it with Cork.
bool Play(ChangeScene& scene) {
  scene.stream =
      scene.client->Play({TestAudioServer::kNullSink, false, "11", false});
  return scene.stream != nullptr;
}

// Starts out corked, so that uncorking is left as the change under test.
bool PlayCorked(ChangeScene& scene) {
  scene.stream =
      scene.client->Play({TestAudioServer::kNullSink, true, "11", false});
  return scene.stream != nullptr;
}

bool AddSink(ChangeScene& scene) {
  return scene.client
      ->LoadModule("module-null-sink", "sink_name=corvane_new_sink")
      .has_value();
}

class PlaybackChangeWakesTest
    : public PulseAudioChangeSubscriptionTest,
      public ::testing::WithParamInterface<ChangeCase> {};

// The same steps as in ChangeWakesTest, but with the playback subscription. It takes no device
// choice, so that field of the case is not read.
TEST_P(PlaybackChangeWakesTest, Wakes) {
  ChangeScene scene;
  scene.client = Client();
  ASSERT_NE(scene.client, nullptr);
  ASSERT_TRUE(GetParam().prepare(scene));
  WakeCounter wakes;
  SubscriptionPtr subscription = SubscribeToPlayback(wakes);
  ASSERT_NE(subscription, nullptr);
  ASSERT_TRUE(wakes.WaitForMoreThan(0)) << "the subscription never took hold";
  const size_t in_place = wakes.count();

  ASSERT_TRUE(GetParam().change(scene));

  EXPECT_TRUE(wakes.WaitForMoreThan(in_place));
}

// `devices` does not matter to playback.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    PlaybackChangeWakesTest,
    ::testing::Values(
        ChangeCase{"PlaybackStarts", CaptureDevices::kAll, Nothing, Play},
        ChangeCase{"SecondPlaybackOnABusySink", CaptureDevices::kAll, Play,
                   Play},
        ChangeCase{"PlaybackCorked", CaptureDevices::kAll, Play, Cork},
        ChangeCase{"PlaybackUncorked", CaptureDevices::kAll, PlayCorked,
                   Uncork},
        ChangeCase{"SinkAdded", CaptureDevices::kAll, Nothing, AddSink}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(PulseAudioChangeSubscriptionTest, PlayerStartAndEndEachWake) {
  WakeCounter wakes;
  SubscriptionPtr subscription = SubscribeToPlayback(wakes);
  ASSERT_NE(subscription, nullptr);
  ASSERT_TRUE(wakes.WaitForMoreThan(0)) << "the subscription never took hold";
  const size_t in_place = wakes.count();

  ChildProcess* player = StartPlayer("signal-desktop");
  ASSERT_NE(player, nullptr);
  ASSERT_TRUE(wakes.WaitForMoreThan(in_place)) << "no wake for the start";
  PulseAudioSessionProbe probe = Probe();
  // Any playback session will do here, since the player is the only one that this test starts. As
  // with the recorder, its start has to be over before the count for its end is noted.
  ASSERT_TRUE(
      SessionCount(ListUntil(
          probe, &PulseAudioSessionProbe::ListPlaybackSessions,
          [](const Answer& answer) { return SessionCount(answer) > 0; })) > 0);
  const size_t playing = wakes.count();
  player->Stop();
  EXPECT_TRUE(wakes.WaitForMoreThan(playing)) << "no wake for the end";
}

// A stream's first wake comes once the server has it on its device, so the
// pass it brings finds it: PipeWire reports a new stream first unlinked
// and corked, a few milliseconds before it links it.
struct NewStreamCase {
  const char* name;
  bool playback;
};

void PrintTo(const NewStreamCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

class NewStreamWakeTest : public PulseAudioChangeSubscriptionTest,
                          public ::testing::WithParamInterface<NewStreamCase> {
};

TEST_P(NewStreamWakeTest, ItsFirstWakeFindsItRunning) {
  const bool playback = GetParam().playback;
  // Rounds, since a listing that came too soon could still, by chance,
  // come after the server linked the stream.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WakeCounter wakes;
    SubscriptionPtr subscription =
        playback ? SubscribeToPlayback(wakes) : Subscribe(wakes);
    ASSERT_NE(subscription, nullptr);
    ASSERT_TRUE(wakes.WaitForMoreThan(0)) << "the subscription never took hold";
    const size_t in_place = wakes.count();

    ChildProcess* child =
        playback ? StartPlayer("signal-desktop") : StartNamedRecorder("zoom");
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(wakes.WaitForMoreThan(in_place)) << "no wake for the start";
    const Answer answer = playback ? Probe().ListPlaybackSessions()
                                   : Probe().ListAllCaptureSessions();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(HasSessionOf(answer, child->pid()) &&
                answer->back().state == corvane::kAudioSessionStateActive)
        << "the wake came before the server had the stream running";
    child->Stop();
    PulseAudioSessionProbe probe = Probe();
    ASSERT_EQ(SessionCount(ListUntil(
                  probe,
                  playback ? &PulseAudioSessionProbe::ListPlaybackSessions
                           : &PulseAudioSessionProbe::ListAllCaptureSessions,
                  [](const Answer& a) { return SessionCount(a) == 0; })),
              size_t{0});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    NewStreamWakeTest,
    ::testing::Values(NewStreamCase{"Recorder", false},
                      NewStreamCase{"Player", true}),
    [](const ::testing::TestParamInfo<NewStreamCase>& info) {
      return std::string(info.param.name);
    });

// What cannot change who plays, then a new sink: its wake must be the
// only one (the server reports in order, see QuietChangeTest), and a
// stream that starts afterwards still wakes.
struct QuietPlaybackCase {
  // Takes the whole scene and not just the client, because RecordAndCork has to remember its
  // stream from one round to the next.
  const char* name;
  bool (*change)(ChangeScene& scene, int round);
};

void PrintTo(const QuietPlaybackCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

// Adapts MoveVolume, which wants a client, to the signature of these cases.
bool MoveSourceVolume(ChangeScene& scene, int round) {
  return MoveVolume(*scene.client, round);
}

bool MoveSinkVolume(ChangeScene& scene, int round) {
  return scene.client->SetSinkVolume(TestAudioServer::kNullSink,
                                     40 + static_cast<unsigned>(round % 50));
}

// Each round corks the record stream of the round before and opens one
// more.
bool RecordAndCork(ChangeScene& scene, int) {
  // In round 0 there is no stream yet, so the cork is skipped and the first one is opened. Round 1
  // corks that one and opens a second. After 20 rounds there are 20 record streams, 19 of them
  // corked.
  return (scene.stream == nullptr || Cork(scene)) &&
         RecordOn(scene, TestAudioServer::kNullSource, false);
}

class QuietPlaybackTest
    : public PulseAudioChangeSubscriptionTest,
      public ::testing::WithParamInterface<QuietPlaybackCase> {};

TEST_P(QuietPlaybackTest, DoesNotWakeWhileAPlayerStillDoes) {
  TestPulseClient* client = Client();
  ASSERT_NE(client, nullptr);
  ASSERT_NE(client->Play({TestAudioServer::kNullSink, false, "7", false}),
            nullptr);
  // scene.stream stays null although the client is already playing. Were the playback stream
  // stored here, the first round of RecordAndCork would cork it, which is a playback change and
  // would wake.
  ChangeScene scene;
  scene.client = client;
  WakeCounter wakes;
  SubscriptionPtr subscription = SubscribeToPlayback(wakes);
  ASSERT_NE(subscription, nullptr);
  ASSERT_TRUE(wakes.WaitForMoreThan(0)) << "the subscription never took hold";
  const size_t in_place = wakes.count();

  const int rounds = 20;
  for (int round = 0; round < rounds; ++round) {
    ASSERT_TRUE(GetParam().change(scene, round)) << "round " << round;
  }
  ASSERT_TRUE(
      client->LoadModule("module-null-sink", "sink_name=corvane_marker_sink")
          .has_value());
  ASSERT_TRUE(wakes.WaitForMoreThan(in_place)) << "no wake for a new sink";
  // Of all that happened since in_place, only the new sink may have woken. A higher count means
  // that a round of volume changes or recording got through.
  EXPECT_EQ(wakes.count(), in_place + 1);

  const size_t quiet = wakes.count();
  ASSERT_NE(client->Play({TestAudioServer::kNullSink, false, "8", false}),
            nullptr);
  EXPECT_TRUE(wakes.WaitForMoreThan(quiet)) << "no wake for a player";
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    QuietPlaybackTest,
    ::testing::Values(QuietPlaybackCase{"SourceVolume", MoveSourceVolume},
                      QuietPlaybackCase{"SinkVolume", MoveSinkVolume},
                      QuietPlaybackCase{"Recording", RecordAndCork}),
    [](const ::testing::TestParamInfo<QuietPlaybackCase>& info) {
      return std::string(info.param.name);
    });

// The playback subscription follows a server that goes and comes back by
// itself, as the capture one does.
TEST_F(PulseAudioChangeSubscriptionTest, PlaybackFollowsAServerRestart) {
  WakeCounter wakes;
  SubscriptionPtr subscription = SubscribeToPlayback(wakes);
  ASSERT_NE(subscription, nullptr);
  ASSERT_TRUE(wakes.WaitForMoreThan(0)) << "the subscription never took hold";
  const size_t in_place = wakes.count();

  server_->Stop();
  ASSERT_TRUE(wakes.WaitForMoreThan(in_place))
      << "no wake when the server went away";
  const size_t gone = wakes.count();
  // Called while the server is down, and not again after the restart, so the wake awaited below
  // has to come from an attempt that the subscription makes by itself.
  subscription->Renew();
  std::string error;
  ASSERT_TRUE(server_->Restart(&error)) << error;
  ASSERT_TRUE(wakes.WaitForMoreThan(gone))
      << "the subscription did not take hold again";
  const size_t back = wakes.count();

  ChildProcess* player = StartPlayer("signal-desktop");
  ASSERT_NE(player, nullptr);
  EXPECT_TRUE(wakes.WaitForMoreThan(back));
}

TEST_F(PulseAudioChangeSubscriptionTest, RenewKeepsASubscriptionInPlace) {
  // The proxy is here to count connections, which the last check of this test needs.
  std::unique_ptr<StallingProxy> proxy = StartProxy(std::nullopt);
  ASSERT_NE(proxy, nullptr);
  WakeCounter wakes;
  // The probe is a temporary that ends with this statement, so the subscription has to work
  // without it.
  SubscriptionPtr subscription =
      PulseAudioSessionProbe(proxy->server(), kPatientTimeout)
          .SubscribeToChanges(CaptureDevices::kAll, wakes.handle());
  ASSERT_NE(subscription, nullptr);
  ASSERT_TRUE(wakes.WaitForMoreThan(0)) << "the subscription never took hold";

  // Stands for three passes of a monitor while the connection is healthy.
  for (int pass = 0; pass < 3; ++pass) {
    subscription->Renew();
  }
  const size_t renewed = wakes.count();
  TestPulseClient* client = Client();
  ASSERT_NE(client, nullptr);
  ASSERT_NE(client->Record({TestAudioServer::kNullSource, false, "5", false}),
            nullptr);

  EXPECT_TRUE(wakes.WaitForMoreThan(renewed));
  // A new connection each pass would also wake each pass, in a loop of
  // passes.
  EXPECT_EQ(proxy->clients(), size_t{1});
}

TEST_F(PulseAudioChangeSubscriptionTest, ServerRestartIsFollowedOnRenew) {
  WakeCounter wakes;
  SubscriptionPtr subscription = Subscribe(wakes);
  ASSERT_NE(subscription, nullptr);
  ASSERT_TRUE(wakes.WaitForMoreThan(0)) << "the subscription never took hold";
  const size_t in_place = wakes.count();

  server_->Stop();
  ASSERT_TRUE(wakes.WaitForMoreThan(in_place))
      << "no wake when the server went away";
  // No server: the pass finds nothing to reach, and Renew nothing to
  // connect to.
  subscription->Renew();
  // Noted after the Renew without a server and before the restart, so that the wait below is for
  // the new connection.
  const size_t gone = wakes.count();
  std::string error;
  ASSERT_TRUE(server_->Restart(&error)) << error;
  subscription->Renew();
  ASSERT_TRUE(wakes.WaitForMoreThan(gone))
      << "the subscription did not take hold again";
  const size_t back = wakes.count();

  ChildProcess* recorder = StartRecorder(TestAudioServer::kNullSource);
  ASSERT_NE(recorder, nullptr);
  EXPECT_TRUE(wakes.WaitForMoreThan(back));
}

TEST_F(PulseAudioChangeSubscriptionTest, TakesHoldOfAServerThatComesLater) {
  // Stopped before the subscription is made: subscribing must return an object even when there is
  // no server to connect to.
  server_->Stop();
  WakeCounter wakes;
  SubscriptionPtr subscription = Subscribe(wakes);
  ASSERT_NE(subscription, nullptr);
  for (int pass = 0; pass < 3; ++pass) {
    subscription->Renew();
  }
  // A refused connection does not wake, or each wake's pass would bring
  // another.
  EXPECT_EQ(wakes.count(), size_t{0});

  std::string error;
  ASSERT_TRUE(server_->Restart(&error)) << error;
  subscription->Renew();
  ASSERT_TRUE(wakes.WaitForMoreThan(0)) << "the subscription never took hold";
  const size_t in_place = wakes.count();
  ChildProcess* recorder = StartRecorder(TestAudioServer::kNullSource);
  ASSERT_NE(recorder, nullptr);
  EXPECT_TRUE(wakes.WaitForMoreThan(in_place));
}

// No Renew at all: the mainloop thread follows the server by itself, as it
// must when the monitor's next pass is an hour away.
TEST_F(PulseAudioChangeSubscriptionTest, ServerRestartIsFollowedWithoutRenew) {
  WakeCounter wakes;
  SubscriptionPtr subscription = Subscribe(wakes);
  ASSERT_NE(subscription, nullptr);
  ASSERT_TRUE(wakes.WaitForMoreThan(0)) << "the subscription never took hold";
  const size_t in_place = wakes.count();

  server_->Stop();
  ASSERT_TRUE(wakes.WaitForMoreThan(in_place))
      << "no wake when the server went away";
  const size_t gone = wakes.count();
  // Long enough for the pause between attempts to reach its longest.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Several attempts have been refused by now. If each of them woke, a monitor would start a pass
  // for every refusal.
  EXPECT_EQ(wakes.count(), gone) << "refused attempts woke";
  std::string error;
  ASSERT_TRUE(server_->Restart(&error)) << error;
  // Read once Restart has returned. The subscription may have connected before that, in which case
  // the recorded time can come out as zero or negative.
  const Clock::time_point back_at = Clock::now();
  ASSERT_TRUE(wakes.WaitForMoreThan(gone))
      << "the subscription did not take hold again by itself";
  RecordProperty(
      "server_back_to_wake_ms",
      std::to_string(Milliseconds(wakes.TimeOf(gone + 1) - back_at)));
  const size_t back = wakes.count();

  ChildProcess* recorder = StartRecorder(TestAudioServer::kNullSource);
  ASSERT_NE(recorder, nullptr);
  EXPECT_TRUE(wakes.WaitForMoreThan(back));
}

TEST_F(PulseAudioChangeSubscriptionTest,
       TakesHoldOfAServerThatComesLaterWithoutRenew) {
  // Unlike in the restart test above, this subscription has not been connected before, so the
  // first wake of all has to come without a Renew.
  server_->Stop();
  WakeCounter wakes;
  SubscriptionPtr subscription = Subscribe(wakes);
  ASSERT_NE(subscription, nullptr);

  std::string error;
  ASSERT_TRUE(server_->Restart(&error)) << error;
  ASSERT_TRUE(wakes.WaitForMoreThan(0)) << "the subscription never took hold";
  const size_t in_place = wakes.count();
  ChildProcess* recorder = StartRecorder(TestAudioServer::kNullSource);
  ASSERT_NE(recorder, nullptr);
  EXPECT_TRUE(wakes.WaitForMoreThan(in_place));
}

// The proxy counts each attempt: with its server gone it takes the
// connection and closes it at once.
TEST_F(PulseAudioChangeSubscriptionTest, RetriesWithAGrowingPauseWhileAway) {
  // The proxy keeps listening after the server has stopped, so the attempts reach something that
  // can count them.
  std::unique_ptr<StallingProxy> proxy = StartProxy(std::nullopt);
  ASSERT_NE(proxy, nullptr);
  server_->Stop();
  WakeCounter wakes;
  SubscriptionPtr subscription =
      PulseAudioSessionProbe(proxy->server(), kPatientTimeout)
          .SubscribeToChanges(CaptureDevices::kAll, wakes.handle());
  ASSERT_NE(subscription, nullptr);

  // The fifth attempt comes after pauses of 0.1, 0.2, 0.4 and 0.8 s; from
  // then on they are a second apart.
  ASSERT_TRUE(PollUntil([&] { return proxy->clients() >= 5; }))
      << "no attempts without Renew";
  // The four pauses before the fifth attempt add up to 1.5 s, so from here on the longest pause
  // should apply.
  const size_t before = proxy->clients();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const size_t during = proxy->clients() - before;
  RecordProperty("attempts_in_2500_ms", std::to_string(during));
  // At one attempt a second, 2.5 s hold two or three. The limits of one and four leave room for a
  // slow machine and still catch a subscription that gave up or that retries without waiting.
  EXPECT_GE(during, size_t{1}) << "stopped trying";
  EXPECT_LE(during, size_t{4}) << "tries without a pause";
  EXPECT_EQ(wakes.count(), size_t{0});
}

// Passes back to back (an interval of 0) renew after each: the attempts
// still keep to the pause, 0.1, 0.2, 0.4, 0.8 and then 1 s after each
// refusal, so at most six fall within 2.5 s of the first.
TEST_F(PulseAudioChangeSubscriptionTest, RenewWhileAwayKeepsToThePause) {
  std::unique_ptr<StallingProxy> proxy = StartProxy(std::nullopt);
  ASSERT_NE(proxy, nullptr);
  server_->Stop();
  WakeCounter wakes;
  SubscriptionPtr subscription =
      PulseAudioSessionProbe(proxy->server(), kPatientTimeout)
          .SubscribeToChanges(CaptureDevices::kAll, wakes.handle());
  ASSERT_NE(subscription, nullptr);

  // The clock starts right after subscribing, so the first attempt falls into the measured time.
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(2500);
  int renewals = 0;
  while (Clock::now() < end) {
    subscription->Renew();
    ++renewals;
    // Allows up to 12500 renewals in 2.5 s, far more than the attempts permitted below, so a Renew
    // that connected regardless of the pause would show at once.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const size_t attempts = proxy->clients();
  RecordProperty("attempts_in_2500_ms", std::to_string(attempts));
  EXPECT_GE(attempts, size_t{2}) << "stopped trying";
  // With the growing pauses the attempts fall at about 0, 0.1, 0.3, 0.7, 1.5 and 2.5 s, which
  // makes six. Delays can only push them later, out of the measured time.
  EXPECT_LE(attempts, size_t{6}) << "in " << renewals << " renewals";
  EXPECT_EQ(wakes.count(), size_t{0});
}

// A server that accepts the connection and then never answers a command.
class StalledSubscriptionTest : public PulseAudioChangeSubscriptionTest,
                                public ::testing::WithParamInterface<uint32_t> {
};

TEST_P(StalledSubscriptionTest, RenewedConnectionIsBegunAgainAfterTheTimeout) {
  // The parameter is the command that stays unanswered: kAuth stops the connection in its
  // handshake, kSubscribe stops it after that, when the change reports are asked for.
  std::unique_ptr<StallingProxy> proxy = StartProxy(GetParam());
  ASSERT_NE(proxy, nullptr);
  WakeCounter wakes;
  SubscriptionPtr subscription =
      PulseAudioSessionProbe(proxy->server(), kShortTimeout)
          .SubscribeToChanges(CaptureDevices::kAll, wakes.handle());
  ASSERT_NE(subscription, nullptr);
  ASSERT_TRUE(PollUntil([&] { return proxy->clients() == 1; }));

  // Calls Renew on every look, about every 10 ms, until a second connection shows that the stalled
  // one was given up.
  EXPECT_TRUE(PollUntil([&] {
    subscription->Renew();
    return proxy->clients() >= 2;
  }));
  // The subscription was not in place at any time, so there was nothing to wake for. The abandoned
  // connection must not wake either.
  EXPECT_EQ(wakes.count(), size_t{0});
}

TEST_P(StalledSubscriptionTest, BeginsAgainAfterTheTimeoutWithoutRenew) {
  std::unique_ptr<StallingProxy> proxy = StartProxy(GetParam());
  ASSERT_NE(proxy, nullptr);
  WakeCounter wakes;
  SubscriptionPtr subscription =
      PulseAudioSessionProbe(proxy->server(), kShortTimeout)
          .SubscribeToChanges(CaptureDevices::kAll, wakes.handle());
  ASSERT_NE(subscription, nullptr);

  // The third connection means that two have timed out, so the subscription goes on starting again
  // and does not stop after one retry.
  EXPECT_TRUE(PollUntil([&] { return proxy->clients() >= 3; }));
  EXPECT_EQ(wakes.count(), size_t{0});
}

INSTANTIATE_TEST_SUITE_P(Commands,
                         StalledSubscriptionTest,
                         ::testing::Values(StallingProxy::kAuth,
                                           StallingProxy::kSubscribe),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           // Everything but kAuth is named Subscribe. A third command needs a name
                           // of its own here, since gtest rejects two tests with the same name.
                           return info.param == StallingProxy::kAuth
                                      ? std::string("Authentication")
                                      : std::string("Subscribe");
                         });

// When the subscription is destroyed, relative to its connection.
enum class Moment {
  kBeforeItTakesHold,
  // Destroyed after the wake for the lost server has come, so the loss has already been noticed.
  kWithTheServerGone,
  // Destroyed right after the server stopped, without waiting for that wake, so the loss may be
  // handled while the destructor runs.
  kAsTheServerGoes,
  // As with the server gone, but with a Renew that found no server just before.
  kAfterARefusedRenew,
  kWhileTheServerStalls,
};

struct DestructionCase {
  const char* name;
  Moment moment;
};

void PrintTo(const DestructionCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

class DestructionTest : public PulseAudioChangeSubscriptionTest,
                        public ::testing::WithParamInterface<DestructionCase> {
};

TEST_P(DestructionTest, IsHarmless) {
  const Moment moment = GetParam().moment;
  std::unique_ptr<StallingProxy> proxy;
  // Only this moment needs a server that stays silent; the others connect to the real one
  // directly.
  if (moment == Moment::kWhileTheServerStalls) {
    proxy = StartProxy(StallingProxy::kAuth);
    ASSERT_NE(proxy, nullptr);
  }
  WakeCounter wakes;
  SubscriptionPtr subscription =
      PulseAudioSessionProbe(proxy ? proxy->server() : server_->server(),
                             kPatientTimeout)
          .SubscribeToChanges(CaptureDevices::kAll, wakes.handle());
  ASSERT_NE(subscription, nullptr);

  switch (moment) {
    // Goes straight on to the destruction, without waiting for any wake, so the connection may
    // still be in the making.
    case Moment::kBeforeItTakesHold:
      break;
    case Moment::kWithTheServerGone:
    case Moment::kAsTheServerGoes:
    case Moment::kAfterARefusedRenew:
      ASSERT_TRUE(wakes.WaitForMoreThan(0));
      server_->Stop();
      if (moment != Moment::kAsTheServerGoes) {
        // The first wake said that the subscription was in place; the next one is awaited as the
        // sign that the server is gone.
        ASSERT_TRUE(wakes.WaitForMoreThan(1));
      }
      if (moment == Moment::kAfterARefusedRenew) {
        subscription->Renew();
      }
      break;
    case Moment::kWhileTheServerStalls:
      // Makes sure that the connection has reached the proxy, so that the destruction really meets
      // one that waits for an answer.
      ASSERT_TRUE(PollUntil([&] { return proxy->clients() == 1; }));
      break;
  }
  // The order matters: a wake during the destructor is allowed, so the counter is closed only
  // after reset() has returned. What arrives from then on is late.
  subscription.reset();
  wakes.Close();

  EXPECT_EQ(wakes.late(), size_t{0});
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    DestructionTest,
    ::testing::Values(
        DestructionCase{"BeforeItTakesHold", Moment::kBeforeItTakesHold},
        DestructionCase{"WithTheServerGone", Moment::kWithTheServerGone},
        DestructionCase{"AsTheServerGoes", Moment::kAsTheServerGoes},
        DestructionCase{"AfterARefusedRenew", Moment::kAfterARefusedRenew},
        DestructionCase{"WhileTheServerStalls", Moment::kWhileTheServerStalls}),
    [](const ::testing::TestParamInfo<DestructionCase>& info) {
      return std::string(info.param.name);
    });

// The server reports changes all the time, so the mainloop thread is in a
// callback, or about to run one, while subscriptions come and go.
TEST_F(PulseAudioChangeSubscriptionTest, DestructionRacesCallbacks) {
  TestPulseClient* client = Client();
  ASSERT_NE(client, nullptr);
  pa_stream* stream =
      client->Record({TestAudioServer::kNullSource, false, "9", false});
  ASSERT_NE(stream, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> changes{0};
  // From here on only this thread uses the client.
  std::thread changer([&] {
    bool corked = false;
    while (!stop.load()) {
      corked = !corked;
      if (!client->Cork(stream, corked)) {
        return;
      }
      ++changes;
      // PipeWire reports a cork once the stream's node has changed state,
      // which a cork undone at once never lets it do.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  std::vector<std::unique_ptr<WakeCounter>> counters;
  for (int round = 0; round < 12; ++round) {
    counters.push_back(std::make_unique<WakeCounter>());
    WakeCounter& wakes = *counters.back();
    SubscriptionPtr subscription = Subscribe(wakes);
    if (subscription == nullptr) {
      ADD_FAILURE() << "no subscription";
      break;
    }
    // Some rounds end while connecting, the others once the server's
    // reports arrive.
    if (round % 3 != 0 && !wakes.WaitForMoreThan(1)) {
      ADD_FAILURE() << "no reports in round " << round;
      break;
    }
    if (round % 3 == 2) {
      subscription->Renew();
    }
    subscription.reset();
    wakes.Close();
  }
  stop.store(true);
  changer.join();

  EXPECT_GT(changes.load(), 0);
  for (const std::unique_ptr<WakeCounter>& wakes : counters) {
    EXPECT_EQ(wakes->late(), size_t{0});
  }
}

}  // namespace
}  // namespace corvane_test
