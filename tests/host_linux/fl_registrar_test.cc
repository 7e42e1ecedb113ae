// Registrars and the registry of the stand-in engine, and a plugin written
// as a Linux plugin is, registered as an app's generated registrant does.

#include <flutter_linux/flutter_linux.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <standin/linux_engine.h>

#include <vector>

#include "host_linux/fl_test_support.h"
#include "host_linux/plugin_style/generated_plugin_registrant.h"
#include "host_linux/plugin_style/plugin_style_plugin.h"

namespace {

using fl_test::Bytes;
using ::testing::ElementsAre;

// Covers how a plugin gets hold of the engine and how long it lives. The first test takes
// registrars straight from the registry and checks that they share one messenger but are separate
// objects owned by the caller. The second runs the registrant as an app would, then talks to the
// plugin only by channel name and encoded bytes. It ends with Shutdown, which must destroy the
// plugin.
TEST(FlRegistrarTest, TheRegistryHandsOutANewReferencePerPlugin) {
  standin::LinuxEngine engine;
  FlPluginRegistrar* first = fl_plugin_registry_get_registrar_for_plugin(
      engine.registry(), "FirstPlugin");
  FlPluginRegistrar* second = fl_plugin_registry_get_registrar_for_plugin(
      engine.registry(), "SecondPlugin");
  ASSERT_TRUE(FL_IS_PLUGIN_REGISTRAR(first));
  EXPECT_NE(first, second);
  EXPECT_EQ(fl_plugin_registrar_get_messenger(first), engine.messenger());
  EXPECT_EQ(fl_plugin_registrar_get_messenger(second), engine.messenger());
  EXPECT_EQ(fl_plugin_registrar_get_view(first), nullptr);

  // The weak pointer turns NULL on our single unref, which shows that the registry keeps no
  // reference of its own.
  gpointer watch = first;
  g_object_add_weak_pointer(G_OBJECT(first), &watch);
  g_object_unref(first);
  EXPECT_EQ(watch, nullptr);
  g_object_unref(second);
}

TEST(FlRegistrarTest, APluginRegisteredAsInAnAppServesBothChannels) {
  fl_test::LogCapture log;
  standin::LinuxEngine engine;
  fl_register_plugins(engine.registry());
  // The test holds no reference to the plugin, so it is alive here only through what registration
  // set up.
  ASSERT_EQ(plugin_style_plugin_live_count(), 1);

  g_autoptr(FlValue) version = fl_value_new_string("Linux stand-in");
  g_autoptr(FlValue) map = fl_value_new_map();
  fl_value_set_string_take(map, "k", fl_value_new_int(1));
  struct Case {
    const char* method;
    FlValue* args;
    Bytes reply;
  };
  const Case cases[] = {
      {"getPlatformVersion", nullptr, fl_test::SuccessEnvelope(version)},
      {"echo", map, fl_test::SuccessEnvelope(map)},
      {"unknown", nullptr, Bytes()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine.Call("plugin_style/methods",
                          fl_test::EncodeCall(c.method, c.args)),
              c.reply)
        << c.method;
  }

  // Listening comes first so that the stream has a listener when "emit" sends its event.
  EXPECT_EQ(engine.Call("plugin_style/events",
                        fl_test::EncodeCall("listen", nullptr)),
            (Bytes{0, 0}));
  EXPECT_EQ(
      engine.Call("plugin_style/methods", fl_test::EncodeCall("emit", nullptr)),
      (Bytes{0, 0}));
  // The event travels as a message from the engine's side, wrapped in a success envelope, and is
  // separate from the null reply to "emit".
  std::vector<Bytes> events = engine.TakeSent("plugin_style/events");
  g_autoptr(FlValue) tick = fl_value_new_map();
  fl_value_set_string_take(tick, "type", fl_value_new_string("tick"));
  EXPECT_THAT(events, ElementsAre(fl_test::SuccessEnvelope(tick)));

  EXPECT_EQ(engine.OffThreadCallCount(), 0u);
  EXPECT_EQ(engine.UnansweredCount(), 0u);
  EXPECT_EQ(engine.DoubleAnswerCount(), 0u);
  engine.Shutdown();
  // The count falls from 1 to 0, so nothing else was still holding the plugin.
  EXPECT_EQ(plugin_style_plugin_live_count(), 0);
  EXPECT_THAT(log.messages(), ::testing::IsEmpty());
}

}  // namespace
