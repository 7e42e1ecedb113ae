// Monitoring end to end: scripted capture sessions, the worker's passes,
// the event queue, the hand-off to the platform thread and the event
// channel, read back as decoded maps.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "plugin_fixture.h"

namespace corvane_test {
namespace {

using corvane::MeetingEvent;
using corvane::MeetingEventType;

// "started Zoom.exe Zoom" for each event, in order.
std::vector<std::string> Summaries(const std::vector<EncodableMap>& events) {
  std::vector<std::string> lines;
  for (const EncodableMap& event : events) {
    const std::string type = StringAt(event, "type");
    // A type that is neither of the two known strings is kept as it came, so it shows up in a
    // failed comparison instead of passing for an end.
    lines.push_back((type == "meeting_started" ? std::string("started")
                     : type == "meeting_ended" ? "ended"
                                               : type) +
                    " " + StringAt(event, "appBundleId") + " " +
                    StringAt(event, "appDisplayName"));
  }
  return lines;
}

// The numbers only tie a scripted session to the process name that SetUp gives it.
constexpr uint32_t kZoomPid = 11;
constexpr uint32_t kSlackPid = 12;
constexpr uint32_t kObsPid = 13;

class DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.script->SetProcessName(kZoomPid, u"Zoom.exe");
    p_.script->SetProcessName(kSlackPid, u"slack.exe");
    p_.script->SetProcessName(kObsPid, u"obs64.exe");
  }

  // Starts monitoring with passes in quick succession.
  void StartFast() {
    p_.script->WakeAfterEveryPass(true);
    ASSERT_TRUE(p_.dart.Call("startMonitoring", FastPassOptions()).ok());
  }

  // Waits until `more` further passes have begun: the passes before them
  // have then finished, events and all.
  void WaitForPasses(std::size_t more) {
    ASSERT_TRUE(p_.script->WaitForPasses(p_.script->passes() + more));
  }

  // Pumps the platform thread until `count` events have arrived (or the
  // deadline).
  std::vector<EncodableMap> CollectEvents(std::size_t count) {
    // The qualification is needed because this member hides the free function of the same name.
    return corvane_test::CollectEvents(p_.dart, count);
  }

  PluginOnEngine p_;
};

TEST_F(DeliveryTest, OneEventTravelsFromThePassToTheListener) {
  ASSERT_TRUE(p_.dart.Listen().ok());
  // Set before the start, so that the very first pass already finds the session.
  p_.script->SetAnswer(std::vector{ActiveSession(kZoomPid)});
  const double before = static_cast<double>(std::time(nullptr));
  StartFast();
  WaitForPasses(2);
  PumpPlatformThreadOnce();
  const std::vector<EncodableMap> events = p_.dart.TakeEvents();
  const double after = static_cast<double>(std::time(nullptr));
  // The passes after the first find the same session again and must add nothing: an event marks a
  // change, not a sighting.
  ASSERT_EQ(events.size(), 1u);
  const EncodableMap& event = events.front();
  EXPECT_EQ(event.size(), 4u);
  EXPECT_EQ(StringAt(event, "type"), "meeting_started");
  EXPECT_EQ(StringAt(event, "appBundleId"), "Zoom.exe");
  EXPECT_EQ(StringAt(event, "appDisplayName"), "Zoom");
  auto stamp = event.find(EncodableValue("timestamp"));
  ASSERT_NE(stamp, event.end());
  const double* seconds = std::get_if<double>(&stamp->second);
  ASSERT_NE(seconds, nullptr) << "timestamp must travel as a float64";
  // The value is a double but holds whole seconds. The bounds below leave a second on either side
  // for rounding and for clocks read at slightly different moments.
  EXPECT_EQ(*seconds, std::floor(*seconds));
  EXPECT_GE(*seconds, before - 1);
  EXPECT_LE(*seconds, after + 1);

  // The session ends: one ended event follows.
  p_.script->SetAnswer(std::vector<corvane::CaptureSession>{});
  WaitForPasses(2);
  EXPECT_EQ(Summaries(CollectEvents(1)),
            std::vector<std::string>{"ended Zoom.exe Zoom"});
}

