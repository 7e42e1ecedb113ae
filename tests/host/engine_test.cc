// The stand-in engine through its C API alone, without the client wrapper.

#include <flutter_windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <standin/engine.h>

#include <string>
#include <vector>

namespace {

using standin::Bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What one channel's callback saw and how it answers.
struct Channel {
  // OnMessage adds one entry per message to each of the three lists, so equal indexes belong to
  // the same message.
  std::vector<std::string> channels;
  std::vector<Bytes> messages;
  std::vector<const FlutterDesktopMessageResponseHandle*> handles;
  size_t struct_size = 0;
  Bytes answer = {42};
  int answers_per_message = 1;  // 0 keeps the handle unanswered
};

// Gets its Channel back through user_data, the pointer given to SetCallback. It copies name and
// bytes but keeps the bare handle, which lets a test answer after the callback has returned.
void OnMessage(FlutterDesktopMessengerRef messenger,
               const FlutterDesktopMessage* message,
               void* user_data) {
  auto* channel = static_cast<Channel*>(user_data);
  channel->struct_size = message->struct_size;
  channel->channels.push_back(message->channel);
  channel->messages.emplace_back(message->message,
                                 message->message + message->message_size);
  channel->handles.push_back(message->response_handle);
  // Sends the same answer through the same handle each time, so 2 makes a repeated reply and 0
  // leaves the message open.
  for (int i = 0; i < channel->answers_per_message; ++i) {
    FlutterDesktopMessengerSendResponse(messenger, message->response_handle,
                                        channel->answer.data(),
                                        channel->answer.size());
  }
}

// user_data must point to a std::vector<Bytes> that outlives any reply. An empty reply adds an
// empty entry, so it can be told from no reply at all.
void RecordReply(const uint8_t* data, size_t size, void* user_data) {
  static_cast<std::vector<Bytes>*>(user_data)->emplace_back(data, data + size);
}

class EngineTest : public ::testing::Test {
 protected:
  // Asks the engine on each call. After DestroyRegistrar the registrar is null, so a test that
  // needs the messenger later has to fetch it first.
  FlutterDesktopMessengerRef messenger() {
    return FlutterDesktopPluginRegistrarGetMessenger(engine_.registrar());
  }

  // Passes the Channel by bare pointer: it must stay alive as long as messages can arrive for that
  // name.
  void SetCallback(const char* name, Channel* channel) {
    FlutterDesktopMessengerSetCallback(messenger(), name, &OnMessage, channel);
  }

