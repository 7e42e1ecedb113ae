// The options of "startMonitoring", "removeMeetingApp" and
// "getCaptureSessions", driven through bytes as the Dart side would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plugin_fixture.h"
#include "src/platform/platform_services.h"

namespace corvane_test {
namespace {

using corvane::CaptureDevices;
using ::testing::Each;
using Kind = Reply::Kind;

// A session carrying pid 11 resolves to Zoom.exe and one carrying 12 to notepad.exe, because SetUp
// registers both names. Zoom is in the default table of known apps and notepad is not, so the pair
// gives a meeting app and a plain recorder; a test that wants notepad reported has to add it
// first.
constexpr uint32_t kZoomPid = 11;
constexpr uint32_t kNotepadPid = 12;

// NaN fails every ordered comparison, so a range check written as "below 0 or above 3600" would
// let it through. Together with the infinities it makes BadOptions test that the delays are
// checked for being inside the range.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

// Builds an argument map with a single entry, so that when a call is refused only that one option
// can be the cause. The value is taken by value and moved in, which leaves a caller's table entry
// as it was.
EncodableValue Key(const char* key, EncodableValue value) {
  return Args({{EncodableValue(key), std::move(value)}});
}

// GoogleTest constructs a new fixture for each TEST_F, so the counts of list calls, the scripted
// answers and the table of known apps do not carry over from one test to the next. Tests here may
// therefore compare with absolute counts.
class OptionsProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.script->SetProcessName(kZoomPid, u"Zoom.exe");
    p_.script->SetProcessName(kNotepadPid, u"notepad.exe");
  }

  // The qualified name is needed: inside the class an unqualified CollectEvents finds this member
  // first and hides the free function of the same name. Callers check the size of the result
  // before they index into it.
  std::vector<EncodableMap> CollectEvents(std::size_t count) {
    return corvane_test::CollectEvents(p_.dart, count);
  }

  PluginOnEngine p_;
};

// One refused option with the exact error text it must produce. The label only serves the failure
// trace. The pointers refer to string literals and to the constant arrays below, so rows can be
// copied and returned by value without dangling.
struct BadOption {
  const char* label;
  const char* key;
  EncodableValue value;
  const char* message;
};

// These texts are compared for equality, not searched for a part, so a change of wording in the
// plugin has to be repeated here. This first one is expected from getCaptureSessions as well as
// from startMonitoring.
const char kDevicesRule[] = "captureDevices must be \"default\" or \"all\"";
const char kDelayRule[] = "startDelaySeconds must be a number from 0 to 3600";
const char kGraceRule[] = "endGraceSeconds must be a number from 0 to 3600";
const char kWakeRule[] = "wakeOnChange must be true or false";
const char kCallsRule[] = "detectCalls must be true or false";
const char kIgnoredRule[] =
    "ignoredApps must be a list of names that are not empty";
// The upper bound is 2^31 - 1, the largest 32-bit signed integer. That makes 2^31 the first whole
// number above the range, and it is one of the cases below.
const char kIntervalRule[] =
    "pollingIntervalSeconds must be a whole number from 1 to 2147483647";

// Collects the refusals in two parts: the options with a rule of their own are written out by
// hand, then the two delays, which share one range, are crossed with one list of bad values.
std::vector<BadOption> BadOptions() {
  // A plain literal is carried as a 32-bit integer and an int64_t as a 64-bit one, two different
  // alternatives of EncodableValue, so 0 is tried as both. 2^32 + 5 has the low 32 bits 5, a valid
  // interval, so cutting it down before the check would accept it. The name with a NUL is given
  // its length, 5, because a std::string made from the bare literal would stop at "obs", which is
  // a good name.
  std::vector<BadOption> cases = {
      {"devices as a number", "captureDevices", EncodableValue(1),
       kDevicesRule},
      {"devices as a bool", "captureDevices", EncodableValue(true),
       kDevicesRule},
      {"devices null", "captureDevices", EncodableValue(), kDevicesRule},
      {"devices with a capital", "captureDevices", EncodableValue("All"),
       kDevicesRule},
      {"devices empty", "captureDevices", EncodableValue(""), kDevicesRule},
      {"devices as a list", "captureDevices",
       EncodableValue(EncodableList{EncodableValue("all")}), kDevicesRule},
      {"wake as a number", "wakeOnChange", EncodableValue(1), kWakeRule},
      {"wake as a string", "wakeOnChange", EncodableValue("true"), kWakeRule},
      {"wake null", "wakeOnChange", EncodableValue(), kWakeRule},
      {"calls as a number", "detectCalls", EncodableValue(1), kCallsRule},
      {"calls null", "detectCalls", EncodableValue(), kCallsRule},
      {"calls as a string", "detectCalls", EncodableValue("false"), kCallsRule},
      {"ignored as a string", "ignoredApps", EncodableValue("obs"),
       kIgnoredRule},
      {"ignored null", "ignoredApps", EncodableValue(), kIgnoredRule},
      {"ignored as a map", "ignoredApps",
       Args({{EncodableValue("obs"), EncodableValue(true)}}), kIgnoredRule},
      {"an ignored number", "ignoredApps",
       EncodableValue(EncodableList{EncodableValue("obs"), EncodableValue(2)}),
       kIgnoredRule},
      {"an ignored empty name", "ignoredApps",
       EncodableValue(EncodableList{EncodableValue("")}), kIgnoredRule},
      {"an ignored null", "ignoredApps",
       EncodableValue(EncodableList{EncodableValue()}), kIgnoredRule},
      {"an ignored name with a NUL", "ignoredApps",
       EncodableValue(EncodableList{EncodableValue(std::string("obs\0x", 5))}),
       "ignoredApps must not contain a NUL character"},
      // 2^32 kept its low bits, 0, and ran the passes back to back.
      {"interval 0", "pollingIntervalSeconds", EncodableValue(0),
       kIntervalRule},
      {"interval -1", "pollingIntervalSeconds", EncodableValue(-1),
       kIntervalRule},
      {"interval 2^31", "pollingIntervalSeconds",
       EncodableValue(int64_t{1} << 31), kIntervalRule},
      {"interval 2^32", "pollingIntervalSeconds",
       EncodableValue(int64_t{1} << 32), kIntervalRule},
      {"interval 2^32 + 5", "pollingIntervalSeconds",
       EncodableValue((int64_t{1} << 32) + 5), kIntervalRule},
      {"interval 0 as int64", "pollingIntervalSeconds",
       EncodableValue(int64_t{0}), kIntervalRule},
  };
  // Both delays take the same range but name themselves in the message, so the key travels with
  // its own text. A plugin that reported one delay's fault under the other's name would fail here.
  const std::pair<const char*, const char*> delays[] = {
      {"startDelaySeconds", kDelayRule}, {"endGraceSeconds", kGraceRule}};
  for (const auto& [key, rule] : delays) {
    // 3601 and 3600.5 lie just past the upper bound, while 3600 itself is among the accepted
    // values of GoodOptionsAndUnknownKeysAreTaken. 2^40 has only zeros in its low 32 bits, so
    // narrowing it before the check would make it a valid delay of 0. The bool is there because
    // true must not count as 1.
    const std::vector<std::pair<const char*, EncodableValue>> values = {
        {"-1", EncodableValue(-1)},
        {"-0.5", EncodableValue(-0.5)},
        {"3601", EncodableValue(3601)},
        {"3600.5", EncodableValue(3600.5)},
        {"NaN", EncodableValue(kNaN)},
        {"infinity", EncodableValue(kInfinity)},
        {"minus infinity", EncodableValue(-kInfinity)},
        {"2^40 as int64", EncodableValue(int64_t{1} << 40)},
        {"-1 as int64", EncodableValue(int64_t{-1})},
        {"a string", EncodableValue("3")},
        {"a bool", EncodableValue(true)},
        {"null", EncodableValue()},
    };
    for (const auto& [label, value] : values) {
      // The inner list is rebuilt for each key and is const, so the value is copied into the row.
      // With twelve values and two keys, this loop adds 24 cases to those written above.
      cases.push_back({label, key, value, rule});
    }
  }
  return cases;
}

