// Who is on camera, the whole road on Linux: the Flutter Linux plugin on
// the Linux engine's stand-in, driven through bytes as the Dart side would,
// with detectCamera and wakeOnChange at an hour's interval, its monitor
// reading the kernel's own device nodes with VideoDeviceCameraProbe. The
// nodes are those of a private mount namespace (DeviceNamespace), and child
// processes of the test hold them as camera apps do; the audio side is a
// script that records nothing. Needs root; skipped otherwise.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "plugin_linux/linux_plugin_fixture.h"
#include "src/monitor/camera_probe.h"
#include "src/monitor/capture_session_probe.h"
#include "src/monitor/wake_handle.h"
#include "src/platform/video_device_camera_probe.h"
#include "tests/camera_linux/camera_test_support.h"

namespace corvane_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// What the plugin's camera probes did, shared by the test and every probe
// that the factory makes: the monitor's one, and one for each
// getCameraSessions. The monitor renews its camera subscription after every
// pass, so a renewal is a pass that has handed its events off. Thread-safe.
class CameraLooks {
 public:
  void ProbeMade() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++probes_made_;
  }

  void LookBegan() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++begun_;
  }

  void LookEnded() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      renewals_at_look_end_.push_back(renewals_);
    }
    changed_.notify_all();
  }

  void Renewed() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++renewals_;
    }
    changed_.notify_all();
  }

  int probes_made() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return probes_made_;
  }

  size_t looks_begun() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return begun_;
  }

  size_t passes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return renewals_;
  }

  // Whether `count` passes have ended within kDeadline.
  bool WaitForPasses(size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDeadline,
                             [&] { return renewals_ >= count; });
  }

  // Whether, within kDeadline, the first look that began after `begun`
  // looks (looks_begun() before what the test did) has ended and its pass
  // has handed off its events. Only while no getCameraSessions looks.
  bool WaitForPassAfter(size_t begun) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] {
      return renewals_at_look_end_.size() > begun &&
             renewals_ > renewals_at_look_end_[begun];
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int probes_made_ = 0;
  size_t begun_ = 0;
  size_t renewals_ = 0;
  // For each look that ended, in order, the renewals before its end.
  std::vector<size_t> renewals_at_look_end_;
};

// The platform's subscription, counting its renewals.
class ObservedSubscription : public corvane::CaptureChangeSubscription {
 public:
  ObservedSubscription(
      std::unique_ptr<corvane::CaptureChangeSubscription> subscription,
      std::shared_ptr<CameraLooks> looks)
      : subscription_(std::move(subscription)), looks_(std::move(looks)) {}

  void Renew() override {
    subscription_->Renew();
    looks_->Renewed();
  }

 private:
  const std::unique_ptr<corvane::CaptureChangeSubscription> subscription_;
  const std::shared_ptr<CameraLooks> looks_;
};

// The platform's probe, on the test's folders, telling `looks` what it does.
class ObservedCameraProbe : public corvane::CameraProbe {
 public:
  ObservedCameraProbe(const std::string& device_folder,
                      const std::string& proc_folder,
                      std::shared_ptr<CameraLooks> looks)
      : probe_(device_folder, proc_folder), looks_(std::move(looks)) {
    looks_->ProbeMade();
  }

  std::optional<std::vector<corvane::CameraSession>> ListCameraSessions()
      override {
    looks_->LookBegan();
    auto sessions = probe_.ListCameraSessions();
    looks_->LookEnded();
    return sessions;
  }

  std::unique_ptr<corvane::CaptureChangeSubscription> SubscribeToCameraChanges(
      std::shared_ptr<corvane::WakeHandle> wake) override {
    auto subscription = probe_.SubscribeToCameraChanges(std::move(wake));
    if (!subscription) {
      return nullptr;
    }
    return std::make_unique<ObservedSubscription>(std::move(subscription),
                                                  looks_);
  }

 private:
  corvane::VideoDeviceCameraProbe probe_;
  const std::shared_ptr<CameraLooks> looks_;
};

// startMonitoring's options: the camera, a pass at each change and an
// hour's interval, and `more`.
EncodableValue CameraWatching(EncodableMap more = {}) {
  more[EncodableValue("detectCamera")] = EncodableValue(true);
  more[EncodableValue("wakeOnChange")] = EncodableValue(true);
  more[EncodableValue("pollingIntervalSeconds")] = EncodableValue(3600);
  return EncodableValue(std::move(more));
}

