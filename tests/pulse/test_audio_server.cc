/*
 * Runs one audio server as a child process, in a temporary folder that holds its socket and logs.
 * Start makes the folder and the object, then Launch runs the script and polls until a
 * TestPulseClient gets through. Restart goes through Stop and Launch with the same folder and
 * flavour, so clients find the new server at the old address. A failed start-up reports the end of
 * the logs, which are read before the destructor removes the folder.
 */
#include "tests/pulse/test_audio_server.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "tests/pulse/test_pulse_client.h"

namespace corvane_test {

namespace {

const char* FlavourName(TestAudioServer::Flavour flavour) {
  switch (flavour) {
    case TestAudioServer::Flavour::kDefault:
      return "default";
    case TestAudioServer::Flavour::kOtherDefault:
      return "other-default";
    case TestAudioServer::Flavour::kNoSource:
      return "no-source";
    case TestAudioServer::Flavour::kTwoSources:
      return "two-sources";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "default";
}

}  // namespace

bool AudioServerRequired() {
  const char* ci = getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string(ci) != "0" &&
         std::string(ci) != "false";
}

TestAudioServer::TestAudioServer(std::string directory, Flavour flavour)
    : directory_(std::move(directory)),
      flavour_(flavour),
      socket_path_(directory_ + "/runtime/pulse/native"),
      server_("unix:" + socket_path_) {}

std::unique_ptr<TestAudioServer> TestAudioServer::Start(Flavour flavour,
                                                        std::string* error) {
  // A writable array, because mkdtemp replaces the six X characters in place with the name it
  // picked.
  char pattern[] = "/tmp/corvane-pulse-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *error = "cannot create a folder under /tmp";
    return nullptr;
  }
  std::unique_ptr<TestAudioServer> server(
      new TestAudioServer(pattern, flavour));
  // The folder exists by now, so a failed launch relies on the destructor of `server` to stop the
  // child and remove it.
  if (!server->Launch(error)) {
    return nullptr;
  }
  return server;
}

bool TestAudioServer::Restart(std::string* error) {
  Stop();
  return Launch(error);
}

bool TestAudioServer::Launch(std::string* error) {
  process_ = ChildProcess::Start({"bash", CORVANE_PULSE_TEST_SERVER_SCRIPT,
                                  "run", directory_, FlavourName(flavour_)},
                                 directory_ + "/launcher.log", error);
  if (!process_) {
    return false;
  }

  // PulseAudio runs its start-up script before it serves its first client,
  // and the script shows PipeWire's socket only once its devices and
  // defaults are in place, so the first answered connection means the
  // flavour is ready.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string connect_error;
  while (std::chrono::steady_clock::now() < deadline) {
    if (process_->HasExited()) {
      *error = "the audio server exited at start-up.\n" + LogTail();
      return false;
    }
    // The client made here is a temporary that disconnects at once; only the fact that it became
    // ready counts.
    if (std::filesystem::exists(socket_path_) &&
        TestPulseClient::Connect(server_, &connect_error)) {
      // The script names the server it runs before it starts it.
      std::ifstream kind(directory_ + "/server");
      std::string name;
      kind >> name;
      pipewire_ = name == "pipewire";
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  *error = "the audio server did not answer within 10 s (" + connect_error +
           ").\n" + LogTail();
  return false;
}

TestAudioServer::~TestAudioServer() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

void TestAudioServer::Stop() {
  if (process_) {
    process_->Stop();
  }
}

std::string TestAudioServer::LogTail() const {
  std::string text;
  for (const char* name :
       {"/launcher.log", "/pulseaudio.log", "/pipewire.log"}) {
    std::ifstream file(directory_ + name);
    std::ostringstream content;
    content << file.rdbuf();
    text += content.str();
  }
  constexpr size_t kTail = 2000;
  // Keeps the last 2000 bytes of the joined logs: of 5000 bytes, those from offset 3000 on. A long
  // later log therefore pushes out the earlier ones.
  return text.size() > kTail ? text.substr(text.size() - kTail) : text;
}

}  // namespace corvane_test