// The whole table runs against one plugin, so a refusal must also leave it fit for the next call.
// Monitoring is checked after each case and not just at the end, which ties a start that slipped
// through to the option that caused it.
TEST_F(OptionsProtocolTest, AWrongOptionIsRefusedBeforeAnythingChanges) {
  for (const BadOption& bad : BadOptions()) {
    // The trace is attached to each failure inside this iteration and goes away with it. Without
    // it a failed expectation would not tell which row of the table was being tried.
    SCOPED_TRACE(std::string(bad.key) + ": " + bad.label);
    Reply reply = p_.dart.Call("startMonitoring", Key(bad.key, bad.value));
    EXPECT_EQ(reply.kind, Kind::kError);
    EXPECT_EQ(reply.error_code, "INVALID_ARGS");
    EXPECT_EQ(reply.error_message, bad.message);
    EXPECT_FALSE(p_.dart.IsMonitoring());
  }
  // No timer and no listing of sessions after the whole table shows that the options are checked
  // before the monitor is set up, not after a start that is then taken back.
  EXPECT_EQ(ArmedTimers(), 0u);
  EXPECT_EQ(p_.script->list_calls(), 0u);
}

TEST_F(OptionsProtocolTest, ArgumentsThatAreNotAMapAreRefused) {
  // A list, a string, a number and a bool stand for arguments of the wrong shape. The string is
  // the name of a real option, and even so it must get the message about the map and not one about
  // that option.
  for (const EncodableValue& arguments :
       {EncodableValue(EncodableList{EncodableValue(5)}),
        EncodableValue("pollingIntervalSeconds"), EncodableValue(5),
        EncodableValue(true)}) {
    Reply reply = p_.dart.Call("startMonitoring", arguments);
    EXPECT_EQ(reply.error_code, "INVALID_ARGS");
    EXPECT_EQ(reply.error_message, "startMonitoring takes a map of options");
  }
  EXPECT_FALSE(p_.dart.IsMonitoring());
  // An explicit null is not a wrong shape but means that no options were given. This call has to
  // come last, as it starts the monitor that the line before expects not to be running.
  EXPECT_TRUE(p_.dart.Call("startMonitoring", EncodableValue()).ok())
      << "no arguments are the defaults";
}

