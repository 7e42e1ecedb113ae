#include "tests/pulse/stalling_proxy.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// One direction of the relay, passed on frame by frame. A read returns
// descriptors together with the last bytes it returns (the kernel ends a
// read after the first message that carries some), so they belong to the
// frame that holds the read's last byte, and go out with that frame.
class Channel {
 public:
  enum class Direction { kToServer, kToClient };

  Channel(int from,
          int to,
          Direction direction,
          std::optional<uint32_t> silenced_command)
      : from_(from),
        to_(to),
        direction_(direction),
        silenced_command_(silenced_command) {}
  ~Channel() { CloseAll(&fds_); }

  // False when either end is closed or fails.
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
    while (pending_.size() >= kDescriptorSize) {
      const size_t frame_size = kDescriptorSize + ReadBigEndian32(pending_, 0);
      if (pending_.size() < frame_size) {
        break;
      }
      const bool is_packet = ReadBigEndian32(pending_, 4) == kPacketChannel;
      const uint32_t command = is_packet ? CommandOf(pending_, frame_size) : 0;
      if (silenced_command_ && is_packet && command == *silenced_command_) {
        silenced_ = true;
        pending_.clear();
        CloseAll(&fds_);
        return true;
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

 private:
  const int from_;
  const int to_;
  const Direction direction_;
  const std::optional<uint32_t> silenced_command_;
  bool silenced_ = false;
  std::string pending_;
  std::vector<int> fds_;
  // The descriptors in fds_ came with the byte just before this offset of
  // pending_.
  size_t fds_before_ = 0;
};

}  // namespace

StallingProxy::StallingProxy(std::string listen_path,
                             std::string target_path,
                             std::optional<uint32_t> silenced_command)
    : listen_path_(std::move(listen_path)),
      target_path_(std::move(target_path)),
      silenced_command_(silenced_command) {}

std::unique_ptr<StallingProxy> StallingProxy::Start(
    const std::string& listen_path,
    const std::string& target_path,
    std::optional<uint32_t> silenced_command,
    std::string* error) {
  std::unique_ptr<StallingProxy> proxy(
      new StallingProxy(listen_path, target_path, silenced_command));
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
      listen(proxy->listen_fd_, 8) != 0 ||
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
  for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]}) {
    if (fd >= 0) {
      close(fd);
    }
  }
  unlink(listen_path_.c_str());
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
    if (fds[0].revents != 0) {
      const int client_fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client_fd >= 0) {
        ++clients_;
        Relay(client_fd);
        close(client_fd);
      }
    }
  }
}

void StallingProxy::Relay(int client_fd) {
  const int server_fd = ConnectUnix(target_path_);
  if (server_fd < 0) {
    return;
  }
  {
    Channel to_server(client_fd, server_fd, Channel::Direction::kToServer,
                      silenced_command_);
    Channel to_client(server_fd, client_fd, Channel::Direction::kToClient,
                      std::nullopt);
    for (;;) {
      pollfd fds[3] = {{client_fd, POLLIN, 0},
                       {server_fd, POLLIN, 0},
                       {stop_pipe_[0], POLLIN, 0}};
      if (poll(fds, 3, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        break;
      }
      // The stop byte stays in the pipe for Serve to see.
      if (fds[2].revents != 0 || (fds[0].revents != 0 && !to_server.Pump()) ||
          (fds[1].revents != 0 && !to_client.Pump())) {
        break;
      }
    }
  }
  close(server_fd);
}

}  // namespace corvane_test
