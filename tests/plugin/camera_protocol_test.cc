// Who is on camera, driven through bytes as the Dart side would: the
// option, the camera's events, "getCameraSessions" and "getActiveCameras",
// and nothing of the camera while it is not asked for.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "plugin_fixture.h"

namespace corvane_test {
namespace {

using Kind = Reply::Kind;

// Builds on FastPassOptions and always sends the detectCamera key, so false reaches the plugin as
// an explicit value. Passing plain FastPassOptions() instead leaves the key to its default, which
// is a case of its own below.
EncodableValue CameraOptions(bool detect_camera = true) {
  return FastPassOptions(
      {{EncodableValue("detectCamera"), EncodableValue(detect_camera)}});
}

// A camera event without its time stamp, which must be a float64.
EncodableMap WithoutStamp(EncodableMap event) {
  // The stamp differs from run to run, so it is checked for presence and type here and then
  // removed, which leaves a map that can be compared whole. The type check is strict: an integer
  // stamp fails it. EXPECT is used because ASSERT cannot return from a function with a result.
  const auto stamp = event.find(EncodableValue("timestamp"));
  EXPECT_TRUE(stamp != event.end() &&
              std::holds_alternative<double>(stamp->second));
  event.erase(EncodableValue("timestamp"));
  return event;
}

// The whole expected map: since maps are compared for equality, a key too many in the plugin's
// event fails a test just as a missing one does.
EncodableMap CameraEvent(const char* type,
                         const char* app,
                         const char* display_name) {
  return EncodableMap{
      {EncodableValue("type"), EncodableValue(type)},
      {EncodableValue("appBundleId"), EncodableValue(app)},
      {EncodableValue("appDisplayName"), EncodableValue(display_name)},
  };
}

class CameraProtocolTest : public ::testing::Test {
 protected:
  // Keeps the order of arrival, so comparing the result with a vector also checks which event came
  // first.
  std::vector<EncodableMap> Events(std::size_t count) {
    std::vector<EncodableMap> events;
    for (EncodableMap& event : CollectEvents(p_.dart, count)) {
      events.push_back(WithoutStamp(std::move(event)));
    }
    return events;
  }

  EncodableList Active() {
    Reply reply = p_.dart.Call("getActiveCameras");
    EXPECT_TRUE(reply.ok());
    const auto* list = std::get_if<EncodableList>(&reply.value);
    // A reply that is no list becomes a list of one string, which can never equal the empty list
    // that several tests expect.
    return list ? *list : EncodableList{EncodableValue("not a list")};
  }