// "Zoom.exe\0x" was a second entry, listed as Zoom's and left behind by
// Zoom's removal; "\0" was an empty name.
TEST_F(OptionsProtocolTest, ANameHoldingANulIsRefused) {
  // The full listing is taken before the bad calls and compared afterwards, so an added entry, a
  // lost one and a changed display name would all show.
  const AppTable before = KnownAppsListing(p_.dart);
  // The length counts the 8 characters of "Zoom.exe", the NUL and the "x", which makes 10. Built
  // without a length, the string would end at the NUL and be the plain name of a known app.
  const std::string zoom_and_more("Zoom.exe\0x", 10);
  // This string has a size of 1 and so is not empty, although code that reads it as a C string
  // sees nothing in it. It must get the message about the NUL, not the one about a missing id.
  const std::string nul(1, '\0');
  struct Case {
    const char* method;
    EncodableValue arguments;
    const char* message;
  };
  // Each row has one fault only. Where the display name holds the NUL, the id is good, so the
  // message must name displayName; the removal row shows that both methods apply the same check to
  // bundleId.
  const Case cases[] = {
      {"addCustomMeetingApp",
       Args({{EncodableValue("bundleId"), EncodableValue(zoom_and_more)},
             {EncodableValue("displayName"), EncodableValue("Z")}}),
       "bundleId must not contain a NUL character"},
      {"addCustomMeetingApp",
       Args({{EncodableValue("bundleId"), EncodableValue(nul)},
             {EncodableValue("displayName"), EncodableValue("Z")}}),
       "bundleId must not contain a NUL character"},
      {"addCustomMeetingApp",
       Args({{EncodableValue("bundleId"), EncodableValue("obs64.exe")},
             {EncodableValue("displayName"),
              EncodableValue(std::string("O\0BS", 4))}}),
       "displayName must not contain a NUL character"},
      {"removeMeetingApp", Key("bundleId", EncodableValue(zoom_and_more)),
       "bundleId must not contain a NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Reply reply = p_.dart.Call(c.method, c.arguments);
    EXPECT_EQ(reply.error_code, "INVALID_ARGS");
    EXPECT_EQ(reply.error_message, c.message);
  }
  EXPECT_EQ(KnownAppsListing(p_.dart), before);
}

TEST_F(OptionsProtocolTest, AWrongOptionIsRefusedWhileMonitoringToo) {
  ASSERT_TRUE(p_.dart.Call("startMonitoring").ok());
  // Waiting for the first pass makes sure that the worker is really at work when the bad start
  // arrives, so the test covers a running monitor and not one that is still starting.
  ASSERT_TRUE(p_.script->WaitForListCalls(1));

  Reply reply = p_.dart.Call("startMonitoring",
                             Key("endGraceSeconds", EncodableValue(-1)));

  EXPECT_EQ(reply.error_code, "INVALID_ARGS");
  EXPECT_TRUE(p_.dart.IsMonitoring()) << "the running monitor is kept";
}

TEST_F(OptionsProtocolTest, GoodOptionsAndUnknownKeysAreTaken) {
  // The accepted values include both ends of the delay range, 0 and 3600, a fraction, a 64-bit
  // integer and a double that is whole. An empty ignoredApps list is good, although an empty name
  // inside the list is refused. The unknown key must be passed over, not refused.
  const std::vector<EncodableValue> accepted = {
      Args({{EncodableValue("captureDevices"), EncodableValue("default")},
            {EncodableValue("startDelaySeconds"), EncodableValue(0)},
            {EncodableValue("endGraceSeconds"), EncodableValue(3600)},
            {EncodableValue("wakeOnChange"), EncodableValue(false)}}),
      Args({{EncodableValue("startDelaySeconds"), EncodableValue(2.5)},
            {EncodableValue("endGraceSeconds"), EncodableValue(int64_t{20})},
            {EncodableValue("futureOption"), EncodableValue("whatever")}}),
      // The interval keeps its old rule: a wrong type still means 5.
      Args({{EncodableValue("pollingIntervalSeconds"), EncodableValue("10")},
            {EncodableValue("endGraceSeconds"), EncodableValue(3600.0)}}),
      Args({{EncodableValue("detectCalls"), EncodableValue(false)},
            {EncodableValue("ignoredApps"), EncodableValue(EncodableList{})}}),
      Args({{EncodableValue("detectCalls"), EncodableValue(true)},
            {EncodableValue("ignoredApps"),
             EncodableValue(EncodableList{EncodableValue("obs64.exe"),
                                          EncodableValue("Zoom.exe")})}}),
  };
  // Each set is followed by a stop, so the next one is again a start from rest. Without the stop,
  // the later sets would test a change of options on a running monitor instead.
  for (const EncodableValue& arguments : accepted) {
    EXPECT_TRUE(p_.dart.Call("startMonitoring", arguments).ok());
    EXPECT_TRUE(p_.dart.IsMonitoring());
    EXPECT_TRUE(p_.dart.Call("stopMonitoring").ok());
  }
}

TEST_F(OptionsProtocolTest, OptionsReachTheMonitor) {
  // A wake after every pass brings the monitor round again soon, so the three passes awaited below
  // arrive quickly and the chosen devices are seen on repeated passes, not only on the first.
  p_.script->WakeAfterEveryPass(true);
  ASSERT_TRUE(p_.dart
                  .Call("startMonitoring",
                        FastPassOptions({{EncodableValue("captureDevices"),
                                          EncodableValue("all")}}))
                  .ok());
  ASSERT_TRUE(p_.script->WaitForListCalls(3));
  ASSERT_TRUE(p_.dart.Call("stopMonitoring").ok());
  // The subscription closes as the worker ends, which the stop does not
  // wait for.
  ASSERT_TRUE(p_.script->WaitUntilNoProbeIsAlive());

  // Each also holds for an empty list, so this check has its weight only from the wait for three
  // list calls above. The counts after it show one subscription, on the chosen devices, that lasts
  // over the passes and is closed once.
  EXPECT_THAT(p_.script->listed_devices(), Each(CaptureDevices::kAll));
  EXPECT_EQ(p_.script->subscription().subscribes, 1);
  EXPECT_EQ(p_.script->subscription().devices, CaptureDevices::kAll);
  EXPECT_EQ(p_.script->subscription().ends, 1);
}

TEST_F(OptionsProtocolTest, AStartDelayHoldsBackTheStartedEvent) {
  ASSERT_TRUE(p_.dart.Listen().ok());
  p_.script->SetAnswer(std::vector{ActiveSession(kZoomPid)});
  // With an interval of 3600 seconds the polling cannot bring a second pass within the test.
  // Whatever makes the started event arrive must then come from the delay of 1.5 seconds.
  ASSERT_TRUE(p_.dart
                  .Call("startMonitoring",
                        Args({{EncodableValue("pollingIntervalSeconds"),
                               EncodableValue(3600)},
                              {EncodableValue("startDelaySeconds"),
                               EncodableValue(1.5)}}))
                  .ok());
  // The wait places the next check after the first pass has begun listing the session. Before
  // that, an empty event list would say nothing about the delay.
  ASSERT_TRUE(p_.script->WaitForListCalls(1));
  // Well inside the delay: a tick (a quarter of a second of the message
  // loop on Windows) finds nothing to send.
  PumpPlatformThreadOnce();
  EXPECT_TRUE(p_.dart.TakeEvents().empty());

  const std::vector<EncodableMap> events = CollectEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(StringAt(events.front(), "type"), "meeting_started");
  // Two listings are expected: the first finds Zoom recording, the second looks again when the
  // delay is over. More would mean that the monitor polls during the delay, fewer that it reported
  // Zoom without a second look.
  EXPECT_EQ(p_.script->list_calls(), 2u);
}

TEST_F(OptionsProtocolTest, RemovalRefusesBadArgumentsAndTellsWhatItDid) {
  // The first two entries differ: nullopt sends a call with no arguments, the empty EncodableValue
  // sends an explicit null. "bundleid" differs from the real key by the case of one letter and so
  // counts as a missing key. An empty id is treated like an absent one.
  const std::vector<std::optional<EncodableValue>> bad = {
      std::nullopt,
      EncodableValue(),
      EncodableValue("Zoom.exe"),
      Key("bundleid", EncodableValue("Zoom.exe")),
      Key("bundleId", EncodableValue(3)),
      Key("bundleId", EncodableValue()),
      Key("bundleId", EncodableValue("")),
  };
  for (const auto& arguments : bad) {
    Reply reply = p_.dart.Call("removeMeetingApp", arguments);
    EXPECT_EQ(reply.kind, Kind::kError);
    EXPECT_EQ(reply.error_code, "INVALID_ARGS");
    EXPECT_EQ(reply.error_message, "bundleId is required");
  }
  EXPECT_EQ(KnownAppsListing(p_.dart), kDefaultListing);

  // The answer tells whether an entry was there to remove. The first removal finds chrome.exe and
  // gives true; the second finds nothing and gives false, which is a normal reply and not an
  // error.
  Reply removed = p_.dart.Call("removeMeetingApp",
                               Key("bundleId", EncodableValue("chrome.exe")));
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed.value, EncodableValue(true));
  Reply again = p_.dart.Call("removeMeetingApp",
                             Key("bundleId", EncodableValue("chrome.exe")));
  EXPECT_EQ(again.value, EncodableValue(false));
  // A copy of the default table is changed step by step alongside the calls, and the whole listing
  // is compared each time. This also shows that the other apps are left alone.
  AppTable expected = kDefaultListing;
  expected.erase("chrome.exe");
  EXPECT_EQ(KnownAppsListing(p_.dart), expected);

  ASSERT_TRUE(
      p_.dart
          .Call(
              "addCustomMeetingApp",
              Args({{EncodableValue("bundleId"), EncodableValue("chrome.exe")},
                    {EncodableValue("displayName"), EncodableValue("Meet")}}))
          .ok());
  // The entry was erased above, so this puts it back under the new name. A removed default app can
  // be added again, and it then carries the caller's display name.
  expected["chrome.exe"] = "Meet";
  EXPECT_EQ(KnownAppsListing(p_.dart), expected);
}

// A start while monitoring with other options applies them in place: the
// meeting they no longer find ends at their first pass (the grace is for
// an app that stops), the one they still find goes on with no event.
TEST_F(OptionsProtocolTest, NewOptionsEndWhatTheyNoLongerFindAtOnce) {
  ASSERT_TRUE(p_.dart.Listen().ok());
  // Both apps record for the whole test and the answer is never changed, so the one ended event
  // below can only come from the new options.
  p_.script->SetAnswer(
      std::vector{ActiveSession(kZoomPid), ActiveSession(kNotepadPid)});
  ASSERT_TRUE(
      p_.dart
          .Call(
              "addCustomMeetingApp",
              Args({{EncodableValue("bundleId"), EncodableValue("notepad.exe")},
                    {EncodableValue("displayName"), EncodableValue("Notes")}}))
          .ok());
  // The two option sets differ in ignoredApps alone. An interval of 3600 seconds and a grace of
  // 600 are both far longer than the test: an ended event that arrives at all shows that the new
  // start brought on a pass by itself and that the grace was not waited for.
  const auto options = [](bool ignore_zoom) {
    EncodableMap map{
        {EncodableValue("pollingIntervalSeconds"), EncodableValue(3600)},
        {EncodableValue("endGraceSeconds"), EncodableValue(600)}};
    if (ignore_zoom) {
      map[EncodableValue("ignoredApps")] =
          EncodableValue(EncodableList{EncodableValue("Zoom.exe")});
    }
    return Args(std::move(map));
  };
  ASSERT_TRUE(p_.dart.Call("startMonitoring", options(false)).ok());
  // Both meetings must have been reported before the options change. Otherwise Zoom might never
  // have started, and there would be no end to report.
  ASSERT_EQ(CollectEvents(2).size(), 2u);

  ASSERT_TRUE(p_.dart.Call("startMonitoring", options(true)).ok());
  const std::vector<EncodableMap> events = CollectEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(StringAt(events.front(), "type"), "meeting_ended");
  EXPECT_EQ(StringAt(events.front(), "appBundleId"), "Zoom.exe");
  // A wrong ended or repeated started event for notepad could arrive a little after Zoom's. The
  // pause and one more turn of the message loop give it the chance to show up before the list is
  // expected to be empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  PumpPlatformThreadOnce();
  EXPECT_TRUE(p_.dart.TakeEvents().empty()) << "the notes went on";
  EXPECT_EQ(p_.script->probes_alive(), 1) << "the same monitor";
}

