#ifndef CORVANE_SRC_PLATFORM_VIDEO_DEVICE_CAMERA_PROBE_H_
#define CORVANE_SRC_PLATFORM_VIDEO_DEVICE_CAMERA_PROBE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/monitor/camera_probe.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/wake_handle.h"

namespace corvane {

// The cameras of Linux: V4L2 character devices in /dev named video<N> (a
// UVC camera has two, for its pictures and its metadata). A process holds a
// camera while it has any such node open, whatever it does with it, so the
// probe asks no driver anything: it reads which files every process has
// open from the links in /proc/<pid>/fd, and lists one CameraSession per
// process and node that one of them names (a node held through several
// descriptors is one session). Nothing it does opens a node.
//
//  - image_name: the base name of the process's program, as the PulseAudio
//    probe names a process (a deleted executable keeps its name; see
//    ExecutableBaseName); device: the node's path in the device folder, as
//    its real path ("/dev/video0").
//  - Only nodes that are in the device folder now, under a name of "video"
//    and digits, count: not v4l-subdev<N> or media<N>, which no app streams
//    from, nor a node that has gone while still held (its link then reads
//    "... (deleted)").
//  - Another user's process (unless the plugin runs as root) cannot be
//    told to hold anything: the kernel keeps its fd folder from us, so it
//    is left out, as are processes that end during the look. A process
//    whose links can be read but whose program cannot is listed with an
//    empty image_name: one whose memory has already gone while it exits
//    (its files go after), or whose program's path is longer than PATH_MAX.
//  - PipeWire's own daemon (image name "pipewire") is left out: it holds
//    the camera on behalf of the apps that its camera portal serves
//    (sandboxed apps, and those that use PipeWire for video), and which app
//    that is cannot be told from here. Such an app is not listed at all.
//
// ListCameraSessions answers std::nullopt only when the proc folder cannot
// be listed, since then no holder can be told; a device folder that does
// not exist, or holds no video node, is an empty list (and then /proc is
// not read at all). A look reads a link for every open descriptor of every
// process it may read, each through the kernel's permission check: about
// 3 us a descriptor where it was measured, 35 ms for 12,000 (see
// bench/README.md). A process it may not read costs one refused open.
class VideoDeviceCameraProbe : public CameraProbe {
 public:
  static constexpr char kDefaultDeviceFolder[] = "/dev";
  static constexpr char kDefaultProcFolder[] = "/proc";

  // Other folders than the system's own serve tests: `proc_folder` is read
  // as /proc is (<pid>/fd/<n> links and <pid>/exe).
  explicit VideoDeviceCameraProbe(
      std::string device_folder = kDefaultDeviceFolder,
      std::string proc_folder = kDefaultProcFolder);

  std::optional<std::vector<CameraSession>> ListCameraSessions() override;

  // A VideoDeviceChangeSubscription of the device folder. Null without a
  // handle to wake, or when inotify or its thread cannot be had.
  std::unique_ptr<CaptureChangeSubscription> SubscribeToCameraChanges(
      std::shared_ptr<WakeHandle> wake) override;

 private:
  const std::string device_folder_;
  const std::string proc_folder_;
};

// Whether `name` is that of a V4L2 video node: "video" and one or more
// decimal digits.
bool IsVideoNodeName(std::string_view name);

// The names of the video nodes in `folder` (see IsVideoNodeName), in the
// folder's order; none when it cannot be listed.
std::vector<std::string> VideoNodeNames(const std::string& folder);

}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_VIDEO_DEVICE_CAMERA_PROBE_H_
