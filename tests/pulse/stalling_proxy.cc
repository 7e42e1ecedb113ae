#include "tests/pulse/stalling_proxy.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

namespace corvane_test {

namespace {

// The native protocol frames everything with a descriptor of five
// big-endian 32-bit words (length, channel, offset high and low, flags);
// command packets travel on channel 0xFFFFFFFF and begin with the command
// number as a tagged 32-bit value ('L', then four bytes).
constexpr size_t kDescriptorSize = 20;
constexpr uint32_t kPacketChannel = 0xFFFFFFFF;

// Local servers and clients hand each other shared-memory pools and event
// descriptors as SCM_RIGHTS, so the relay must carry them too.
constexpr size_t kMaxDescriptors = 16;

// A local server offers its client a shared ring buffer (with the ring as a
// memory block frame) that then carries the commands past the socket and so
// past the relay. The relay keeps the offer from the client, which then goes
// on talking over the socket; its clients have no streams, so no other
// memory block frame is theirs.
constexpr uint32_t kEnableSharedRingBuffer = 101;

uint32_t ReadBigEndian32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  }
  return value;
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof(address->sun_path)) {
    return false;
  }
  memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

int ConnectUnix(const std::string& path) {
  sockaddr_un address;
  if (!FillAddress(path, &address)) {
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address),
                         sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void CloseAll(std::vector<int>* fds) {
  for (int fd : *fds) {
    close(fd);
  }
  fds->clear();
}

ssize_t Receive(int fd, char* buffer, size_t size, std::vector<int>* fds) {
  iovec part = {buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
  msghdr message = {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  ssize_t got;
  do {
    got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    return got;
  }
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
      continue;
    }
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int received;
      memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
      fds->push_back(received);
    }
  }
  return got;
}

// Sends every byte, with `fds` (closed here) attached to the first part.
bool SendAll(int fd, const char* data, size_t size, std::vector<int>* fds) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)] = {};
  while (size > 0) {
    iovec part = {const_cast<char*>(data), size};
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (!fds->empty() && fds->size() <= kMaxDescriptors) {
      message.msg_control = control;
      message.msg_controllen = CMSG_SPACE(sizeof(int) * fds->size());
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int) * fds->size());
      memcpy(CMSG_DATA(header), fds->data(), sizeof(int) * fds->size());
    }
    const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    CloseAll(fds);
    if (sent <= 0) {
      return false;
    }
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

uint32_t CommandOf(const std::string& frame, size_t frame_size) {
  return frame_size >= kDescriptorSize + 5 &&
                 static_cast<unsigned char>(frame[kDescriptorSize]) == 'L'
             ? ReadBigEndian32(frame, kDescriptorSize + 1)
             : 0;
}

// The "application.name" of a SET_CLIENT_NAME packet: after the command and
// its tag, a property list of ('t' key, 'L' size, 'x' size bytes) entries
// ended by 'N'. Empty when there is none or the packet is not of that shape.
std::string ClientNameOf(const std::string& frame, size_t frame_size) {
  size_t at = kDescriptorSize + 10;
  auto take = [&](char tag) {
    if (at >= frame_size || frame[at] != tag) {
      return false;
    }
    ++at;
    return true;
  };
  auto take_u32 = [&](char tag, uint32_t* value) {
    if (!take(tag) || at + 4 > frame_size) {
      return false;
    }
    *value = ReadBigEndian32(frame, at);
    at += 4;
    return true;
  };
  if (!take('P')) {
    return std::string();
  }
  while (at < frame_size && frame[at] != 'N') {
    if (!take('t')) {
      return std::string();
    }
    const size_t key_end = frame.find('\0', at);
    if (key_end == std::string::npos || key_end >= frame_size) {
      return std::string();
    }
    const std::string key = frame.substr(at, key_end - at);
    at = key_end + 1;
    uint32_t size = 0;
    uint32_t length = 0;
    if (!take_u32('L', &size) || !take_u32('x', &length) ||
        at + length > frame_size) {
      return std::string();
    }
    if (key == "application.name") {
      std::string value = frame.substr(at, length);
      if (!value.empty() && value.back() == '\0') {
        value.pop_back();
      }
      return value;
    }
    at += length;
  }
  return std::string();
}

}  // namespace

