// The protocol is written once: the same calls, in the same order, get the
// same bytes from the Windows embedding and from the Linux one, and the
// same events reach the Dart side of both.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugin/plugin_fixture.h"
#include "plugin_linux/linux_plugin_fixture.h"
#include "src/catalogue/known_apps.h"
#include "src/catalogue/text_conversion.h"

namespace corvane_test {
namespace {

// Made-up ids, which each test names through SetProcessName before its first call. The two-way
// test gives both of them one name, so the numbers have to differ.
constexpr uint32_t kRecorderPid = 11;
constexpr uint32_t kNotepadPid = 12;
// Beyond int32: the standard codec writes it as an int64 on both.
constexpr uint32_t kLargePid = 3'000'000'000u;

// Not equal to itself, and every ordered comparison with it is false, so a range check that only
// looks for values below or above the limits would let it through.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

EncodableValue Map(EncodableMap map) {
  return EncodableValue(std::move(map));
}

// Fills in both keys every time. A step that needs a missing key or a value of another type builds
// its map with Map instead.
EncodableValue App(const char* bundle_id, const char* display_name) {
  return Map({{EncodableValue("bundleId"), EncodableValue(bundle_id)},
              {EncodableValue("displayName"), EncodableValue(display_name)}});
}

// One message of the Dart side's, with what the test does to the audio
// system before it.
struct Step {
  // Printed when the two embeddings' replies to this step differ, as the index alone says little.
  std::string label;
  const char* channel;
  // Kept as encoded bytes rather than as a method and its arguments, so that a step can also carry
  // a message no codec would produce.
  standin::Bytes message;
  // May be empty, when the step leaves the audio system as the previous step left it; RunSteps
  // checks before calling it.
  std::function<void(ProbeScript&)> before;
};

// Builds a step on the method channel. Leaving the arguments out (nullopt) is kept apart from
// passing a null value, EncodableValue(), as the listen step does. The default nullptr makes an
// empty std::function.
Step Call(std::string label,
          const char* method,
          std::optional<EncodableValue> arguments = std::nullopt,
          std::function<void(ProbeScript&)> before = nullptr) {
  return Step{std::move(label), kMethodChannel,
              EncodeCall(method, std::move(arguments)), std::move(before)};
}

// Builds the list anew at each call, so both embeddings get equal messages and neither run can use
// up what the other needs. The list has no state of its own; what carries over from step to step
// lives in the plugin and the script.
std::vector<Step> Steps() {
  // Mixes the value types an option can arrive in: string, bool, int32, double and int64. With an
  // hour between polls and wakeOnChange off, passes on the timer stay out of the steps that
  // follow.
  const EncodableValue start_options = Map({
      {EncodableValue("pollingIntervalSeconds"), EncodableValue(3600)},
      {EncodableValue("captureDevices"), EncodableValue("all")},
      {EncodableValue("startDelaySeconds"), EncodableValue(1.5)},
      {EncodableValue("endGraceSeconds"), EncodableValue(int64_t{20})},
      {EncodableValue("wakeOnChange"), EncodableValue(false)},
  });
  // One session in each of three states, one of them with a process id beyond int32, and an active
  // one with process id 0, which RunSteps gives no name. It captures nothing, so the copy kept in
  // the step stays valid after Steps returns.
  const auto recording = [](ProbeScript& script) {
    script.SetAnswer(std::vector{
        ActiveSession(kRecorderPid),
        SessionIn(corvane::kAudioSessionStateInactive, kNotepadPid),
        SessionIn(corvane::kAudioSessionStateExpired, kLargePid),
        ActiveSession(0),
    });
    script.SetPlaybackAnswer(std::vector{ActiveSession(kRecorderPid)});
  };
  // The order matters, since all steps run against one plugin: the removal finds the app added by
  // the second step, and the second start and the faulty starts after it arrive while monitoring
  // runs. The test below also picks replies by position, counted from 0, so a step put in or taken
  // out here shifts those indices; a new step at the end does not.
  return {
      Call("isMonitoring before a start", "isMonitoring"),
      Call("an addition", "addCustomMeetingApp",
           App("recorder", "Recorder \xC3\xA9")),
      Call("an addition without displayName", "addCustomMeetingApp",
           Map({{EncodableValue("bundleId"), EncodableValue("a")}})),
      Call("an addition with an empty bundleId", "addCustomMeetingApp",
           App("", "Nobody")),
      Call("an addition with bytes as bundleId", "addCustomMeetingApp",
           Map({{EncodableValue("bundleId"),
                 EncodableValue(std::vector<uint8_t>{'a'})},
                {EncodableValue("displayName"), EncodableValue("A")}})),
      Call("an addition with a list", "addCustomMeetingApp",
           EncodableValue(EncodableList{EncodableValue("a")})),
      Call("the sessions now", "getCaptureSessions", std::nullopt, recording),
      Call("the sessions of every microphone", "getCaptureSessions",
           Map({{EncodableValue("captureDevices"), EncodableValue("all")}})),
      Call("sessions with a wrong captureDevices", "getCaptureSessions",
           Map({{EncodableValue("captureDevices"), EncodableValue(2)}})),
      Call("sessions while the service cannot be reached", "getCaptureSessions",
           std::nullopt,
           [](ProbeScript& script) { script.SetAnswer(Unreachable()); }),
      Call("a start with every option", "startMonitoring", start_options,
           [](ProbeScript& script) {
             // Replaces the unreachable answer set by the step before, which would otherwise still
             // hold when monitoring starts.
             script.SetAnswer(std::vector<corvane::CaptureSession>());
           }),
      Call("isMonitoring while monitoring", "isMonitoring"),
      Call("a second start", "startMonitoring"),
      Call("a start with a wrong captureDevices", "startMonitoring",
           Map({{EncodableValue("captureDevices"), EncodableValue("some")}})),
      Call("a start with a NaN delay", "startMonitoring",
           Map({{EncodableValue("startDelaySeconds"), EncodableValue(kNaN)}})),
      Call("a start with a grace too long", "startMonitoring",
           Map({{EncodableValue("endGraceSeconds"), EncodableValue(3600.5)}})),
      Call("a start with a string for wakeOnChange", "startMonitoring",
           Map({{EncodableValue("wakeOnChange"), EncodableValue("yes")}})),
      Call("a stop", "stopMonitoring"),
      Call("a stop with arguments", "stopMonitoring", EncodableValue(3)),
      Call("isMonitoring after the stop", "isMonitoring"),
      Call("a removal", "removeMeetingApp",
           Map({{EncodableValue("bundleId"), EncodableValue("recorder")}})),
      Call("the same removal again", "removeMeetingApp",
           Map({{EncodableValue("bundleId"), EncodableValue("recorder")}})),
      Call("a removal of the empty name", "removeMeetingApp",
           Map({{EncodableValue("bundleId"), EncodableValue("")}})),
      Call("a removal without arguments", "removeMeetingApp"),
      Call("a method nobody serves", "StartMonitoring"),
      Call("an empty method name", ""),
      Step{"an undecodable call", kMethodChannel, {7, 5, 'i', 's'}, nullptr},
      Call("a start with a number for detectCalls", "startMonitoring",
           Map({{EncodableValue("detectCalls"), EncodableValue(1)}})),
      Call("a start with an empty ignored name", "startMonitoring",
           Map({{EncodableValue("ignoredApps"),
                 EncodableValue(EncodableList{EncodableValue("obs"),
                                              EncodableValue("")})}})),
      Call(
          "a start with the call rule", "startMonitoring",
          Map({{EncodableValue("pollingIntervalSeconds"), EncodableValue(3600)},
               {EncodableValue("detectCalls"), EncodableValue(true)},
               {EncodableValue("ignoredApps"),
                EncodableValue(EncodableList{EncodableValue("obs")})}})),
      Call("a stop of the call rule", "stopMonitoring"),
      Call("the meetings that run, when none does", "getActiveMeetings"),
      Call("listen", "listen", EncodableValue()),
      Call(
          "a start with an interval of 0", "startMonitoring",
          Map({{EncodableValue("pollingIntervalSeconds"), EncodableValue(0)}})),
      Call("a start with an interval of 2^32", "startMonitoring",
           Map({{EncodableValue("pollingIntervalSeconds"),
                 EncodableValue(int64_t{1} << 32)}})),
      Call("a start with a list for arguments", "startMonitoring",
           EncodableValue(EncodableList{EncodableValue(5)})),
      Call("a start with a number for detectCamera", "startMonitoring",
           Map({{EncodableValue("detectCamera"), EncodableValue(1)}})),
      Call("who holds a camera", "getCameraSessions"),
      Call("the cameras in use, when none is", "getActiveCameras"),
  };
}

// Runs the steps against one embedding; returns each reply's bytes.
std::vector<standin::Bytes> RunSteps(DartSide& dart, ProbeScript& script) {
  // Named before the first step, because the session steps report processes by these ids.
  script.SetProcessName(kRecorderPid, u"recorder");
  script.SetProcessName(kNotepadPid, u"notepad");
  script.SetProcessName(kLargePid, u"obs");
  std::vector<standin::Bytes> replies;
  for (Step& step : Steps()) {
    // Calling an empty std::function throws, so steps without a change to the script are passed
    // over.
    if (step.before) {
      step.before(script);
    }
    // Empty replies are stored too, which keeps reply i beside step i.
    replies.push_back(dart.SendForReplyBytes(step.channel, step.message));
  }
  return replies;
}

// Runs the whole list on Windows, destroys that registrar, and only then builds the Linux plugin,
// so the two runs follow each other. Comparing bytes is stricter than comparing decoded values: 20
// written as an int32 and 20 written as an int64 would differ here.
TEST(EmbeddingTablesTest, TheSameCallsGetTheSameBytesFromBothEmbeddings) {
  PluginOnEngine windows;
  const std::vector<standin::Bytes> windows_replies =
      RunSteps(windows.dart, *windows.script);
  windows.engine.DestroyRegistrar();
  LinuxPluginOnEngine linux_plugin;
  const std::vector<standin::Bytes> linux_replies =
      RunSteps(linux_plugin.dart, *linux_plugin.script);

  // Built once more for its labels and its length; these steps are not sent.
  const std::vector<Step> steps = Steps();
  // Asserted rather than expected, because the loop and the fixed indices below would read past
  // the end of a shorter vector.
  ASSERT_EQ(windows_replies.size(), steps.size());
  ASSERT_EQ(linux_replies.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(linux_replies[i], windows_replies[i]) << steps[i].label;
  }
  // What the bytes say, for a few of them (the Windows suites hold every
  // answer of the protocol).
  EXPECT_EQ(DecodeReply(linux_replies[3]).error_message,
            "bundleId and displayName are required");
  // Step 9 is the one whose script makes the audio service unreachable.
  EXPECT_EQ(DecodeReply(linux_replies[9]).error_code, "AUDIO_UNAVAILABLE");
  EXPECT_EQ(DecodeReply(linux_replies[11]).value, EncodableValue(true));
  // True because step 1 added "recorder"; step 21 repeats the removal when the name is already
  // gone.
  EXPECT_EQ(DecodeReply(linux_replies[20]).value, EncodableValue(true));
  // Step 24 sends "StartMonitoring" with a capital S, so this also shows that method names are
  // matched by case.
  EXPECT_TRUE(linux_replies[24].empty()) << "not-implemented is an empty reply";
  EXPECT_EQ(DecodeReply(linux_replies[27]).error_message,
            "detectCalls must be true or false");
  EXPECT_EQ(DecodeReply(linux_replies[31]).value,
            EncodableValue(EncodableList{}));
  // Step 34 passes 2^32 as the interval. Cut down to 32 bits it would be 0, so the check has to
  // see the full int64.
  EXPECT_EQ(DecodeReply(linux_replies[34]).error_code, "INVALID_ARGS");
  EXPECT_EQ(DecodeReply(linux_replies[35]).error_message,
            "startMonitoring takes a map of options");
  EXPECT_EQ(DecodeReply(linux_replies[36]).error_message,
            "detectCamera must be true or false");
  EXPECT_EQ(DecodeReply(linux_replies[37]).value,
            EncodableValue(EncodableList{}));
  // Equal bytes would not reveal these faults in how the replies were delivered, so the engine's
  // own counts are checked after the last step.
  EXPECT_EQ(linux_plugin.engine.DoubleAnswerCount(), 0u);
  EXPECT_EQ(linux_plugin.engine.UnansweredCount(), 0u);
  EXPECT_EQ(linux_plugin.engine.OffThreadCallCount(), 0u);
}

// The one place where the embeddings are meant to differ: each is held to its own default table,
// not to the other's.
TEST(EmbeddingTablesTest, EachEmbeddingListsItsPlatformsNames) {
  PluginOnEngine windows;
  EXPECT_EQ(KnownAppsListing(windows.dart), kDefaultListing);
  windows.engine.DestroyRegistrar();

  LinuxPluginOnEngine linux_plugin;
  AppTable linux_listing;
  for (const corvane::KnownAppEntry& entry : corvane::kLinuxDefaultKnownApps) {
    // The table holds UTF-16 names while the listing has UTF-8 ones. Should two entries share an
    // image name, the later display name would win.
    linux_listing[corvane::Utf8FromUtf16(entry.image_name)] =
        corvane::Utf8FromUtf16(entry.display_name);
  }
  EXPECT_EQ(KnownAppsListing(linux_plugin.dart), linux_listing);
}

// An event map without its time stamp, which is the second it was found.
EncodableMap WithoutTimestamp(EncodableMap event) {
  // Erasing a key that is not there does nothing, so a caller that cares whether the time stamp
  // was present has to check first.
  event.erase(EncodableValue("timestamp"));
  return event;
}

TEST(EmbeddingTablesTest, BothEmbeddingsDeliverTheSameEvents) {
  // Takes the collector as a parameter because the two fixtures gather events differently: a free
  // function on the Dart side for Windows, a member of the fixture for Linux.
  const auto run =
      [](DartSide& dart, ProbeScript& script,
         const std::function<std::vector<EncodableMap>(size_t)>& collect) {
        script.SetProcessName(kRecorderPid, u"recorder");
        // Two answers in order: the recorder holds the microphone, then nobody does. That gives
        // one start and one end, the two events collected below.
        script.Script({std::vector{ActiveSession(kRecorderPid)},
                       std::vector<corvane::CaptureSession>()});
        script.WakeAfterEveryPass(true);
        EXPECT_TRUE(
            dart.Call("addCustomMeetingApp", App("recorder", "Recorder")).ok());
        // Listens before the start, so that the first event already has a listener.
        EXPECT_TRUE(dart.Listen().ok());
        EXPECT_TRUE(dart.Call("startMonitoring", FastPassOptions()).ok());
        std::vector<EncodableMap> events = collect(2);
        EXPECT_TRUE(dart.Call("stopMonitoring").ok());
        for (EncodableMap& event : events) {
          // If the key were missing, operator[] would insert an empty value, which is not a
          // double, and the expectation would fail; WithoutTimestamp then removes the key either
          // way.
          EXPECT_NE(std::get_if<double>(&event[EncodableValue("timestamp")]),
                    nullptr);
          event = WithoutTimestamp(std::move(event));
        }
        return events;
      };
  PluginOnEngine windows;
  const std::vector<EncodableMap> windows_events =
      run(windows.dart, *windows.script,
          [&](size_t count) { return CollectEvents(windows.dart, count); });
  windows.engine.DestroyRegistrar();
  LinuxPluginOnEngine linux_plugin;
  const std::vector<EncodableMap> linux_events =
      run(linux_plugin.dart, *linux_plugin.script,
          [&](size_t count) { return linux_plugin.CollectEvents(count); });

  // Must hold before the two events are indexed. The types are spelled out because two embeddings
  // that were wrong in the same way would still compare equal.
  ASSERT_EQ(windows_events.size(), 2u);
  EXPECT_EQ(StringAt(windows_events[0], "type"), "meeting_started");
  EXPECT_EQ(StringAt(windows_events[1], "type"), "meeting_ended");
  EXPECT_EQ(linux_events, windows_events);
}

// A call in a program the table lacks, found by its two-way audio: the
// same five keys from both.
TEST(EmbeddingTablesTest, BothEmbeddingsReportATwoWayCallAlike) {
  const auto run =
      [](DartSide& dart, ProbeScript& script,
         const std::function<std::vector<EncodableMap>(size_t)>& collect) {
        // Two process ids under one name: 11 records and 12 plays. The call is found only if the
        // two directions are matched by program name and not by process id.
        script.SetProcessName(kRecorderPid, u"softphone");
        script.SetProcessName(kNotepadPid, u"softphone");
        script.SetPlaybackAnswer(std::vector{ActiveSession(kNotepadPid)});
        script.SetAnswer(std::vector{ActiveSession(kRecorderPid)});
        script.WakeAfterEveryPass(true);
        EXPECT_TRUE(dart.Listen().ok());
        EXPECT_TRUE(dart.Call("startMonitoring",
                              FastPassOptions({{EncodableValue("detectCalls"),
                                                EncodableValue(true)}}))
                        .ok());
        // The call starts once it has lasted two seconds.
        std::vector<EncodableMap> events = collect(1);
        // Only the capture side goes quiet; the playback session stays active, so the end is
        // reported because one direction stopped. Changing the answer before the first event was
        // collected could end the call too early to be reported.
        script.SetAnswer(std::vector<corvane::CaptureSession>());
        for (EncodableMap& ended : collect(1)) {
          events.push_back(std::move(ended));
        }
        EXPECT_TRUE(dart.Call("stopMonitoring").ok());
        for (EncodableMap& event : events) {
          event = WithoutTimestamp(std::move(event));
        }
        return events;
      };
  PluginOnEngine windows;
  const std::vector<EncodableMap> windows_events =
      run(windows.dart, *windows.script,
          [&](size_t count) { return CollectEvents(windows.dart, count); });
  windows.engine.DestroyRegistrar();
  LinuxPluginOnEngine linux_plugin;
  const std::vector<EncodableMap> linux_events =
      run(linux_plugin.dart, *linux_plugin.script,
          [&](size_t count) { return linux_plugin.CollectEvents(count); });

  // The program was never added to the table, so its own name serves as the display name. The time
  // stamp, the fifth key, has been removed by now.
  const auto two_way = [](const char* type) {
    return EncodableMap{
        {EncodableValue("type"), EncodableValue(type)},
        {EncodableValue("appBundleId"), EncodableValue("softphone")},
        {EncodableValue("appDisplayName"), EncodableValue("softphone")},
        {EncodableValue("detectedBy"), EncodableValue("twoWayAudio")},
    };
  };
  // Compares whole maps in order, so an extra key, a missing key or a surplus event fails as well
  // as a wrong value.
  EXPECT_EQ(windows_events,
            (std::vector<EncodableMap>{two_way("meeting_started"),
                                       two_way("meeting_ended")}));
  EXPECT_EQ(linux_events, windows_events);
}

}  // namespace
}  // namespace corvane_test
