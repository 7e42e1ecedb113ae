// The method channel's protocol and the plugin's life on its registrar,
// driven through bytes as the Dart side would.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "plugin_fixture.h"

namespace corvane_test {
namespace {

using Kind = Reply::Kind;

// GoogleTest builds a new fixture object for each test, so apps added or monitoring started in one
// test are not seen by the next.
class ProtocolTest : public ::testing::Test {
 protected:
  AppTable Listing() { return KnownAppsListing(p_.dart); }

  PluginOnEngine p_;
};

TEST_F(ProtocolTest, NewPluginIsIdleAndListsTheDefaults) {
  EXPECT_NE(p_.plugin, nullptr);
  EXPECT_FALSE(p_.dart.IsMonitoring());
  EXPECT_EQ(ArmedTimers(), 0u);
  // Checked while nothing has been started: registering the plugin and asking whether it monitors
  // must not list any sessions.
  EXPECT_EQ(p_.script->list_calls(), 0u);
  EXPECT_EQ(Listing(), kDefaultListing);
}

TEST_F(ProtocolTest, AdditionsAddOrReplaceExactlyOneEntry) {
  auto add = [&](std::string id, std::string name) {
    // The extra "ignored" key shows that unknown keys do not get an addition refused.
    return p_.dart.Call(
        "addCustomMeetingApp",
        Args({{EncodableValue("bundleId"), EncodableValue(std::move(id))},
              {EncodableValue("displayName"), EncodableValue(std::move(name))},
              {EncodableValue("ignored"), EncodableValue(1)}}));
  };
  EXPECT_TRUE(add("Zoom.exe", "Zoom Workplace").ok());
  auto apps = Listing();
  // Keys are case-sensitive: "Zoom.exe" joins the default "zoom.exe" rather than replacing it, so
  // the 13 defaults become 14 entries.
  EXPECT_EQ(apps.size(), 14u);
  EXPECT_EQ(apps["Zoom.exe"], "Zoom Workplace");
  EXPECT_EQ(apps["zoom.exe"], "Zoom");

  // Non-ASCII text comes back as the same UTF-8; an empty display name and
  // names without ".exe" are taken as they are.
  const std::string jitsi = "Jitsi \xE4\xBC\x9A\xE8\xAE\xAE \xF0\x9F\x93\x9E";
  EXPECT_TRUE(add("jitsi", jitsi).ok());
  EXPECT_TRUE(add("nameless", "").ok());
  EXPECT_TRUE(add("jitsi", jitsi + "!").ok());
  apps = Listing();
  // Three more calls add only two entries, 14 + 2 = 16, because the second "jitsi" replaces the
  // name given by the first.
  EXPECT_EQ(apps.size(), 16u);
  EXPECT_EQ(apps["jitsi"], jitsi + "!");
  // The count has to come first: indexing a missing key would insert an empty name, and the next
  // check would then pass for an entry that was never listed.
  ASSERT_EQ(apps.count("nameless"), 1u);
  EXPECT_EQ(apps["nameless"], "");
}

TEST_F(ProtocolTest, MalformedAdditionsAreRefusedAndChangeNothing) {
  const EncodableValue id("bundleId");
  const EncodableValue name("displayName");
  // Each case breaks one condition: the arguments must be a map, both keys must be present and
  // hold strings, and bundleId must not be empty. `std::nullopt` stands for a call without
  // arguments, as distinct from an explicit null.
  const std::vector<std::pair<const char*, std::optional<EncodableValue>>>
      cases = {
          {"no arguments", std::nullopt},
          {"null", EncodableValue()},
          {"list", EncodableValue(EncodableList{EncodableValue("a.exe"),
                                                EncodableValue("A")})},
          {"string", EncodableValue("a.exe")},
          {"only bundleId", Args({{id, EncodableValue("a.exe")}})},
          {"only displayName", Args({{name, EncodableValue("A")}})},
          {"number as bundleId",
           Args({{id, EncodableValue(42)}, {name, EncodableValue("A")}})},
          {"list as displayName",
           Args({{id, EncodableValue("a.exe")},
                 {name, EncodableValue(EncodableList{})}})},
          {"null displayName",
           Args({{id, EncodableValue("a.exe")}, {name, EncodableValue()}})},
          {"bytes as bundleId",
           Args({{id, EncodableValue(std::vector<uint8_t>{'a'})},
                 {name, EncodableValue("A")}})},
          // The name of every process whose name cannot be read.
          {"empty bundleId",
           Args({{id, EncodableValue("")}, {name, EncodableValue("A")}})},
          {"empty bundleId and displayName",
           Args({{id, EncodableValue("")}, {name, EncodableValue("")}})},
      };
  // Compared as a whole at the end, so a refused call that still added or renamed an entry would
  // show up.
  const auto before = Listing();
  for (const auto& [label, args] : cases) {
    Reply reply = p_.dart.Call("addCustomMeetingApp", args);
    // The label names the failing case, since all of them run through the same expectations.
    EXPECT_EQ(reply.kind, Kind::kError) << label;
    EXPECT_EQ(reply.error_code, "INVALID_ARGS") << label;
    EXPECT_EQ(reply.error_message, "bundleId and displayName are required")
        << label;
    EXPECT_TRUE(reply.value.IsNull()) << label;
  }
  EXPECT_EQ(Listing(), before);
}

TEST_F(ProtocolTest, OtherNamesAreNotImplemented) {
  // Names must match exactly: a different case, a trailing space or a missing plural "s" is enough
  // to miss. "listen" is refused here because it belongs to the event channel.
  for (const char* method :
       {"StartMonitoring", "startmonitoring", "startMonitoring ", "",
        "getKnownMeetingApp", "listen", "removeCustomMeetingApp"}) {
    EXPECT_EQ(p_.dart.Call(method).kind, Kind::kNotImplemented) << method;
  }
  EXPECT_FALSE(p_.dart.IsMonitoring());
}

TEST_F(ProtocolTest, UndecodableCallsAreAnsweredNotImplemented) {
  const std::vector<standin::Bytes> messages = {
      {},
      {0xFF},
      {7, 5, 'i', 's'},                   // name cut short
      {3, 1, 0, 0, 0, 0},                 // name that is not a string
      {7, 3, 'f', 'o', 'o', 13, 200, 0},  // map larger than the message
  };
  // Both channels get the same bytes, and each has to reply even when it cannot tell which method
  // was meant.
  for (const standin::Bytes& bytes : messages) {
    EXPECT_EQ(p_.dart.SendRaw(kMethodChannel, bytes).kind,
              Kind::kNotImplemented);
    EXPECT_EQ(p_.dart.SendRaw(kEventChannel, bytes).kind,
              Kind::kNotImplemented);
  }
  EXPECT_FALSE(p_.dart.IsMonitoring());
}

TEST_F(ProtocolTest, EventChannelListenAndCancel) {
  Reply cancel = p_.dart.Cancel();
  EXPECT_EQ(cancel.kind, Kind::kError);
  EXPECT_EQ(cancel.error_code, "error");
  EXPECT_EQ(cancel.error_message, "No active stream to cancel");
  EXPECT_TRUE(p_.dart.Listen().ok());
  // A second listen is accepted but does not nest: the one cancel that follows ends the stream,
  // and the cancel after that fails like the one made before any listen.
  EXPECT_TRUE(p_.dart.Listen().ok());
  EXPECT_TRUE(p_.dart.Cancel().ok());
  EXPECT_EQ(p_.dart.Cancel().kind, Kind::kError);
  EXPECT_TRUE(p_.engine.TakeSent(kEventChannel).empty())
      << "listen and cancel send no event";
}

TEST_F(ProtocolTest, StopWithoutMonitorSucceeds) {
  EXPECT_TRUE(p_.dart.Call("stopMonitoring").ok());
  // Arguments to stopMonitoring are not checked, so a stray number does not make it fail.
  EXPECT_TRUE(p_.dart.Call("stopMonitoring", EncodableValue(3)).ok());
  EXPECT_FALSE(p_.dart.IsMonitoring());
  EXPECT_EQ(ArmedTimers(), 0u);
}

TEST_F(ProtocolTest, StartAndStopToggleMonitoring) {
  EXPECT_TRUE(p_.dart.Call("startMonitoring").ok());
  EXPECT_TRUE(p_.dart.IsMonitoring());
  // Without this guard the window check would fail on Windows, where the count is 0. The timer
  // checks outside the guard expect 0 and hold on both.
  if (TimerCountKnown()) {
    EXPECT_EQ(ArmedTimers(), 0u) << "no timer beside the message window";
    EXPECT_EQ(MessageWindows(), 1u);
  }
  // Lets the first monitor begin a pass before it is stopped. A stop that came sooner could leave
  // the count at 0, and the wait for 2 below would then need two passes from the second monitor.
  ASSERT_TRUE(p_.script->WaitForListCalls(1));
  EXPECT_TRUE(p_.dart.Call("stopMonitoring").ok());
  EXPECT_FALSE(p_.dart.IsMonitoring());
  EXPECT_EQ(ArmedTimers(), 0u);
  EXPECT_TRUE(p_.dart.Call("startMonitoring").ok());
  EXPECT_TRUE(p_.dart.IsMonitoring());
  ASSERT_TRUE(p_.script->WaitForListCalls(2));
}

TEST(PluginLifeTest, DestroyingTheRegistrarReleasesThePlugin) {
  PluginOnEngine p;
  // Both handlers are confirmed first, so that finding them gone later proves they were removed
  // and not that they were never set.
  ASSERT_TRUE(p.engine.HasHandler(kMethodChannel));
  ASSERT_TRUE(p.engine.HasHandler(kEventChannel));
  EXPECT_EQ(corvane::g_plugin_instance, p.plugin);
  // From here `p.plugin` dangles, so the checks below use only the global, the engine and the
  // script.
  p.engine.DestroyRegistrar();
  EXPECT_EQ(corvane::g_plugin_instance, nullptr);
  EXPECT_FALSE(p.engine.HasHandler(kMethodChannel));
  EXPECT_FALSE(p.engine.HasHandler(kEventChannel));
  EXPECT_EQ(p.engine.CallsAfterShutdown(), 0u)
      << "an engine call while the plugin went";
  EXPECT_EQ(p.script->list_calls(), 0u) << "an idle plugin started nothing";
}

TEST(PluginLifeTest, TheLastRegisteredIsPublishedAndAnyDestructionClearsIt) {
  PluginOnEngine first;
  PluginOnEngine second;
  EXPECT_NE(first.plugin, second.plugin);
  // The global holds one plugin, so the second registration overwrites the first, while
  // `first.plugin` keeps the pointer it took when it was built.
  EXPECT_EQ(corvane::g_plugin_instance, second.plugin);
  first.engine.DestroyRegistrar();
  EXPECT_EQ(corvane::g_plugin_instance, nullptr);
  // The other plugin still serves its own channels.
  EXPECT_FALSE(second.dart.IsMonitoring());
  // Calls reach the plugin through the handlers on its own engine, so they are answered even while
  // the global is null.
  EXPECT_TRUE(second.dart.Call("getKnownMeetingApps").ok());
}

TEST(PluginLifeTest, AProbeThatCannotBeMadeFailsTheStart) {
  standin::Engine engine;
  auto* registrar =
      flutter::PluginRegistrarManager::GetInstance()
          ->GetRegistrar<flutter::PluginRegistrarWindows>(engine.registrar());
  // Registers by hand because PluginOnEngine always passes the scripted factory. A factory that
  // returns null does not disturb registration; the failure appears only in the reply to
  // startMonitoring.
  corvane::CorvanePlugin::RegisterWithRegistrar(registrar, [] {
    return std::unique_ptr<corvane::CaptureSessionProbe>();
  });
  DartSide dart(engine);
  Reply reply = dart.Call("startMonitoring");
  EXPECT_EQ(reply.kind, Kind::kError);
  EXPECT_EQ(reply.error_code, "START_FAILED");
  // Only the code is fixed here; the message may be reworded as long as it is not empty.
  EXPECT_FALSE(reply.error_message.empty());
  EXPECT_FALSE(dart.IsMonitoring());
  EXPECT_EQ(ArmedTimers(), 0u);
  // The failed start leaves no monitor behind, so this stop succeeds just as it does on an idle
  // plugin.
  EXPECT_TRUE(dart.Call("stopMonitoring").ok());
}

}  // namespace
}  // namespace corvane_test
