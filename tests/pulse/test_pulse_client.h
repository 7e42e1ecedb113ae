#ifndef CORVANE_TESTS_PULSE_TEST_PULSE_CLIENT_H_
#define CORVANE_TESTS_PULSE_TEST_PULSE_CLIENT_H_

#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane_test {

// A libpulse client inside the test, for what parecord and paplay cannot
// do: record and playback streams that start corked or are corked later,
// streams that claim another (or no) application.process.id and
// application.process.binary, and changing the default source and the
// devices' volume. It runs
// its own pa_mainloop only while one of its calls runs, and every call gives
// up after a deadline.
class TestPulseClient {
 public:
  static constexpr std::chrono::seconds kDeadline{10};

  struct StreamOptions {
    std::string device;
    bool start_corked = false;
    // Replaces the "application.process.id" that libpulse sets (this
    // test's pid).
    std::optional<std::string> process_id;
    // Removes "application.process.id" from the stream altogether.
    bool without_process_id = false;
    // Lets the server (and Move) move the stream to another device; a
    // stream stays on `device` otherwise.
    bool movable = false;
  };

  // nullptr and `error` when no connection is ready by the deadline.
  static std::unique_ptr<TestPulseClient> Connect(const std::string& server,
                                                  std::string* error);

  TestPulseClient(const TestPulseClient&) = delete;
  TestPulseClient& operator=(const TestPulseClient&) = delete;
  ~TestPulseClient();

  // Returns once the server has created the stream's source output; the
  // client owns the stream. nullptr on failure. `process_binary` replaces
  // the "application.process.binary" that libpulse sets (this test
  // program's name); without it the stream has none, so that the probe
  // takes the process id that the stream claims as it is.
  pa_stream* Record(
      const StreamOptions& options,
      const std::optional<std::string>& process_binary = std::nullopt);

  // The same for a playback stream on the sink `options.device`, which
  // gets silence whenever one of this client's calls runs; between calls it
  // runs dry, which leaves it uncorked.
  pa_stream* Play(
      const StreamOptions& options,
      const std::optional<std::string>& process_binary = std::nullopt);

  bool Cork(pa_stream* stream, bool corked);
  // Moves a movable record stream to the source `source_name`.
  bool Move(pa_stream* stream, const std::string& source_name);
  bool SetDefaultSource(const std::string& source_name);
  // The volume of every channel of a source, in percent of the norm, as a
  // client's automatic gain control sets it; and its mute.
  bool SetSourceVolume(const std::string& source_name, unsigned percent);
  bool SetSourceMute(const std::string& source_name, bool muted);
  // Loads a server module ("module-null-source", "source_name=x"); its
  // index, or nullopt on failure.
  std::optional<uint32_t> LoadModule(const std::string& name,
                                     const std::string& arguments);
  bool UnloadModule(uint32_t index);
  // A null source named `source_name`, as the server makes one:
  // module-null-source on PulseAudio, a virtual source of module-null-sink
  // on PipeWire's pulse server, which has no module-null-source. The
  // module's index, or nullopt on failure.
  std::optional<uint32_t> AddNullSource(const std::string& source_name);
  // Whether the server is PipeWire's pulse server; nullopt when it does not
  // say.
  std::optional<bool> OnPipeWire();
  // Removes "application.process.id" and "application.process.binary" from
  // this client's own properties, which the server keeps beside its
  // streams' (and merges into a stream's when it is made), so that neither
  // a stream nor its client tells the process.
  bool ForgetProcess();

  bool SetSinkVolume(const std::string& sink_name, unsigned percent);

  // How many source outputs the server has, of every client; nullopt when
  // the listing fails.
  std::optional<size_t> CountSourceOutputs();

 private:
  struct MainloopDeleter {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
  };

  struct SuccessReply {
    bool answered = false;
    bool success = false;
    uint32_t index = PA_INVALID_INDEX;
  };

  TestPulseClient();

  static void OnStreamSuccess(pa_stream* stream, int success, void* userdata);
  static void OnContextSuccess(pa_context* context,
                               int success,
                               void* userdata);
  static void OnModuleLoaded(pa_context* context,
                             uint32_t index,
                             void* userdata);
  static void OnServerInfo(pa_context* context,
                           const pa_server_info* info,
                           void* userdata);

  // Runs the loop until `done` holds; false on the deadline or a failed
  // connection.
  template <typename Done>
  bool RunUntil(Done done);
  // Waits for the operation whose callback fills `reply`; true when the
  // server reported success.
  bool AwaitSuccess(pa_operation* operation, const SuccessReply& reply);
  // Takes `keys` out of `stream`'s properties, or this client's when
  // `stream` is null.
  bool RemoveProperties(pa_stream* stream, std::vector<const char*> keys);
  pa_stream* Open(bool playback,
                  const StreamOptions& options,
                  const std::optional<std::string>& process_binary);

  std::unique_ptr<pa_mainloop, MainloopDeleter> loop_;
  pa_context* context_ = nullptr;
  std::vector<pa_stream*> streams_;
};

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PULSE_TEST_PULSE_CLIENT_H_