// One direction of the relay, passed on frame by frame. A read returns
// descriptors together with the last bytes it returns (the kernel ends a
// read after the first message that carries some), so they belong to the
// frame that holds the read's last byte, and go out with that frame.
class ProxyChannel {
 public:
  enum class Direction { kToServer, kToClient };

  ProxyChannel(StallingProxy& proxy, int from, int to, Direction direction)
      : proxy_(proxy), from_(from), to_(to), direction_(direction) {}
  ~ProxyChannel() { CloseAll(&fds_); }

  // Reads what has come and passes on what may go. False when either end
  // is closed or fails.
  bool Pump() {
    char buffer[4096];
    std::vector<int> fds;
    const ssize_t got = Receive(from_, buffer, sizeof(buffer), &fds);
    if (got <= 0) {
      CloseAll(&fds);
      return false;
    }
    if (silenced_) {
      CloseAll(&fds);
      return true;
    }
    pending_.append(buffer, static_cast<size_t>(got));
    if (!fds.empty()) {
      fds_.insert(fds_.end(), fds.begin(), fds.end());
      fds_before_ = pending_.size();
    }
    return Forward();
  }

  // Passes on the whole frames that no hold keeps back. False when the
  // other end fails.
  bool Forward() {
    held_ = false;
    while (pending_.size() >= kDescriptorSize) {
      const size_t frame_size = kDescriptorSize + ReadBigEndian32(pending_, 0);
      if (pending_.size() < frame_size) {
        break;
      }
      const bool is_packet = ReadBigEndian32(pending_, 4) == kPacketChannel;
      const uint32_t command = is_packet ? CommandOf(pending_, frame_size) : 0;
      if (direction_ == Direction::kToServer && is_packet) {
        if (proxy_.silenced_command_ && command == *proxy_.silenced_command_) {
          silenced_ = true;
          pending_.clear();
          CloseAll(&fds_);
          return true;
        }
        if (proxy_.Holds(command, handshake_done_)) {
          held_ = true;
          if (!counted_) {
            counted_ = true;
            proxy_.CountHeldRequest();
          }
          return true;
        }
        counted_ = false;
        if (command == StallingProxy::kSetClientName) {
          handshake_done_ = true;
          proxy_.Named(ClientNameOf(pending_, frame_size));
        }
      }
      std::vector<int> no_fds;
      const bool carries_fds = !fds_.empty() && fds_before_ <= frame_size;
      std::vector<int>* frame_fds = carries_fds ? &fds_ : &no_fds;
      const bool dropped = direction_ == Direction::kToClient &&
                           (!is_packet || command == kEnableSharedRingBuffer);
      if (dropped) {
        CloseAll(frame_fds);
      } else if (!SendAll(to_, pending_.data(), frame_size, frame_fds)) {
        return false;
      }
      pending_.erase(0, frame_size);
      fds_before_ = fds_before_ > frame_size ? fds_before_ - frame_size : 0;
    }
    return true;
  }

  // Whether a hold keeps a frame back, and so Forward must be tried again.
  bool held() const { return held_; }

 private:
  StallingProxy& proxy_;
  const int from_;
  const int to_;
  const Direction direction_;
  bool silenced_ = false;
  bool handshake_done_ = false;
  bool held_ = false;
  // Whether the frame at the front was counted as held.
  bool counted_ = false;
  std::string pending_;
  std::vector<int> fds_;
  // The descriptors in fds_ came with the byte just before this offset of
  // pending_.
  size_t fds_before_ = 0;
};

StallingProxy::StallingProxy(std::string listen_path,
                             std::string target_path,
                             std::optional<uint32_t> silenced_command,
                             ClientNamed client_named)
    : listen_path_(std::move(listen_path)),
      target_path_(std::move(target_path)),
      silenced_command_(silenced_command),
      client_named_(std::move(client_named)) {}

