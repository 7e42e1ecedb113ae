// The plugin DLL's entry point and its catalogue methods, reached only
// through the DLL's export and the engine's channels.

#include <gtest/gtest.h>
#include <standin/engine.h>

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "include/corvane/corvane_plugin.h"
#include "plugin_dll/dll_fixture.h"
#include "plugin_dll/message_loop.h"

namespace corvane_test {
namespace {

TEST(DllRegistrationTest, SetsBothChannelHandlersAndLeavesThePluginIdle) {
  standin::Engine engine;
  // Without these checks, handlers found afterwards could not be credited to the DLL's export.
  ASSERT_FALSE(engine.HasHandler(kMethodChannel));
  ASSERT_FALSE(engine.HasHandler(kEventChannel));

  CorvanePluginRegisterWithRegistrar(engine.registrar());

  EXPECT_TRUE(engine.HasHandler(kMethodChannel));
  EXPECT_TRUE(engine.HasHandler(kEventChannel));
  DartSide dart(engine);
  EXPECT_FALSE(dart.IsMonitoring());
  // A timer shows itself only while messages are dispatched, so the loop has to run for a while
  // before an empty result says anything.
  EXPECT_TRUE(RunMessageLoop(std::chrono::milliseconds(300)).empty())
      << "a timer runs before monitoring starts";
  // GetModuleHandleW finds the DLL already loaded and adds no reference, so there is nothing to
  // free.
  EXPECT_EQ(MessageWindowsOf(GetModuleHandleW(L"corvane_plugin.dll")).size(),
            1u)
      << "the plugin's window is made on the platform thread when it "
         "registers";
}

TEST(DllRegistrationTest, ListsTheDefaults) {
  DllOnEngine dll;
  EXPECT_EQ(KnownAppsListing(dll.dart), kDefaultListing);
}

// The name mixes two-, three- and four-byte UTF-8 sequences. The last is a surrogate pair in
// UTF-16, so a conversion that handled only single units would alter the text.
TEST(DllRegistrationTest, AdditionsAreListedBackAsTheSameText) {
  DllOnEngine dll;
  // Non-ASCII text crosses both of the DLL's conversions, the one to UTF-8
  // through WideCharToMultiByte.
  const std::string kName = "R\xC3\xA9union \xE2\x98\x8E \xF0\x9F\x8E\xA7";
  ASSERT_TRUE(
      dll.dart
          .Call("addCustomMeetingApp",
                EncodableValue(EncodableMap{
                    {EncodableValue("bundleId"), EncodableValue("obs64.exe")},
                    {EncodableValue("displayName"), EncodableValue(kName)}}))
          .ok());
  ASSERT_TRUE(
      dll.dart
          .Call("addCustomMeetingApp",
                EncodableValue(EncodableMap{
                    {EncodableValue("bundleId"), EncodableValue("Zoom.exe")},
                    {EncodableValue("displayName"),
                     EncodableValue("Zoom Workplace")}}))
          .ok());

  AppTable expected = kDefaultListing;
  expected["obs64.exe"] = kName;
  // Zoom.exe has a display name without any addition, so this replaces a row: the listing must
  // carry the new name, not the old one.
  expected["Zoom.exe"] = "Zoom Workplace";
  EXPECT_EQ(KnownAppsListing(dll.dart), expected);
}

TEST(DllRegistrationTest, MalformedAdditionsAreRefused) {
  DllOnEngine dll;
  const EncodableValue kBundleOnly(
      EncodableMap{{EncodableValue("bundleId"), EncodableValue("obs64.exe")}});
  const EncodableValue kNumberAsBundle(
      EncodableMap{{EncodableValue("bundleId"), EncodableValue(7)},
                   {EncodableValue("displayName"), EncodableValue("OBS")}});
  const EncodableValue kList(
      EncodableList{EncodableValue("obs64.exe"), EncodableValue("OBS")});
  // In order: a key missing, a value of the wrong type, the right strings without keys, an
  // explicit null, and no value at all.
  const std::optional<EncodableValue> cases[] = {
      kBundleOnly, kNumberAsBundle, kList, EncodableValue(), std::nullopt};
  for (const auto& arguments : cases) {
    Reply reply = dll.dart.Call("addCustomMeetingApp", arguments);
    EXPECT_EQ(reply.kind, Reply::Kind::kError);
    EXPECT_EQ(reply.error_code, "INVALID_ARGS");
    EXPECT_EQ(reply.error_message, "bundleId and displayName are required");
  }
  // One plugin instance took all five calls, so a single look at the end shows whether a refused
  // one still added a row.
  EXPECT_EQ(KnownAppsListing(dll.dart), kDefaultListing);
}

TEST(DllRegistrationTest, OtherMethodNamesAreNotImplemented) {
  DllOnEngine dll;
  // Differs from startMonitoring only in its capital S, so method names must match by case.
  EXPECT_EQ(dll.dart.Call("StartMonitoring").kind,
            Reply::Kind::kNotImplemented);
  // The reply alone would not rule out that monitoring began.
  EXPECT_FALSE(dll.dart.IsMonitoring());
}

}  // namespace
}  // namespace corvane_test
