// The stand-in engine through the FlBinaryMessenger interface alone, as the
// Dart side and the engine itself would drive it.

#include <flutter_linux/flutter_linux.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <standin/linux_engine.h>

#include <list>
#include <string>
#include <thread>
#include <vector>

#include "host_linux/fl_test_support.h"

namespace {

using fl_test::Bytes;
using fl_test::ToBytes;
using fl_test::ToGBytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What one channel's handler saw and how it answers.
struct Channel {
  std::vector<std::string> channels;
  std::vector<Bytes> messages;
  Bytes answer = {42};
  bool answer_at_once = true;
  // The handles of messages it did not answer, for answering later.
  std::vector<FlBinaryMessengerResponseHandle*> kept;
  // Counts runs of CountDestroy, one for each registration that ended, so a channel registered
  // twice can reach 2.
  int destroyed = 0;

  // Gives back the references that OnMessage took. A test that releases a handle itself must also
  // remove it from the list, or it would be released twice here.
  ~Channel() {
    for (FlBinaryMessengerResponseHandle* handle : kept) {
      g_object_unref(handle);
    }
  }
};

// Records the message first, then either answers inside the call or keeps the handle. SetHandler
// passes the Channel as user_data, so one function serves all channels.
void OnMessage(FlBinaryMessenger* messenger,
               const gchar* channel,
               GBytes* message,
               FlBinaryMessengerResponseHandle* response_handle,
               gpointer user_data) {
  auto* self = static_cast<Channel*>(user_data);
  self->channels.push_back(channel);
  self->messages.push_back(ToBytes(message));
  if (!self->answer_at_once) {
    // The extra reference keeps the handle valid after this function returns, when a test answers
    // through it.
    self->kept.push_back(
        FL_BINARY_MESSENGER_RESPONSE_HANDLE(g_object_ref(response_handle)));
    return;
  }
  g_autoptr(GBytes) answer = ToGBytes(self->answer);
  EXPECT_TRUE(fl_binary_messenger_send_response(messenger, response_handle,
                                                answer, nullptr));
}

// Only counts: the Channel belongs to the fixture's list, so it must not be freed here.
void CountDestroy(gpointer user_data) {
  ++static_cast<Channel*>(user_data)->destroyed;
}

class FlEngineTest : public ::testing::Test {
 protected:
  // Channels outlive the engine, whose shutdown runs their destroy-notify.
  Channel& NewChannel() { return channels_.emplace_back(); }

  void SetHandler(const char* name, Channel* channel) {
    fl_binary_messenger_set_message_handler_on_channel(
        engine_.messenger(), name, OnMessage, channel, CountDestroy);
  }

