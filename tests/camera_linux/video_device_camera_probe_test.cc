// The probe against folders of the test's own: a device folder of plain
// files named as nodes are, and a proc folder whose <pid>/fd/<n> and
// <pid>/exe are symlinks written as the kernel writes those links. The
// probe only reads the links' text, so this is what it sees of real
// processes, for cases no real process shows on demand.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "src/platform/video_device_camera_probe.h"
#include "tests/camera_linux/camera_test_support.h"

namespace corvane_test {
namespace {

using corvane::IsVideoNodeName;
using corvane::VideoDeviceCameraProbe;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

TEST(VideoNodeNameTest, OnlyVideoAndDigits) {
  for (const char* name : {"video0", "video1", "video12", "video4294967296"}) {
    EXPECT_TRUE(IsVideoNodeName(name)) << name;
  }
  for (const char* name :
       {"", "video", "videox", "video0a", "video-1", "video 0", " video0",
        "Video0", "v4l-subdev0", "media0", "vbi0", "radio0", "swradio0",
        "v4l-touch0", "video0.lock", ".video0"}) {
    EXPECT_FALSE(IsVideoNodeName(name)) << name;
  }
}

// A device folder with video0, video1 and two nodes of other kinds, and an
// empty proc folder to which the tests add processes.
class FakeSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    dev_ = root_.path() + "/dev";
    proc_ = root_.path() + "/proc";
    std::filesystem::create_directories(dev_);
    std::filesystem::create_directories(proc_);
    for (const char* node : {"video0", "video1", "v4l-subdev0", "media0"}) {
      std::ofstream(dev_ + "/" + node).put('\n');
    }
  }

  // Process `pid` running `exe` (no exe link when unset), holding one
  // descriptor for each of `links`.
  void AddProcess(const std::string& pid,
                  const std::optional<std::string>& exe,
                  const std::vector<std::string>& links) {
    const std::string folder = proc_ + "/" + pid;
    std::filesystem::create_directories(folder + "/fd");
    if (exe) {
      std::filesystem::create_symlink(*exe, folder + "/exe");
    }
    int fd = 0;
    for (const std::string& link : links) {
      std::filesystem::create_symlink(link,
                                      folder + "/fd/" + std::to_string(fd++));
    }
  }

  std::vector<std::string> Lines() {
    const auto sessions =
        VideoDeviceCameraProbe(dev_, proc_).ListCameraSessions();
    EXPECT_TRUE(sessions.has_value());
    return sessions ? SessionLines(*sessions) : std::vector<std::string>();
  }

  std::string Node(const char* name) const { return dev_ + "/" + name; }

  TempFolder root_;
  std::string dev_;
  std::string proc_;
};

TEST_F(FakeSystemTest, OneSessionPerProcessAndNode) {
  // A UVC camera's capture and metadata nodes, the first through two
  // descriptors, among the files a process usually holds.
  AddProcess("100", "/usr/bin/zoom",
             {"/dev/null", Node("video0"), "socket:[31337]", Node("video1"),
              Node("video0"), "anon_inode:[eventfd]", "pipe:[42]"});
  EXPECT_THAT(Lines(),
              UnorderedElementsAre(SessionLine(100, "zoom", Node("video0")),
                                   SessionLine(100, "zoom", Node("video1"))));
}

TEST_F(FakeSystemTest, SeveralProcessesOfOneProgram) {
  AddProcess("200", "/opt/google/chrome/chrome", {Node("video0")});
  AddProcess("201", "/opt/google/chrome/chrome", {Node("video0")});
  AddProcess("202", "/usr/bin/zoom", {Node("video1")});
  AddProcess("203", "/opt/google/chrome/chrome", {"/dev/null"});
  EXPECT_THAT(Lines(),
              UnorderedElementsAre(SessionLine(200, "chrome", Node("video0")),
                                   SessionLine(201, "chrome", Node("video0")),
                                   SessionLine(202, "zoom", Node("video1"))));
}

TEST_F(FakeSystemTest, NoCameraNoSessions) {
  AddProcess("100", "/usr/bin/zoom", {"/dev/null", "socket:[1]"});
  EXPECT_THAT(Lines(), IsEmpty());
}

// Links that name no camera node of the folder, each held alone.
struct LinkCase {
  const char* test_name;
  std::string link;  // "@" stands for the device folder
};

void PrintTo(const LinkCase& test_case, std::ostream* os) {
  *os << test_case.test_name;
}

class LinkTest : public FakeSystemTest,
                 public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkTest, NamesNoCamera) {
  std::string link = GetParam().link;
  if (link.compare(0, 1, "@") == 0) {
    link = dev_ + link.substr(1);
  }
  AddProcess("300", "/usr/bin/zoom", {link});
  EXPECT_THAT(Lines(), IsEmpty()) << link;
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    LinkTest,
    ::testing::Values(
        LinkCase{"SubDevice", "@/v4l-subdev0"},
        LinkCase{"MediaController", "@/media0"},
        // The node went while still held (a camera unplugged mid-call).
        LinkCase{"DeletedNode", "@/video0 (deleted)"},
        LinkCase{"NodeNotInTheFolder", "@/video7"},
        LinkCase{"NodeInASubfolder", "@/v4l/video0"},
        LinkCase{"NodeOfAnotherFolder", "/elsewhere/video0"},
        LinkCase{"FolderWithoutSlash", "@video0"},
        LinkCase{"NameAlone", "video0"},
        LinkCase{"NameWithASuffix", "@/video0x"},
        LinkCase{"TheFolderItself", "@"},
        LinkCase{"TheFolderAndSlash", "@/"}),
    [](const ::testing::TestParamInfo<LinkCase>& info) {
      return std::string(info.param.test_name);
    });

