// The Linux plugin end to end through bytes, on the Linux engine's stand-in
// with its main context, against a private PulseAudio server, with a
// recorder whose program is named like a meeting app: what a Flutter Linux
// app's Dart side receives.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "plugin_linux/linux_plugin_fixture.h"
#include "src/platform/pulse_audio_session_probe.h"
#include "tests/pulse/child_process.h"
#include "tests/pulse/test_audio_server.h"

namespace corvane_test {
namespace {

using std::chrono::milliseconds;

// parecord as the shell finds it.
std::filesystem::path ParecordPath() {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t begin = 0;
  while (begin <= folders.size()) {
    size_t end = folders.find(':', begin);
    if (end == std::string::npos) {
      end = folders.size();
    }
    const std::filesystem::path candidate =
        std::filesystem::path(folders.substr(begin, end - begin)) / "parecord";
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    begin = end + 1;
  }
  return "/usr/bin/parecord";
}

class LinuxPluginPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ =
        TestAudioServer::Start(TestAudioServer::Flavour::kDefault, &error);
    if (!server_ && AudioServerRequired()) {
      FAIL() << "CI is set, so a PulseAudio server must start, and none "
                "did (the tests need the Debian packages pulseaudio and "
                "pulseaudio-utils): "
             << error;
    }
    if (!server_) {
      GTEST_SKIP() << "No PulseAudio server can run here (the tests need the "
                      "Debian packages pulseaudio and pulseaudio-utils): "
                   << error;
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

  // A recorder whose program is named `name`: a copy of parecord's program
  // (pacat), so that /proc/<pid>/exe names it so; a symlink would not.
  ChildProcess* StartRecorder(const std::string& name) {
    const std::string program = server_->directory() + "/" + name;
    std::error_code failed;
    const std::filesystem::path pacat =
        std::filesystem::canonical(ParecordPath(), failed);
    if (failed || !std::filesystem::copy_file(pacat, program, failed)) {
      ADD_FAILURE() << "cannot copy parecord's program to " << program
                    << " (parecord comes with pulseaudio-utils)";
      return nullptr;
    }
    std::string error;
    std::unique_ptr<ChildProcess> recorder = ChildProcess::Start(
        {program, "--record", "--raw", "--server=" + server_->server(),
         std::string("--device=") + TestAudioServer::kNullSource, "--format=u8",
         "--rate=8000", "--channels=1", "/dev/null"},
        server_->directory() + "/" + name + ".log", &error);
    if (!recorder) {
      ADD_FAILURE() << error;
      return nullptr;
    }
    recorders_.push_back(std::move(recorder));
    return recorders_.back().get();
  }

  std::vector<EncodableMap> CollectEvents(size_t count) {
    return CollectLinuxEvents(dart_, count);
  }

  std::unique_ptr<TestAudioServer> server_;
  standin::LinuxEngine engine_;
  DartSide dart_ = LinuxDartSide(engine_);
  std::vector<std::unique_ptr<ChildProcess>> recorders_;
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

  ChildProcess* zoom = StartRecorder("zoom");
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

TEST_F(LinuxPluginPulseTest, AServerThatIsGoneAnswersAudioUnavailable) {
  server_->Stop();
  const Reply reply = dart_.Call("getCaptureSessions");
  EXPECT_EQ(reply.kind, Reply::Kind::kError);
  EXPECT_EQ(reply.error_code, "AUDIO_UNAVAILABLE");
}

}  // namespace
}  // namespace corvane_test