  // Warnings that the cases provoke are kept, not printed.
  fl_test::LogCapture log_;
  // A list never moves its elements as it grows, so the references from NewChannel and the
  // pointers held by the engine stay valid when a test adds another channel.
  std::list<Channel> channels_;
  // Members are destroyed in reverse order, so the engine, declared last, goes first, while the
  // channels and the log capture still exist.
  standin::LinuxEngine engine_;
};

TEST_F(FlEngineTest, RoutesEachMessageToTheHandlerOfItsChannel) {
  Channel& a = NewChannel();
  Channel& b = NewChannel();
  b.answer = {7, 8};
  SetHandler("a", &a);
  SetHandler("b", &b);

  const size_t ticket = engine_.Post("b", {1, 2, 3});

  EXPECT_TRUE(engine_.Handled(ticket));
  EXPECT_THAT(b.channels, ElementsAre("b"));
  EXPECT_THAT(b.messages, ElementsAre(Bytes{1, 2, 3}));
  EXPECT_THAT(a.messages, IsEmpty());
  // Answered at once, yet handed over only when the main context runs.
  EXPECT_EQ(engine_.ReplyTo(ticket), std::nullopt);
  EXPECT_EQ(engine_.PendingReplyCount(), 1u);
  standin::LinuxEngine::RunPending();
  EXPECT_EQ(engine_.ReplyTo(ticket), (Bytes{7, 8}));
  EXPECT_EQ(engine_.PendingReplyCount(), 0u);
  EXPECT_EQ(engine_.UnansweredCount(), 0u);
}

TEST_F(FlEngineTest, AnswersAnEmptyReplyItselfWithoutAHandler) {
  Channel& removed = NewChannel();
  SetHandler("removed", &removed);
  // A null handler removes the registration, which also runs the destroy-notify that SetHandler
  // passed, hence the count of 1 below.
  fl_binary_messenger_set_message_handler_on_channel(
      engine_.messenger(), "removed", nullptr, nullptr, nullptr);

  for (const char* name : {"never_set", "removed"}) {
    const size_t ticket = engine_.Post(name, {1});
    EXPECT_FALSE(engine_.Handled(ticket)) << name;
    standin::LinuxEngine::RunPending();
    // An empty reply is a value and differs from nullopt, which would mean that no reply has come.
    EXPECT_EQ(engine_.ReplyTo(ticket), Bytes()) << name;
    EXPECT_FALSE(engine_.HasHandler(name)) << name;
  }
  EXPECT_THAT(removed.messages, IsEmpty());
  EXPECT_EQ(removed.destroyed, 1);
}

TEST_F(FlEngineTest, AnAnswerMayComeLaterFromAnotherThread) {
  Channel& later = NewChannel();
  later.answer_at_once = false;
  SetHandler("later", &later);

  const size_t ticket = engine_.Post("later", {});
  ASSERT_EQ(later.kept.size(), 1u);
  EXPECT_EQ(engine_.UnansweredCount(), 1u);

  FlBinaryMessenger* messenger = engine_.messenger();
  FlBinaryMessengerResponseHandle* handle = later.kept[0];
  std::thread worker([messenger, handle] {
    g_autoptr(GBytes) answer = ToGBytes({9});
    EXPECT_TRUE(
        fl_binary_messenger_send_response(messenger, handle, answer, nullptr));
  });
  // Joining first makes sure the answer has been sent, and the handle is no longer in use, before
  // the checks and the teardown.
  worker.join();

  ASSERT_TRUE(standin::LinuxEngine::RunUntil(
      [&] { return engine_.ReplyTo(ticket).has_value(); }));
  EXPECT_EQ(engine_.ReplyTo(ticket), Bytes{9});
  EXPECT_EQ(engine_.UnansweredCount(), 0u);
  // Answering is thread-safe, so it is not counted.
  EXPECT_EQ(engine_.OffThreadCallCount(), 0u);
}

TEST_F(FlEngineTest, ASecondAnswerIsRefusedAndCounted) {
  Channel& twice = NewChannel();
  twice.answer_at_once = false;
  SetHandler("twice", &twice);
  const size_t ticket = engine_.Post("twice", {});
  ASSERT_EQ(twice.kept.size(), 1u);

  g_autoptr(GBytes) first = ToGBytes({1});
  g_autoptr(GBytes) second = ToGBytes({2});
  g_autoptr(GError) error = nullptr;
  EXPECT_TRUE(fl_binary_messenger_send_response(engine_.messenger(),
                                                twice.kept[0], first, nullptr));
  EXPECT_FALSE(fl_binary_messenger_send_response(
      engine_.messenger(), twice.kept[0], second, &error));

  EXPECT_TRUE(g_error_matches(error, FL_BINARY_MESSENGER_ERROR,
                              FL_BINARY_MESSENGER_ERROR_ALREADY_RESPONDED));
  EXPECT_EQ(engine_.DoubleAnswerCount(), 1u);
  // Delivery comes after both attempts, so the reply of {1} shows that the refused {2} did not
  // replace the first one.
  standin::LinuxEngine::RunPending();
  EXPECT_EQ(engine_.ReplyTo(ticket), Bytes{1});
}

TEST_F(FlEngineTest, AMessageLeftUnansweredStaysCountedAndWarns) {
  Channel& silent = NewChannel();
  silent.answer_at_once = false;
  SetHandler("silent", &silent);
  const size_t ticket = engine_.Post("silent", {});
  ASSERT_EQ(silent.kept.size(), 1u);

  // Drops the reference that OnMessage took. It is the last one, since the warning is expected
  // right after this line.
  g_object_unref(silent.kept[0]);
  // Without this, ~Channel would release the same handle again.
  silent.kept.clear();

  EXPECT_EQ(engine_.UnansweredCount(), 1u);
  EXPECT_EQ(log_.Count("freed without a response"), 1u);
  standin::LinuxEngine::RunPending();
  // Unlike a channel without a handler, which gets an empty reply, this message gets none at all.
  EXPECT_EQ(engine_.ReplyTo(ticket), std::nullopt);
}

TEST_F(FlEngineTest, ReplacingOrRemovingAHandlerRunsItsDestroyNotify) {
  Channel& first = NewChannel();
  Channel& second = NewChannel();
  SetHandler("c", &first);
  SetHandler("c", &first);  // the same data again still ends the first
  // Each call to SetHandler is a registration of its own: the second ends the first and the third
  // ends the second, so the count goes to 1 and then 2.
  EXPECT_EQ(first.destroyed, 1);
  SetHandler("c", &second);
  EXPECT_EQ(first.destroyed, 2);

  engine_.Post("c", {});
  EXPECT_THAT(second.messages, ElementsAre(Bytes{}));
  EXPECT_THAT(first.messages, IsEmpty());

  fl_binary_messenger_set_message_handler_on_channel(engine_.messenger(), "c",
                                                     nullptr, nullptr, nullptr);
  EXPECT_EQ(second.destroyed, 1);
  EXPECT_FALSE(engine_.HasHandler("c"));
}

// Stores the result in the caller's variable and takes a reference, since the result may be freed
// once the callback returns. The test must release it after the finish call.
void RecordReady(GObject*, GAsyncResult* result, gpointer user_data) {
  *static_cast<GAsyncResult**>(user_data) =
      G_ASYNC_RESULT(g_object_ref(result));
}

TEST_F(FlEngineTest, WhatThePluginSendsReachesTheTestAndGetsAnEmptyReply) {
  g_autoptr(GBytes) event = ToGBytes({1, 2});
  GAsyncResult* result = nullptr;
  fl_binary_messenger_send_on_channel(engine_.messenger(), "events", event,
                                      nullptr, nullptr, nullptr);
  // A null message is allowed and shows up in TakeSent as empty bytes.
  fl_binary_messenger_send_on_channel(engine_.messenger(), "events", nullptr,
                                      nullptr, RecordReady, &result);

  EXPECT_THAT(engine_.TakeSent("events"), ElementsAre(Bytes{1, 2}, Bytes{}));
  EXPECT_EQ(engine_.SendsAfterShutdown(), 0u);
  EXPECT_EQ(result, nullptr);  // never inside the call
  ASSERT_TRUE(
      standin::LinuxEngine::RunUntil([&] { return result != nullptr; }));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GBytes) reply = fl_binary_messenger_send_on_channel_finish(
      engine_.messenger(), result, &error);
  // Released before the assertion below, which could leave the test early; reply and error have
  // owners of their own.
  g_object_unref(result);
  // The message is read only if the assertion fails, when finish has returned null and set the
  // error.
  ASSERT_NE(reply, nullptr) << error->message;
  EXPECT_EQ(g_bytes_get_size(reply), 0u);
}