  PluginOnEngine p_;
};

TEST_F(CameraProtocolTest, AProgramOnCameraIsAnEventOfItsOwn) {
  p_.script->WakeAfterEveryPass(true);
  p_.cameras->SetAnswer(
      std::vector{CameraHeldBy(u"Zoom.exe", 0), CameraHeldBy(u"obs64.exe", 0)});
  ASSERT_TRUE(p_.dart.Listen().ok());
  ASSERT_TRUE(p_.dart.Call("startMonitoring", CameraOptions()).ok());
  // One event for each program, in the order of the answer. Zoom.exe gets a display name of its
  // own, while obs64.exe is shown under its image name.
  EXPECT_EQ(Events(2),
            (std::vector<EncodableMap>{
                CameraEvent("camera_started", "Zoom.exe", "Zoom"),
                CameraEvent("camera_started", "obs64.exe", "obs64.exe")}));
  // Active entries have the form of the start events, type and stamp included, so the same helpers
  // check them.
  const EncodableList active = Active();
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(WithoutStamp(std::get<EncodableMap>(active[0])),
            CameraEvent("camera_started", "Zoom.exe", "Zoom"));
  EXPECT_EQ(std::get<EncodableList>(p_.dart.Call("getActiveMeetings").value),
            EncodableList{})
      << "the camera is no meeting";

  // A camera closed: the system reports it.
  p_.cameras->SetAnswer(std::vector{CameraHeldBy(u"obs64.exe", 0)});
  // The new answer is set before the notification, so a look prompted by it already finds Zoom.exe
  // gone.
  p_.cameras->Notify();
  EXPECT_EQ(Events(1), (std::vector<EncodableMap>{
                           CameraEvent("camera_ended", "Zoom.exe", "Zoom")}));
  EXPECT_EQ(Active().size(), 1u);
  // Turned off in place: what was on camera ends.
  ASSERT_TRUE(p_.dart.Call("startMonitoring", CameraOptions(false)).ok());
  // The scripted answer still lists obs64.exe, so this end comes from the option alone and not
  // from a released camera.
  EXPECT_EQ(Events(1), (std::vector<EncodableMap>{CameraEvent(
                           "camera_ended", "obs64.exe", "obs64.exe")}));
  EXPECT_EQ(Active(), EncodableList{});
  ASSERT_TRUE(p_.dart.Call("stopMonitoring").ok());
}

TEST_F(CameraProtocolTest, WithoutTheOptionNothingOfTheCameraRuns) {
  p_.script->WakeAfterEveryPass(true);
  p_.cameras->SetAnswer(std::vector{CameraHeldBy(u"Zoom.exe", 0)});
  ASSERT_TRUE(p_.dart.Listen().ok());
  ASSERT_TRUE(p_.dart.Call("startMonitoring", FastPassOptions()).ok());
  // Without waiting for passes, an empty event list would prove nothing, as monitoring might not
  // have looked yet.
  ASSERT_TRUE(p_.script->WaitForPasses(5));
  PumpPlatformThreadOnce();
  EXPECT_TRUE(p_.dart.TakeEvents().empty());
  // Stronger than the absence of events: with the option left out, not even a probe is made.
  EXPECT_EQ(p_.cameras->probes_made(), 0);
  EXPECT_EQ(Active(), EncodableList{});
  ASSERT_TRUE(p_.dart.Call("stopMonitoring").ok());
}

TEST_F(CameraProtocolTest, AWrongOptionIsRefused) {
  // A number, a string and null: nothing is converted to a bool, and a null value is refused
  // although a missing key is accepted.
  for (const EncodableValue& value :
       {EncodableValue(1), EncodableValue("true"), EncodableValue()}) {
    Reply reply = p_.dart.Call(
        "startMonitoring",
        EncodableValue(EncodableMap{{EncodableValue("detectCamera"), value}}));
    EXPECT_EQ(reply.kind, Kind::kError);
    EXPECT_EQ(reply.error_code, "INVALID_ARGS");
    EXPECT_EQ(reply.error_message, "detectCamera must be true or false");
  }
  // The refused calls must not have started monitoring with defaults either.
  EXPECT_FALSE(p_.dart.IsMonitoring());
}

// Asked without startMonitoring, so the listing does not depend on monitoring or its option. A
// holder whose name is empty still gets its row.
TEST_F(CameraProtocolTest, CameraSessionsListWhoHoldsACamera) {
  p_.cameras->SetAnswer(std::vector{CameraHeldBy(u"zoom", 41, "/dev/video0"),
                                    CameraHeldBy(u"", 42, "/dev/video1")});
  Reply reply = p_.dart.Call("getCameraSessions");
  ASSERT_TRUE(reply.ok()) << reply.error_code;
  const auto row = [](int32_t pid, const char* name, const char* device) {
    return EncodableValue(EncodableMap{
        {EncodableValue("pid"), EncodableValue(pid)},
        {EncodableValue("processName"), EncodableValue(name)},
        {EncodableValue("device"), EncodableValue(device)},
    });
  };
  EXPECT_EQ(reply.value,
            EncodableValue(EncodableList{row(41, "zoom", "/dev/video0"),
                                         row(42, "", "/dev/video1")}));

  // No answer at all is an error, so that a caller can tell it from an empty list, which would
  // mean that nobody holds a camera.
  p_.cameras->SetAnswer(std::nullopt);
  EXPECT_EQ(p_.dart.Call("getCameraSessions").error_code, "CAMERA_UNAVAILABLE");
}

// A look that hangs is answered within its bound, and while it still hangs
// the next calls get the same answer at once.
TEST_F(CameraProtocolTest, ALookThatHangsIsAnsweredInTime) {
  p_.cameras->Hold();
  Reply hung = p_.dart.Call("getCameraSessions");
  EXPECT_EQ(hung.error_code, "CAMERA_UNAVAILABLE");
  EXPECT_EQ(p_.dart.Call("getCameraSessions").error_code, "CAMERA_UNAVAILABLE");
  // Two calls but one look: the second call was answered without starting another beside the one
  // that hangs.
  EXPECT_EQ(p_.cameras->list_calls(), 1u);
  // Lets the held look go before the fixture is torn down.
  p_.cameras->Release();
}

}  // namespace
}  // namespace corvane_test
