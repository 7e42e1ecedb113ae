// The stress run's stream check must flag what it is there to find, and
// only that: a repeat inside a window fails, a repeat across a window's
// edge does not.

#include "tests/stress/event_stream_check.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace corvane_test {
namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;

EncodableMap Event(const char* type, const char* app) {
  return EncodableMap{
      {EncodableValue("type"), EncodableValue(type)},
      {EncodableValue("appBundleId"), EncodableValue(app)},
      {EncodableValue("appDisplayName"), EncodableValue("Zoom")},
      {EncodableValue("timestamp"),
       EncodableValue(static_cast<double>(std::time(nullptr)))},
  };
}

EncodableMap Started() {
  return Event("meeting_started", "Zoom.exe");
}

EncodableMap Ended() {
  return Event("meeting_ended", "Zoom.exe");
}

EventStreamCheck NewCheck() {
  return EventStreamCheck("plugin", {{"Zoom.exe", "Zoom"}});
}

TEST(EventStreamCheckTest, ARepeatWithinAWindowFails) {
  EventStreamCheck check = NewCheck();
  check.Drained({Started(), Ended()});
  EXPECT_NONFATAL_FAILURE(check.Drained({Ended()}), "ended twice in a row");
  EXPECT_NONFATAL_FAILURE(check.Drained({Started(), Started()}),
                          "started twice in a row");
}

TEST(EventStreamCheckTest, ARepeatAcrossAWindowsEdgePasses) {
  EventStreamCheck check = NewCheck();
  check.Drained({Started()});
  check.ListenerChanged();
  check.Drained({Started()});
  // A new monitor reports the meetings that still run afresh; its stream
  // is held again from its first event.
  check.MonitorStarted();
  check.Drained({Started()});
  check.Drained({Ended()});
  EXPECT_NONFATAL_FAILURE(check.Drained({Ended()}), "ended twice in a row");
  EXPECT_EQ(check.alternations_checked(), 2u);
}

TEST(EventStreamCheckTest, IllFormedEventsFail) {
  EventStreamCheck check = NewCheck();
  EncodableMap integer_stamp = Started();
  integer_stamp[EncodableValue("timestamp")] = EncodableValue(int64_t{1});
  EncodableMap renamed = Started();
  renamed[EncodableValue("appDisplayName")] = EncodableValue("Zoom Rooms");
  const std::vector<EncodableMap> cases = {
      Event("meeting_paused", "Zoom.exe"),
      Event("meeting_started", "obs64.exe"),
      integer_stamp,
      renamed,
      EncodableMap{},
  };
  for (const EncodableMap& event : cases) {
    EXPECT_NONFATAL_FAILURE(check.Drained({event}), "");
  }
  check.AppNamed("Zoom.exe", "Zoom Rooms");
  check.Drained({renamed});
}

}  // namespace
}  // namespace corvane_test
