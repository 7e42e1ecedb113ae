#ifndef CORVANE_TESTS_PULSE_PULSE_SERVER_TEST_H_
#define CORVANE_TESTS_PULSE_PULSE_SERVER_TEST_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "src/catalogue/text_conversion.h"
#include "src/monitor/capture_session_probe.h"
#include "src/platform/pulse_audio_session_probe.h"
#include "tests/pulse/child_process.h"
#include "tests/pulse/test_audio_server.h"
#include "tests/pulse/test_pulse_client.h"

namespace corvane {

inline void PrintTo(const CaptureSession& session, std::ostream* os) {
  *os << "{state " << session.state << ", pid " << session.process_id;
  if (session.image_name) {
    *os << ", image name \"" << Utf8FromUtf16(*session.image_name) << "\"";
  }
  *os << "}";
}

}  // namespace corvane

namespace corvane_test {

using corvane::CaptureSession;
using corvane::PulseAudioSessionProbe;

using Sessions = std::vector<CaptureSession>;
using Answer = std::optional<Sessions>;
using Flavour = TestAudioServer::Flavour;

// For calls that are meant to get an answer: a loaded machine, or a run
// under valgrind, must not turn a slow server into "unreachable".
inline constexpr std::chrono::milliseconds kPatientTimeout{5000};
// For calls that are meant to run out of time.
inline constexpr std::chrono::milliseconds kShortTimeout{250};

inline size_t SessionCount(const Answer& answer) {
  return answer ? answer->size() : 0;
}

// Whether the answer has a session and its first is active: PipeWire's
// pulse server lists a new playback stream corked until it has linked it.
inline bool HasActiveSession(const Answer& answer) {
  return SessionCount(answer) > 0 &&
         answer->front().state == corvane::kAudioSessionStateActive;
}

// The answer's active sessions: on PipeWire a new stream is listed first
// corked, until it is linked to its device.
inline size_t ActiveSessionCount(const Answer& answer) {
  if (!answer) {
    return 0;
  }
  return static_cast<size_t>(
      std::count_if(answer->begin(), answer->end(), [](const auto& session) {
        return session.state == corvane::kAudioSessionStateActive;
      }));
}

inline bool HasSessionOf(const Answer& answer, pid_t pid) {
  if (!answer) {
    return false;
  }
  for (const CaptureSession& session : *answer) {
    if (session.process_id == static_cast<uint32_t>(pid)) {
      return true;
    }
  }
  return false;
}

// The program that `name` runs when searched in PATH, after every symlink;
// empty when there is none.
inline std::filesystem::path FindProgram(const std::string& name) {
  const char* path = getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  size_t begin = 0;
  while (begin <= directories.size()) {
    size_t end = directories.find(':', begin);
    if (end == std::string::npos) {
      end = directories.size();
    }
    const std::filesystem::path candidate =
        std::filesystem::path(directories.substr(begin, end - begin)) / name;
    std::error_code error;
    if (access(candidate.c_str(), X_OK) == 0) {
      const std::filesystem::path real =
          std::filesystem::canonical(candidate, error);
      if (!error) {
        return real;
      }
    }
    begin = end + 1;
  }
  return {};
}

// A copy of `program` named `name` in `directory`: a program's own
// /proc/self/exe, and so its libpulse's "application.process.binary", names
// the file itself, where a symlink would name the target.
inline std::filesystem::path CopyProgram(const std::filesystem::path& program,
                                         const std::string& directory,
                                         const std::string& name) {
  const std::filesystem::path copy = std::filesystem::path(directory) / name;
  std::error_code error;
  std::filesystem::copy_file(program, copy, error);
  if (error) {
    ADD_FAILURE() << "cannot copy " << program << ": " << error.message();
    return {};
  }
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all, error);
  return copy;
}

// Whether this machine can run a PulseAudio server at all, tried once.
inline bool DefaultServerCanStart() {
  static const bool can_start = [] {
    std::string error;
    return TestAudioServer::Start(Flavour::kDefault, &error) != nullptr;
  }();
  return can_start;
}

