#include "src/platform/video_device_change_subscription_native.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "src/platform/video_device_camera_probe.h"

namespace corvane {

namespace {

// What a node's watch asks for: only these tell that a process began or
// ended holding it.
constexpr uint32_t kNodeEvents = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;
// What the folder's watch asks for: entries that come and go (and are
// woken for when they are named as nodes), and the folder itself going.
constexpr uint32_t kEntryEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kFolderEvents = kEntryEvents | IN_DELETE_SELF | IN_MOVE_SELF;

// A node's open or close; a video node that comes or goes; the folder, or
// the file system, that goes; reports that the kernel had to drop. Not the
// end of a watch (IN_IGNORED), which follows a node's or folder's removal,
// already reported, or a watch that Renew dropped.
bool Wakes(const inotify_event& event) {
  if ((event.mask & (kNodeEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT |
                     IN_Q_OVERFLOW)) != 0) {
    return true;
  }
  // The kernel pads the name with NULs.
  return (event.mask & kEntryEvents) != 0 && event.len > 0 &&
         IsVideoNodeName(std::string_view(event.name));
}

void Wake(WakeHandle& wake) {
  try {
    wake.Wake();
  } catch (...) {
    // The pass at the next interval sees the change instead; nothing may
    // leave the thread's function.
  }
}

}  // namespace

VideoDeviceChangeSubscription::VideoDeviceChangeSubscription(
    std::string device_folder,
    std::shared_ptr<WakeHandle> wake)
    : device_folder_(std::move(device_folder)), wake_(std::move(wake)) {}

std::unique_ptr<VideoDeviceChangeSubscription>
VideoDeviceChangeSubscription::Start(std::string device_folder,
                                     std::shared_ptr<WakeHandle> wake) {
  if (!wake) {
    return nullptr;
  }
  std::unique_ptr<VideoDeviceChangeSubscription> subscription(
      new VideoDeviceChangeSubscription(std::move(device_folder),
                                        std::move(wake)));
  subscription->inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  subscription->stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (subscription->inotify_fd_ < 0 || subscription->stop_fd_ < 0) {
    return nullptr;
  }
  // The kernel keeps what it reports from here on until the thread reads
  // it.
  subscription->Follow();
  try {
    subscription->reader_ =
        std::thread(&VideoDeviceChangeSubscription::Run, subscription.get());
  } catch (const std::system_error&) {
    return nullptr;
  }
  return subscription;
}

VideoDeviceChangeSubscription::~VideoDeviceChangeSubscription() {
  if (reader_.joinable()) {
    // Cannot fail: one signal is far from the counter's limit.
    eventfd_write(stop_fd_, 1);
    reader_.join();
  }
  if (inotify_fd_ >= 0) {
    close(inotify_fd_);
  }
  if (stop_fd_ >= 0) {
    close(stop_fd_);
  }
}

void VideoDeviceChangeSubscription::Renew() {
  if (Follow()) {
    Wake(*wake_);
  }
}

bool VideoDeviceChangeSubscription::Follow() {
  // A folder made anew gets a watch of its own; for the one already
  // watched, the kernel answers the watch it has and nothing changes.
  inotify_add_watch(inotify_fd_, device_folder_.c_str(),
                    kFolderEvents | IN_ONLYDIR);
  std::map<std::string, int> watches;
  bool added = false;
  for (std::string& name : VideoNodeNames(device_folder_)) {
    // The node itself, never what a link of that name points to: the probe
    // counts the node only. A watch reads no file, so it opens nothing.
    const std::string path = device_folder_ + "/" + name;
    const int watch = inotify_add_watch(inotify_fd_, path.c_str(),
                                        kNodeEvents | IN_DONT_FOLLOW);
    if (watch < 0) {
      continue;
    }
    const auto known = node_watches_.find(name);
    if (known == node_watches_.end() || known->second != watch) {
      added = true;
    }
    watches.emplace(std::move(name), watch);
  }
  for (const auto& [name, watch] : node_watches_) {
    // A node renamed keeps its watch under its new name. A node that is
    // gone took its watch with it, and then this fails, harmlessly.
    const bool kept = std::any_of(
        watches.begin(), watches.end(),
        [old = watch](const auto& entry) { return entry.second == old; });
    if (!kept) {
      inotify_rm_watch(inotify_fd_, watch);
    }
  }
  node_watches_.swap(watches);
  return added;
}

void VideoDeviceChangeSubscription::Run() {
  pollfd descriptors[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    if (poll(descriptors, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (descriptors[1].revents != 0 ||
        (descriptors[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      return;
    }
    // Everything the kernel holds now, for one Wake.
    bool wakes = false;
    for (;;) {
      const ssize_t length = read(inotify_fd_, buffer, sizeof(buffer));
      if (length < 0 && errno == EINTR) {
        continue;
      }
      if (length < 0 && errno == EAGAIN) {
        break;
      }
      if (length <= 0) {
        return;
      }
      for (ssize_t offset = 0; offset < length;) {
        const auto* event =
            reinterpret_cast<const inotify_event*>(buffer + offset);
        wakes = wakes || Wakes(*event);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (wakes) {
      Wake(*wake_);
    }
  }
}

}  // namespace corvane