std::unique_ptr<StallingProxy> StallingProxy::Start(
    const std::string& listen_path,
    const std::string& target_path,
    std::optional<uint32_t> silenced_command,
    std::string* error,
    ClientNamed client_named) {
  std::unique_ptr<StallingProxy> proxy(new StallingProxy(
      listen_path, target_path, silenced_command, std::move(client_named)));
  sockaddr_un address;
  if (!FillAddress(listen_path, &address)) {
    *error = "socket path too long: " + listen_path;
    return nullptr;
  }
  unlink(listen_path.c_str());
  proxy->listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (proxy->listen_fd_ < 0 ||
      bind(proxy->listen_fd_, reinterpret_cast<const sockaddr*>(&address),
           sizeof(address)) != 0 ||
      listen(proxy->listen_fd_, 64) != 0 ||
      pipe2(proxy->stop_pipe_, O_CLOEXEC) != 0) {
    *error =
        std::string("cannot listen on ") + listen_path + ": " + strerror(errno);
    return nullptr;
  }
  proxy->thread_ = std::thread(&StallingProxy::Serve, proxy.get());
  return proxy;
}

StallingProxy::~StallingProxy() {
  if (thread_.joinable()) {
    (void)!write(stop_pipe_[1], "x", 1);
    thread_.join();
  }
  // Serve has ended, so no relay is added any more; each sees the stop byte.
  for (Relayed& relay : relays_) {
    relay.thread.join();
  }
  for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]}) {
    if (fd >= 0) {
      close(fd);
    }
  }
  unlink(listen_path_.c_str());
}

void StallingProxy::Hold(std::optional<uint32_t> from_command) {
  std::lock_guard<std::mutex> lock(hold_mutex_);
  hold_.active = true;
  hold_.from_command = from_command;
  hold_.until = Clock::time_point::max();
}

void StallingProxy::HoldFor(Clock::duration duration) {
  std::lock_guard<std::mutex> lock(hold_mutex_);
  hold_.active = true;
  hold_.from_command.reset();
  hold_.until = Clock::now() + duration;
}

void StallingProxy::Release() {
  std::lock_guard<std::mutex> lock(hold_mutex_);
  hold_.active = false;
}

bool StallingProxy::Holds(uint32_t command, bool handshake_done) {
  std::lock_guard<std::mutex> lock(hold_mutex_);
  if (hold_.active && Clock::now() >= hold_.until) {
    hold_.active = false;
  }
  if (!hold_.active) {
    return false;
  }
  return hold_.from_command ? command == *hold_.from_command : handshake_done;
}

void StallingProxy::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (fds[1].revents != 0) {
      return;
    }
    if (fds[0].revents == 0) {
      continue;
    }
    const int client_fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_fd < 0) {
      continue;
    }
    ++clients_;
    // Relays that have ended are joined here, so that a long run with many
    // short connections keeps few threads.
    for (auto relay = relays_.begin(); relay != relays_.end();) {
      if (relay->done->load()) {
        relay->thread.join();
        relay = relays_.erase(relay);
      } else {
        ++relay;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    relays_.push_back(Relayed{std::thread([this, client_fd, done] {
                                Relay(client_fd);
                                done->store(true);
                              }),
                              done});
  }
}

void StallingProxy::Relay(int client_fd) {
  const int server_fd = ConnectUnix(target_path_);
  if (server_fd < 0) {
    close(client_fd);
    return;
  }
  {
    ProxyChannel to_server(*this, client_fd, server_fd,
                           ProxyChannel::Direction::kToServer);
    ProxyChannel to_client(*this, server_fd, client_fd,
                           ProxyChannel::Direction::kToClient);
    for (;;) {
      pollfd fds[3] = {{client_fd, POLLIN, 0},
                       {server_fd, POLLIN, 0},
                       {stop_pipe_[0], POLLIN, 0}};
      // While a request is held, the hold is looked at again every 10 ms.
      if (poll(fds, 3, to_server.held() ? 10 : -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        break;
      }
      // The stop byte stays in the pipe for the others to see.
      if (fds[2].revents != 0 || (fds[0].revents != 0 && !to_server.Pump()) ||
          (fds[1].revents != 0 && !to_client.Pump()) ||
          (to_server.held() && !to_server.Forward())) {
        break;
      }
    }
  }
  close(server_fd);
  close(client_fd);
}

}  // namespace corvane_test