TEST_F(OptionsProtocolTest, RemovingAnActiveAppEndsItsMeeting) {
  ASSERT_TRUE(p_.dart.Listen().ok());
  p_.script->SetAnswer(std::vector{ActiveSession(kZoomPid)});
  p_.script->WakeAfterEveryPass(true);
  ASSERT_TRUE(p_.dart.Call("startMonitoring", FastPassOptions()).ok());
  ASSERT_EQ(CollectEvents(1).size(), 1u);
  // The id is already in the table, so this call renames an app whose meeting is running. It must
  // bring no event of its own: the next one collected has to be the end of the meeting.
  ASSERT_TRUE(
      p_.dart
          .Call("addCustomMeetingApp",
                Args({{EncodableValue("bundleId"), EncodableValue("Zoom.exe")},
                      {EncodableValue("displayName"),
                       EncodableValue("Zoom Workplace")}}))
          .ok());

  // Zoom's session stays active in the script, so nothing about the audio ends this meeting. Only
  // the removal from the table can.
  ASSERT_TRUE(
      p_.dart
          .Call("removeMeetingApp", Key("bundleId", EncodableValue("Zoom.exe")))
          .ok());

  const std::vector<EncodableMap> events = CollectEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(StringAt(events.front(), "type"), "meeting_ended");
  EXPECT_EQ(StringAt(events.front(), "appBundleId"), "Zoom.exe");
  // The name it started with, not the one it was given since.
  EXPECT_EQ(StringAt(events.front(), "appDisplayName"), "Zoom");
}

// Builds the complete map expected for one session. Maps are compared as a whole, so a missing or
// extra key fails, and so does a pid sent as a 64-bit integer, since that is another alternative
// of EncodableValue. The display name is an EncodableValue so that a caller can pass null for an
// app that is not in the table.
EncodableMap Row(int32_t pid,
                 const char* bundle_id,
                 const char* state,
                 EncodableValue display_name,
                 bool plays_audio = false) {
  return EncodableMap{
      {EncodableValue("processId"), EncodableValue(pid)},
      {EncodableValue("bundleId"), EncodableValue(bundle_id)},
      {EncodableValue("state"), EncodableValue(state)},
      {EncodableValue("displayName"), std::move(display_name)},
      {EncodableValue("playsAudio"), EncodableValue(plays_audio)},
  };
}

TEST_F(OptionsProtocolTest, CaptureSessionsListWhatRecordsNow) {
  // The four sessions cover the ways a name can turn out: a known app, a named process outside the
  // table, a pid the script has no name for, and pid 0.
  p_.script->SetAnswer(std::vector{
      ActiveSession(kZoomPid),
      SessionIn(corvane::kAudioSessionStateInactive, kNotepadPid),
      SessionIn(corvane::kAudioSessionStateExpired, 99),
      ActiveSession(0),
  });

  Reply reply = p_.dart.Call("getCaptureSessions");

  ASSERT_TRUE(reply.ok());
  // Rows come in the order of the sessions, and inactive and expired ones are listed too. A
  // session without a name has an empty bundleId and a null displayName; it is not dropped.
  EXPECT_EQ(reply.value,
            EncodableValue(EncodableList{
                EncodableValue(Row(kZoomPid, "Zoom.exe", "active",
                                   EncodableValue("Zoom"))),
                EncodableValue(Row(kNotepadPid, "notepad.exe", "inactive",
                                   EncodableValue())),
                EncodableValue(Row(99, "", "expired", EncodableValue())),
                EncodableValue(Row(0, "", "active", EncodableValue())),
            }));
  EXPECT_THAT(p_.script->listed_devices(),
              ::testing::ElementsAre(CaptureDevices::kDefault));
  // Not on the platform thread, whose COM state belongs to the app.
  EXPECT_NE(p_.script->last_list_thread(), std::this_thread::get_id());
  // Pid 0 is missing from the queries because it is never looked up. Pid 99 is looked up and
  // yields no name, which is why both rows end with the same empty bundleId.
  EXPECT_THAT(p_.script->name_queries(),
              ::testing::ElementsAre(kZoomPid, kNotepadPid, 99u));
}

// As the PulseAudio probe names a sandboxed client: by its binary, with
// process id 0, or with the id of the process that runs that binary.
TEST_F(OptionsProtocolTest, CaptureSessionsTakeTheNameASessionCarries) {
  // The second session has a pid that the script knows as notepad.exe but carries the name
  // "recorder". The expected row says "recorder", so a name carried by the session goes before the
  // one its process would give.
  p_.script->SetAnswer(std::vector{
      ActiveSessionNamed(u"Zoom.exe"),
      ActiveSessionNamed(u"recorder", kNotepadPid),
  });

  Reply reply = p_.dart.Call("getCaptureSessions");

  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(
      reply.value,
      EncodableValue(EncodableList{
          EncodableValue(Row(0, "Zoom.exe", "active", EncodableValue("Zoom"))),
          EncodableValue(
              Row(kNotepadPid, "recorder", "active", EncodableValue())),
      }));
  // A session that brings its own name needs no lookup by process id, even where a real pid is
  // present.
  EXPECT_THAT(p_.script->name_queries(), ::testing::IsEmpty());
}

TEST_F(OptionsProtocolTest, CaptureSessionsFollowTheChosenOrRunningEndpoints) {
  ASSERT_TRUE(p_.dart
                  .Call("getCaptureSessions",
                        Key("captureDevices", EncodableValue("all")))
                  .ok());
  // The interval of 3600 seconds keeps the monitor to a single pass, so it adds exactly one entry
  // to the listed devices. With more passes, the fixed sequence checked at the end would not hold.
  ASSERT_TRUE(p_.dart
                  .Call("startMonitoring",
                        Args({{EncodableValue("pollingIntervalSeconds"),
                               EncodableValue(3600)},
                              {EncodableValue("captureDevices"),
                               EncodableValue("all")}}))
                  .ok());
  // The monitor lists on its own thread. Waiting for its pass, the second listing so far, fixes
  // its place in the order before the next look is asked for.
  ASSERT_TRUE(p_.script->WaitForListCalls(2));
  ASSERT_TRUE(p_.dart.Call("getCaptureSessions").ok());
  ASSERT_TRUE(p_.dart
                  .Call("getCaptureSessions",
                        Key("captureDevices", EncodableValue("default")))
                  .ok());
  ASSERT_TRUE(p_.dart.Call("stopMonitoring").ok());
  ASSERT_TRUE(p_.dart.Call("getCaptureSessions", EncodableValue()).ok());

  // In order: a look that asks for "all", the monitor's own pass, a look without options that
  // follows the running monitor, a look whose explicit "default" goes before the monitor's choice,
  // and a look after the stop, which falls back to the default endpoint.
  EXPECT_THAT(
      p_.script->listed_devices(),
      ::testing::ElementsAre(CaptureDevices::kAll, CaptureDevices::kAll,
                             CaptureDevices::kAll, CaptureDevices::kDefault,
                             CaptureDevices::kDefault));
}