TEST_F(FlEngineTest, ShutdownDropsEveryHandlerAndIgnoresWhatFollows) {
  Channel& a = NewChannel();
  Channel& b = NewChannel();
  Channel& kept = NewChannel();
  kept.answer_at_once = false;
  SetHandler("a", &a);
  SetHandler("b", &b);
  SetHandler("kept", &kept);
  const size_t answered = engine_.Post("a", {});  // reply not yet handed over
  engine_.Post("kept", {});

  engine_.Shutdown();

  EXPECT_EQ(a.destroyed, 1);
  EXPECT_EQ(b.destroyed, 1);
  EXPECT_EQ(kept.destroyed, 1);
  EXPECT_FALSE(engine_.HasHandler("a"));
  // The answer to "a" was waiting for the main context; shutdown discards it, so running the
  // context afterwards delivers nothing.
  EXPECT_EQ(engine_.PendingReplyCount(), 0u);
  standin::LinuxEngine::RunPending();
  EXPECT_EQ(engine_.ReplyTo(answered), std::nullopt);

  // An answer is accepted and dropped; a handler set now is released at
  // once; nothing is delivered or sent any more.
  EXPECT_TRUE(fl_binary_messenger_send_response(
      engine_.messenger(), kept.kept[0], nullptr, nullptr));
  Channel& late = NewChannel();
  SetHandler("late", &late);
  EXPECT_EQ(late.destroyed, 1);
  const size_t after = engine_.Post("a", {});
  EXPECT_FALSE(engine_.Handled(after));
  g_autoptr(GBytes) event = ToGBytes({1});
  GAsyncResult* result = nullptr;
  fl_binary_messenger_send_on_channel(engine_.messenger(), "events", event,
                                      nullptr, RecordReady, &result);
  fl_binary_messenger_send_on_channel(engine_.messenger(), "events", nullptr,
                                      nullptr, nullptr, nullptr);
  fl_binary_messenger_send_on_channel(engine_.messenger(), "other", event,
                                      nullptr, nullptr, nullptr);
  EXPECT_THAT(engine_.TakeSent("events"), IsEmpty());
  // Dropped, but each attempt is counted.
  EXPECT_EQ(engine_.SendsAfterShutdown("events"), 2u);
  EXPECT_EQ(engine_.SendsAfterShutdown("other"), 1u);
  EXPECT_EQ(engine_.SendsAfterShutdown("a"), 0u);
  // Two on "events" and one on "other" make 3; the messages posted to "a" go the other way and do
  // not count.
  EXPECT_EQ(engine_.SendsAfterShutdown(), 3u);
  // The callback still runs after shutdown, so a caller waiting on it is not left hanging; it gets
  // a closed error in place of a reply.
  ASSERT_TRUE(
      standin::LinuxEngine::RunUntil([&] { return result != nullptr; }));
  g_autoptr(GError) error = nullptr;
  EXPECT_EQ(fl_binary_messenger_send_on_channel_finish(engine_.messenger(),
                                                       result, &error),
            nullptr);
  g_object_unref(result);
  EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED));
  standin::LinuxEngine::RunPending();
  // After shutdown even the empty reply for an unhandled message is absent.
  EXPECT_EQ(engine_.ReplyTo(after), std::nullopt);
}

