#include "src/platform/pulse_audio_session_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/pulse/child_process.h"
#include "tests/pulse/pulse_server_test.h"
#include "tests/pulse/stalling_proxy.h"
#include "tests/pulse/test_audio_server.h"
#include "tests/pulse/test_pulse_client.h"

namespace corvane_test {
namespace {

using corvane::CaptureSession;
using corvane::kAudioSessionStateActive;
using corvane::kAudioSessionStateInactive;
using corvane::PulseAudioSessionProbe;
using corvane::Utf16String;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::Matcher;
using ::testing::Optional;

// Compares only the state and the process id. The image name is left unchecked, so a test that
// cares about it has to use IsNamed.
Matcher<CaptureSession> IsSession(int32_t state, uint32_t process_id) {
  return AllOf(Field("state", &CaptureSession::state, state),
               Field("process_id", &CaptureSession::process_id, process_id));
}

Matcher<CaptureSession> IsActive(uint32_t process_id) {
  return IsSession(kAudioSessionStateActive, process_id);
}

Matcher<CaptureSession> IsInactive(uint32_t process_id) {
  return IsSession(kAudioSessionStateInactive, process_id);
}

// The name is compared as a whole optional: passing nullopt demands a session without a name, it
// does not mean that any name will do. The session must also be active, so corked streams never
// match.
Matcher<CaptureSession> IsNamed(uint32_t process_id,
                                const std::optional<Utf16String>& name) {
  return AllOf(IsActive(process_id),
               Field("image_name", &CaptureSession::image_name, name));
}

// Sets or unsets an environment variable for one scope. The tests that use
// it run no other thread meanwhile.
class ScopedEnvironment {
 public:
  // The old value is copied into a string before anything changes, because the pointer from getenv
  // may stop being valid after setenv or unsetenv. A null value unsets the variable for the scope.
  // Only the pointer to the name is kept, so the name must outlive the object, as a string literal
  // does.
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) {
      old_value_ = old;
    }
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // A variable that was not set before is unset again rather than left empty, since the two can
  // mean different things to a reader. Nested scopes undo themselves in reverse order.
  ~ScopedEnvironment() {
    if (old_value_) {
      setenv(name_, old_value_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* const name_;
  std::optional<std::string> old_value_;
};

using PulseAudioSessionProbeTest = PulseServerTest;

TEST_F(PulseAudioSessionProbeTest, RecorderOnTheDefaultSourceIsActivePacat) {
  ChildProcess* recorder = StartRecorder(TestAudioServer::kNullSource);
  ASSERT_NE(recorder, nullptr);
  PulseAudioSessionProbe probe = Probe();

  const Answer answer =
      ListUntil(probe, [](const Answer& a) { return HasActiveSession(a); });

  const auto pid = static_cast<uint32_t>(recorder->pid());
  EXPECT_THAT(answer, Optional(ElementsAre(IsActive(pid))));
  EXPECT_EQ(probe.GetProcessName(pid), u"pacat");
}

TEST_F(PulseAudioSessionProbeTest, RecordersComeInServerOrderAndLeaveAtExit) {
  PulseAudioSessionProbe probe = Probe();
  ChildProcess* first = StartRecorder(TestAudioServer::kNullSource);
  ASSERT_NE(first, nullptr);
  // The second starts only once the first records, so their order is known.
  const Answer with_first = ListUntil(
      probe, [&](const Answer& a) { return HasSessionOf(a, first->pid()); });
  ASSERT_TRUE(HasSessionOf(with_first, first->pid()));
  ChildProcess* second = StartRecorder(TestAudioServer::kNullSource);
  ASSERT_NE(second, nullptr);
  const auto first_pid = static_cast<uint32_t>(first->pid());
  const auto second_pid = static_cast<uint32_t>(second->pid());

  // Both listed and both active: PipeWire lists a new stream corked until
  // it has linked it.
  EXPECT_THAT(ListUntil(probe,
                        [](const Answer& a) {
                          return SessionCount(a) == 2 &&
                                 ActiveSessionCount(a) == 2;
                        }),
              Optional(ElementsAre(IsActive(first_pid), IsActive(second_pid))));

  first->Stop();
  EXPECT_THAT(
      ListUntil(probe, [](const Answer& a) { return SessionCount(a) == 1; }),
      Optional(ElementsAre(IsActive(second_pid))));

  second->Stop();
  EXPECT_THAT(
      ListUntil(probe, [](const Answer& a) { return SessionCount(a) == 0; }),
      Optional(IsEmpty()));
}

TEST_F(PulseAudioSessionProbeTest, CorkedStreamsAreInactive) {
  TestPulseClient* client = Client();
  ASSERT_NE(client, nullptr);
  // The braces give the device, whether the stream starts corked, the process id it claims as
  // text, and whether that property is left out altogether. The claimed ids are plain labels here
  // and need not belong to running processes.
  pa_stream* running = client->Record({TestAudioServer::kNullSource,
                                       /*start_corked=*/false, "101", false});
  pa_stream* corked = client->Record({TestAudioServer::kNullSource,
                                      /*start_corked=*/true, "102", false});
  ASSERT_NE(running, nullptr);
  ASSERT_NE(corked, nullptr);
  PulseAudioSessionProbe probe = Probe();

  // The listing is asked once, without waiting, so this relies on Record and Cork returning only
  // when the server already knows the stream's new state.
  EXPECT_THAT(probe.ListCaptureSessions(),
              Optional(ElementsAre(IsActive(101), IsInactive(102))));

  // Swapping both states at once shows that the state is read anew by each listing, while the
  // order stays that of the streams: 101 remains first although it is now the inactive one.
  ASSERT_TRUE(client->Cork(running, true));
  ASSERT_TRUE(client->Cork(corked, false));
  EXPECT_THAT(probe.ListCaptureSessions(),
              Optional(ElementsAre(IsInactive(101), IsActive(102))));
}

TEST_F(PulseAudioSessionProbeTest, EndedServerIsUnreachable) {
  // The server has run and then gone, which has to read as unreachable and not as an empty list.
  // Each listing gets a new probe, so neither can profit from an earlier connection.
  server_->Stop();

  EXPECT_EQ(Probe().ListCaptureSessions(), std::nullopt);
  EXPECT_EQ(Probe().ListPlaybackSessions(), std::nullopt);
}

// Playback streams and record streams are each listed apart from the
// other.
TEST_F(PulseAudioSessionProbeTest, PlaybackStreamsAreActiveUnlessCorked) {
  TestPulseClient* client = Client();
  ASSERT_NE(client, nullptr);
  pa_stream* playing = client->Play({TestAudioServer::kNullSink,
                                     /*start_corked=*/false, "201", false});
  pa_stream* paused = client->Play({TestAudioServer::kNullSink,
                                    /*start_corked=*/true, "202", false});
  ASSERT_NE(playing, nullptr);
  ASSERT_NE(paused, nullptr);
  // This stream makes the separation visible in both directions: 203 must be absent from the
  // playback answer, and 201 and 202 must be absent from both capture answers.
  ASSERT_NE(client->Record({TestAudioServer::kNullSource, false, "203", false}),
            nullptr);
  PulseAudioSessionProbe probe = Probe();

  EXPECT_THAT(probe.ListPlaybackSessions(),
              Optional(ElementsAre(IsActive(201), IsInactive(202))));
  EXPECT_THAT(probe.ListCaptureSessions(),
              Optional(ElementsAre(IsActive(203))));
  EXPECT_THAT(probe.ListAllCaptureSessions(),
              Optional(ElementsAre(IsActive(203))));

  ASSERT_TRUE(client->Cork(playing, true));
  ASSERT_TRUE(client->Cork(paused, false));
  EXPECT_THAT(probe.ListPlaybackSessions(),
              Optional(ElementsAre(IsInactive(201), IsActive(202))));
}

// A program that plays, by the name of its program: what a call's other
// side comes from.
TEST_F(PulseAudioSessionProbeTest, PlayerIsNamedByItsProgramUntilItEnds) {
  ChildProcess* player = StartPlayer("signal-desktop");
  ASSERT_NE(player, nullptr);
  PulseAudioSessionProbe probe = Probe();
  const auto list = &PulseAudioSessionProbe::ListPlaybackSessions;

  const auto pid = static_cast<uint32_t>(player->pid());
  EXPECT_THAT(ListUntil(probe, list,
                        [](const Answer& a) { return HasActiveSession(a); }),
              Optional(ElementsAre(IsNamed(pid, u"signal-desktop"))));
  EXPECT_THAT(probe.ListCaptureSessions(), Optional(IsEmpty()));

  player->Stop();
  EXPECT_THAT(ListUntil(probe, list,
                        [](const Answer& a) { return SessionCount(a) == 0; }),
              Optional(IsEmpty()));
}

// libpulse's own choice of server when none is given.
TEST_F(PulseAudioSessionProbeTest, DefaultServerFollowsTheEnvironment) {
  TestPulseClient* client = Client();
  ASSERT_NE(client, nullptr);
  ASSERT_NE(client->Record({TestAudioServer::kNullSource, false, "7", false}),
            nullptr);
  // One probe serves all three scopes and is built before any of them changes the environment. The
  // test can therefore only pass if the server is chosen at each listing and not once in the
  // constructor.
  PulseAudioSessionProbe probe(std::string(), kPatientTimeout);
  const std::string missing = "unix:" + server_->directory() + "/missing";
  {
    SCOPED_TRACE("PULSE_SERVER names the server");
    ScopedEnvironment pulse_server("PULSE_SERVER", server_->server().c_str());
    EXPECT_THAT(probe.ListCaptureSessions(),
                Optional(ElementsAre(IsActive(7))));
  }
  {
    SCOPED_TRACE("the server's socket is in XDG_RUNTIME_DIR");
    // PULSE_SERVER must be out of the way here, because libpulse prefers it to a socket found
    // through the runtime directory. With it still set, this scope would not test the directory at
    // all.
    ScopedEnvironment pulse_server("PULSE_SERVER", nullptr);
    ScopedEnvironment runtime("XDG_RUNTIME_DIR",
                              server_->runtime_directory().c_str());
    EXPECT_THAT(probe.ListCaptureSessions(),
                Optional(ElementsAre(IsActive(7))));
  }
  {
    SCOPED_TRACE("PULSE_SERVER names a missing socket");
    ScopedEnvironment pulse_server("PULSE_SERVER", missing.c_str());
    // A server that is named but missing makes the listing fail, even though the same probe
    // reached the running server in the two scopes before.
    EXPECT_EQ(probe.ListCaptureSessions(), std::nullopt);
  }
}

struct ProcessIdCase {
  const char* name;
  std::optional<std::string> property;  // nullopt: no such property
  // The expected id, where 0 stands for a stream whose property gives no usable process id.
  uint32_t process_id;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// struct. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const ProcessIdCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

class ProcessIdPropertyTest
    : public PulseServerTest,
      public ::testing::WithParamInterface<ProcessIdCase> {};

TEST_P(ProcessIdPropertyTest, OnlyAPlainNumberIsAProcessId) {
  TestPulseClient* client = Client();
  ASSERT_NE(client, nullptr);
  const ProcessIdCase& test_case = GetParam();
  // A stream that tells nothing of its process (no value, or an empty one)
  // is named from its client, which here tells nothing either.
  if (!test_case.property || test_case.property->empty()) {
    ASSERT_TRUE(client->ForgetProcess());
  }
  ASSERT_NE(client->Record({TestAudioServer::kNullSource, false,
                            test_case.property, !test_case.property}),
            nullptr);

  EXPECT_THAT(Probe().ListCaptureSessions(),
              Optional(ElementsAre(IsActive(test_case.process_id))));
}

// The accepted form is digits alone, with a value from 1 to 4294967295, the largest that 32 bits
// hold; "007" gives 7. One more than the largest gives 0, and the thirty-digit number would
// overflow 64 bits as well. Signs, spaces, trailing text and a hexadecimal prefix are refused
// outright rather than read in part, as the strtoul family would do: "42abc" gives 0 and not 42.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ProcessIdPropertyTest,
    ::testing::Values(ProcessIdCase{"Number", "12345", 12345},
                      ProcessIdCase{"LeadingZeros", "007", 7},
                      ProcessIdCase{"Largest", "4294967295", 4294967295u},
                      ProcessIdCase{"TooLarge", "4294967296", 0},
                      ProcessIdCase{"FarTooLarge",
                                    "123456789012345678901234567890", 0},
                      ProcessIdCase{"Zero", "0", 0},
                      ProcessIdCase{"Empty", "", 0},
                      ProcessIdCase{"Negative", "-5", 0},
                      ProcessIdCase{"Plus", "+5", 0},
                      ProcessIdCase{"Spaces", " 42 ", 0},
                      ProcessIdCase{"TrailingText", "42abc", 0},
                      ProcessIdCase{"Hexadecimal", "0x2A", 0},
                      ProcessIdCase{"Absent", std::nullopt, 0}),
    [](const ::testing::TestParamInfo<ProcessIdCase>& info) {
      // The text becomes part of the test's name, so each case needs a unique name made of
      // letters, digits or underscores.
      return std::string(info.param.name);
    });

// Which process a stream claims in "application.process.id".
enum class Claim {
  kThisTest,
  kEndedProcess,
  kNone,
  kProcessOne,
  // A copy of sleep named "nap" whose file was deleted while it runs, as a
  // package upgrade does.
  kUpgradedNap,
};

// One row pairs what the stream says about itself with what the probe should make of it. When
// keeps_process_id is false, the session is expected with id 0 instead of the claimed one; an
// image_name of nullopt expects no name.
struct NamingCase {
  const char* name;
  Claim claim;
  std::optional<std::string> binary;  // nullopt: no such property
  bool keeps_process_id;
  std::optional<Utf16String> image_name;
};

void PrintTo(const NamingCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

class SessionNamingTest : public PulseServerTest,
                          public ::testing::WithParamInterface<NamingCase> {
 protected:
  // Lets go of the nap process right after the test body, before the fixture's destructors run. In
  // the cases that start none the pointer is null and reset does nothing.
  void TearDown() override { nap_.reset(); }

  // The process id that the stream claims; 0 when it fails.
  uint32_t Claimed(Claim claim) {
    // There is no default branch, so a compiler can warn when a new claim is added without a case
    // here. The return after the switch covers values outside the enumerators.
    switch (claim) {
      case Claim::kThisTest:
        return static_cast<uint32_t>(getpid());
      case Claim::kEndedProcess:
        return static_cast<uint32_t>(PidOfEndedProcess());
      case Claim::kNone:
        return 0;
      case Claim::kProcessOne:
        return 1;
      case Claim::kUpgradedNap:
        return StartUpgradedNap();
    }
    return 0;
  }

  // Reports trouble with ADD_FAILURE and returns 0, because GoogleTest's ASSERT macros only work
  // in functions that return void. The caller then stops on the 0.
  uint32_t StartUpgradedNap() {
    const std::filesystem::path sleep = FindProgram("sleep");
    if (sleep.empty()) {
      ADD_FAILURE() << "no sleep program";
      return 0;
    }
    // A copy is needed because its file gets deleted below, and the system's own sleep must stay.
    // Its new name also gives the process a program name that the table can match.
    const std::filesystem::path copy =
        CopyProgram(sleep, server_->directory(), "nap");
    if (copy.empty()) {
      return 0;
    }
    std::string error;
    // The process has to stay alive while the probe looks at it, hence a sleep of 60 seconds; the
    // child is owned by the fixture and not by this function, which returns long before that.
    nap_ = ChildProcess::Start({copy.string(), "60"}, "", &error);
    if (!nap_) {
      ADD_FAILURE() << error;
      return 0;
    }
    // Removal has to follow the start, since a deleted file cannot be run. From then on Linux
    // shows the process's executable in /proc with " (deleted)" after its path, which is the state
    // that the UpgradedNap rows are about.
    std::filesystem::remove(copy);
    return static_cast<uint32_t>(nap_->pid());
  }

  std::unique_ptr<ChildProcess> nap_;
};

// The stream's own binary against the program that its process id names.
TEST_P(SessionNamingTest, BinaryNamesTheSessionUnlessItsProcessIsThatProgram) {
  const NamingCase& test_case = GetParam();
  const uint32_t claimed = Claimed(test_case.claim);
  // An id of 0 is legitimate only for kNone. For the other claims it means that the setup failed,
  // and going on would quietly test the case without a process id instead.
  ASSERT_TRUE(claimed != 0 || test_case.claim == Claim::kNone);
  TestPulseClient* client = Client();
  ASSERT_NE(client, nullptr);
  TestPulseClient::StreamOptions options;
  options.device = TestAudioServer::kNullSource;
  if (claimed != 0) {
    options.process_id = std::to_string(claimed);
  }
  // A claim of 0 turns into a stream without the property, and not into the text "0", which
  // ProcessIdPropertyTest covers as a case of its own.
  options.without_process_id = claimed == 0;
  ASSERT_NE(client->Record(options, test_case.binary), nullptr);
  PulseAudioSessionProbe probe = Probe();

  // For example, ProcessIsAnotherProgram claims this test's own id together with the binary
  // "zoom". That process runs pulse_tests, so the id is dropped and the session is expected as 0
  // with the name zoom. With the binary "pulse_tests" the two agree, and both id and name are
  // kept.
  const Matcher<CaptureSession> expected =
      IsNamed(test_case.keeps_process_id ? claimed : 0, test_case.image_name);
  EXPECT_THAT(probe.ListCaptureSessions(), Optional(ElementsAre(expected)));
  EXPECT_THAT(probe.ListAllCaptureSessions(), Optional(ElementsAre(expected)));
}

// A playback stream is named exactly as a record stream is.
TEST_P(SessionNamingTest, PlaybackIsNamedAsRecordingIs) {
  const NamingCase& test_case = GetParam();
  const uint32_t claimed = Claimed(test_case.claim);
  ASSERT_TRUE(claimed != 0 || test_case.claim == Claim::kNone);
  TestPulseClient* client = Client();
  ASSERT_NE(client, nullptr);
  TestPulseClient::StreamOptions options;
  options.device = TestAudioServer::kNullSink;
  if (claimed != 0) {
    options.process_id = std::to_string(claimed);
  }
  options.without_process_id = claimed == 0;
  ASSERT_NE(client->Play(options, test_case.binary), nullptr);

  EXPECT_THAT(
      Probe().ListPlaybackSessions(),
      Optional(ElementsAre(IsNamed(test_case.keeps_process_id ? claimed : 0,
                                   test_case.image_name))));
}

// The rows follow one rule. Without a usable binary the process id stands and there is no name.
// With one, its base name, less any " (deleted)", names the session, and the id is kept only if
// that process runs a program of the same name. Directories are not compared:
// "/elsewhere/pulse_tests" still matches. The rows that expect a match for kThisTest depend on the
// test executable being called pulse_tests, so renaming it means changing them too.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    SessionNamingTest,
    ::testing::Values(
        NamingCase{"NoBinaryKeepsTheProcessId", Claim::kThisTest, std::nullopt,
                   true, std::nullopt},
        NamingCase{"EmptyBinaryIsNone", Claim::kThisTest, "", true,
                   std::nullopt},
        NamingCase{"BinaryEndingInASlashIsNone", Claim::kThisTest, "zoom/",
                   true, std::nullopt},
        NamingCase{"BinaryOfTheProcess", Claim::kThisTest, "pulse_tests", true,
                   u"pulse_tests"},
        NamingCase{"BinaryOfTheProcessAsAPath", Claim::kThisTest,
                   "/elsewhere/pulse_tests", true, u"pulse_tests"},
        NamingCase{"ProcessIsAnotherProgram", Claim::kThisTest, "zoom", false,
                   u"zoom"},
        NamingCase{"ProcessIsGone", Claim::kEndedProcess, "zoom", false,
                   u"zoom"},
        NamingCase{"NoProcessId", Claim::kNone, "zoom", false, u"zoom"},
        NamingCase{"ProcessOne", Claim::kProcessOne, "zoom", false, u"zoom"},
        NamingCase{"PathTakesItsBaseNameOnly", Claim::kNone,
                   "/opt/zoom/../zoom/zoom", false, u"zoom"},
        // libpulse reads /proc/self/exe as it is, so a client whose file
        // was replaced before it connected says so in its binary.
        NamingCase{"DeletedBinaryWithoutItsProcess", Claim::kNone,
                   "zoom (deleted)", false, u"zoom"},
        NamingCase{"DeletedBinaryOfTheProcess", Claim::kThisTest,
                   "pulse_tests (deleted)", true, u"pulse_tests"},
        NamingCase{"UpgradedProcessWithTheBinaryItStartedWith",
                   Claim::kUpgradedNap, "nap", true, u"nap"},
        NamingCase{"UpgradedProcessWithItsDeletedBinary", Claim::kUpgradedNap,
                   "nap (deleted)", true, u"nap"},
        NamingCase{"UpgradedProcessIsNotAnotherProgram", Claim::kUpgradedNap,
                   "zoom", false, u"zoom"}),
    [](const ::testing::TestParamInfo<NamingCase>& info) {
      return std::string(info.param.name);
    });

// The server keeps a client's properties beside its streams': a stream that
// tells neither its process id nor its binary is named, by the same rules,
// from what its client tells.
TEST_F(PulseAudioSessionProbeTest, StreamThatTellsNoProcessIsNamedByItsClient) {
  TestPulseClient* client = Client();
  ASSERT_NE(client, nullptr);
  ASSERT_NE(client->Record({TestAudioServer::kNullSource, false, std::nullopt,
                            /*without_process_id=*/true}),
            nullptr);
  ASSERT_NE(client->Play({TestAudioServer::kNullSink, false, std::nullopt,
                          /*without_process_id=*/true}),
            nullptr);
  PulseAudioSessionProbe probe = Probe();

  const Matcher<CaptureSession> this_test =
      IsNamed(static_cast<uint32_t>(getpid()), u"pulse_tests");
  EXPECT_THAT(probe.ListCaptureSessions(), Optional(ElementsAre(this_test)));
  EXPECT_THAT(probe.ListAllCaptureSessions(), Optional(ElementsAre(this_test)));
  EXPECT_THAT(probe.ListPlaybackSessions(), Optional(ElementsAre(this_test)));
}

// A program on PipeWire's own API (pw-cat, say) records through a stream
// that carries only its application's name; its process id and program are
// on its client, which the pulse server lists too. Copied as zoom, the
// program is named by its copy's name (PipeWire takes the binary from the
// program's own name).
struct PipeWireClientCase {
  const char* name;
  bool sandboxed;
};

void PrintTo(const PipeWireClientCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

class PipeWireClientTest
    : public PulseServerTest,
      public ::testing::WithParamInterface<PipeWireClientCase> {};

TEST_P(PipeWireClientTest, RecorderIsNamedByItsClient) {
  if (!server_->pipewire()) {
    GTEST_SKIP() << "PipeWire's own clients need a PipeWire server";
  }
  const bool sandboxed = GetParam().sandboxed;
  if (sandboxed && !CanUnsharePidNamespace()) {
    GTEST_SKIP() << "unshare --pid --mount-proc is not permitted here (it "
                    "needs root or user namespaces)";
  }
  const std::filesystem::path pw_cat = FindProgram("pw-cat");
  ASSERT_FALSE(pw_cat.empty()) << "no pw-cat (Debian package pipewire-bin)";
  const std::filesystem::path zoom =
      CopyProgram(pw_cat, server_->directory(), "zoom");
  ASSERT_FALSE(zoom.empty());
  std::vector<std::string> argv;
  if (sandboxed) {
    argv = {"unshare", "--pid", "--fork", "--kill-child", "--mount-proc"};
  }
  for (const std::string& argument :
       {zoom.string(), std::string("--record"), std::string("--target"),
        std::string(TestAudioServer::kNullSource), std::string("--rate=8000"),
        std::string("--channels=1"), server_->directory() + "/zoom.wav"}) {
    argv.push_back(argument);
  }
  std::string error;
  std::unique_ptr<ChildProcess> recorder;
  {
    ScopedEnvironment remote("PIPEWIRE_REMOTE",
                             server_->pipewire_socket().c_str());
    recorder =
        ChildProcess::Start(argv, server_->directory() + "/zoom.log", &error);
  }
  ASSERT_NE(recorder, nullptr) << error;
  PulseAudioSessionProbe probe = Probe();

  const Answer answer =
      ListUntil(probe, [](const Answer& a) { return HasActiveSession(a); });

  const Matcher<CaptureSession> expected =
      IsNamed(sandboxed ? 0 : static_cast<uint32_t>(recorder->pid()), u"zoom");
  EXPECT_THAT(answer, Optional(ElementsAre(expected)));
  EXPECT_THAT(probe.ListAllCaptureSessions(), Optional(ElementsAre(expected)));
  // unshare ignores SIGTERM while it waits for its child; its end takes the
  // recorder with it (--kill-child).
  recorder->Stop(sandboxed ? std::chrono::milliseconds(0)
                           : std::chrono::milliseconds(5000));
  EXPECT_THAT(
      ListUntil(probe, [](const Answer& a) { return SessionCount(a) == 0; }),
      Optional(IsEmpty()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    PipeWireClientTest,
    ::testing::Values(PipeWireClientCase{"Plain", false},
                      PipeWireClientCase{"Sandboxed", true}),
    [](const ::testing::TestParamInfo<PipeWireClientCase>& info) {
      return std::string(info.param.name);
    });

// A recorder in a PID namespace of its own, as Flatpak runs Zoom: it reports
// its namespace's process id (1), which here names another process or none.
TEST_F(PulseAudioSessionProbeTest, SandboxedRecorderIsNamedByItsBinary) {
  if (!CanUnsharePidNamespace()) {
    GTEST_SKIP() << "unshare --pid --mount-proc is not permitted here (it "
                    "needs root or user namespaces)";
  }
  const std::filesystem::path parecord = FindProgram("parecord");
  ASSERT_FALSE(parecord.empty()) << "no parecord (Debian package "
                                    "pulseaudio-utils)";
  const std::filesystem::path zoom =
      CopyProgram(parecord, server_->directory(), "zoom");
  ASSERT_FALSE(zoom.empty());
  std::string error;
  // Named zoom, the program records only when told.
  std::unique_ptr<ChildProcess> sandbox = ChildProcess::Start(
      {"unshare", "--pid", "--fork", "--kill-child", "--mount-proc",
       zoom.string(), "--record", "--server=" + server_->server(),
       std::string("--device=") + TestAudioServer::kNullSource, "--format=u8",
       "--rate=8000", "--channels=1", "/dev/null"},
      server_->directory() + "/zoom.log", &error);
  ASSERT_NE(sandbox, nullptr) << error;
  PulseAudioSessionProbe probe = Probe();

  const Answer answer =
      ListUntil(probe, [](const Answer& a) { return HasActiveSession(a); });

  EXPECT_THAT(answer, Optional(ElementsAre(IsNamed(0, u"zoom"))));
  EXPECT_THAT(probe.ListAllCaptureSessions(),
              Optional(ElementsAre(IsNamed(0, u"zoom"))));
  // unshare ignores SIGTERM while it waits for its child; its end takes the
  // recorder with it (--kill-child).
  sandbox->Stop(std::chrono::milliseconds(0));
  EXPECT_THAT(
      ListUntil(probe, [](const Answer& a) { return SessionCount(a) == 0; }),
      Optional(IsEmpty()));
}

// A player in a PID namespace of its own, as Flatpak runs an app, is named
// by its binary as a sandboxed recorder is.
TEST_F(PulseAudioSessionProbeTest, SandboxedPlayerIsNamedByItsBinary) {
  if (!CanUnsharePidNamespace()) {
    GTEST_SKIP() << "unshare --pid --mount-proc is not permitted here (it "
                    "needs root or user namespaces)";
  }
  ChildProcess* sandbox = StartPlayer("zoom", /*sandboxed=*/true);
  ASSERT_NE(sandbox, nullptr);
  PulseAudioSessionProbe probe = Probe();
  const auto list = &PulseAudioSessionProbe::ListPlaybackSessions;

  EXPECT_THAT(ListUntil(probe, list,
                        [](const Answer& a) { return HasActiveSession(a); }),
              Optional(ElementsAre(IsNamed(0, u"zoom"))));
  // unshare ignores SIGTERM while it waits for its child; its end takes the
  // player with it (--kill-child).
  sandbox->Stop(std::chrono::milliseconds(0));
  EXPECT_THAT(ListUntil(probe, list,
                        [](const Answer& a) { return SessionCount(a) == 0; }),
              Optional(IsEmpty()));
}

// The server stops answering at some point of the probe's conversation, one
// case per command the probe sends.
struct StallCase {
  const char* name;
  // The request that the proxy leaves without an answer, given as one of the StallingProxy command
  // constants.
  uint32_t silenced_command;
};

void PrintTo(const StallCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

// A server that stops answering at one step of a listing, before the
// connection is ready or after: the probe gives up in time, and a server
// that answers nothing has not said that nothing records, so the listing
// is unreachable. It leaves nothing behind that disturbs the next listing.
class StalledListingTest : public PulseServerTest,
                           public ::testing::WithParamInterface<StallCase> {
 protected:
  // The listing comes in as a member pointer so that one body serves all three. The playback flag
  // has to agree with it: stream 400 must be of the kind that the listing reports, or the recovery
  // check at the end finds nothing.
  void ExpectTimeoutThenRecovery(Answer (PulseAudioSessionProbe::*list)(),
                                 bool playback = false) {
    TestPulseClient* client = Client();
    ASSERT_NE(client, nullptr);
    ASSERT_NE(playback ? client->Play(
                             {TestAudioServer::kNullSink, false, "400", false})
                       : client->Record({TestAudioServer::kNullSource, false,
                                         "400", false}),
              nullptr);
    std::string error;
    // The client is connected to the real server and only the probe goes through the proxy. The
    // stream therefore exists whatever command is silenced.
    std::unique_ptr<StallingProxy> proxy = StallingProxy::Start(
        server_->directory() + "/proxy", server_->socket_path(),
        GetParam().silenced_command, &error);
    ASSERT_NE(proxy, nullptr) << error;

    PulseAudioSessionProbe stalled(proxy->server(), kShortTimeout);
    EXPECT_EQ((stalled.*list)(), std::nullopt);

    // The stalled probe is still alive while this one lists, so leftovers of its abandoned
    // conversation would show here. This probe goes straight to the server, past the proxy.
    PulseAudioSessionProbe patient(server_->server(), kPatientTimeout);
    EXPECT_THAT((patient.*list)(), Optional(ElementsAre(IsActive(400))));
  }
};

// An empty subclass gives this listing a suite name of its own, which lets it be instantiated with
// just the commands that it sends. The two subclasses below do the same for their listings.
class StalledServerTest : public StalledListingTest {};

TEST_P(StalledServerTest, TimesOutUnreachable) {
  ExpectTimeoutThenRecovery(&PulseAudioSessionProbe::ListCaptureSessions);
}

// The steps of a default-source listing in order: connect and give a name, ask for the server's
// default source, look that source up, then list the recording streams.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    StalledServerTest,
    ::testing::Values(StallCase{"Authentication", StallingProxy::kAuth},
                      StallCase{"ClientName", StallingProxy::kSetClientName},
                      StallCase{"ServerInfo", StallingProxy::kGetServerInfo},
                      StallCase{"SourceInfo", StallingProxy::kGetSourceInfo},
                      StallCase{"SourceOutputList",
                                StallingProxy::kGetSourceOutputInfoList}),
    [](const ::testing::TestParamInfo<StallCase>& info) {
      return std::string(info.param.name);
    });

class StalledServerAllSourcesTest : public StalledListingTest {};

TEST_P(StalledServerAllSourcesTest, TimesOutUnreachable) {
  ExpectTimeoutThenRecovery(&PulseAudioSessionProbe::ListAllCaptureSessions);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    StalledServerAllSourcesTest,
    ::testing::Values(
        StallCase{"Authentication", StallingProxy::kAuth},
        StallCase{"ServerInfo", StallingProxy::kGetServerInfo},
        StallCase{"SourceInfoList", StallingProxy::kGetSourceInfoList},
        StallCase{"SourceOutputList", StallingProxy::kGetSourceOutputInfoList}),
    [](const ::testing::TestParamInfo<StallCase>& info) {
      return std::string(info.param.name);
    });

class StalledServerPlaybackTest : public StalledListingTest {};

TEST_P(StalledServerPlaybackTest, TimesOutUnreachable) {
  ExpectTimeoutThenRecovery(&PulseAudioSessionProbe::ListPlaybackSessions,
                            /*playback=*/true);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    StalledServerPlaybackTest,
    ::testing::Values(StallCase{"Authentication", StallingProxy::kAuth},
                      StallCase{"SinkInputList",
                                StallingProxy::kGetSinkInputInfoList}),
    [](const ::testing::TestParamInfo<StallCase>& info) {
      return std::string(info.param.name);
    });

// The control for the stall tests: the same proxy with nothing silenced passes a complete listing.
// The timeouts there thus come from the withheld command and not from the relay itself.
TEST_F(PulseAudioSessionProbeTest, TransparentRelayGivesTheFullAnswer) {
  TestPulseClient* client = Client();
  ASSERT_NE(client, nullptr);
  ASSERT_NE(client->Record({TestAudioServer::kNullSource, false, "400", false}),
            nullptr);
  std::string error;
  std::unique_ptr<StallingProxy> proxy =
      StallingProxy::Start(server_->directory() + "/proxy",
                           server_->socket_path(), std::nullopt, &error);
  ASSERT_NE(proxy, nullptr) << error;

  EXPECT_THAT(PulseAudioSessionProbe(proxy->server(), kPatientTimeout)
                  .ListCaptureSessions(),
              Optional(ElementsAre(IsActive(400))));
}

// A server that answers late, but within the probe's timeout, is answered
// as it is; one that answers later than that is unreachable, and the next
// listing after it reaches the server again.
TEST_F(PulseAudioSessionProbeTest, LateAnswerIsUnreachableUntilItComesInTime) {
  TestPulseClient* client = Client();
  ASSERT_NE(client, nullptr);
  ASSERT_NE(client->Record({TestAudioServer::kNullSource, false, "400", false}),
            nullptr);
  std::string error;
  std::unique_ptr<StallingProxy> proxy =
      StallingProxy::Start(server_->directory() + "/proxy",
                           server_->socket_path(), std::nullopt, &error);
  ASSERT_NE(proxy, nullptr) << error;
  PulseAudioSessionProbe probe(proxy->server(), kShortTimeout);

  // The hold is meant to far outlast the probe's short timeout, so each of the three listings has
  // to give up by itself rather than be rescued by a late reply.
  proxy->HoldFor(std::chrono::seconds(60));
  EXPECT_EQ(probe.ListCaptureSessions(), std::nullopt);
  EXPECT_EQ(probe.ListAllCaptureSessions(), std::nullopt);
  EXPECT_EQ(probe.ListPlaybackSessions(), std::nullopt);
  // At least one request per listing was held, which shows that the three nullopts came from
  // waiting on a silent server and not from a failed connection to the proxy. More than one each
  // is allowed.
  EXPECT_GE(proxy->held_requests(), size_t{3});

  proxy->Release();
  EXPECT_THAT(PulseAudioSessionProbe(proxy->server(), kPatientTimeout)
                  .ListCaptureSessions(),
              Optional(ElementsAre(IsActive(400))));
}

// The default source goes between the server's naming it and the question
// about it: the server's answer that it does not exist is an answer, and
// nothing records on a source that is not there.
TEST_F(PulseAudioSessionProbeTest, DefaultSourceThatWentIsAnEmptyList) {
  TestPulseClient* client = Client();
  ASSERT_NE(client, nullptr);
  const std::optional<uint32_t> module =
      client->AddNullSource("corvane_passing_source");
  ASSERT_TRUE(module.has_value());
  ASSERT_TRUE(client->SetDefaultSource("corvane_passing_source"));
  ASSERT_NE(client->Record({"corvane_passing_source", false, "400", false}),
            nullptr);
  std::string error;
  std::unique_ptr<StallingProxy> proxy =
      StallingProxy::Start(server_->directory() + "/proxy",
                           server_->socket_path(), std::nullopt, &error);
  ASSERT_NE(proxy, nullptr) << error;
  proxy->Hold(StallingProxy::kGetSourceInfo);

  Answer answer;
  std::thread listing([&] {
    answer = PulseAudioSessionProbe(proxy->server(), kPatientTimeout)
                 .ListCaptureSessions();
  });
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (proxy->held_requests() == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool held = proxy->held_requests() == 1;
  const bool unloaded = client->UnloadModule(*module);
  proxy->Release();
  listing.join();

  ASSERT_TRUE(held) << "the probe never asked about the default source";
  ASSERT_TRUE(unloaded);
  EXPECT_THAT(answer, Optional(IsEmpty()));
}

class OtherDefaultSourceTest : public PulseServerTest {
 protected:
  Flavour flavour() const override { return Flavour::kOtherDefault; }
};

TEST_F(OtherDefaultSourceTest, OnlyStreamsOfTheCurrentDefaultSourceCount) {
  TestPulseClient* client = Client();
  ASSERT_NE(client, nullptr);
  ASSERT_NE(
      client->Record({TestAudioServer::kOtherSource, false, "300", false}),
      nullptr);
  ChildProcess* recorder = StartRecorder(TestAudioServer::kNullSource);
  ASSERT_NE(recorder, nullptr);
  PulseAudioSessionProbe probe = Probe();
  // Both streams there and linked (PipeWire lists a new one corked first).
  const auto both_active = [](const Answer& a) {
    return SessionCount(a) == 2 && ActiveSessionCount(a) == 2;
  };
  ASSERT_TRUE(both_active(ListUntil(
      probe, &PulseAudioSessionProbe::ListAllCaptureSessions, both_active)))
      << "parecord's stream did not appear";

  EXPECT_THAT(probe.ListCaptureSessions(),
              Optional(ElementsAre(IsActive(300))));

  // Each call looks the default source up again. The stream left on the
  // old default counts as it was for one listing, since the server may be
  // about to move it (see OnItsWayTest), and no more after.
  ASSERT_TRUE(client->SetDefaultSource(TestAudioServer::kNullSource));
  const auto recorder_pid = static_cast<uint32_t>(recorder->pid());
  EXPECT_THAT(probe.ListCaptureSessions(),
              Optional(ElementsAre(IsActive(recorder_pid), IsActive(300))));
  EXPECT_THAT(probe.ListCaptureSessions(),
              Optional(ElementsAre(IsActive(recorder_pid))));
}

// Sources kNullSource, kSinkMonitor and kOtherSource, in that order.
class AllSourcesTest : public PulseServerTest {
 protected:
  Flavour flavour() const override { return Flavour::kTwoSources; }
};

TEST_F(AllSourcesTest, EverySourceButOtherMonitorsInTheServersOrder) {
  TestPulseClient* client = Client();
  ASSERT_NE(client, nullptr);
  // Started in another order than their sources', so that the answer's
  // order can only come from the sources.
  ASSERT_NE(
      client->Record({TestAudioServer::kOtherSource, false, "301", false}),
      nullptr);
  ASSERT_NE(
      client->Record({TestAudioServer::kSinkMonitor, false, "302", false}),
      nullptr);
  ASSERT_NE(client->Record({TestAudioServer::kNullSource, false, "303", false}),
            nullptr);
  ASSERT_NE(client->Record({TestAudioServer::kNullSource, true, "304", false}),
            nullptr);
  ChildProcess* monitor_recorder = StartRecorder(TestAudioServer::kSinkMonitor);
  ASSERT_NE(monitor_recorder, nullptr);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (client->CountSourceOutputs() != size_t{5} &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(client->CountSourceOutputs(), size_t{5})
      << "parecord's stream did not appear";
  PulseAudioSessionProbe probe = Probe();
  const auto on_both_sources =
      ElementsAre(IsActive(303), IsInactive(304), IsActive(301));

  EXPECT_THAT(probe.ListAllCaptureSessions(), Optional(on_both_sources));
  EXPECT_THAT(probe.ListCaptureSessions(),
              Optional(ElementsAre(IsActive(303), IsInactive(304))));

  {
    SCOPED_TRACE("the other source is the default");
    ASSERT_TRUE(client->SetDefaultSource(TestAudioServer::kOtherSource));
    EXPECT_THAT(probe.ListAllCaptureSessions(), Optional(on_both_sources));
    EXPECT_THAT(probe.ListCaptureSessions(),
                Optional(ElementsAre(IsActive(301))));
  }
  {
    // A monitor that the user chose as the input (an effects chain's
    // output, say) counts in both listings, in its place among the
    // sources; a monitor that is not the default counts in neither.
    SCOPED_TRACE("the sink's monitor is the default");
    ASSERT_TRUE(client->SetDefaultSource(TestAudioServer::kSinkMonitor));
    const auto monitor_pid = static_cast<uint32_t>(monitor_recorder->pid());
    EXPECT_THAT(
        probe.ListAllCaptureSessions(),
        Optional(ElementsAre(IsActive(303), IsInactive(304), IsActive(302),
                             IsActive(monitor_pid), IsActive(301))));
    EXPECT_THAT(probe.ListCaptureSessions(),
                Optional(ElementsAre(IsActive(302), IsActive(monitor_pid))));
  }
}

TEST_F(AllSourcesTest, EndedServerIsUnreachable) {
  server_->Stop();

  EXPECT_EQ(Probe().ListAllCaptureSessions(), std::nullopt);
}

// A stream on its way between sources: the server moves a stream that
// follows the default when another default comes (PipeWire's session
// manager a few milliseconds after it announces it, with the stream corked
// on its new source until it runs there), or when it is moved. One probe
// lists again and again, as a monitor's passes do: a stream that counted at
// the last listing and is on its way counts as it was, for that one
// listing; the next sees it as it is.
class OnItsWayTest : public AllSourcesTest {
 protected:
  void SetUp() override {
    AllSourcesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    client_ = Client();
    ASSERT_NE(client_, nullptr);
  }

  // A record stream on the default source (kNullSource), running; with
  // `movable` the server may move it.
  pa_stream* Record(bool movable) {
    TestPulseClient::StreamOptions options;
    options.device = TestAudioServer::kNullSource;
    options.process_id = "500";
    options.movable = movable;
    return client_->Record(options);
  }

  // Until a probe that remembers nothing lists `expected`: what the server
  // has now, once its own moves are done. Its last answer.
  template <typename Expected>
  Answer AwaitServer(Answer (PulseAudioSessionProbe::*list)(),
                     const Expected& expected) {
    PulseAudioSessionProbe fresh = Probe();
    return ListUntil(fresh, list, [&](const Answer& answer) {
      return ::testing::Matches(Optional(expected))(answer);
    });
  }

  TestPulseClient* client_ = nullptr;
};

TEST_F(OnItsWayTest, CorkedOnTheSourceItMovedToCountsOnce) {
  pa_stream* stream = Record(/*movable=*/true);
  ASSERT_NE(stream, nullptr);
  PulseAudioSessionProbe probe = Probe();
  const auto list = &PulseAudioSessionProbe::ListCaptureSessions;
  ASSERT_THAT(probe.ListCaptureSessions(),
              Optional(ElementsAre(IsActive(500))));

  ASSERT_TRUE(client_->Cork(stream, true));
  ASSERT_TRUE(client_->Move(stream, TestAudioServer::kOtherSource));
  ASSERT_TRUE(client_->SetDefaultSource(TestAudioServer::kOtherSource));
  ASSERT_THAT(AwaitServer(list, ElementsAre(IsInactive(500))),
              Optional(ElementsAre(IsInactive(500))));

  EXPECT_THAT(probe.ListCaptureSessions(),
              Optional(ElementsAre(IsActive(500))));
  EXPECT_THAT(probe.ListCaptureSessions(),
              Optional(ElementsAre(IsInactive(500))));
}

// Listed under the new default, for the one listing.
TEST_F(OnItsWayTest, LeftOnTheOldDefaultCountsOnce) {
  ASSERT_NE(Record(/*movable=*/false), nullptr);
  PulseAudioSessionProbe probe = Probe();
  const auto list = &PulseAudioSessionProbe::ListCaptureSessions;
  ASSERT_THAT(probe.ListCaptureSessions(),
              Optional(ElementsAre(IsActive(500))));

  ASSERT_TRUE(client_->SetDefaultSource(TestAudioServer::kOtherSource));
  ASSERT_THAT(AwaitServer(list, IsEmpty()), Optional(IsEmpty()));

  EXPECT_THAT(probe.ListCaptureSessions(),
              Optional(ElementsAre(IsActive(500))));
  EXPECT_THAT(probe.ListCaptureSessions(), Optional(IsEmpty()));
}

// What is no move ends at once: a cork where the stream is, and a move
// away from the watched source of a stream that goes on running.
TEST_F(OnItsWayTest, CorkedWhereItIsEndsAtOnce) {
  pa_stream* stream = Record(/*movable=*/true);
  ASSERT_NE(stream, nullptr);
  PulseAudioSessionProbe probe = Probe();
  const auto list = &PulseAudioSessionProbe::ListCaptureSessions;
  ASSERT_THAT(probe.ListCaptureSessions(),
              Optional(ElementsAre(IsActive(500))));

  ASSERT_TRUE(client_->Cork(stream, true));
  ASSERT_THAT(AwaitServer(list, ElementsAre(IsInactive(500))),
              Optional(ElementsAre(IsInactive(500))));

  EXPECT_THAT(probe.ListCaptureSessions(),
              Optional(ElementsAre(IsInactive(500))));
}

TEST_F(OnItsWayTest, MovedAwayRunningEndsAtOnce) {
  pa_stream* stream = Record(/*movable=*/true);
  ASSERT_NE(stream, nullptr);
  PulseAudioSessionProbe probe = Probe();
  const auto list = &PulseAudioSessionProbe::ListCaptureSessions;
  ASSERT_THAT(probe.ListCaptureSessions(),
              Optional(ElementsAre(IsActive(500))));

  ASSERT_TRUE(client_->Move(stream, TestAudioServer::kOtherSource));
  ASSERT_THAT(AwaitServer(list, IsEmpty()), Optional(IsEmpty()));

  EXPECT_THAT(probe.ListCaptureSessions(), Optional(IsEmpty()));
}

// With every source watched, a stream corked on the source it moved to
// counts there as it was.
TEST_F(OnItsWayTest, EverySourceCorkedOnTheSourceItMovedToCountsOnce) {
  pa_stream* stream = Record(/*movable=*/true);
  ASSERT_NE(stream, nullptr);
  PulseAudioSessionProbe probe = Probe();
  const auto list = &PulseAudioSessionProbe::ListAllCaptureSessions;
  ASSERT_THAT(probe.ListAllCaptureSessions(),
              Optional(ElementsAre(IsActive(500))));

  ASSERT_TRUE(client_->Cork(stream, true));
  ASSERT_TRUE(client_->Move(stream, TestAudioServer::kOtherSource));
  // Corked on kOtherSource, which comes after kNullSource.
  ASSERT_TRUE(client_->Record({TestAudioServer::kNullSource, false, "501",
                               false}) != nullptr);
  ASSERT_THAT(AwaitServer(list, ElementsAre(IsActive(501), IsInactive(500))),
              Optional(ElementsAre(IsActive(501), IsInactive(500))));

  EXPECT_THAT(probe.ListAllCaptureSessions(),
              Optional(ElementsAre(IsActive(501), IsActive(500))));
  EXPECT_THAT(probe.ListAllCaptureSessions(),
              Optional(ElementsAre(IsActive(501), IsInactive(500))));
}

class NoSourceTest : public PulseServerTest {
 protected:
  Flavour flavour() const override { return Flavour::kNoSource; }
};

TEST_F(NoSourceTest, ServerWithoutDefaultSourceGivesAnEmptyList) {
  // The server replies but has no default source to name, so the right answer is an empty list;
  // nullopt would claim that it could not be reached.
  EXPECT_THAT(Probe().ListCaptureSessions(), Optional(IsEmpty()));
}

TEST_F(NoSourceTest, AllSourcesOfAServerWithoutSourcesIsAnEmptyList) {
  EXPECT_THAT(Probe().ListAllCaptureSessions(), Optional(IsEmpty()));
}

// The flavour without sources serves here as well: a PulseAudio sink brings a monitor source with
// it, so a server without sources has no sinks either.
TEST_F(NoSourceTest, ServerWithoutSinksPlaysNothing) {
  EXPECT_THAT(Probe().ListPlaybackSessions(), Optional(IsEmpty()));
}

// No server at the address: nothing to start, so these run everywhere.
struct NoServerCase {
  const char* name;
  // Prepares `path` and returns whether it could.
  bool (*prepare)(const std::string& path);
};

void PrintTo(const NoServerCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

// Succeeds by doing nothing, as the path lies in a new, empty directory.
bool LeaveMissing(const std::string&) {
  return true;
}

// Binding creates the socket's file, and closing the descriptor does not remove it. What stays
// behind looks like a server's socket, but a connection to it is refused because listen was never
// called.
bool MakeSocketNobodyListensOn(const std::string& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // A path that would fill sun_path completely is refused too, so that a terminating zero always
  // fits: with the 108 bytes of Linux, 107 characters are the most. The copy below adds no
  // terminator and relies on the zeroed struct for it.
  if (path.size() >= sizeof(address.sun_path)) {
    return false;
  }
  path.copy(address.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound =
      fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address),
                      sizeof(address)) == 0;
  if (fd >= 0) {
    close(fd);
  }
  return bound;
}

// Yields false when the file could not be opened, which stops the test before it probes a path in
// the wrong state.
bool MakeRegularFile(const std::string& path) {
  return static_cast<bool>(std::ofstream(path) << "not a socket");
}

bool MakeDirectory(const std::string& path) {
  // True only if the directory was newly made; an existing one gives false, and other errors
  // throw.
  return std::filesystem::create_directory(path);
}

// Derives from GoogleTest's own fixture and not from PulseServerTest, so that no server is needed.
// Each test gets a new directory, which lets every preparation start from an unused path.
class NoServerTest : public ::testing::TestWithParam<NoServerCase> {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal. The result is copied afterwards.
    char pattern[] = "/tmp/corvane-pulse-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    // The overload with an error code does not throw, so trouble in cleaning up cannot fail a test
    // that has passed.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  std::string directory_;
};

TEST_P(NoServerTest, IsUnreachable) {
  const std::string path = directory_ + "/native";
  ASSERT_TRUE(GetParam().prepare(path));

  // No timeout is given, so the constructor's default applies. Whatever is found at the path,
  // whether nothing, a dead socket, a file or a directory, has to come out as the same nullopt.
  EXPECT_EQ(PulseAudioSessionProbe("unix:" + path).ListCaptureSessions(),
            std::nullopt);
}

TEST_P(NoServerTest, AllSourcesAreUnreachable) {
  const std::string path = directory_ + "/native";
  ASSERT_TRUE(GetParam().prepare(path));

  EXPECT_EQ(PulseAudioSessionProbe("unix:" + path).ListAllCaptureSessions(),
            std::nullopt);
}

TEST_P(NoServerTest, PlaybackIsUnreachable) {
  const std::string path = directory_ + "/native";
  ASSERT_TRUE(GetParam().prepare(path));

  EXPECT_EQ(PulseAudioSessionProbe("unix:" + path).ListPlaybackSessions(),
            std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    NoServerTest,
    ::testing::Values(NoServerCase{"MissingSocket", LeaveMissing},
                      NoServerCase{"SocketNobodyListensOn",
                                   MakeSocketNobodyListensOn},
                      NoServerCase{"RegularFile", MakeRegularFile},
                      NoServerCase{"Directory", MakeDirectory}),
    [](const ::testing::TestParamInfo<NoServerCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace corvane_test
