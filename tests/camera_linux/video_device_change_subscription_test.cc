// The subscription on a device folder of the test's own, with plain files
// named as nodes: the kernel reports their opens and closes, and entries
// that come and go, exactly as for device nodes (see
// video_device_kernel_test.cc for those).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "src/monitor/capture_session_probe.h"
#include "src/platform/video_device_camera_probe.h"
#include "src/platform/video_device_change_subscription_native.h"
#include "tests/camera_linux/camera_test_support.h"

namespace corvane_test {
namespace {

using corvane::CaptureChangeSubscription;
using corvane::VideoDeviceCameraProbe;
using corvane::VideoDeviceChangeSubscription;

// Gives each test a folder of its own that already holds video0 and video1. A test body keeps its
// subscription in a local variable, which C++ destroys before the fixture's members, so the handle
// lent from wakes_ outlives the subscription using it.
class ChangeSubscriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path dev_ would become "/dev", the machine's own folder, which these tests
    // fill, rename in and delete. A fatal failure here keeps the test body from running.
    ASSERT_FALSE(root_.path().empty());
    dev_ = root_.path() + "/dev";
    std::filesystem::create_directories(dev_);
    MakeFile("video0");
    MakeFile("video1");
  }

  void MakeFile(const std::string& name) {
    // The stream is a temporary, so the file is created, written and closed by the end of the
    // statement, and the test keeps no descriptor on it that a listing could count.
    std::ofstream(dev_ + "/" + name).put('\n');
  }

  std::unique_ptr<CaptureChangeSubscription> Subscribe() {
    // The probe is a temporary too and is gone when this returns, so the subscription has to work
    // without it.
    return VideoDeviceCameraProbe(dev_).SubscribeToCameraChanges(
        wakes_.handle());
  }