// "type appBundleId (appDisplayName)" of an event, which must have exactly
// those keys and a time stamp of whole seconds.
std::string Seen(const EncodableMap& event) {
  EXPECT_EQ(event.size(), 4u);
  const auto stamp = event.find(EncodableValue("timestamp"));
  const double* seconds =
      stamp == event.end() ? nullptr : std::get_if<double>(&stamp->second);
  EXPECT_TRUE(seconds != nullptr && *seconds > 0 &&
              *seconds == static_cast<double>(static_cast<int64_t>(*seconds)))
      << "no time stamp of whole seconds";
  return StringAt(event, "type") + " " + StringAt(event, "appBundleId") + " (" +
         StringAt(event, "appDisplayName") + ")";
}

EncodableValue Row(pid_t pid,
                   const std::string& name,
                   const std::string& device) {
  return EncodableValue(EncodableMap{
      {EncodableValue("pid"), EncodableValue(static_cast<int32_t>(pid))},
      {EncodableValue("processName"), EncodableValue(name)},
      {EncodableValue("device"), EncodableValue(device)},
  });
}

// The base name of this program, as the probe names its process.
std::string OwnProgramName() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) {
    return std::string();
  }
  return std::filesystem::path(std::string(path, static_cast<size_t>(length)))
      .filename()
      .string();
}

class LinuxPluginCameraTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skip_reason_ = new std::string();
    devices_ = DeviceNamespace::Make({}, skip_reason_).release();
    if (devices_ == nullptr) {
      return;
    }
    const std::string tail = TailProgram();
    for (const char* program : {"zoom", "nap"}) {
      if (tail.empty() || !CopyProgram(tail, devices_->Program(program))) {
        *skip_reason_ = "cannot copy the tail program";
        delete devices_;
        devices_ = nullptr;
        return;
      }
    }
  }

  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
    delete skip_reason_;
    skip_reason_ = nullptr;
  }

  void SetUp() override {
    if (devices_ == nullptr) {
      GTEST_SKIP() << *skip_reason_;
    }
    // The probes read /proc through a link that a test may point elsewhere.
    proc_ = devices_->root() + "/proc";
    std::error_code ignored;
    std::filesystem::remove(proc_, ignored);
    std::filesystem::create_symlink("/proc", proc_);
    g_autoptr(FlPluginRegistrar) registrar =
        fl_plugin_registry_get_registrar_for_plugin(engine_.registry(),
                                                    "CorvanePlugin");
    corvane::CorvaneLinuxPlugin::Register(
        registrar, ScriptedProbeFactory(audio_), nullptr,
        corvane::kDefaultWakeSettle,
        [looks = looks_, dev = devices_->Dev(), proc = proc_] {
          return std::make_unique<ObservedCameraProbe>(dev, proc, looks);
        });
  }

  // Points the probes' proc folder at `target`, at once for every look
  // that begins afterwards.
  void PointProcAt(const std::string& target) {
    const std::string next = proc_ + ".next";
    std::error_code ignored;
    std::filesystem::remove(next, ignored);
    std::filesystem::create_symlink(target, next);
    std::filesystem::rename(next, proc_);
  }

  // `program` (a copy of tail) holding `nodes`, which it opens once it
  // runs: a pass between its fork and its exec finds it holding nothing,
  // rather than this program's copy holding them.
  static std::unique_ptr<NodeHolder> Hold(
      const std::string& program,
      const std::vector<std::string>& nodes) {
    NodeHolder::Options options;
    options.program = devices_->Program(program);
    options.arguments = {"-q", "-f"};
    for (const std::string& node : nodes) {
      options.arguments.push_back(devices_->Node(node));
    }
    std::string error;
    std::unique_ptr<NodeHolder> holder = NodeHolder::Start(options, &error);
    EXPECT_NE(holder, nullptr) << error;
    return holder;
  }

  // Listens and starts monitoring with `options`; returns once the first
  // pass is over.
  void StartWatching(EncodableValue options = CameraWatching()) {
    ASSERT_TRUE(dart_.Listen().ok());
    Reply started = dart_.Call("startMonitoring", std::move(options));
    ASSERT_TRUE(started.ok()) << started.error_message;
    ASSERT_TRUE(looks_->WaitForPasses(1)) << "no first pass";
  }

  // The next `count` events, waiting for them.
  std::vector<std::string> Events(size_t count) {
    std::vector<std::string> seen;
    for (const EncodableMap& event : CollectLinuxEvents(dart_, count)) {
      seen.push_back(Seen(event));
    }
    return seen;
  }

  // The events that the passes so far have handed off.
  std::vector<std::string> EventsNow() {
    standin::LinuxEngine::RunPending();
    std::vector<std::string> seen;
    for (const EncodableMap& event : dart_.TakeEvents()) {
      seen.push_back(Seen(event));
    }
    return seen;
  }

  size_t ActiveCameras() {
    Reply reply = dart_.Call("getActiveCameras");
    EXPECT_TRUE(reply.ok());
    const auto* list = std::get_if<EncodableList>(&reply.value);
    return list ? list->size() : 0;
  }

  static DeviceNamespace* devices_;
  static std::string* skip_reason_;

  std::string proc_;
  const std::shared_ptr<CameraLooks> looks_ = std::make_shared<CameraLooks>();
  const std::shared_ptr<ProbeScript> audio_ = std::make_shared<ProbeScript>();
  standin::LinuxEngine engine_;
  DartSide dart_ = LinuxDartSide(engine_);
};