TEST_F(FakeSystemTest, PipeWireDaemonNamesNobody) {
  AddProcess("400", "/usr/bin/pipewire", {Node("video0"), Node("video1")});
  // Its session manager and its pulse server are other programs.
  AddProcess("401", "/usr/bin/wireplumber", {Node("video1")});
  AddProcess("402", "/usr/bin/zoom", {Node("video0")});
  EXPECT_THAT(Lines(), UnorderedElementsAre(
                           SessionLine(401, "wireplumber", Node("video1")),
                           SessionLine(402, "zoom", Node("video0"))));
}

TEST_F(FakeSystemTest, ProgramThatCannotBeReadIsListedUnnamed) {
  AddProcess("500", std::nullopt, {Node("video0")});
  EXPECT_THAT(Lines(), ElementsAre(SessionLine(500, "", Node("video0"))));
}

TEST_F(FakeSystemTest, WhatIsNotAReadableProcessIsPassedOver) {
  // Not processes, or ids that do not fit.
  AddProcess("self", "/usr/bin/zoom", {Node("video0")});
  AddProcess("12ab", "/usr/bin/zoom", {Node("video0")});
  AddProcess("0", "/usr/bin/zoom", {Node("video0")});
  AddProcess("4294967296", "/usr/bin/zoom", {Node("video0")});
  // A process without an fd folder (ended meanwhile), and one whose fd is no
  // folder.
  std::filesystem::create_directories(proc_ + "/600");
  std::filesystem::create_directories(proc_ + "/601");
  std::ofstream(proc_ + "/601/fd").put('\n');
  std::ofstream(proc_ + "/uptime").put('\n');
  AddProcess("602", "/usr/bin/zoom", {Node("video1")});
  EXPECT_THAT(Lines(), ElementsAre(SessionLine(602, "zoom", Node("video1"))));
}

TEST_F(FakeSystemTest, ImageNameOfADeletedProgramWithoutItsFile) {
  // Without the file to ask, the suffix may be part of the name: kept, as
  // for the PulseAudio probe's names.
  AddProcess("700", "/usr/bin/zoom (deleted)", {Node("video0")});
  EXPECT_THAT(Lines(),
              ElementsAre(SessionLine(700, "zoom (deleted)", Node("video0"))));
}

TEST_F(FakeSystemTest, DeviceFolderGivenThroughALinkOrWithASlash) {
  AddProcess("800", "/usr/bin/zoom", {Node("video0")});
  const std::string alias = root_.path() + "/alias";
  std::filesystem::create_directory_symlink(dev_, alias);
  for (const std::string& folder : {alias, dev_ + "/", alias + "//"}) {
    const auto sessions =
        VideoDeviceCameraProbe(folder, proc_).ListCameraSessions();
    ASSERT_TRUE(sessions.has_value()) << folder;
    // The device is named by the folder's real path, as the kernel names
    // what a process holds.
    EXPECT_THAT(SessionLines(*sessions),
                ElementsAre(SessionLine(800, "zoom", Node("video0"))))
        << folder;
  }
}

TEST_F(FakeSystemTest, WithoutAProcFolderNoHolderCanBeTold) {
  AddProcess("900", "/usr/bin/zoom", {Node("video0")});
  EXPECT_EQ(
      VideoDeviceCameraProbe(dev_, root_.path() + "/none").ListCameraSessions(),
      std::nullopt);
  // A file is no folder either.
  EXPECT_EQ(VideoDeviceCameraProbe(dev_, Node("video0")).ListCameraSessions(),
            std::nullopt);
}

TEST_F(FakeSystemTest, WithoutACameraThereIsNoHolderToTell) {
  const std::string none = root_.path() + "/none";
  const std::string empty = root_.path() + "/empty";
  std::filesystem::create_directories(empty);
  std::ofstream(empty + "/media0").put('\n');
  // Whatever the proc folder, even none at all.
  for (const std::string& folder :
       {none, empty, Node("video0"), std::string()}) {
    for (const std::string& proc : {proc_, none}) {
      const auto sessions =
          VideoDeviceCameraProbe(folder, proc).ListCameraSessions();
      ASSERT_TRUE(sessions.has_value()) << folder << " " << proc;
      EXPECT_THAT(*sessions, IsEmpty()) << folder << " " << proc;
    }
  }
}

// The system's own /proc: the test process holds a file named as a node,
// as the app that hosts the plugin may hold the camera; the probe lists it
// like any other process (telling the host apart is the monitor's).
TEST_F(FakeSystemTest, TheHostProcessIsListedToo) {
  const int fd = open(Node("video1").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto sessions = VideoDeviceCameraProbe(dev_).ListCameraSessions();
  close(fd);
  ASSERT_TRUE(sessions.has_value());
  EXPECT_THAT(
      SessionLines(*sessions),
      ElementsAre(SessionLine(getpid(), "camera_linux_tests", Node("video1"))));
}

}  // namespace
}  // namespace corvane_test