  // Opens and closes `name` at once, as a program that looks at a camera's
  // capabilities does.
  void Touch(const std::string& name) {
    const int fd = open((dev_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  }

  TempFolder root_;
  std::string dev_;
  WakeCounter wakes_;
};

TEST_F(ChangeSubscriptionTest, NoneWithoutAHandle) {
  EXPECT_EQ(VideoDeviceCameraProbe(dev_).SubscribeToCameraChanges(nullptr),
            nullptr);
  // Checked apart from the probe, since Start can be called directly and must refuse a null handle
  // by itself.
  EXPECT_EQ(VideoDeviceChangeSubscription::Start(dev_, nullptr), nullptr);
}

TEST_F(ChangeSubscriptionTest, OpenAndCloseWakeEach) {
  const auto subscription = Subscribe();
  ASSERT_NE(subscription, nullptr);
  // Nodes that were there before the subscription must not wake by themselves. With the count
  // still at 0, the wait below can only be met by the open.
  EXPECT_EQ(wakes_.MoreWithinQuietTime(0), 0u) << "woke for nothing";

  const int fd = open((dev_ + "/video1").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(wakes_.WaitForMoreThan(0)) << "no wake for the open";
  // Read after the open's wake has arrived, so that the close has to bring a further one.
  const size_t after_open = wakes_.count();
  close(fd);
  EXPECT_TRUE(wakes_.WaitForMoreThan(after_open)) << "no wake for the close";

  // A descriptor opened for writing closes as such.
  const size_t before = wakes_.count();
  // The kernel has separate events for closing a writable and a read-only descriptor. A
  // subscription that asked for just one of them would pass only half of this test.
  const int writer = open((dev_ + "/video0").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_TRUE(wakes_.WaitForMoreThan(before));
  const size_t opened = wakes_.count();
  close(writer);
  EXPECT_TRUE(wakes_.WaitForMoreThan(opened));
}

TEST_F(ChangeSubscriptionTest, NothingWakesWhileAHeldCameraIsUsed) {
  // Opened before subscribing, so this open is not reported and the count starts from 0.
  const int fd = open((dev_ + "/video0").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto subscription = Subscribe();
  ASSERT_NE(subscription, nullptr);
  // What a pass does, and what a stream does with its descriptor.
  VideoDeviceCameraProbe probe(dev_);
  char byte = 0;
  for (int pass = 0; pass < 5; ++pass) {
    const auto sessions = probe.ListCameraSessions();
    ASSERT_TRUE(sessions.has_value());
    // The one session is this test process, which holds fd on video0.
    EXPECT_EQ(sessions->size(), 1u);
    subscription->Renew();
    ASSERT_EQ(pwrite(fd, "x", 1, 0), 1);
    ASSERT_EQ(pread(fd, &byte, 1, 0), 1);
  }
  // Had listing or renewing opened a node, each pass would have woken the monitor for another
  // pass, without end. Reads and writes on a held descriptor must stay silent as well, or a
  // running stream would wake it constantly.
  EXPECT_EQ(wakes_.MoreWithinQuietTime(0), 0u);
  close(fd);
  EXPECT_TRUE(wakes_.WaitForMoreThan(0)) << "no wake for the close";
}

// Entries that come into the folder: only video nodes wake.
TEST_F(ChangeSubscriptionTest, OnlyVideoNodesThatComeAndGoWake) {
  const auto subscription = Subscribe();
  ASSERT_NE(subscription, nullptr);
  // Near misses matter most here: "video" has no number and "video0.lock" has something after it.
  // Each name is created, renamed and removed, to cover every way an entry can come or go.
  for (const char* name :
       {"media0", "v4l-subdev0", "video", "video0.lock", "ttyS0", "sda1"}) {
    MakeFile(name);
    std::filesystem::rename(dev_ + "/" + name, dev_ + "/" + name + "-moved");
    std::filesystem::remove(dev_ + "/" + name + "-moved");
  }
  std::filesystem::create_directory(dev_ + "/v4l");
  // A proper node name, but one level down: entries of subfolders do not count.
  MakeFile("v4l/video3");
  EXPECT_EQ(wakes_.MoreWithinQuietTime(0), 0u);

  size_t seen = wakes_.count();
  MakeFile("video2");
  ASSERT_TRUE(wakes_.WaitForMoreThan(seen)) << "no wake for a new node";
  seen = wakes_.count();
  // The renames cover each side of a move: both names are video nodes here, then only the old one
  // (video3 to spare), then only the new one (spare to video4).
  std::filesystem::rename(dev_ + "/video2", dev_ + "/video3");
  ASSERT_TRUE(wakes_.WaitForMoreThan(seen)) << "no wake for a renamed node";
  seen = wakes_.count();
  std::filesystem::rename(dev_ + "/video3", dev_ + "/spare");
  ASSERT_TRUE(wakes_.WaitForMoreThan(seen)) << "no wake for a node moved out";
  seen = wakes_.count();
  std::filesystem::rename(dev_ + "/spare", dev_ + "/video4");
  ASSERT_TRUE(wakes_.WaitForMoreThan(seen)) << "no wake for a node moved in";
  seen = wakes_.count();
  std::filesystem::remove(dev_ + "/video4");
  EXPECT_TRUE(wakes_.WaitForMoreThan(seen)) << "no wake for a node that went";
}

TEST_F(ChangeSubscriptionTest, RenewWatchesNodesThatCame) {
  const auto subscription = Subscribe();
  ASSERT_NE(subscription, nullptr);
  MakeFile("video5");
  ASSERT_TRUE(wakes_.WaitForMoreThan(0));
  size_t seen = wakes_.count();
  // Not watched before the pass that the node's coming brings.
  Touch("video5");
  EXPECT_EQ(wakes_.MoreWithinQuietTime(seen), 0u);

  // Its first watch wakes once, for what it could not see.
  subscription->Renew();
  // Read without waiting, so the wake has to be raised by the time Renew returns.
  EXPECT_EQ(wakes_.count(), seen + 1);
  seen = wakes_.count();
  subscription->Renew();
  EXPECT_EQ(wakes_.count(), seen) << "a node already watched woke again";

  Touch("video5");
  EXPECT_TRUE(wakes_.WaitForMoreThan(seen)) << "the new node is not watched";
}

TEST_F(ChangeSubscriptionTest, RenewFollowsNodesThatWentOrWereRenamed) {
  const auto subscription = Subscribe();
  ASSERT_NE(subscription, nullptr);
  std::filesystem::rename(dev_ + "/video0", dev_ + "/video9");
  // The same name now stands for a different file. A subscription that remembered names alone
  // would take video1 as already watched and miss its opens.
  std::filesystem::remove(dev_ + "/video1");
  MakeFile("video1");
  ASSERT_TRUE(wakes_.WaitForMoreThan(0));
  // The rename, removal and creation can wake several times. The count has to come to rest before
  // it can be compared exactly below.
  size_t seen = wakes_.Settle();
  // video1 is a new file; video9 keeps the watch it had as video0.
  subscription->Renew();
  EXPECT_EQ(wakes_.count(), seen + 1);
  seen = wakes_.count();
  Touch("video9");
  ASSERT_TRUE(wakes_.WaitForMoreThan(seen))
      << "the renamed node lost its watch";
  seen = wakes_.Settle();
  Touch("video1");
  EXPECT_TRUE(wakes_.WaitForMoreThan(seen)) << "the new video1 is not watched";
}

TEST_F(ChangeSubscriptionTest, FolderThatComesLater) {
  // Subscribing must succeed without the folder, and renewing while it is still missing must
  // neither fail nor wake.
  std::filesystem::remove_all(dev_);
  const auto subscription = Subscribe();
  ASSERT_NE(subscription, nullptr);
  subscription->Renew();
  EXPECT_EQ(wakes_.count(), 0u);

  std::filesystem::create_directories(dev_);
  MakeFile("video0");
  subscription->Renew();
  // video0 was created before the folder was watched, so Renew is the first to notice it and wakes
  // once.
  ASSERT_EQ(wakes_.count(), 1u) << "a node watched for the first time";
  MakeFile("video1");
  ASSERT_TRUE(wakes_.WaitForMoreThan(1)) << "the folder is not watched";
  size_t seen = wakes_.count();
  // Shows that the same Renew watched the node as well as the folder.
  Touch("video0");
  ASSERT_TRUE(wakes_.WaitForMoreThan(seen));

  // The folder goes, which wakes, and comes back: watched anew.
  seen = wakes_.count();
  std::filesystem::remove_all(dev_);
  ASSERT_TRUE(wakes_.WaitForMoreThan(seen)) << "no wake for the folder's end";
  std::filesystem::create_directories(dev_);
  subscription->Renew();
  // Wakes left over from the removal, or raised by Renew, are let through first, so that only
  // video7 can satisfy the wait.
  seen = wakes_.Settle();
  MakeFile("video7");
  EXPECT_TRUE(wakes_.WaitForMoreThan(seen)) << "the new folder is not watched";
}

TEST_F(ChangeSubscriptionTest, NoWakeOnceDestroyed) {
  auto subscription = Subscribe();
  ASSERT_NE(subscription, nullptr);
  Touch("video0");
  subscription.reset();
  // Taken at once, with no settling, although the touch before the reset may still have had events
  // under way: when the destructor returns, no further wake may follow.
  const size_t seen = wakes_.count();
  Touch("video0");
  MakeFile("video3");
  EXPECT_EQ(wakes_.MoreWithinQuietTime(seen), 0u);
}

}  // namespace
}  // namespace corvane_test