DeviceNamespace* LinuxPluginCameraTest::devices_ = nullptr;
std::string* LinuxPluginCameraTest::skip_reason_ = nullptr;

TEST_F(LinuxPluginCameraTest, AHolderStartsAndEndsItsUse) {
  ASSERT_NO_FATAL_FAILURE(StartWatching());
  auto zoom = Hold("zoom", {"video0"});
  ASSERT_NE(zoom, nullptr);
  EXPECT_THAT(Events(1), ElementsAre("camera_started zoom (Zoom)"));
  EXPECT_EQ(ActiveCameras(), 1u);
  zoom->Stop();
  EXPECT_THAT(Events(1), ElementsAre("camera_ended zoom (Zoom)"));
  EXPECT_EQ(ActiveCameras(), 0u);

  // A program the table lacks goes by its own name.
  auto nap = Hold("nap", {"video1"});
  ASSERT_NE(nap, nullptr);
  EXPECT_THAT(Events(1), ElementsAre("camera_started nap (nap)"));
  nap->Stop();
  EXPECT_THAT(Events(1), ElementsAre("camera_ended nap (nap)"));

  // Nothing runs while nothing changes: once the wakes of the ends above
  // are in (a loaded machine may hand one over late), no pass comes.
  size_t passes = looks_->passes();
  const auto settle_by = std::chrono::steady_clock::now() + kDeadline;
  do {
    passes = looks_->passes();
    standin::LinuxEngine::RunUntil([] { return false; }, kSettleTime);
  } while (looks_->passes() != passes &&
           std::chrono::steady_clock::now() < settle_by);
  standin::LinuxEngine::RunUntil([] { return false; }, 5 * kQuietTime);
  EXPECT_EQ(looks_->passes(), passes);
  EXPECT_THAT(EventsNow(), IsEmpty());
}

TEST_F(LinuxPluginCameraTest, SeveralProcessesOfOneProgramAreOneUse) {
  ASSERT_NO_FATAL_FAILURE(StartWatching());
  auto first = Hold("zoom", {"video0"});
  ASSERT_NE(first, nullptr);
  EXPECT_THAT(Events(1), ElementsAre("camera_started zoom (Zoom)"));

  // Another process of it, on a UVC camera's two nodes.
  size_t begun = looks_->looks_begun();
  auto second = Hold("zoom", {"video0", "video1"});
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(looks_->WaitForPassAfter(begun));
  EXPECT_THAT(EventsNow(), IsEmpty());

  begun = looks_->looks_begun();
  first->Stop();
  ASSERT_TRUE(looks_->WaitForPassAfter(begun));
  EXPECT_THAT(EventsNow(), IsEmpty());
  EXPECT_EQ(ActiveCameras(), 1u);

  second->Stop();
  EXPECT_THAT(Events(1), ElementsAre("camera_ended zoom (Zoom)"));
}

