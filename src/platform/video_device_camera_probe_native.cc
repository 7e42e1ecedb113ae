#include "src/platform/video_device_camera_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "src/catalogue/text_conversion.h"
#include "src/platform/proc_entries_native.h"
#include "src/platform/video_device_change_subscription_native.h"

namespace corvane {

namespace {

// PipeWire's daemon, which holds the camera for the apps its portal serves.
constexpr char kPipeWireDaemon[] = "pipewire";

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The kernel writes a link of /proc/<pid>/fd as the open file's path from
// the root, with every symlink resolved, so the folder is compared as its
// real path. Empty when it does not exist.
std::string RealFolderPrefix(const std::string& folder) {
  char* real = realpath(folder.c_str(), nullptr);
  if (real == nullptr) {
    return std::string();
  }
  std::string prefix(real);
  free(real);
  if (prefix.back() != '/') {
    prefix.push_back('/');
  }
  return prefix;
}

// The nodes of `nodes` (names in the folder whose real path and a '/' are
// `prefix`) that the descriptors in `fd_folder` hold, each once, added to
// `held`.
// Every link is read through the folder's own descriptor, one readlinkat a
// descriptor, which never opens what it names.
void ReadHeldNodes(int fd_folder,
                   const std::string& prefix,
                   const std::vector<std::string>& nodes,
                   std::vector<const std::string*>& held) {
  const DirPtr dir(fdopendir(fd_folder));
  if (!dir) {
    close(fd_folder);
    return;
  }
  char link[PATH_MAX];
  while (const dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    const ssize_t length =
        readlinkat(dirfd(dir.get()), entry->d_name, link, sizeof(link));
    // A descriptor closed meanwhile fails; a cut path names no node.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(link) ||
        static_cast<size_t>(length) <= prefix.size() ||
        std::memcmp(link, prefix.data(), prefix.size()) != 0) {
      continue;
    }
    const std::string_view name(link + prefix.size(),
                                static_cast<size_t>(length) - prefix.size());
    const auto node = std::find(nodes.begin(), nodes.end(), name);
    if (node != nodes.end() &&
        std::find(held.begin(), held.end(), &*node) == held.end()) {
      held.push_back(&*node);
    }
  }
}

}  // namespace

bool IsVideoNodeName(std::string_view name) {
  constexpr std::string_view kPrefix = "video";
  if (name.size() <= kPrefix.size() ||
      name.compare(0, kPrefix.size(), kPrefix) != 0) {
    return false;
  }
  return std::all_of(name.begin() + kPrefix.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> VideoNodeNames(const std::string& folder) {
  std::vector<std::string> names;
  const DirPtr dir(opendir(folder.c_str()));
  if (!dir) {
    return names;
  }
  while (const dirent* entry = readdir(dir.get())) {
    if (IsVideoNodeName(entry->d_name)) {
      names.emplace_back(entry->d_name);
    }
  }
  return names;
}

VideoDeviceCameraProbe::VideoDeviceCameraProbe(std::string device_folder,
                                               std::string proc_folder)
    : device_folder_(std::move(device_folder)),
      proc_folder_(std::move(proc_folder)) {}

std::optional<std::vector<CameraSession>>
VideoDeviceCameraProbe::ListCameraSessions() {
  std::vector<CameraSession> sessions;
  try {
    // Without a camera there is no holder to look for, whatever /proc says.
    const std::string prefix = RealFolderPrefix(device_folder_);
    if (prefix.empty()) {
      return sessions;
    }
    const std::vector<std::string> nodes = VideoNodeNames(device_folder_);
    if (nodes.empty()) {
      return sessions;
    }
    const DirPtr proc(opendir(proc_folder_.c_str()));
    if (!proc) {
      return std::nullopt;
    }
    std::vector<const std::string*> held;
    while (const dirent* entry = readdir(proc.get())) {
      // 0 for /proc's other entries ("self", "sys", ...).
      const uint32_t process_id = ParseProcessId(entry->d_name);
      if (process_id == 0) {
        continue;
      }
      // Another user's fd folder refuses to open: the quickest way past it.
      const std::string fd_path = std::string(entry->d_name) + "/fd";
      const int fd_folder = openat(dirfd(proc.get()), fd_path.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd_folder < 0) {
        continue;
      }
      held.clear();
      ReadHeldNodes(fd_folder, prefix, nodes, held);
      if (held.empty()) {
        continue;
      }
      const std::string image = ExecutableBaseName(proc_folder_, process_id);
      if (image == kPipeWireDaemon) {
        continue;
      }
      for (const std::string* node : held) {
        CameraSession session;
        session.process_id = process_id;
        // Linux file names are bytes; one that is not UTF-8 gets U+FFFD for
        // its ill-formed parts and then matches no known application.
        session.image_name = Utf16FromUtf8(image);
        session.device = prefix + *node;
        sessions.push_back(std::move(session));
      }
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return sessions;
}

std::unique_ptr<CaptureChangeSubscription>
VideoDeviceCameraProbe::SubscribeToCameraChanges(
    std::shared_ptr<WakeHandle> wake) {
  try {
    return VideoDeviceChangeSubscription::Start(device_folder_,
                                                std::move(wake));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace corvane