  standin::Engine engine_;
};

TEST_F(EngineTest, RoutesEachMessageToTheCallbackOfItsChannel) {
  Channel a;
  Channel b;
  b.answer = {7, 8};
  SetCallback("a", &a);
  SetCallback("b", &b);

  standin::SendOutcome outcome = engine_.Send("b", {1, 2, 3});

  EXPECT_TRUE(outcome.handled);
  EXPECT_THAT(outcome.replies, ElementsAre(Bytes{7, 8}));
  EXPECT_THAT(a.messages, IsEmpty());
  EXPECT_THAT(b.channels, ElementsAre("b"));
  EXPECT_THAT(b.messages, ElementsAre(Bytes{1, 2, 3}));
  EXPECT_EQ(b.struct_size, sizeof(FlutterDesktopMessage));
}

// Setting a null callback must leave the same state as never having set one: not handled, yet the
// sender gets exactly one reply, and it is empty.
TEST_F(EngineTest, AnswersAnEmptyReplyItselfWhenNoCallbackIsSet) {
  Channel removed;
  SetCallback("removed", &removed);
  FlutterDesktopMessengerSetCallback(messenger(), "removed", nullptr, nullptr);

  for (const char* name : {"never_set", "removed"}) {
    standin::SendOutcome outcome = engine_.Send(name, {1});
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_THAT(outcome.replies, ElementsAre(Bytes{})) << name;
    EXPECT_FALSE(engine_.HasHandler(name)) << name;
  }
  EXPECT_THAT(removed.messages, IsEmpty());
}

TEST_F(EngineTest, ShowsEveryReplyGivenDuringDelivery) {
  Channel twice;
  twice.answers_per_message = 2;
  SetCallback("twice", &twice);

  EXPECT_EQ(engine_.Send("twice", {}).replies.size(), 2u);
  EXPECT_EQ(engine_.UnansweredMessageCount(), 0u);
}

TEST_F(EngineTest, DropsAReplyGivenAfterTheSendReturned) {
  Channel later;
  later.answers_per_message = 0;
  SetCallback("later", &later);
  std::vector<Bytes> replies;

  // Uses the C function so that RecordReply would still catch a late reply if the engine passed
  // one on after the send.
  ASSERT_TRUE(StandInEngineSendMessage(engine_.handle(), "later", nullptr, 0,
                                       &RecordReply, &replies));
  ASSERT_EQ(later.handles.size(), 1u);
  EXPECT_EQ(engine_.UnansweredMessageCount(), 1u);

  const uint8_t reply[] = {1};
  FlutterDesktopMessengerSendResponse(messenger(), later.handles[0], reply, 1);
  // The handle is spent: a repeat is ignored rather than taken for a newer
  // message.
  FlutterDesktopMessengerSendResponse(messenger(), later.handles[0], reply, 1);

  // Two responses were sent but one counts as late: the first uses up the handle and the repeat
  // changes nothing.
  EXPECT_THAT(replies, IsEmpty());
  EXPECT_EQ(engine_.LateReplyCount(), 1u);
  EXPECT_EQ(engine_.UnansweredMessageCount(), 0u);
}

TEST_F(EngineTest, PassesWhatThePluginSendsToTheSentCallback) {
  const uint8_t event[] = {9, 9};
  std::vector<Bytes> replies;

  EXPECT_TRUE(FlutterDesktopMessengerSend(messenger(), "events", event, 2));
  // Length 1 sends only the first of the two bytes, hence Bytes{9} below.
  EXPECT_TRUE(FlutterDesktopMessengerSendWithReply(messenger(), "calls", event,
                                                   1, &RecordReply, &replies));

  // TakeSent hands over what was sent on that channel and forgets it, so the second look at
  // "events" finds nothing.
  EXPECT_THAT(engine_.TakeSent("events"), ElementsAre(Bytes{9, 9}));
  EXPECT_THAT(engine_.TakeSent("calls"), ElementsAre(Bytes{9}));
  EXPECT_THAT(engine_.TakeSent("events"), IsEmpty());
  // Nothing on the Dart side answers.
  EXPECT_THAT(replies, ElementsAre(Bytes{}));
}

// Destruction handlers carry no user data, so what they see is kept here.
struct DestructionLog {
  std::vector<std::string> calls;
  StandInEngineRef engine = nullptr;
  bool available_during_destruction = true;
  bool routed_during_destruction = true;
  bool sent_during_destruction = true;
};
// Set by EngineDestructionTest for the length of one test. The handlers dereference it unchecked,
// so they may run only while that fixture exists.
DestructionLog* g_log = nullptr;

void FirstHandler(FlutterDesktopPluginRegistrarRef registrar) {
  g_log->calls.push_back("first");
  FlutterDesktopMessengerRef messenger =
      FlutterDesktopPluginRegistrarGetMessenger(registrar);
  g_log->available_during_destruction =
      FlutterDesktopMessengerIsAvailable(messenger);
  g_log->routed_during_destruction =
      StandInEngineHasHandler(g_log->engine, "channel");
  const uint8_t goodbye[] = {1};
  g_log->sent_during_destruction =
      FlutterDesktopMessengerSend(messenger, "goodbye", goodbye, 1);
}

void SecondHandler(FlutterDesktopPluginRegistrarRef) {
  g_log->calls.push_back("second");
}

class EngineDestructionTest : public EngineTest {
 protected:
  // engine_ belongs to the base class and is ready by now, as is log_, whose address stays valid
  // until the destructor clears g_log.
  EngineDestructionTest() {
    log_.engine = engine_.handle();
    g_log = &log_;
  }
  ~EngineDestructionTest() override { g_log = nullptr; }