// Whether this process may make PID and mount namespaces (root can), tried
// once.
inline bool CanUnsharePidNamespace() {
  static const bool can = [] {
    std::string error;
    std::unique_ptr<ChildProcess> probe = ChildProcess::Start(
        {"unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "true"},
        "", &error);
    if (!probe) {
      return false;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!probe->HasExited() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return probe->HasExited() && probe->exit_code() == 0;
  }();
  return can;
}

// Each test gets a fresh private server, so no stream of an earlier test can
// show up in its answers.
class PulseServerTest : public ::testing::Test {
 protected:
  virtual Flavour flavour() const { return Flavour::kDefault; }

  void SetUp() override {
    std::string error;
    server_ = TestAudioServer::Start(flavour(), &error);
    if (server_) {
      return;
    }
    if (AudioServerRequired()) {
      FAIL() << "CI is set, so an audio server must start, and none "
                "did (the tests need the Debian packages pulseaudio-utils "
                "and pulseaudio, or pipewire, pipewire-pulse, wireplumber "
                "and dbus): "
             << error;
    }
    if (flavour() == Flavour::kDefault || !DefaultServerCanStart()) {
      GTEST_SKIP() << "No audio server can run here (the tests need the "
                      "Debian packages pulseaudio-utils and pulseaudio, or "
                      "pipewire, pipewire-pulse, wireplumber and dbus): "
                   << error;
    }
    FAIL() << error;
  }

  PulseAudioSessionProbe Probe(
      std::chrono::milliseconds timeout = kPatientTimeout) const {
    return PulseAudioSessionProbe(server_->server(), timeout);
  }

  // A parecord process recording from `source`; nullptr (and a failure)
  // when it cannot start.
  ChildProcess* StartRecorder(const std::string& source) {
    std::string error;
    std::unique_ptr<ChildProcess> recorder = ChildProcess::Start(
        {"parecord", "--server=" + server_->server(), "--device=" + source,
         "--format=u8", "--rate=8000", "--channels=1", "/dev/null"},
        server_->directory() + "/parecord.log", &error);
    if (!recorder) {
      ADD_FAILURE() << error << " (parecord comes with pulseaudio-utils)";
      return nullptr;
    }
    children_.push_back(std::move(recorder));
    return children_.back().get();
  }

  // A player named `name` on the null sink, playing silence until it is
  // stopped. With `sandboxed`, in a PID namespace of its own, as Flatpak
  // runs an app (see CanUnsharePidNamespace). nullptr (and a failure) when
  // it cannot start.
  ChildProcess* StartPlayer(const std::string& name, bool sandboxed = false) {
    return StartPacat(name, /*playback=*/true, sandboxed);
  }

  // A recorder named `name` on the null source (the default source), the
  // same way.
  ChildProcess* StartNamedRecorder(const std::string& name,
                                   bool sandboxed = false) {
    return StartPacat(name, /*playback=*/false, sandboxed);
  }

  TestPulseClient* Client() {
    if (!client_) {
      std::string error;
      client_ = TestPulseClient::Connect(server_->server(), &error);
      if (!client_) {
        ADD_FAILURE() << error;
      }
    }
    return client_.get();
  }

  // Lists until `done(answer)` holds or 10 s pass; returns the last answer.
  // Only for what other processes do at their own pace: a stream of this
  // test's own client is there as soon as Record returns.
  template <typename Done>
  static Answer ListUntil(PulseAudioSessionProbe& probe, Done done) {
    return ListUntil(probe, &PulseAudioSessionProbe::ListCaptureSessions, done);
  }

  // The same with another listing (ListPlaybackSessions, say).
  template <typename Done>
  static Answer ListUntil(PulseAudioSessionProbe& probe,
                          Answer (PulseAudioSessionProbe::*list)(),
                          Done done) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Answer answer = (probe.*list)();
    while (!done(answer) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      answer = (probe.*list)();
    }
    return answer;
  }

  // pacat, the program of parecord and paplay, copied as `name` once per
  // test, so that a recorder and a player of one name run the same file: a
  // program's own /proc/self/exe, and so its libpulse's
  // "application.process.binary", names the file itself, where a symlink
  // would name the target.
  std::filesystem::path PacatNamed(const std::string& name) {
    const std::filesystem::path copy =
        std::filesystem::path(server_->directory()) / name;
    std::error_code error;
    if (std::filesystem::exists(copy, error)) {
      return copy;
    }
    const std::filesystem::path paplay = FindProgram("paplay");
    if (paplay.empty()) {
      ADD_FAILURE() << "no paplay (Debian package pulseaudio-utils)";
      return {};
    }
    return CopyProgram(paplay, server_->directory(), name);
  }

  ChildProcess* StartPacat(const std::string& name,
                           bool playback,
                           bool sandboxed) {
    const std::filesystem::path program = PacatNamed(name);
    if (program.empty()) {
      return nullptr;
    }
    std::vector<std::string> argv;
    if (sandboxed) {
      argv = {"unshare", "--pid", "--fork", "--kill-child", "--mount-proc"};
    }
    const std::string device =
        playback ? TestAudioServer::kNullSink : TestAudioServer::kNullSource;
    for (const std::string& argument :
         {program.string(), std::string(playback ? "--playback" : "--record"),
          std::string("--raw"), "--server=" + server_->server(),
          "--device=" + device, std::string("--format=u8"),
          std::string("--rate=8000"), std::string("--channels=1"),
          std::string(playback ? "/dev/zero" : "/dev/null")}) {
      argv.push_back(argument);
    }
    std::string error;
    std::unique_ptr<ChildProcess> child = ChildProcess::Start(
        argv, server_->directory() + "/" + name + ".log", &error);
    if (!child) {
      ADD_FAILURE() << error;
      return nullptr;
    }
    children_.push_back(std::move(child));
    return children_.back().get();
  }

  std::unique_ptr<TestAudioServer> server_;
  // Recorders and players.
  std::vector<std::unique_ptr<ChildProcess>> children_;
  std::unique_ptr<TestPulseClient> client_;
};

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PULSE_PULSE_SERVER_TEST_H_
