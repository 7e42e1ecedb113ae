#ifndef CORVANE_TESTS_PULSE_STALLING_PROXY_H_
#define CORVANE_TESTS_PULSE_STALLING_PROXY_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace corvane_test {

// A unix-socket relay in front of a PulseAudio server that goes silent at a
// chosen point of the conversation: once the client sends the command
// `silenced_command` (a native-protocol command number), neither it nor
// anything the client sends later reaches the server, so the server never
// answers. This is a server that hangs before or after the connection is
// ready, which a real daemon cannot be made to do on cue.
class StallingProxy {
 public:
  // Command numbers of the native protocol (part of its wire format).
  static constexpr uint32_t kAuth = 8;
  static constexpr uint32_t kSetClientName = 9;
  static constexpr uint32_t kGetServerInfo = 20;
  static constexpr uint32_t kGetSourceInfo = 23;
  static constexpr uint32_t kGetSourceInfoList = 24;
  static constexpr uint32_t kGetSourceOutputInfoList = 32;
  static constexpr uint32_t kSubscribe = 35;

  // Listens on `listen_path`; each client gets its own connection to
  // `target_path`, one client at a time. With no `silenced_command` the
  // relay passes everything. nullptr and `error` on failure.
  static std::unique_ptr<StallingProxy> Start(
      const std::string& listen_path,
      const std::string& target_path,
      std::optional<uint32_t> silenced_command,
      std::string* error);

  StallingProxy(const StallingProxy&) = delete;
  StallingProxy& operator=(const StallingProxy&) = delete;
  ~StallingProxy();

  // The server string that leads to the proxy.
  std::string server() const { return "unix:" + listen_path_; }

  // How many clients have connected so far, the one it relays included.
  size_t clients() const { return clients_.load(); }

 private:
  StallingProxy(std::string listen_path,
                std::string target_path,
                std::optional<uint32_t> silenced_command);

  void Serve();
  // Relays one client until either side closes or the proxy stops.
  void Relay(int client_fd);

  const std::string listen_path_;
  const std::string target_path_;
  const std::optional<uint32_t> silenced_command_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<size_t> clients_{0};
  std::thread thread_;
};

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PULSE_STALLING_PROXY_H_
