#include <flutter/binary_messenger.h>
#include <flutter/plugin_registrar.h>
#include <flutter/plugin_registrar_windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <standin/engine.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using standin::Bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr char kChannel[] = "test/plugin";

// The manager keeps one registrar per engine handle and owns it, so repeated calls for the same
// engine give the same object. After DestroyRegistrar or Reset the pointer is dead.
flutter::PluginRegistrarWindows* RegistrarOf(standin::Engine& engine) {
  return flutter::PluginRegistrarManager::GetInstance()
      ->GetRegistrar<flutter::PluginRegistrarWindows>(engine.registrar());
}

// Writes to the log when it goes; held by a message handler, it tells when
// the messenger let go of that handler.
struct Witness {
  Witness(std::vector<std::string>* log, std::string name)
      : log(log), name(std::move(name)) {}
  ~Witness() { log->push_back(name + " released"); }
  std::vector<std::string>* log;
  std::string name;
};

// A plugin that serves kChannel and logs each message it gets. While it is
// destroyed it logs whether its messenger still reaches the engine, and
// says goodbye on it.
class ProbePlugin : public flutter::Plugin {
 public:
  ProbePlugin(standin::Engine* engine,
              flutter::BinaryMessenger* messenger,
              std::vector<std::string>* log)
      : core_messenger_(
            FlutterDesktopPluginRegistrarGetMessenger(engine->registrar())),
        messenger_(messenger),
        log_(log) {
    auto witness = std::make_shared<Witness>(log, "handler");
    messenger_->SetMessageHandler(
        kChannel,
        [witness](const uint8_t*, size_t, flutter::BinaryReply reply) {
          witness->log->push_back("message");
          const uint8_t answer[] = {1};
          reply(answer, 1);
        });
  }

  ~ProbePlugin() override {
    log_->push_back(FlutterDesktopMessengerIsAvailable(core_messenger_)
                        ? "plugin destroyed, engine available"
                        : "plugin destroyed, engine cut off");
    const uint8_t goodbye[] = {2};
    messenger_->Send("test/goodbye", goodbye, 1);
  }

 private:
  FlutterDesktopMessengerRef core_messenger_;
  flutter::BinaryMessenger* messenger_;
  std::vector<std::string>* log_;
};

TEST(PluginRegistrarTest, OneRegistrarObjectPerHandle) {
  standin::Engine engine;
  standin::Engine other;

  flutter::PluginRegistrarWindows* registrar = RegistrarOf(engine);

  EXPECT_EQ(RegistrarOf(engine), registrar);
  EXPECT_EQ(RegistrarOf(engine)->messenger(), registrar->messenger());
  EXPECT_NE(RegistrarOf(other), registrar);
}

// As Flutter's engine does at shutdown: the messenger is cut off from the
// engine first, and only then is the registrar object, with its plugins,
// destroyed. What a plugin sends while it goes reaches no engine.
TEST(PluginRegistrarTest, EngineDestructionCutsOffTheMessengerBeforePlugins) {
  std::vector<std::string> log;
  standin::Engine engine;
  flutter::PluginRegistrarWindows* registrar = RegistrarOf(engine);
  registrar->AddPlugin(
      std::make_unique<ProbePlugin>(&engine, registrar->messenger(), &log));
  EXPECT_THAT(engine.Send(kChannel, {}).replies, ElementsAre(Bytes{1}));

  engine.DestroyRegistrar();

  // The plugin goes before the messenger that holds its handler.
  EXPECT_THAT(log, ElementsAre("message", "plugin destroyed, engine cut off",
                               "handler released"));
  EXPECT_THAT(engine.TakeSent("test/goodbye"), IsEmpty());
  EXPECT_EQ(engine.SendsAfterShutdown("test/goodbye"), 1u);
  EXPECT_EQ(engine.CallsAfterShutdown(), 1u) << "the goodbye alone";
  EXPECT_FALSE(engine.HasHandler(kChannel));
  EXPECT_THAT(engine.Send(kChannel, {}).replies, ElementsAre(Bytes{}));
}

// Flutter's messenger object makes no engine call when it goes: by then the
// engine has cut it off, and the callbacks it set go with the engine.
TEST(PluginRegistrarTest, TheMessengerGoesWithoutCallingTheEngine) {
  std::vector<std::string> log;
  standin::Engine engine;
  flutter::BinaryMessenger* messenger = RegistrarOf(engine)->messenger();
  for (const char* channel : {"test/a", "test/b"}) {
    auto witness = std::make_shared<Witness>(&log, channel);
    messenger->SetMessageHandler(
        channel, [witness](const uint8_t*, size_t, flutter::BinaryReply) {});
  }

  engine.DestroyRegistrar();

  EXPECT_THAT(log, UnorderedElementsAre("test/a released", "test/b released"));
  EXPECT_EQ(engine.CallsAfterShutdown(), 0u);
}

TEST(PluginRegistrarTest, RegistrarsOfTwoEnginesAreIndependent) {
  std::vector<std::string> first_log;
  std::vector<std::string> second_log;
  standin::Engine first;
  standin::Engine second;
  RegistrarOf(first)->AddPlugin(std::make_unique<ProbePlugin>(
      &first, RegistrarOf(first)->messenger(), &first_log));
  RegistrarOf(second)->AddPlugin(std::make_unique<ProbePlugin>(
      &second, RegistrarOf(second)->messenger(), &second_log));

  first.DestroyRegistrar();

  EXPECT_THAT(first_log, ElementsAre("plugin destroyed, engine cut off",
                                     "handler released"));
  EXPECT_THAT(second_log, IsEmpty());
  EXPECT_THAT(second.Send(kChannel, {}).replies, ElementsAre(Bytes{1}));
  EXPECT_EQ(first.SendsAfterShutdown("test/goodbye"), 1u);
  EXPECT_EQ(second.SendsAfterShutdown("test/goodbye"), 0u);
  EXPECT_THAT(second.TakeSent("test/goodbye"), IsEmpty());
}

// Reset destroys the registrar objects as the engine's shutdown would, but
// without one: the engine keeps the callbacks that they set (as Flutter's
// does), so that only an engine that goes at once may follow it.
TEST(PluginRegistrarTest, ResetDestroysRegistrarsWithoutCallingTheEngine) {
  std::vector<std::string> log;
  standin::Engine engine;
  RegistrarOf(engine)->AddPlugin(std::make_unique<ProbePlugin>(
      &engine, RegistrarOf(engine)->messenger(), &log));

  flutter::PluginRegistrarManager::GetInstance()->Reset();

  EXPECT_THAT(log, ElementsAre("plugin destroyed, engine available",
                               "handler released"));
  EXPECT_THAT(engine.TakeSent("test/goodbye"), ElementsAre(Bytes{2}));
  EXPECT_TRUE(engine.HasHandler(kChannel));
  engine.DestroyRegistrar();
  EXPECT_EQ(engine.CallsAfterShutdown(), 0u);
}

}  // namespace