TEST_F(DeliveryTest, OrderIsKeptAcrossTicks) {
  ASSERT_TRUE(p_.dart.Listen().ok());
  // Each answer differs from the one before it by a single session, so each step yields one event
  // and the expected order is fixed. The fifth step brings Zoom back after its end and must count
  // as a new start.
  p_.script->Script(
      {std::vector{ActiveSession(kZoomPid)},
       std::vector{ActiveSession(kZoomPid), ActiveSession(kSlackPid)},
       std::vector{ActiveSession(kSlackPid)},
       std::vector<corvane::CaptureSession>{},
       std::vector{ActiveSession(kZoomPid)},
       std::vector<corvane::CaptureSession>{}});
  StartFast();
  EXPECT_EQ(Summaries(CollectEvents(6)),
            (std::vector<std::string>{
                "started Zoom.exe Zoom", "started slack.exe Slack Huddle",
                "ended Zoom.exe Zoom", "ended slack.exe Slack Huddle",
                "started Zoom.exe Zoom", "ended Zoom.exe Zoom"}));
}

TEST_F(DeliveryTest, AStopDropsTheEventsStillQueued) {
  ASSERT_TRUE(p_.dart.Listen().ok());
  p_.script->SetAnswer(std::vector{ActiveSession(kZoomPid)});
  StartFast();
  // Makes sure the start is already queued, and not yet pumped, when the stop comes; otherwise the
  // test could pass with nothing to drop.
  WaitForPasses(2);
  ASSERT_TRUE(p_.dart.Call("stopMonitoring").ok());
  // Stopped: the queue is dropped (the message already posted for it finds
  // nothing), and no ended event is made for the meeting still running.
  PumpPlatformThreadOnce();
  EXPECT_TRUE(p_.dart.TakeEvents().empty());

  // Zoom quit while monitoring was off: its start, found before the stop,
  // must not reach the app after the next start, which would never see it
  // end.
  p_.script->SetAnswer(std::vector{ActiveSession(kSlackPid)});
  StartFast();
  WaitForPasses(2);
  EXPECT_EQ(Summaries(CollectEvents(1)),
            std::vector<std::string>{"started slack.exe Slack Huddle"});
  // Further passes give a late end for Zoom the chance to appear, as it would if the restarted
  // monitor still remembered the earlier meeting.
  WaitForPasses(4);
  PumpPlatformThreadOnce();
  EXPECT_TRUE(p_.dart.TakeEvents().empty());
}

TEST_F(DeliveryTest, AStillRunningMeetingIsReportedAgainAfterARestart) {
  ASSERT_TRUE(p_.dart.Listen().ok());
  p_.script->SetAnswer(std::vector{ActiveSession(kZoomPid)});
  StartFast();
  // The first start is delivered before the stop, so the one seen after the restart can't be a
  // leftover from the queue.
  EXPECT_EQ(CollectEvents(1).size(), 1u);
  ASSERT_TRUE(p_.dart.Call("stopMonitoring").ok());
  StartFast();
  EXPECT_EQ(Summaries(CollectEvents(1)),
            std::vector<std::string>{"started Zoom.exe Zoom"});
}

TEST_F(DeliveryTest, ATickWithNothingQueuedSendsNothing) {
  ASSERT_TRUE(p_.dart.Listen().ok());
  StartFast();
  WaitForPasses(3);
  for (int i = 0; i < 3; ++i) {
    PumpPlatformThreadOnce();
  }
  // Read from the engine's raw messages rather than as decoded events, so that a message of any
  // content would count.
  EXPECT_TRUE(p_.engine.TakeSent(kEventChannel).empty());
  EXPECT_TRUE(p_.engine.TakeSent(kMethodChannel).empty());
}

TEST_F(DeliveryTest, AnEventDrainedWhileNobodyListensIsGone) {
  p_.script->SetAnswer(std::vector{ActiveSession(kZoomPid)});
  StartFast();
  WaitForPasses(2);
  // This pump drains the queue while there is no sink. The one after the listen shows that the
  // event was not kept back for a later listener.
  PumpPlatformThreadOnce();
  ASSERT_TRUE(p_.dart.Listen().ok());
  PumpPlatformThreadOnce();
  EXPECT_TRUE(p_.dart.TakeEvents().empty());
  // Later events still reach the new listener.
  p_.script->SetAnswer(std::vector<corvane::CaptureSession>{});
  // The end is delivered although this listener never saw the matching start.
  EXPECT_EQ(Summaries(CollectEvents(1)),
            std::vector<std::string>{"ended Zoom.exe Zoom"});
}

