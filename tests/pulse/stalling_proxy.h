#ifndef CORVANE_TESTS_PULSE_STALLING_PROXY_H_
#define CORVANE_TESTS_PULSE_STALLING_PROXY_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace corvane_test {

// A unix-socket relay in front of a PulseAudio server that goes silent, or
// slow, at a chosen point of the conversation. This is a server that hangs
// before or after the connection is ready, or that answers late (a loaded
// machine), which a real daemon cannot be made to do on cue.
//  - Silenced: once the client sends the command `silenced_command` (a
//    native-protocol command number), neither it nor anything the client
//    sends later reaches the server, so the server never answers.
//  - Held: while a hold lasts, the client's requests (from a chosen command
//    on, or every one after the handshake) wait in the relay, and go on to
//    the server, in order, when it ends. The handshake of a connection made
//    meanwhile goes through, so the client is connected and then gets no
//    answer.
// Each client gets its own connection to the server, all at the same time.
class StallingProxy {
 public:
  using Clock = std::chrono::steady_clock;

  // Command numbers of the native protocol (part of its wire format).
  static constexpr uint32_t kAuth = 8;
  static constexpr uint32_t kSetClientName = 9;
  static constexpr uint32_t kGetServerInfo = 20;
  static constexpr uint32_t kGetSourceInfo = 23;
  static constexpr uint32_t kGetSourceInfoList = 24;
  static constexpr uint32_t kGetSinkInputInfoList = 30;
  static constexpr uint32_t kGetSourceOutputInfoList = 32;
  static constexpr uint32_t kSubscribe = 35;

  // Called on a relay's thread with the "application.name" that a client
  // gives in its handshake (empty when it gives none).
  using ClientNamed = std::function<void(const std::string& name)>;

  // Listens on `listen_path` and relays to `target_path`. With no
  // `silenced_command` the relay passes everything until told to hold.
  // nullptr and `error` on failure.
  static std::unique_ptr<StallingProxy> Start(
      const std::string& listen_path,
      const std::string& target_path,
      std::optional<uint32_t> silenced_command,
      std::string* error,
      ClientNamed client_named = nullptr);

  StallingProxy(const StallingProxy&) = delete;
  StallingProxy& operator=(const StallingProxy&) = delete;
  ~StallingProxy();

  // The server string that leads to the proxy.
  std::string server() const { return "unix:" + listen_path_; }

  // How many clients have connected so far, those it relays included.
  size_t clients() const { return clients_.load(); }

  // Holds every request after the handshake (`from_command` unset), or
  // from the first request `from_command` of a connection on, until
  // Release, or for `duration` with HoldFor. A new hold replaces the one
  // in force.
  void Hold(std::optional<uint32_t> from_command);
  void HoldFor(Clock::duration duration);
  void Release();

  // How many requests have been held back so far, each counted once.
  size_t held_requests() const { return held_requests_.load(); }

 private:
  friend class ProxyChannel;

  struct HoldState {
    bool active = false;
    std::optional<uint32_t> from_command;
    Clock::time_point until = Clock::time_point::max();
  };

  StallingProxy(std::string listen_path,
                std::string target_path,
                std::optional<uint32_t> silenced_command,
                ClientNamed client_named);

  void Serve();
  // Relays one client until either side closes or the proxy stops, and
  // closes `client_fd`.
  void Relay(int client_fd);
  // Whether a request `command` of a connection whose handshake is
  // `handshake_done` must wait now.
  bool Holds(uint32_t command, bool handshake_done);
  void CountHeldRequest() { ++held_requests_; }
  void Named(const std::string& name) {
    if (client_named_) {
      client_named_(name);
    }
  }

  const std::string listen_path_;
  const std::string target_path_;
  const std::optional<uint32_t> silenced_command_;
  const ClientNamed client_named_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<size_t> clients_{0};
  std::atomic<size_t> held_requests_{0};
  std::mutex hold_mutex_;
  HoldState hold_;
  struct Relayed {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Only Serve's thread (and the destructor, once it has ended) touches it.
  std::list<Relayed> relays_;
  std::thread thread_;
};

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PULSE_STALLING_PROXY_H_