// Whether a worker finds the default main context free to take, in which
// case g_main_context_invoke there would run its function on the worker.
bool WorkerCanAcquireTheMainContext() {
  // Written by the worker and read after join, which orders the two, so no lock is needed.
  bool acquired = false;
  std::thread worker([&acquired] {
    acquired = g_main_context_acquire(nullptr);
    // Only a successful acquire may be paired with a release, and the release has to come from the
    // same thread.
    if (acquired) {
      g_main_context_release(nullptr);
    }
  });
  worker.join();
  return acquired;
}

TEST_F(FlEngineTest, OwnsItsMainContextAsARunningMainLoopDoes) {
  EXPECT_TRUE(g_main_context_is_owner(nullptr));
  EXPECT_FALSE(WorkerCanAcquireTheMainContext());
  // Shutdown gives up the ownership, so the same probe now succeeds.
  engine_.Shutdown();
  EXPECT_TRUE(WorkerCanAcquireTheMainContext());
}

TEST_F(FlEngineTest, CallsOffThePlatformThreadAreCountedAndWarned) {
  Channel& channel = NewChannel();
  FlBinaryMessenger* messenger = engine_.messenger();
  FlPluginRegistry* registry = engine_.registry();
  std::thread worker([messenger, registry, &channel] {
    fl_binary_messenger_set_message_handler_on_channel(
        messenger, "c", OnMessage, &channel, CountDestroy);
    fl_binary_messenger_send_on_channel(messenger, "c", nullptr, nullptr,
                                        nullptr, nullptr);
    g_object_unref(
        fl_plugin_registry_get_registrar_for_plugin(registry, "Plugin"));
  });
  worker.join();

  // Setting the handler, sending, and asking for the registrar count once each; releasing the
  // registrar adds nothing.
  EXPECT_EQ(engine_.OffThreadCallCount(), 3u);
  EXPECT_EQ(log_.Count("called off the platform thread"), 3u);
}

}  // namespace