TEST_F(DeliveryTest, AnEventQueuedBeforeAListenAndDrainedAfterItIsSent) {
  p_.script->SetAnswer(std::vector{ActiveSession(kZoomPid)});
  StartFast();
  WaitForPasses(2);
  // The test above pumps before listening and loses the event; here the order is reversed and it
  // arrives. What counts is whether a sink exists when the queue is drained, not when the event
  // was queued.
  ASSERT_TRUE(p_.dart.Listen().ok());
  PumpPlatformThreadOnce();
  EXPECT_EQ(Summaries(p_.dart.TakeEvents()),
            std::vector<std::string>{"started Zoom.exe Zoom"});
}

TEST_F(DeliveryTest, ASecondListenReplacesTheSink) {
  ASSERT_TRUE(p_.dart.Listen().ok());
  // There is no cancel in between: the second listen must succeed by itself and take the place of
  // the first.
  ASSERT_TRUE(p_.dart.Listen().ok());
  p_.script->SetAnswer(std::vector{ActiveSession(kZoomPid)});
  StartFast();
  WaitForPasses(2);
  PumpPlatformThreadOnce();
  EXPECT_EQ(p_.dart.TakeEvents().size(), 1u) << "one sink, one message";
}

TEST_F(DeliveryTest, ACancelledStreamGetsNothing) {
  ASSERT_TRUE(p_.dart.Listen().ok());
  ASSERT_TRUE(p_.dart.Cancel().ok());
  p_.script->SetAnswer(std::vector{ActiveSession(kZoomPid)});
  // Monitoring does not depend on a listener: the passes go on and find the meeting, and only the
  // sending is left out.
  StartFast();
  WaitForPasses(2);
  PumpPlatformThreadOnce();
  EXPECT_TRUE(p_.engine.TakeSent(kEventChannel).empty());
}

TEST_F(DeliveryTest, ATypeOtherThanStartedIsSentAsEnded) {
  ASSERT_TRUE(p_.dart.Listen().ok());
  StartFast();
  MeetingEvent odd;
  odd.type = static_cast<MeetingEventType>(7);
  odd.app_bundle_id = "x.exe";
  odd.app_display_name = "X";
  odd.timestamp = 1700000000;
  // Events are put in directly, as no session is scripted that would make the worker add its own.
  // The value 7 must come out as an end, and the same event sent again as kStarted shows that the
  // type alone decides.
  p_.plugin->EnqueueEvent(odd);
  odd.type = MeetingEventType::kStarted;
  p_.plugin->EnqueueEvent(odd);
  EXPECT_EQ(Summaries(CollectEvents(2)),
            (std::vector<std::string>{"ended x.exe X", "started x.exe X"}));
}

TEST_F(DeliveryTest, AnAdditionWhileMonitoringChangesTheNextPass) {
  ASSERT_TRUE(p_.dart.Listen().ok());
  p_.script->SetAnswer(std::vector{ActiveSession(kObsPid)});
  StartFast();
  WaitForPasses(2);
  PumpPlatformThreadOnce();
  EXPECT_TRUE(p_.dart.TakeEvents().empty()) << "obs64.exe is not known yet";
  ASSERT_TRUE(
      p_.dart
          .Call("addCustomMeetingApp",
                Args({{EncodableValue("bundleId"), EncodableValue("obs64.exe")},
                      {EncodableValue("displayName"), EncodableValue("OBS")}}))
          .ok());
  // The session has been there all along and monitoring was not restarted, so this start can come
  // only from a later pass that uses the added app.
  EXPECT_EQ(Summaries(CollectEvents(1)),
            std::vector<std::string>{"started obs64.exe OBS"});
}