TEST_F(OptionsProtocolTest, CaptureSessionsAnswerTheirErrors) {
  Reply bad = p_.dart.Call("getCaptureSessions",
                           Key("captureDevices", EncodableValue(2)));
  EXPECT_EQ(bad.error_code, "INVALID_ARGS");
  EXPECT_EQ(bad.error_message, kDevicesRule);
  // The bad option is refused before the audio side is asked at all. The unreachable service below
  // is a different failure with its own code, so a caller can tell the two apart.
  EXPECT_EQ(p_.script->list_calls(), 0u);

  p_.script->SetAnswer(Unreachable());
  Reply unreachable = p_.dart.Call("getCaptureSessions");
  EXPECT_EQ(unreachable.kind, Kind::kError);
  EXPECT_EQ(unreachable.error_code, "AUDIO_UNAVAILABLE");
  // The text is only required to be there. Callers are meant to act on the code, and the wording
  // is not fixed by this test.
  EXPECT_FALSE(unreachable.error_message.empty());
}

// A hung audio service (a Core Audio call that does not return) holds the
// look at the sessions: the UI thread gets its answer after the timeout,
// and the look's thread ends on its own when the service answers.
TEST_F(OptionsProtocolTest, AHungAudioServiceIsAnsweredUnavailableInTime) {
  p_.script->SetAnswer(std::vector{ActiveSession(kZoomPid)});
  // The hold is set before the call, so the look is sure to be caught in it. Set afterwards, the
  // look might already have returned its answer.
  p_.script->Hold();

  Reply hung = p_.dart.Call("getCaptureSessions");
  EXPECT_EQ(hung.kind, Kind::kError);
  EXPECT_EQ(hung.error_code, "AUDIO_UNAVAILABLE");

  // While it still hangs, another call gets the same answer at once and
  // begins no second look.
  Reply again = p_.dart.Call("getCaptureSessions");
  EXPECT_EQ(again.error_code, "AUDIO_UNAVAILABLE");
  EXPECT_EQ(p_.script->list_calls(), 1u);

  p_.script->Release();
  ASSERT_TRUE(p_.script->WaitUntilNoProbeIsAlive())
      << "the abandoned look did not end once the service answered";
  // Its thread finishes a moment after its probe has gone; from then on a
  // call looks again.
  Reply answered = p_.dart.Call("getCaptureSessions");
  // Nothing signals that the look's thread has finished, so the call is repeated until it
  // succeeds. A steady clock limits the loop, so that a change of the system time cannot cut it
  // short or stretch it, and a look that never frees itself fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
  while (!answered.ok() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    answered = p_.dart.Call("getCaptureSessions");
  }
  ASSERT_TRUE(answered.ok());
  EXPECT_EQ(answered.value,
            EncodableValue(EncodableList{EncodableValue(
                Row(kZoomPid, "Zoom.exe", "active", EncodableValue("Zoom")))}));
  // The first listing is the one that hung and the second the one that answered. Calls refused in
  // the loop while the old look was finishing must not have begun a listing of their own.
  EXPECT_EQ(p_.script->list_calls(), 2u);
}

// The look runs off the platform thread and its answer comes back through
// the plugin's hand-off: the call's handler returns at once, other calls
// are served meanwhile, and a look that hangs is answered unavailable
// after its time, with the platform thread free all along.
TEST_F(OptionsProtocolTest, ALookAtTheSessionsNeverHoldsThePlatformThread) {
  p_.script->SetAnswer(std::vector{ActiveSession(kZoomPid)});
  p_.script->Hold();
  // Post hands over the message and returns a ticket instead of the reply, which lets the test
  // look at the state between the call and its answer.
  const size_t first = p_.engine.Post(
      kMethodChannel, EncodeCall("getCaptureSessions", std::nullopt));
  const size_t second = p_.engine.Post(
      kMethodChannel, EncodeCall("getCaptureSessions", std::nullopt));
  EXPECT_TRUE(p_.engine.PostedOutcome(first).replies.empty());
  EXPECT_TRUE(p_.engine.PostedOutcome(second).replies.empty());
  EXPECT_FALSE(p_.dart.IsMonitoring()) << "another call is answered meanwhile";

  // Turns the message loop until both tickets have an answer. Waiting for the first alone could
  // let the checks below run before the second reply is in.
  PumpPlatformThreadUntil([&] {
    return !p_.engine.PostedOutcome(first).replies.empty() &&
           !p_.engine.PostedOutcome(second).replies.empty();
  });
  // Exactly one reply per ticket is required, so a call that is answered a second time fails here
  // just like one that is never answered.
  for (const size_t ticket : {first, second}) {
    const standin::SendOutcome outcome = p_.engine.PostedOutcome(ticket);
    ASSERT_EQ(outcome.replies.size(), 1u);
    EXPECT_EQ(DecodeReply(outcome.replies.front()).error_code,
              "AUDIO_UNAVAILABLE");
  }
  // Both calls waited for the one look.
  EXPECT_EQ(p_.script->list_calls(), 1u);
  // The held look is let go and awaited before the test ends, so that its thread is not still
  // inside the script when the fixture is torn down.
  p_.script->Release();
  ASSERT_TRUE(p_.script->WaitUntilNoProbeIsAlive());
}

// This is a plain TEST because it has to end the engine in the middle, which the fixture would do
// only after the test body. The script lives outside the inner block and is shared with the probe
// factory, so it outlasts the plugin.
TEST(CaptureSessionsLifeTest, APluginGoneWhileALookHangsIsNotTouched) {
  auto script = std::make_shared<ProbeScript>();
  script->SetAnswer(std::vector{ActiveSession(kZoomPid)});
  script->Hold();
  {
    standin::Engine engine;
    auto* registrar =
        flutter::PluginRegistrarManager::GetInstance()
            ->GetRegistrar<flutter::PluginRegistrarWindows>(engine.registrar());
    corvane::CorvanePlugin::RegisterWithRegistrar(registrar,
                                                  ScriptedProbeFactory(script));
    DartSide dart(engine);
    // The call comes back with its timeout answer while the look is still held. When the registrar
    // is destroyed on the next line, that look is therefore certain to be running, and no reply is
    // pending any more.
    EXPECT_EQ(dart.Call("getCaptureSessions").error_code, "AUDIO_UNAVAILABLE");
    engine.DestroyRegistrar();
  }
  // The look now ends with its plugin long gone: the sanitizer builds
  // would see any touch of it.
  script->Release();
  EXPECT_TRUE(script->WaitUntilNoProbeIsAlive());
}