TEST_F(LinuxPluginCameraTest, IgnoredAppsAreNobody) {
  ASSERT_NO_FATAL_FAILURE(StartWatching(CameraWatching(
      {{EncodableValue("ignoredApps"),
        EncodableValue(EncodableList{EncodableValue("zoom")})}})));
  const size_t begun = looks_->looks_begun();
  auto zoom = Hold("zoom", {"video0"});
  ASSERT_NE(zoom, nullptr);
  ASSERT_TRUE(looks_->WaitForPassAfter(begun));
  EXPECT_THAT(EventsNow(), IsEmpty());

  auto nap = Hold("nap", {"video1"});
  ASSERT_NE(nap, nullptr);
  EXPECT_THAT(Events(1), ElementsAre("camera_started nap (nap)"));
}

// The app that hosts the plugin may well film its user itself. Who holds a
// camera is listed all the same.
TEST_F(LinuxPluginCameraTest, TheHostsOwnProcessIsNobody) {
  ASSERT_NO_FATAL_FAILURE(StartWatching());
  const size_t begun = looks_->looks_begun();
  const int own = open(devices_->Node("video0").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  ASSERT_TRUE(looks_->WaitForPassAfter(begun));
  EXPECT_THAT(EventsNow(), IsEmpty());

  auto nap = Hold("nap", {"video1"});
  ASSERT_NE(nap, nullptr);
  EXPECT_THAT(Events(1), ElementsAre("camera_started nap (nap)"));

  Reply listed = dart_.Call("getCameraSessions");
  ASSERT_TRUE(listed.ok()) << listed.error_code;
  const auto* rows = std::get_if<EncodableList>(&listed.value);
  ASSERT_NE(rows, nullptr);
  EXPECT_THAT(*rows,
              UnorderedElementsAre(
                  Row(getpid(), OwnProgramName(), devices_->Node("video0")),
                  Row(nap->pid(), "nap", devices_->Node("video1"))));
  close(own);
}

// A proc folder that cannot be listed tells nothing of who holds a camera:
// getCameraSessions says so, and the use reported goes on until the
// cameras can be read again.
TEST_F(LinuxPluginCameraTest, CamerasThatCannotBeReadChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(StartWatching());
  auto zoom = Hold("zoom", {"video0"});
  ASSERT_NE(zoom, nullptr);
  EXPECT_THAT(Events(1), ElementsAre("camera_started zoom (Zoom)"));

  PointProcAt(devices_->root() + "/nothing");
  EXPECT_EQ(dart_.Call("getCameraSessions").error_code, "CAMERA_UNAVAILABLE");
  size_t begun = looks_->looks_begun();
  zoom->Stop();
  ASSERT_TRUE(looks_->WaitForPassAfter(begun));
  EXPECT_THAT(EventsNow(), IsEmpty());
  EXPECT_EQ(ActiveCameras(), 1u);

  // Readable again: the next change that wakes the monitor, though the
  // host's own, brings the end.
  PointProcAt("/proc");
  Reply listed = dart_.Call("getCameraSessions");
  ASSERT_TRUE(listed.ok()) << listed.error_code;
  EXPECT_EQ(listed.value, EncodableValue(EncodableList{}));
  const int own = open(devices_->Node("video1").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  EXPECT_THAT(Events(1), ElementsAre("camera_ended zoom (Zoom)"));
  close(own);
}

TEST_F(LinuxPluginCameraTest, AWrongDetectCameraIsRefused) {
  for (const EncodableValue& value :
       {EncodableValue(1), EncodableValue("true"), EncodableValue(),
        EncodableValue(EncodableList{EncodableValue(true)})}) {
    Reply reply = dart_.Call(
        "startMonitoring",
        EncodableValue(EncodableMap{
            {EncodableValue("detectCamera"), value},
            {EncodableValue("pollingIntervalSeconds"), EncodableValue(3600)}}));
    EXPECT_EQ(reply.error_code, "INVALID_ARGS");
    EXPECT_EQ(reply.error_message, "detectCamera must be true or false");
  }
  EXPECT_FALSE(dart_.IsMonitoring());
  EXPECT_EQ(looks_->probes_made(), 0);
}

}  // namespace
}  // namespace corvane_test
