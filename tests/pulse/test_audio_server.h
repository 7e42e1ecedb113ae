#ifndef CORVANE_TESTS_PULSE_TEST_AUDIO_SERVER_H_
#define CORVANE_TESTS_PULSE_TEST_AUDIO_SERVER_H_

#include <memory>
#include <string>

#include "tests/pulse/child_process.h"

namespace corvane_test {

// A private audio server for one test, run through
// scripts/pulse-test-server.sh in a fresh folder under /tmp (short enough
// for a unix socket path): PulseAudio's daemon, or PipeWire with its pulse
// server, as the script chooses (CORVANE_AUDIO_SERVER in the environment
// asks for one; see the script). It needs no sound hardware and touches no
// other server; the destructor ends it and removes the folder.
class TestAudioServer {
 public:
  enum class Flavour {
    kDefault,       // kNullSource is the default source
    kOtherDefault,  // kNullSource and kOtherSource; kOtherSource is default
    kNoSource,      // no source at all, so no default source
    // kNullSource (default), kSinkMonitor, kOtherSource, in the server's
    // order of sources
    kTwoSources,
  };

  static constexpr char kNullSource[] = "corvane_null_source";
  static constexpr char kOtherSource[] = "corvane_other_source";
  // The null sink, which every flavour but kNoSource has (the default
  // sink), and its monitor source.
  static constexpr char kNullSink[] = "corvane_null_sink";
  static constexpr char kSinkMonitor[] = "corvane_null_sink.monitor";

  // Returns once the server accepts clients; nullptr and `error` (with the
  // end of the server's log) when it cannot start within a deadline.
  static std::unique_ptr<TestAudioServer> Start(Flavour flavour,
                                                std::string* error);

  TestAudioServer(const TestAudioServer&) = delete;
  TestAudioServer& operator=(const TestAudioServer&) = delete;
  ~TestAudioServer();

  // "unix:<folder>/runtime/pulse/native"
  const std::string& server() const { return server_; }
  const std::string& socket_path() const { return socket_path_; }
  // The folder that libpulse's default lookup searches as XDG_RUNTIME_DIR.
  std::string runtime_directory() const { return directory_ + "/runtime"; }
  // A folder that lives as long as the server, for the test's own files.
  const std::string& directory() const { return directory_; }
  // Whether it is PipeWire (its pulse server), rather than PulseAudio.
  bool pipewire() const { return pipewire_; }
  // PipeWire's own socket, for clients of its native API (pw-cat);
  // meaningful only when pipewire().
  std::string pipewire_socket() const {
    return runtime_directory() + "/pipewire-0";
  }

  // Ends the daemon now; the folder stays until destruction.
  void Stop();

  // Stops the daemon if it runs and starts a new one of the same flavour on
  // the same socket; false and `error` as Start.
  bool Restart(std::string* error);

 private:
  TestAudioServer(std::string directory, Flavour flavour);

  // Runs the daemon and waits until it accepts clients.
  bool Launch(std::string* error);
  std::string LogTail() const;

  const std::string directory_;
  const Flavour flavour_;
  const std::string socket_path_;
  const std::string server_;
  std::unique_ptr<ChildProcess> process_;
  bool pipewire_ = false;
};

// Whether a server must start here: when the environment variable CI is
// set (and not "0" or "false"), as CI services set it. A suite that skips
// for want of a server counts as passed, so on CI it fails instead and says
// why.
bool AudioServerRequired();

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PULSE_TEST_AUDIO_SERVER_H_