TEST_F(DeliveryTest, DestroyingTheRegistrarWhileMonitoringSendsNothingMore) {
  ASSERT_TRUE(p_.dart.Listen().ok());
  p_.script->SetAnswer(std::vector{ActiveSession(kZoomPid)});
  StartFast();
  WaitForPasses(2);
  p_.engine.DestroyRegistrar();
  // The worker was not waited for: it ends by itself, with no pass after
  // the one it was in.
  ASSERT_TRUE(p_.script->WaitUntilNoProbeIsAlive());
  const std::size_t passes = p_.script->list_calls();
  PumpPlatformThreadOnce();
  EXPECT_TRUE(p_.engine.TakeSent(kEventChannel).empty())
      << "queued events are dropped, no end of stream is sent";
  // The messenger stopped with the registrar, so only the attempts show
  // what a plugin that went on delivering would have sent.
  EXPECT_EQ(p_.engine.SendsAfterShutdown(kEventChannel), 0u)
      << "the plugin tried to send after its registrar's destruction";
  EXPECT_EQ(ArmedTimers(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(p_.script->list_calls(), passes) << "a pass after the worker ended";
}

TEST(TwoPluginsTest, EachPluginDeliversToItsOwnListener) {
  PluginOnEngine a;
  PluginOnEngine b;
  a.script->SetProcessName(kZoomPid, u"Zoom.exe");
  b.script->SetProcessName(kSlackPid, u"slack.exe");
  a.script->SetAnswer(std::vector{ActiveSession(kZoomPid)});
  b.script->SetAnswer(std::vector{ActiveSession(kSlackPid)});
  for (PluginOnEngine* p : {&a, &b}) {
    ASSERT_TRUE(p->dart.Listen().ok());
    p->script->WakeAfterEveryPass(true);
    ASSERT_TRUE(p->dart.Call("startMonitoring", FastPassOptions()).ok());
    ASSERT_TRUE(p->script->WaitForListCalls(2));
  }
  PumpPlatformThreadOnce();
  EXPECT_EQ(Summaries(a.dart.TakeEvents()),
            std::vector<std::string>{"started Zoom.exe Zoom"});
  EXPECT_EQ(Summaries(b.dart.TakeEvents()),
            std::vector<std::string>{"started slack.exe Slack Huddle"});

  // Destroying one plugin does not silence the other.
  a.engine.DestroyRegistrar();
  b.script->SetAnswer(std::vector<corvane::CaptureSession>{});
  EXPECT_EQ(Summaries(CollectEvents(b.dart, 1)),
            std::vector<std::string>{"ended slack.exe Slack Huddle"});
  EXPECT_EQ(a.engine.SendsAfterShutdown(kEventChannel), 0u);
}

// How often the scripted probe is asked, depending on the interval that
// "startMonitoring" was given.
enum class Pace { kRefused, kOneSecond, kFiveOrMore };

struct IntervalCase {
  const char* label;
  // An empty optional stands for a call without arguments, which is a different case from a map
  // whose interval is null.
  std::optional<EncodableValue> arguments;
  Pace pace;
};

// GoogleTest finds this overload through the argument's namespace and prints the label instead of
// the raw bytes of the struct.
void PrintTo(const IntervalCase& c, std::ostream* os) {
  *os << c.label;
}

class IntervalTest : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(IntervalTest, StartMonitoringReadsTheInterval) {
  PluginOnEngine p;
  const IntervalCase& c = GetParam();
  if (c.pace == Pace::kRefused) {
    const Reply refused = p.dart.Call("startMonitoring", c.arguments);
    EXPECT_EQ(refused.error_code, "INVALID_ARGS");
    EXPECT_FALSE(p.dart.IsMonitoring());
    EXPECT_EQ(p.script->list_calls(), 0u);
    return;
  }
  ASSERT_TRUE(p.dart.Call("startMonitoring", c.arguments).ok());
  ASSERT_TRUE(p.script->WaitForListCalls(1));
  switch (c.pace) {
    case Pace::kRefused:
      break;
    case Pace::kOneSecond:
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(p.script->list_calls(), 1u);
      EXPECT_TRUE(p.script->WaitForListCalls(2));
      break;
    case Pace::kFiveOrMore:
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(p.script->list_calls(), 1u);
      break;
  }
  // A stop never waits out the interval.
  EXPECT_TRUE(p.dart.Call("stopMonitoring").ok());
  EXPECT_FALSE(p.dart.IsMonitoring());
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    IntervalTest,
    ::testing::Values(
        IntervalCase{"absent", std::nullopt, Pace::kFiveOrMore},
        // Arguments that are not a map are no options at all.
        IntervalCase{"not_a_map", EncodableValue(0), Pace::kRefused},
        IntervalCase{"a_list", EncodableValue(EncodableList{}), Pace::kRefused},
        IntervalCase{"map_without_key",
                     Args({{EncodableValue("interval"), EncodableValue(0)}}),
                     Pace::kFiveOrMore},
        // Passes back to back cost a connection each on Linux: an interval
        // is a positive 32-bit number, and a 64-bit one no longer wraps.
        IntervalCase{"zero", Interval(EncodableValue(0)), Pace::kRefused},
        IntervalCase{"negative", Interval(EncodableValue(-3)), Pace::kRefused},
        IntervalCase{"one", Interval(EncodableValue(1)), Pace::kOneSecond},
        IntervalCase{"ten", Interval(EncodableValue(10)), Pace::kFiveOrMore},
        IntervalCase{"largest", Interval(EncodableValue(2147483647)),
                     Pace::kFiveOrMore},
        IntervalCase{"float", Interval(EncodableValue(0.0)), Pace::kFiveOrMore},
        IntervalCase{"string", Interval(EncodableValue("0")),
                     Pace::kFiveOrMore},
        IntervalCase{"bool", Interval(EncodableValue(false)),
                     Pace::kFiveOrMore},
        IntervalCase{"null", Interval(EncodableValue()), Pace::kFiveOrMore},
        IntervalCase{"int64_one", Interval(EncodableValue(int64_t{1})),
                     Pace::kOneSecond},
        IntervalCase{"int64_low_bits_one",
                     Interval(EncodableValue(int64_t{0x100000001})),
                     Pace::kRefused},
        IntervalCase{"int64_two_to_32",
                     Interval(EncodableValue(int64_t{0x100000000})),
                     Pace::kRefused},
        IntervalCase{"int64_two_to_31",
                     Interval(EncodableValue(int64_t{0x80000000})),
                     Pace::kRefused},
        IntervalCase{"int64_zero", Interval(EncodableValue(int64_t{0})),
                     Pace::kRefused}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(StartTwiceTest, ASecondStartWithTheSameOptionsChangesNothing) {
  PluginOnEngine p;
  ASSERT_TRUE(
      p.dart.Call("startMonitoring", Interval(EncodableValue(3600))).ok());
  ASSERT_TRUE(p.script->WaitForListCalls(1));
  ASSERT_TRUE(
      p.dart.Call("startMonitoring", Interval(EncodableValue(3600))).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(p.script->list_calls(), 1u) << "same monitor, same interval";
  EXPECT_TRUE(p.dart.IsMonitoring());
  if (TimerCountKnown()) {
    EXPECT_EQ(ArmedTimers(), 0u);
    EXPECT_EQ(MessageWindows(), 1u) << "same hand-off";
  }
}

// Other options apply to the running monitoring: a pass at once with them,
// on the same worker and hand-off.
TEST(StartTwiceTest, ASecondStartWithOtherOptionsAppliesThemAtOnce) {
  PluginOnEngine p;
  ASSERT_TRUE(
      p.dart.Call("startMonitoring", Interval(EncodableValue(3600))).ok());
  ASSERT_TRUE(p.script->WaitForListCalls(1));
  ASSERT_TRUE(p.dart
                  .Call("startMonitoring",
                        Args({{EncodableValue("pollingIntervalSeconds"),
                               EncodableValue(3600)},
                              {EncodableValue("captureDevices"),
                               EncodableValue("all")}}))
                  .ok());
  ASSERT_TRUE(p.script->WaitForListCalls(2));
  EXPECT_EQ(p.script->listed_devices().back(), corvane::CaptureDevices::kAll);
  EXPECT_EQ(p.script->probes_alive(), 1) << "the same monitor";
  EXPECT_TRUE(p.dart.IsMonitoring());
  if (TimerCountKnown()) {
    EXPECT_EQ(MessageWindows(), 1u) << "same hand-off";
  }
}

}  // namespace
}  // namespace corvane_test