// Flutter's engine is cut off before the plugin goes, so an answer given
// then would reach no engine: a call that waits for a look when the
// registrar is destroyed is left unanswered, and the look that ends later
// calls nothing.
TEST(CaptureSessionsLifeTest, ACallWaitingWhenTheEngineShutsDownIsLeft) {
  auto script = std::make_shared<ProbeScript>();
  script->SetAnswer(std::vector{ActiveSession(kZoomPid)});
  script->Hold();
  standin::Engine engine;
  auto* registrar =
      flutter::PluginRegistrarManager::GetInstance()
          ->GetRegistrar<flutter::PluginRegistrarWindows>(engine.registrar());
  corvane::CorvanePlugin::RegisterWithRegistrar(registrar,
                                                ScriptedProbeFactory(script));
  // Posted and not called: the reply has to be still outstanding when the engine shuts down. This
  // is what separates the test from the one above, where the call was answered first.
  const size_t ticket = engine.Post(
      kMethodChannel, EncodeCall("getCaptureSessions", std::nullopt));
  // A precondition more than a result. Had the call been answered already, the shutdown would find
  // nothing waiting and the checks below would lose their meaning.
  ASSERT_TRUE(engine.PostedOutcome(ticket).replies.empty());

  engine.DestroyRegistrar();
  script->Release();
  ASSERT_TRUE(script->WaitUntilNoProbeIsAlive());
  // One turn of the loop runs whatever the finished look may have posted to the platform thread.
  // It comes after the probe has gone, as an earlier turn could miss a late hand-off.
  PumpPlatformThreadOnce();

  EXPECT_TRUE(engine.PostedOutcome(ticket).replies.empty());
  EXPECT_EQ(engine.UnansweredMessageCount(), 1u);
  EXPECT_EQ(engine.CallsAfterShutdown(), 0u);
}

// Shows that the worker's failure to join is reported back as the reply to startMonitoring, and
// that it leaves the plugin in a state from which a later start works.
TEST(PluginLifeTest, AWorkerThatCannotJoinItsApartmentFailsTheStart) {
  auto script = std::make_shared<ProbeScript>();
  auto apartment = std::make_shared<ApartmentRecord>();
  apartment->SetJoinSucceeds(false);
  standin::Engine engine;
  auto* registrar =
      flutter::PluginRegistrarManager::GetInstance()
          ->GetRegistrar<flutter::PluginRegistrarWindows>(engine.registrar());
  // The lambda holds the shared record by value, so the record stays alive as long as the factory
  // does. The test keeps its own reference to change the outcome and to count the joins.
  corvane::CorvanePlugin::RegisterWithRegistrar(
      registrar, ScriptedProbeFactory(script),
      [apartment] { return MakeScriptedApartment(apartment); });
  DartSide dart(engine);

  Reply failed = dart.Call("startMonitoring");
  EXPECT_EQ(failed.kind, Kind::kError);
  EXPECT_EQ(failed.error_code, "START_FAILED");
  EXPECT_FALSE(dart.IsMonitoring());
  // A failed start has to leave nothing running: no timer on the platform thread and no look at
  // the audio sessions, since the worker gives up before its first pass.
  EXPECT_EQ(ArmedTimers(), 0u);
  EXPECT_EQ(script->list_calls(), 0u);

  // Not a running monitor: the next start tries again.
  apartment->SetJoinSucceeds(true);
  EXPECT_TRUE(dart.Call("startMonitoring").ok());
  EXPECT_TRUE(dart.IsMonitoring());
  EXPECT_TRUE(script->WaitForListCalls(1));
  // One join for the failed start and one for the good one. A lower count would mean that the
  // second start took the failed worker for a running monitor.
  EXPECT_EQ(apartment->joins(), 2);
  EXPECT_TRUE(dart.Call("stopMonitoring").ok());
}

// Two processes of one app: the script names both Signal.exe, the first records and the second
// plays. A two-way call must therefore be recognised by matching the names, as no single pid does
// both.
constexpr uint32_t kSignalPid = 13;
constexpr uint32_t kSignalPlayerPid = 14;

// Builds an expected event without its timestamp. When detected_by is null the key is left out and
// not set to null, since an event from the table of known apps has no such key and the maps are
// compared as a whole.
EncodableMap EventOf(const char* type,
                     const char* app,
                     const char* display_name,
                     const char* detected_by = nullptr) {
  EncodableMap event{
      {EncodableValue("type"), EncodableValue(type)},
      {EncodableValue("appBundleId"), EncodableValue(app)},
      {EncodableValue("appDisplayName"), EncodableValue(display_name)},
  };
  if (detected_by != nullptr) {
    event[EncodableValue("detectedBy")] = EncodableValue(detected_by);
  }
  return event;
}

// Takes the time out of the events, as its value cannot be predicted, but first checks that it was
// there as a double. For a missing key the subscript inserts a null value, so get_if returns
// nullptr and the expectation fails without a crash. The vector is taken by value, so the caller's
// events keep their timestamps.
std::vector<EncodableMap> WithoutTimestamps(std::vector<EncodableMap> events) {
  for (EncodableMap& event : events) {
    EXPECT_NE(std::get_if<double>(&event[EncodableValue("timestamp")]),
              nullptr);
    event.erase(EncodableValue("timestamp"));
  }
  return events;
}

// Signal records and plays (from two processes); the app hosting the
// plugin records and plays too; Zoom records; Chrome records for dictation.
// Passes follow each other a settle apart while the scene lasts, long
// enough for a call's two seconds.
void ScriptTwoWayScene(ProbeScript& script) {
  script.SetProcessName(kSignalPid, u"Signal.exe");
  script.SetProcessName(kSignalPlayerPid, u"Signal.exe");
  // The host is the test process itself, as the plugin runs inside it. It stands in both the
  // capture and the playback answer, so it would look like a two-way call if it were not left out
  // by its pid.
  script.SetProcessName(corvane::HostProcessId(), u"notes_app.exe");
  script.SetProcessName(77, u"chrome.exe");
  script.SetAnswer(std::vector{ActiveSession(kSignalPid),
                               ActiveSession(corvane::HostProcessId()),
                               ActiveSession(kZoomPid), ActiveSession(77)});
  script.SetPlaybackAnswer(
      std::vector{ActiveSession(kSignalPlayerPid),
                  ActiveSession(corvane::HostProcessId())});
  script.WakeAfterEveryPass(true);
}

// The scene is over: nothing records.
void EndTwoWayScene(ProbeScript& script) {
  // Only the capture answer is emptied; the playback answer stays. Playing alone is thus not
  // enough to keep a call going.
  script.SetAnswer(std::vector<corvane::CaptureSession>());
}

