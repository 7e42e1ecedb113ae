#ifndef CORVANE_SRC_PLATFORM_VIDEO_DEVICE_CHANGE_SUBSCRIPTION_NATIVE_H_
#define CORVANE_SRC_PLATFORM_VIDEO_DEVICE_CHANGE_SUBSCRIPTION_NATIVE_H_

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "src/monitor/capture_session_probe.h"
#include "src/monitor/wake_handle.h"

namespace corvane {

// The kernel's reports (inotify) of a camera that is opened or closed, and
// of cameras that come and go, for VideoDeviceCameraProbe's device folder:
// a watch on each video node there (see IsVideoNodeName) for its opens and
// closes by any process, and one on the folder for nodes that are created,
// deleted or renamed under a video node's name. Each read of the kernel's
// reports that holds one of those calls `wake->Wake()` once, however many
// it holds; nothing else wakes: a stream's reads, ioctls and mappings are
// not reported, nor are other files that come and go in the folder (ttys,
// disks, media<N>), so a camera in use all call long costs nothing, and
// nothing is polled.
//
// A thread of the subscription's own waits for the reports (poll() on the
// inotify descriptor and on an eventfd that the destructor signals) and
// does nothing but read them and Wake. The watches are the caller's:
//  - Start watches the folder and the nodes that are there, and wakes for
//    nothing (the first pass comes after it).
//  - Renew, after each pass, watches the folder again if it was made anew,
//    and the nodes that came since, and drops the watches of nodes that
//    went. A node it watches for the first time (it came, or it could not
//    be watched before) wakes once, since an open between the pass and the
//    watch was not reported.
//  - A node whose watch the kernel refuses (the node cannot be read by the
//    plugin's user, as the video group's nodes for a user outside it) is
//    left to polling, and tried again at every Renew.
// The destructor stops and joins the thread before it frees anything, so no
// Wake comes once it has returned. Renew may call Wake on the caller's
// thread and the destructor waits for one on the subscription's, so the
// caller must not hold, during either, a lock that the wake handle's target
// takes.
class VideoDeviceChangeSubscription : public CaptureChangeSubscription {
 public:
  // Null without a handle to wake, or when the inotify or eventfd
  // descriptor, or the thread, cannot be had. A folder that does not exist
  // yet is watched from the first Renew that finds it.
  static std::unique_ptr<VideoDeviceChangeSubscription> Start(
      std::string device_folder,
      std::shared_ptr<WakeHandle> wake);

  VideoDeviceChangeSubscription(const VideoDeviceChangeSubscription&) = delete;
  VideoDeviceChangeSubscription& operator=(
      const VideoDeviceChangeSubscription&) = delete;
  ~VideoDeviceChangeSubscription() override;

  void Renew() override;

 private:
  VideoDeviceChangeSubscription(std::string device_folder,
                                std::shared_ptr<WakeHandle> wake);

  // Watches the folder and its nodes as they are now and drops the watches
  // of nodes that went; true when a node got a watch it did not have.
  bool Follow();

  // The thread's: waits for reports and wakes until the eventfd is
  // signalled or the descriptors fail.
  void Run();

  const std::string device_folder_;
  const std::shared_ptr<WakeHandle> wake_;
  int inotify_fd_ = -1;
  int stop_fd_ = -1;
  std::thread reader_;

  // Touched on the caller's thread only: each watched node's name and its
  // watch descriptor.
  std::map<std::string, int> node_watches_;
};

}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_VIDEO_DEVICE_CHANGE_SUBSCRIPTION_NATIVE_H_