  DestructionLog log_;
};

// As Flutter's engine shuts down: the messenger is cut off from the engine
// first, and the destruction handlers run after, so what they send meets no
// engine.
TEST_F(EngineDestructionTest, CutsTheMessengerOffThenRunsEachDistinctHandler) {
  Channel channel;
  SetCallback("channel", &channel);
  FlutterDesktopPluginRegistrarRef registrar = engine_.registrar();
  FlutterDesktopMessengerRef messenger =
      FlutterDesktopPluginRegistrarGetMessenger(registrar);
  EXPECT_TRUE(FlutterDesktopMessengerIsAvailable(messenger));
  FlutterDesktopPluginRegistrarSetDestructionHandler(registrar, &FirstHandler);
  FlutterDesktopPluginRegistrarSetDestructionHandler(registrar, &SecondHandler);
  FlutterDesktopPluginRegistrarSetDestructionHandler(registrar, &FirstHandler);

  engine_.DestroyRegistrar();
  engine_.DestroyRegistrar();

  EXPECT_THAT(log_.calls, ElementsAre("first", "second"));
  EXPECT_FALSE(log_.available_during_destruction);
  EXPECT_FALSE(log_.routed_during_destruction);
  EXPECT_FALSE(log_.sent_during_destruction);
  EXPECT_THAT(engine_.TakeSent("goodbye"), IsEmpty());
  EXPECT_EQ(engine_.SendsAfterShutdown("goodbye"), 1u);
  EXPECT_EQ(engine_.CallsAfterShutdown(), 1u);
  EXPECT_FALSE(FlutterDesktopMessengerIsAvailable(messenger));
  EXPECT_EQ(engine_.registrar(), nullptr);
}

TEST_F(EngineDestructionTest, AfterwardsDropsHandlersAndIgnoresTraffic) {
  Channel channel;
  SetCallback("channel", &channel);
  FlutterDesktopMessengerRef stale = messenger();

  engine_.DestroyRegistrar();

  EXPECT_FALSE(engine_.HasHandler("channel"));
  standin::SendOutcome outcome = engine_.Send("channel", {1});
  EXPECT_FALSE(outcome.handled);
  EXPECT_THAT(outcome.replies, ElementsAre(Bytes{}));
  EXPECT_THAT(channel.messages, IsEmpty());

  const uint8_t event[] = {1};
  EXPECT_EQ(engine_.SendsAfterShutdown("events"), 0u);
  EXPECT_FALSE(FlutterDesktopMessengerSend(stale, "events", event, 1));
  EXPECT_FALSE(FlutterDesktopMessengerSend(stale, "events", event, 1));
  EXPECT_FALSE(FlutterDesktopMessengerSendWithReply(stale, "calls", event, 1,
                                                    nullptr, nullptr));
  EXPECT_THAT(engine_.TakeSent("events"), IsEmpty());
  // Ignored, but each attempt is counted.
  EXPECT_EQ(engine_.SendsAfterShutdown("events"), 2u);
  EXPECT_EQ(engine_.SendsAfterShutdown("calls"), 1u);
  EXPECT_EQ(engine_.SendsAfterShutdown("other"), 0u);
  EXPECT_EQ(StandInEngineSendsAfterShutdown(engine_.handle(), nullptr), 3u);
  FlutterDesktopMessengerSetCallback(stale, "channel", &OnMessage, &channel);
  EXPECT_FALSE(engine_.HasHandler("channel"));
  EXPECT_EQ(engine_.CallsAfterShutdown(), 4u) << "three sends, one callback";
}

// The engine that went cannot take a reply any more, not even for a message
// delivered to be answered later: it is ignored, as a call that would meet
// a null engine in Flutter.
TEST_F(EngineDestructionTest, AReplyAfterTheCutReachesNobody) {
  Channel later;
  later.answers_per_message = 0;
  SetCallback("later", &later);
  FlutterDesktopMessengerRef stale = messenger();
  std::vector<Bytes> replies;
  ASSERT_TRUE(StandInEnginePostMessage(engine_.handle(), "later", nullptr, 0,
                                       &RecordReply, &replies));
  ASSERT_EQ(later.handles.size(), 1u);

  engine_.DestroyRegistrar();
  const uint8_t reply[] = {1};
  FlutterDesktopMessengerSendResponse(stale, later.handles[0], reply, 1);

  EXPECT_THAT(replies, IsEmpty());
  EXPECT_EQ(engine_.CallsAfterShutdown(), 1u);
  EXPECT_EQ(engine_.UnansweredMessageCount(), 1u);
}

TEST(EngineInstancesTest, AreIndependent) {
  standin::Engine one;
  standin::Engine two;
  Channel first;
  Channel second;
  second.answer = {2};
  FlutterDesktopMessengerSetCallback(
      FlutterDesktopPluginRegistrarGetMessenger(one.registrar()), "c",
      &OnMessage, &first);
  FlutterDesktopMessengerSetCallback(
      FlutterDesktopPluginRegistrarGetMessenger(two.registrar()), "c",
      &OnMessage, &second);

  // Both engines use the channel name "c", so state shared between them would show as a lost
  // callback in `two` or a message in `first`.
  one.DestroyRegistrar();

  EXPECT_FALSE(one.HasHandler("c"));
  EXPECT_THAT(two.Send("c", {5}).replies, ElementsAre(Bytes{2}));
  EXPECT_THAT(first.messages, IsEmpty());
  EXPECT_THAT(second.messages, ElementsAre(Bytes{5}));
}

}  // namespace