TEST_F(OptionsProtocolTest, TheCallRuleReportsTwoWayCallsWithAFifthKey) {
  ScriptTwoWayScene(*p_.script);
  ASSERT_TRUE(p_.dart.Listen().ok());
  ASSERT_TRUE(p_.dart
                  .Call("startMonitoring",
                        FastPassOptions({{EncodableValue("detectCalls"),
                                          EncodableValue(true)}}))
                  .ok());
  // Both starts are collected while the scene still lasts. Ending it sooner would cut the call
  // short of its two seconds, and Signal would not be reported.
  std::vector<EncodableMap> events = WithoutTimestamps(CollectEvents(2));
  EndTwoWayScene(*p_.script);
  // Looping by reference over the returned vector works because the range-based for keeps the
  // temporary alive until the loop ends, so its maps can be moved out.
  for (EncodableMap& ended : WithoutTimestamps(CollectEvents(2))) {
    events.push_back(std::move(ended));
  }
  ASSERT_TRUE(p_.dart.Call("stopMonitoring").ok());
  // The host is never a call; the browser that only records is none. Zoom
  // starts at once, the call once it has lasted two seconds; the ends in
  // any order.
  ASSERT_EQ(events.size(), 4u);
  // The order of the starts is fixed: Zoom is reported by the table of known apps without a wait,
  // Signal only after two seconds. Signal is not in the table, so its process name also serves as
  // its display name.
  EXPECT_EQ(
      std::vector<EncodableMap>(events.begin(), events.begin() + 2),
      (std::vector<EncodableMap>{
          EventOf("meeting_started", "Zoom.exe", "Zoom"),
          EventOf("meeting_started", "Signal.exe", "Signal.exe", "twoWayAudio"),
      }));
  EXPECT_THAT(
      std::vector<EncodableMap>(events.begin() + 2, events.end()),
      ::testing::UnorderedElementsAre(
          EventOf("meeting_ended", "Signal.exe", "Signal.exe", "twoWayAudio"),
          EventOf("meeting_ended", "Zoom.exe", "Zoom")));
}

// The same scene without detectCalls gives other events: Chrome is in the table, so its recording
// alone counts and it is reported as Google Meet, while Signal, which is not in the table, is not
// reported.
TEST_F(OptionsProtocolTest, WithoutTheRuleNothingChanges) {
  ScriptTwoWayScene(*p_.script);
  ASSERT_TRUE(p_.dart.Listen().ok());
  ASSERT_TRUE(p_.dart.Call("startMonitoring", FastPassOptions()).ok());
  std::vector<EncodableMap> events = WithoutTimestamps(CollectEvents(2));
  EndTwoWayScene(*p_.script);
  for (EncodableMap& ended : WithoutTimestamps(CollectEvents(2))) {
    events.push_back(std::move(ended));
  }
  ASSERT_TRUE(p_.dart.Call("stopMonitoring").ok());
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(std::vector<EncodableMap>(events.begin(), events.begin() + 2),
            (std::vector<EncodableMap>{
                EventOf("meeting_started", "Zoom.exe", "Zoom"),
                EventOf("meeting_started", "chrome.exe", "Google Meet"),
            }));
  EXPECT_THAT(std::vector<EncodableMap>(events.begin() + 2, events.end()),
              ::testing::UnorderedElementsAre(
                  EventOf("meeting_ended", "Zoom.exe", "Zoom"),
                  EventOf("meeting_ended", "chrome.exe", "Google Meet")));
  // Without the rule the monitor does not ask for playback sessions at all, so those who leave it
  // off pay nothing for it.
  EXPECT_EQ(p_.script->playback_list_calls(), 0u);
}

TEST_F(OptionsProtocolTest, IgnoredAppsAreNeverReported) {
  ScriptTwoWayScene(*p_.script);
  ASSERT_TRUE(p_.dart.Listen().ok());
  // Signal is the only app in this scene that would count as a call, and it is the one ignored.
  // Zoom stays as a control: its two events show that the monitor was working while Signal was
  // passed over.
  ASSERT_TRUE(p_.dart
                  .Call("startMonitoring",
                        FastPassOptions({{EncodableValue("detectCalls"),
                                          EncodableValue(true)},
                                         {EncodableValue("ignoredApps"),
                                          EncodableValue(EncodableList{
                                              EncodableValue("Signal.exe")})}}))
                  .ok());
  std::vector<EncodableMap> events = WithoutTimestamps(CollectEvents(1));
  // Long enough for a call to have started, had it counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EndTwoWayScene(*p_.script);
  for (EncodableMap& ended : WithoutTimestamps(CollectEvents(1))) {
    events.push_back(std::move(ended));
  }
  ASSERT_TRUE(p_.dart.Call("stopMonitoring").ok());
  EXPECT_EQ(events, (std::vector<EncodableMap>{
                        EventOf("meeting_started", "Zoom.exe", "Zoom"),
                        EventOf("meeting_ended", "Zoom.exe", "Zoom"),
                    }));
}

TEST_F(OptionsProtocolTest, CaptureSessionsTellWhoAlsoPlays) {
  p_.script->SetAnswer(
      std::vector{ActiveSession(kZoomPid), ActiveSession(kNotepadPid)});
  // A paused playback is not playing.
  p_.script->SetPlaybackAnswer(
      std::vector{ActiveSession(kZoomPid),
                  SessionIn(corvane::kAudioSessionStateInactive, kNotepadPid)});
  Reply reply = p_.dart.Call("getCaptureSessions");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value,
            EncodableValue(EncodableList{
                EncodableValue(Row(kZoomPid, "Zoom.exe", "active",
                                   EncodableValue("Zoom"), true)),
                EncodableValue(Row(kNotepadPid, "notepad.exe", "active",
                                   EncodableValue(), false)),
            }));

  // The capture side still answers here, but the reply is an error all the same. A list with a
  // guessed playsAudio would be wrong, so one failed side fails the whole call.
  p_.script->SetPlaybackAnswer(Unreachable());
  EXPECT_EQ(p_.dart.Call("getCaptureSessions").error_code, "AUDIO_UNAVAILABLE");
}

