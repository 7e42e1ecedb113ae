// The probe and its subscription against the kernel's own device nodes and
// processes: in a private mount namespace, a tmpfs carries character device
// nodes named video0 and video1 (made with mknod as 1:3, the null device's
// driver, so that anyone may open them), and child processes of the test
// hold them open as camera apps do. Needs root (the namespace, mknod, other
// users); skipped otherwise.

#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/monitor/capture_session_probe.h"
#include "src/platform/video_device_camera_probe.h"
#include "tests/camera_linux/camera_test_support.h"

namespace corvane_test {
namespace {

using corvane::CaptureChangeSubscription;
using corvane::VideoDeviceCameraProbe;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// An unprivileged user of every Debian system.
constexpr uid_t kNobody = 65534;

class KernelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skip_reason_ = new std::string();
    devices_ = DeviceNamespace::Make({"zoom", "pipewire", "nap"}, skip_reason_)
                   .release();
    if (devices_ != nullptr) {
      root_ = devices_->root();
    }
  }

  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
    root_.clear();
    delete skip_reason_;
    skip_reason_ = nullptr;
  }

  void SetUp() override {
    if (devices_ == nullptr) {
      GTEST_SKIP() << *skip_reason_;
    }
  }

  static std::string MakeNode(const std::string& name) {
    return devices_->MakeNode(name);
  }
  static std::string Dev() { return devices_->Dev(); }
  static std::string Node(const std::string& name) {
    return devices_->Node(name);
  }

  // `program` of the test's bin folder, holding `nodes`.
  static std::unique_ptr<NodeHolder> Hold(
      const std::string& program,
      const std::vector<std::string>& nodes,
      std::optional<uid_t> user = std::nullopt) {
    NodeHolder::Options options;
    options.program = devices_->Program(program);
    for (const std::string& node : nodes) {
      options.files.push_back(Node(node));
    }
    options.user = user;
    std::string error;
    std::unique_ptr<NodeHolder> holder = NodeHolder::Start(options, &error);
    EXPECT_NE(holder, nullptr) << error;
    return holder;
  }

  static std::vector<std::string> Lines() {
    const auto sessions = VideoDeviceCameraProbe(Dev()).ListCameraSessions();
    EXPECT_TRUE(sessions.has_value());
    return sessions ? SessionLines(*sessions) : std::vector<std::string>();
  }

  std::unique_ptr<CaptureChangeSubscription> Subscribe() {
    return VideoDeviceCameraProbe(Dev()).SubscribeToCameraChanges(
        wakes_.handle());
  }

  static DeviceNamespace* devices_;
  static std::string root_;
  static std::string* skip_reason_;

  WakeCounter wakes_;
};

DeviceNamespace* KernelTest::devices_ = nullptr;
std::string KernelTest::root_;
std::string* KernelTest::skip_reason_ = nullptr;