// What runs now, as the started events that reported it: drained events
// count whether or not anyone listens, ended ones leave, a stop forgets.
TEST_F(OptionsProtocolTest, ActiveMeetingsAreTheStartedEventsDrainedSoFar) {
  // Asks anew on each use and returns a copy, since the reply is local. A reply that is not a list
  // becomes a list with one string, which equals none of the expected values and so fails in the
  // comparison instead of through a null pointer.
  const auto active = [&] {
    Reply reply = p_.dart.Call("getActiveMeetings");
    EXPECT_TRUE(reply.ok());
    const auto* list = std::get_if<EncodableList>(&reply.value);
    return list ? *list : EncodableList{EncodableValue("not a list")};
  };
  EXPECT_EQ(active(), EncodableList{});

  // Heard: the answer holds exactly the maps the events had.
  ScriptTwoWayScene(*p_.script);
  // Narrows the scene to Signal and Zoom, with Signal's player process still in the playback
  // answer. That leaves one meeting from the table and one from the call rule.
  p_.script->SetAnswer(
      std::vector{ActiveSession(kSignalPid), ActiveSession(kZoomPid)});
  ASSERT_TRUE(p_.dart.Listen().ok());
  const EncodableValue call_rule =
      FastPassOptions({{EncodableValue("detectCalls"), EncodableValue(true)}});
  ASSERT_TRUE(p_.dart.Call("startMonitoring", call_rule).ok());
  const std::vector<EncodableMap> started = CollectEvents(2);
  ASSERT_EQ(started.size(), 2u);
  // The events are compared with their timestamps on, so the answer must hold the very values that
  // were sent, in the order in which the meetings started.
  EXPECT_EQ(active(), (EncodableList{EncodableValue(started[0]),
                                     EncodableValue(started[1])}));
  ASSERT_TRUE(p_.dart.Call("stopMonitoring").ok());
  EXPECT_EQ(active(), EncodableList{});

  // Unheard: with nobody listening the drained events count all the same.
  ASSERT_TRUE(p_.dart.Cancel().ok());
  p_.script->SetAnswer(
      std::vector{ActiveSession(kSignalPid), ActiveSession(kZoomPid)});
  ASSERT_TRUE(p_.dart.Call("startMonitoring", call_rule).ok());
  // Pumps until `count` meetings are active (the call's two seconds).
  const auto await_active = [&](std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
    while (active().size() != count &&
           std::chrono::steady_clock::now() < deadline) {
      PumpPlatformThreadOnce();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  await_active(2);
  ASSERT_EQ(active().size(), 2u);
  // Signal stops recording while Zoom goes on. With nobody listening, the ended event must still
  // take Signal out of the active meetings when it is drained.
  p_.script->SetAnswer(std::vector{ActiveSession(kZoomPid)});
  await_active(1);
  EncodableList zoom_only = active();
  ASSERT_EQ(zoom_only.size(), 1u);
  auto* zoom = std::get_if<EncodableMap>(&zoom_only[0]);
  ASSERT_NE(zoom, nullptr);
  EXPECT_EQ(WithoutTimestamps({*zoom}),
            std::vector<EncodableMap>{
                EventOf("meeting_started", "Zoom.exe", "Zoom")});
  ASSERT_TRUE(p_.dart.Call("stopMonitoring").ok());
  EXPECT_EQ(active(), EncodableList{});
}

// Windows' image names have no case: a process named "ZOOM.EXE" is Zoom's,
// reported under the table's spelling; an ignored name and a removal take
// every spelling.
TEST_F(OptionsProtocolTest, WindowsNamesCompareWithoutCase) {
  constexpr uint32_t kTeamsPid = 15;
  // Replaces the name that SetUp gave to this pid. Neither this spelling nor the one of Teams
  // equals its entry in the table, so an exact comparison would report nothing.
  p_.script->SetProcessName(kZoomPid, u"ZOOM.EXE");
  p_.script->SetProcessName(kTeamsPid, u"teams.EXE");
  p_.script->SetAnswer(
      std::vector{ActiveSession(kZoomPid), ActiveSession(kTeamsPid)});
  p_.script->WakeAfterEveryPass(true);
  ASSERT_TRUE(p_.dart.Listen().ok());
  ASSERT_TRUE(p_.dart.Call("startMonitoring", FastPassOptions()).ok());
  EXPECT_EQ(WithoutTimestamps(CollectEvents(2)),
            (std::vector<EncodableMap>{
                EventOf("meeting_started", "Zoom.exe", "Zoom"),
                EventOf("meeting_started", "Teams.exe", "Microsoft Teams")}));
  // Zoom's player process spells its name otherwise: it plays all the same.
  constexpr uint32_t kZoomPlayerPid = 16;
  p_.script->SetProcessName(kZoomPlayerPid, u"zoom.exe");
  p_.script->SetPlaybackAnswer(std::vector{ActiveSession(kZoomPlayerPid)});
  Reply sessions = p_.dart.Call("getCaptureSessions");
  ASSERT_TRUE(sessions.ok());
  // The row shows the name as the process spells it, "ZOOM.EXE", whereas the events above use the
  // table's "Zoom.exe". The display name is found all the same, and playsAudio is true because the
  // player's "zoom.exe" matches without regard to case.
  EXPECT_EQ(sessions.value,
            EncodableValue(EncodableList{
                EncodableValue(Row(kZoomPid, "ZOOM.EXE", "active",
                                   EncodableValue("Zoom"), true)),
                EncodableValue(Row(kTeamsPid, "teams.EXE", "active",
                                   EncodableValue("Microsoft Teams")))}));

  // This start reaches a monitor that is already running. The ignored name in yet another spelling
  // ends Zoom's meeting, while Teams goes on without an event.
  ASSERT_TRUE(p_.dart
                  .Call("startMonitoring",
                        FastPassOptions({{EncodableValue("ignoredApps"),
                                          EncodableValue(EncodableList{
                                              EncodableValue("zoom.exe")})}}))
                  .ok());
  EXPECT_EQ(WithoutTimestamps(CollectEvents(1)),
            (std::vector<EncodableMap>{
                EventOf("meeting_ended", "Zoom.exe", "Zoom")}));

  Reply removed = p_.dart.Call("removeMeetingApp",
                               Key("bundleId", EncodableValue("ZOOM.exe")));
  EXPECT_EQ(removed.value, EncodableValue(true));
  const AppTable listing = KnownAppsListing(p_.dart);
  // The listing is an ordinary map with exact keys, so both spellings are counted: the table's
  // own, and the lower-case one that was given to ignoredApps.
  EXPECT_EQ(listing.count("Zoom.exe") + listing.count("zoom.exe"), 0u)
      << "a spelling was left behind";
  // Teams still records and was not ignored, so its meeting is active up to here. The removal must
  // match the entry in spite of the capitals and end the meeting under the table's spelling.
  ASSERT_TRUE(p_.dart
                  .Call("removeMeetingApp",
                        Key("bundleId", EncodableValue("TEAMS.EXE")))
                  .ok());
  EXPECT_EQ(WithoutTimestamps(CollectEvents(1)),
            (std::vector<EncodableMap>{
                EventOf("meeting_ended", "Teams.exe", "Microsoft Teams")}));
  ASSERT_TRUE(p_.dart.Call("stopMonitoring").ok());
}

// An apartment factory may answer null (nothing to join, as on Linux): the
// monitor's worker and the look at the sessions both take that alike.
TEST(PluginLifeTest, AnApartmentFactoryThatAnswersNullServesEveryCall) {
  auto script = std::make_shared<ProbeScript>();
  script->SetAnswer(std::vector{ActiveSession(kZoomPid)});
  script->SetProcessName(kZoomPid, u"Zoom.exe");
  standin::Engine engine;
  auto* registrar =
      flutter::PluginRegistrarManager::GetInstance()
          ->GetRegistrar<flutter::PluginRegistrarWindows>(engine.registrar());
  // The lambda returns an empty unique_ptr of the exact type, since a bare nullptr would give it
  // another return type. The factory itself is present here; it is its answer that is null.
  corvane::CorvanePlugin::RegisterWithRegistrar(
      registrar, ScriptedProbeFactory(script),
      [] { return std::unique_ptr<corvane::WorkerApartment>(); });
  DartSide dart(engine);

  Reply sessions = dart.Call("getCaptureSessions");
  ASSERT_TRUE(sessions.ok()) << sessions.error_code;
  EXPECT_EQ(sessions.value,
            EncodableValue(EncodableList{EncodableValue(
                Row(kZoomPid, "Zoom.exe", "active", EncodableValue("Zoom")))}));
  EXPECT_TRUE(dart.Call("startMonitoring").ok());
  // The look for getCaptureSessions was the first listing, so the second has to be the monitor's
  // first pass. It shows that the worker runs its passes without an apartment and does not merely
  // report a good start.
  EXPECT_TRUE(script->WaitForListCalls(2));
  EXPECT_TRUE(dart.Call("stopMonitoring").ok());
}

}  // namespace
}  // namespace corvane_test