TEST_F(KernelTest, AHolderStartsAndEnds) {
  const auto subscription = Subscribe();
  ASSERT_NE(subscription, nullptr);
  const auto holder = Hold("zoom", {"video0"});
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(wakes_.WaitForMoreThan(0)) << "no wake for the open";
  EXPECT_THAT(Lines(),
              ElementsAre(SessionLine(holder->pid(), "zoom", Node("video0"))));
  subscription->Renew();

  const size_t seen = wakes_.count();
  holder->Stop();
  EXPECT_TRUE(wakes_.WaitForMoreThan(seen)) << "no wake for the close";
  EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(KernelTest, SeveralProcessesOfOneProgram) {
  const auto first = Hold("zoom", {"video0"});
  const auto second = Hold("zoom", {"video0"});
  // A UVC camera's capture and metadata nodes.
  const auto both = Hold("zoom", {"video0", "video1"});
  ASSERT_TRUE(first && second && both);
  EXPECT_THAT(Lines(), UnorderedElementsAre(
                           SessionLine(first->pid(), "zoom", Node("video0")),
                           SessionLine(second->pid(), "zoom", Node("video0")),
                           SessionLine(both->pid(), "zoom", Node("video0")),
                           SessionLine(both->pid(), "zoom", Node("video1"))));
}

TEST_F(KernelTest, ANodeThatAppearsAndGoes) {
  const auto subscription = Subscribe();
  ASSERT_NE(subscription, nullptr);
  ASSERT_EQ(MakeNode("video2"), "");
  ASSERT_TRUE(wakes_.WaitForMoreThan(0)) << "no wake for the new node";
  size_t seen = wakes_.Settle();
  subscription->Renew();
  EXPECT_EQ(wakes_.count(), seen + 1) << "no wake for the node's first watch";

  seen = wakes_.count();
  auto holder = Hold("zoom", {"video2"});
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(wakes_.WaitForMoreThan(seen)) << "no wake for the open";
  EXPECT_THAT(Lines(),
              ElementsAre(SessionLine(holder->pid(), "zoom", Node("video2"))));

  // Unplugged while held: the node goes, the process keeps what it opened,
  // which is no camera any more.
  seen = wakes_.Settle();
  ASSERT_EQ(unlink(Node("video2").c_str()), 0);
  EXPECT_TRUE(wakes_.WaitForMoreThan(seen)) << "no wake for the node's end";
  EXPECT_THAT(Lines(), IsEmpty());
  subscription->Renew();
  holder.reset();
}

TEST_F(KernelTest, NoWakeupsWhileNothingChanges) {
  const auto holder = Hold("zoom", {"video0"});
  ASSERT_NE(holder, nullptr);
  const auto subscription = Subscribe();
  ASSERT_NE(subscription, nullptr);
  for (int pass = 0; pass < 5; ++pass) {
    EXPECT_EQ(Lines().size(), 1u);
    subscription->Renew();
  }
  // Devices of other kinds that come and go.
  for (const char* name : {"media0", "v4l-subdev0", "vbi0"}) {
    ASSERT_EQ(MakeNode(name), "");
    ASSERT_EQ(unlink(Node(name).c_str()), 0);
  }
  EXPECT_EQ(wakes_.MoreWithinQuietTime(0), 0u);

  const auto another = Hold("zoom", {"video1"});
  ASSERT_NE(another, nullptr);
  EXPECT_TRUE(wakes_.WaitForMoreThan(0)) << "no wake for an open";
}

TEST_F(KernelTest, PipeWireDaemonNamesNobody) {
  const auto daemon = Hold("pipewire", {"video0", "video1"});
  const auto app = Hold("zoom", {"video1"});
  ASSERT_TRUE(daemon && app);
  // Also once its executable has been replaced by an upgrade.
  ASSERT_EQ(mkdir((root_ + "/bin/old").c_str(), 0755), 0);
  ASSERT_TRUE(CopyProgram(SleepProgram(), root_ + "/bin/old/pipewire"));
  const auto upgraded = Hold("old/pipewire", {"video0"});
  ASSERT_NE(upgraded, nullptr);
  std::filesystem::remove_all(root_ + "/bin/old");

  EXPECT_THAT(Lines(),
              ElementsAre(SessionLine(app->pid(), "zoom", Node("video1"))));
}

TEST_F(KernelTest, AnotherUsersProcessCannotBeTold) {
  const auto own = Hold("zoom", {"video0"});
  const auto nobodys = Hold("nap", {"video1"}, kNobody);
  ASSERT_TRUE(own && nobodys);
  // Root may read every process.
  EXPECT_THAT(Lines(), UnorderedElementsAre(
                           SessionLine(own->pid(), "zoom", Node("video0")),
                           SessionLine(nobodys->pid(), "nap", Node("video1"))));

  // Nobody may read only its own: root's holder is not listed, and the
  // listing is still an answer.
  const std::string dev = Dev();
  const std::optional<std::string> seen_by_nobody = RunAsUser(kNobody, [dev] {
    const auto sessions = VideoDeviceCameraProbe(dev).ListCameraSessions();
    if (!sessions) {
      return std::string("cannot be told");
    }
    std::string text;
    for (const std::string& line : SessionLines(*sessions)) {
      text += line + "\n";
    }
    return text;
  });
  ASSERT_TRUE(seen_by_nobody.has_value());
  EXPECT_EQ(*seen_by_nobody,
            SessionLine(nobodys->pid(), "nap", Node("video1")) + "\n");
}

// The kernel cannot write the program's path into /proc/<pid>/exe when it
// is longer than PATH_MAX, while it still writes those of its files.
TEST_F(KernelTest, AProgramThatCannotBeNamedIsListedUnnamed) {
  int folder = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const std::string level(200, 'd');
  for (int depth = 0; depth < 25; ++depth) {
    ASSERT_EQ(mkdirat(folder, level.c_str(), 0755), 0) << strerror(errno);
    const int deeper =
        openat(folder, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(folder);
    ASSERT_GE(deeper, 0);
    folder = deeper;
  }
  // A copy of sleep down there.
  const int source = open(SleepProgram().c_str(), O_RDONLY | O_CLOEXEC);
  const int copy =
      openat(folder, "zoom", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  ASSERT_GE(source, 0);
  ASSERT_GE(copy, 0);
  char buffer[65536];
  ssize_t got;
  while ((got = read(source, buffer, sizeof(buffer))) > 0) {
    ASSERT_EQ(write(copy, buffer, static_cast<size_t>(got)), got);
  }
  close(source);
  close(copy);
  const int program = openat(folder, "zoom", O_RDONLY | O_CLOEXEC);
  close(folder);
  ASSERT_GE(program, 0);

  NodeHolder::Options options;
  options.program = "zoom";
  options.program_fd = program;
  options.files = {Node("video0")};
  std::string error;
  const auto holder = NodeHolder::Start(options, &error);
  close(program);
  ASSERT_NE(holder, nullptr) << error;
  EXPECT_THAT(Lines(),
              ElementsAre(SessionLine(holder->pid(), "", Node("video0"))));
}

}  // namespace
}  // namespace corvane_test
