// FlMethodChannel and FlMethodCall on the stand-in engine, driven with bytes
// as the Dart side sends them.

#include <flutter_linux/flutter_linux.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <standin/linux_engine.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host_linux/fl_test_support.h"

namespace {

using fl_test::Bytes;
using fl_test::Describe;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kChannel[] = "test/methods";

using Answer = std::function<void(FlMethodCall*)>;

// Member order matters here. Members are built in declaration order, so engine_ exists when the
// constructor asks it for a messenger to build channel_.
class FlMethodChannelTest : public ::testing::Test {
 protected:
  FlMethodChannelTest()
      : codec_(fl_standard_method_codec_new()),
        channel_(fl_method_channel_new(engine_.messenger(),
                                       kChannel,
                                       FL_METHOD_CODEC(codec_))) {}

  // This body runs before any member is destroyed, so both references are dropped while engine_ is
  // still alive. The messenger can hold its own reference, so this unref need not end the channel.
  ~FlMethodChannelTest() override {
    g_object_unref(channel_);
    g_object_unref(codec_);
  }

  // Sets a handler that records each call and answers it with `answer`.
  void Serve(Answer answer) {
    // The answer is kept in the fixture because the channel only receives `this`. It is stored
    // before the handler is set, so OnCall finds the new one. Calling Serve again replaces it.
    answer_ = std::move(answer);
    fl_method_channel_set_method_call_handler(channel_, OnCall, this, nullptr);
  }

  // Static because the channel takes a plain C function; the fixture comes back through user_data.
  static void OnCall(FlMethodChannel*, FlMethodCall* call, gpointer user_data) {
    auto* self = static_cast<FlMethodChannelTest*>(user_data);
    // Recorded before the answer runs, as name, space and printed arguments: "greet {name: Ada}".
    self->calls_.push_back(std::string(fl_method_call_get_name(call)) + " " +
                           Describe(fl_method_call_get_args(call)));
    self->answer_(call);
  }

  // An absent reply is nullopt, which differs from the empty bytes of a "not implemented" reply.
  // Comparing with Bytes() therefore still fails if no reply came at all.
  std::optional<Bytes> Call(const char* method, FlValue* args) {
    return engine_.Call(kChannel, fl_test::EncodeCall(method, args));
  }

  // Destroyed last: shutdown warnings and criticals are kept, not printed.
  fl_test::LogCapture log_;
  standin::LinuxEngine engine_;
  // The fixture owns one reference to the codec and one to the channel, both released in the
  // destructor.
  FlStandardMethodCodec* codec_;
  FlMethodChannel* channel_;
  Answer answer_;
  std::vector<std::string> calls_;
};

TEST_F(FlMethodChannelTest, CallReachesTheHandlerAndItsAnswerComesBack) {
  g_autoptr(FlValue) hello = fl_value_new_string("hello");
  Serve([&](FlMethodCall* call) {
    EXPECT_TRUE(fl_method_call_respond_success(call, hello, nullptr));
  });
  g_autoptr(FlValue) args = fl_value_new_map();
  // The map takes over the new string, so freeing `args` is enough.
  fl_value_set_string_take(args, "name", fl_value_new_string("Ada"));

  EXPECT_EQ(Call("greet", args), fl_test::SuccessEnvelope(hello));
  EXPECT_THAT(calls_, ElementsAre("greet {name: Ada}"));
  // The result was borrowed: it is still ours.
  EXPECT_STREQ(fl_value_get_string(hello), "hello");
  EXPECT_EQ(engine_.UnansweredCount(), 0u);
}

// Every case goes through the same channel, and Serve swaps the answer between them. In the two
// literal success replies the first byte marks success and the second is the value: {0, 1} for
// true, {0, 0} for null. Both ways of saying "not implemented" must give the same empty reply.
TEST_F(FlMethodChannelTest, EachKindOfAnswerHasItsBytes) {
  g_autoptr(FlValue) details = fl_value_new_int(3);
  struct Case {
    const char* name;
    Answer answer;
    Bytes reply;
  };
  const Case cases[] = {
      {"success with a value",
       [](FlMethodCall* call) {
         g_autoptr(FlValue) result = fl_value_new_bool(true);
         fl_method_call_respond_success(call, result, nullptr);
       },
       {0, 1}},
      {"success with NULL",
       [](FlMethodCall* call) {
         fl_method_call_respond_success(call, nullptr, nullptr);
       },
       {0, 0}},
      {"error with details",
       [&](FlMethodCall* call) {
         // Code and message are copied: the caller frees its own at once.
         g_autofree gchar* code = g_strdup("INVALID_ARGS");
         g_autofree gchar* message = g_strdup("bad");
         fl_method_call_respond_error(call, code, message, details, nullptr);
       },
       fl_test::ErrorEnvelope("INVALID_ARGS", "bad", details)},
      {"error without message or details",
       [](FlMethodCall* call) {
         fl_method_call_respond_error(call, "E", nullptr, nullptr, nullptr);
       },
       fl_test::ErrorEnvelope("E", nullptr)},
      {"not implemented is an empty reply",
       [](FlMethodCall* call) {
         fl_method_call_respond_not_implemented(call, nullptr);
       },
       {}},
      {"a response object",
       [](FlMethodCall* call) {
         // The response is only lent to the call; g_autoptr drops our reference when the handler
         // returns.
         g_autoptr(FlMethodResponse) response =
             FL_METHOD_RESPONSE(fl_method_not_implemented_response_new());
         fl_method_call_respond(call, response, nullptr);
       },
       {}},
  };
  for (const Case& c : cases) {
    Serve(c.answer);
    EXPECT_EQ(Call("m", nullptr), c.reply) << c.name;
  }
  // The error answer borrowed `details`, so it is still readable here.
  EXPECT_EQ(fl_value_get_int(details), 3);
  EXPECT_EQ(engine_.UnansweredCount(), 0u);
}

TEST_F(FlMethodChannelTest, CallWithoutArgumentsHasANullValueNotNull) {
  // Both start at values that would fail the checks below, so a handler that never ran cannot pass
  // unnoticed.
  FlValueType type = FL_VALUE_TYPE_LIST;
  bool args_present = false;
  Serve([&](FlMethodCall* call) {
    FlValue* args = fl_method_call_get_args(call);
    args_present = args != nullptr;
    // Guards the type read, so that a NULL shows up as a failed expectation and not as a call on
    // NULL.
    if (args != nullptr) {
      type = fl_value_get_type(args);
    }
    fl_method_call_respond_success(call, nullptr, nullptr);
  });
  Call("isMonitoring", nullptr);
  EXPECT_TRUE(args_present);
  EXPECT_EQ(type, FL_VALUE_TYPE_NULL);
}

TEST_F(FlMethodChannelTest, UndecodableCallsAndNoHandlerAreNotImplemented) {
  const Bytes undecodable[] = {{0xFF}, {}, {7, 1, 'm'}};
  // Decoding has to fail before the handler is reached, so reaching it is itself the failure.
  Serve([](FlMethodCall*) { ADD_FAILURE() << "reached the handler"; });
  for (const Bytes& message : undecodable) {
    EXPECT_EQ(engine_.Call(kChannel, message), Bytes())
        << ::testing::PrintToString(message);
  }
  EXPECT_EQ(log_.Count("Failed to decode a method call"), 3u);

  // Passing NULL removes only the handler. The channel stays registered with the messenger and
  // gives the empty reply itself, which is why HasHandler is still true below.
  fl_method_channel_set_method_call_handler(channel_, nullptr, nullptr,
                                            nullptr);
  EXPECT_EQ(Call("m", nullptr), Bytes());
  EXPECT_TRUE(engine_.HasHandler(kChannel));
}

TEST_F(FlMethodChannelTest, AnAnswerMayComeLaterFromAWorkerThread) {
  std::vector<FlMethodCall*> held;
  Serve([&](FlMethodCall* call) {
    // The handler is only lent the call. Without this extra reference it would be freed on return,
    // before the worker could answer it.
    held.push_back(FL_METHOD_CALL(g_object_ref(call)));
  });
  // Post returns a ticket in place of a reply, so the test can go on while the call is open. The
  // handler has already run when Post returns.
  const size_t ticket =
      engine_.Post(kChannel, fl_test::EncodeCall("later", nullptr));
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(engine_.UnansweredCount(), 1u);

  FlMethodCall* call = held[0];
  // The pointer is captured by value, and the worker owns the held reference: it answers first and
  // unrefs last.
  std::thread worker([call] {
    g_autoptr(FlValue) result = fl_value_new_string("done");
    EXPECT_TRUE(fl_method_call_respond_success(call, result, nullptr));
    g_object_unref(call);
  });
  worker.join();

  // The worker's answer reaches the engine through the main loop, so joining the thread is not
  // enough; the loop has to run until the ticket has a reply.
  ASSERT_TRUE(standin::LinuxEngine::RunUntil(
      [&] { return engine_.ReplyTo(ticket).has_value(); }));
  g_autoptr(FlValue) done = fl_value_new_string("done");
  EXPECT_EQ(engine_.ReplyTo(ticket), fl_test::SuccessEnvelope(done));
  EXPECT_EQ(engine_.UnansweredCount(), 0u);
  // Answering from another thread is allowed and not counted, unlike setting a handler from one.
  EXPECT_EQ(engine_.OffThreadCallCount(), 0u);
}

TEST_F(FlMethodChannelTest, ASecondAnswerIsRefusedWithAnError) {
  g_autoptr(GError) error = nullptr;
  // Starts as TRUE so that only a real refusal can turn it to FALSE.
  gboolean second = TRUE;
  Serve([&](FlMethodCall* call) {
    fl_method_call_respond_success(call, nullptr, nullptr);
    second = fl_method_call_respond_error(call, "E", "again", nullptr, &error);
  });
  // The first answer stands: the reply is success with null, and nothing of the error "E" gets
  // through.
  EXPECT_EQ(Call("m", nullptr), (Bytes{0, 0}));
  EXPECT_FALSE(second);
  EXPECT_TRUE(g_error_matches(error, FL_BINARY_MESSENGER_ERROR,
                              FL_BINARY_MESSENGER_ERROR_ALREADY_RESPONDED));
  EXPECT_EQ(engine_.DoubleAnswerCount(), 1u);
  // Lets anything still queued run first, so that a stray second reply could not hide from the
  // count below.
  standin::LinuxEngine::RunPending();
  EXPECT_EQ(engine_.PendingReplyCount(), 0u);
}

// The handler neither answers nor takes a reference, so the call is freed once it returns, and
// that is when the warning is logged. The ticket stays at nullopt, not at an empty reply.
TEST_F(FlMethodChannelTest, ACallNeverAnsweredIsCountedAndWarnedWhenFreed) {
  Serve([](FlMethodCall*) {});
  const size_t ticket =
      engine_.Post(kChannel, fl_test::EncodeCall("forgotten", nullptr));
  standin::LinuxEngine::RunPending();
  EXPECT_EQ(engine_.ReplyTo(ticket), std::nullopt);
  EXPECT_EQ(engine_.UnansweredCount(), 1u);
  EXPECT_EQ(log_.Count("Method call 'forgotten' freed without a response"), 1u);
}

// Used as a handler's user data, to count how often its destroy notify runs.
struct Notified {
  int count = 0;
};

void CountNotify(gpointer user_data) {
  ++static_cast<Notified*>(user_data)->count;
}

// Never reads its user data, so tests can pass a Notified or NULL. It does answer, which keeps
// calls from being left open.
void Ignore(FlMethodChannel*, FlMethodCall* call, gpointer) {
  fl_method_call_respond_not_implemented(call, nullptr);
}

TEST_F(FlMethodChannelTest, ReplacingTheHandlerRunsTheOldDestroyNotifyFirst) {
  Notified notified;
  fl_method_channel_set_method_call_handler(channel_, Ignore, &notified,
                                            CountNotify);
  fl_method_channel_set_method_call_handler(channel_, Ignore, &notified,
                                            CountNotify);
  // Both handlers share one counter: 1 is the first handler released by the second, and 2 below is
  // the second released by NULL.
  EXPECT_EQ(notified.count, 1);
  fl_method_channel_set_method_call_handler(channel_, nullptr, nullptr,
                                            nullptr);
  EXPECT_EQ(notified.count, 2);
}

TEST_F(FlMethodChannelTest, TheMessengerKeepsTheChannelUntilShutdown) {
  Notified notified;
  FlMethodChannel* kept = fl_method_channel_new(
      engine_.messenger(), "test/kept", FL_METHOD_CODEC(codec_));
  fl_method_channel_set_method_call_handler(kept, Ignore, &notified,
                                            CountNotify);
  gpointer watch = kept;
  // GObject sets `watch` to NULL when the channel goes away, so its end can be seen without
  // holding a reference.
  g_object_add_weak_pointer(G_OBJECT(kept), &watch);
  g_object_unref(kept);  // the plugin's own reference

  // Our reference is gone, so the one that keeps the channel alive and answering is the
  // messenger's.
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(engine_.Call("test/kept", fl_test::EncodeCall("m", nullptr)),
            Bytes());
  EXPECT_EQ(notified.count, 0);

  // Shutdown releases the handler's user data and the last reference to the channel.
  engine_.Shutdown();
  EXPECT_EQ(notified.count, 1);
  EXPECT_EQ(watch, nullptr);
}

TEST_F(FlMethodChannelTest, ANewChannelOnTheNameClosesTheOldOne) {
  Notified old_notified;
  fl_method_channel_set_method_call_handler(channel_, Ignore, &old_notified,
                                            CountNotify);
  g_autoptr(FlMethodChannel) replacement = fl_method_channel_new(
      engine_.messenger(), kChannel, FL_METHOD_CODEC(codec_));
  // The old handler is released as soon as the new channel is created, although the fixture still
  // holds channel_.
  EXPECT_EQ(old_notified.count, 1);

  int calls = 0;
  // A lambda without captures converts to the C handler type, so the counter has to travel as user
  // data.
  fl_method_channel_set_method_call_handler(
      replacement,
      [](FlMethodChannel*, FlMethodCall* call, gpointer user_data) {
        ++*static_cast<int*>(user_data);
        fl_method_call_respond_success(call, nullptr, nullptr);
      },
      &calls, nullptr);
  // Calls are routed by channel name, so this one reaches the replacement.
  EXPECT_EQ(Call("m", nullptr), (Bytes{0, 0}));
  EXPECT_EQ(calls, 1);

  // A closed channel takes no handler: it is released at once.
  Notified late;
  fl_method_channel_set_method_call_handler(channel_, Ignore, &late,
                                            CountNotify);
  EXPECT_EQ(late.count, 1);
}

TEST_F(FlMethodChannelTest, InvokeMethodSendsTheCallAndGetsNotImplemented) {
  g_autoptr(FlValue) args = fl_value_new_int(5);
  FlMethodResponse* response = nullptr;
  // The callback cannot capture, so this carries both the channel that finish needs and the place
  // to put the response. It lives on the stack and must outlast the callback, hence the RunUntil
  // below.
  struct Done {
    FlMethodChannel* channel;
    FlMethodResponse** response;
  } done = {channel_, &response};
  fl_method_channel_invoke_method(
      channel_, "ping", args, nullptr,
      [](GObject*, GAsyncResult* result, gpointer user_data) {
        auto* target = static_cast<Done*>(user_data);
        *target->response = fl_method_channel_invoke_method_finish(
            target->channel, result, nullptr);
      },
      &done);
  // Without a callback the call is still sent; its reply is just not reported.
  fl_method_channel_invoke_method(channel_, "fire", nullptr, nullptr, nullptr,
                                  nullptr);

  // Both messages are there, in call order, before the main loop has run; only the response needs
  // the loop.
  EXPECT_THAT(engine_.TakeSent(kChannel),
              ElementsAre(fl_test::EncodeCall("ping", args),
                          fl_test::EncodeCall("fire", nullptr)));
  ASSERT_TRUE(
      standin::LinuxEngine::RunUntil([&] { return response != nullptr; }));
  EXPECT_TRUE(FL_IS_METHOD_NOT_IMPLEMENTED_RESPONSE(response));
  // The finish call handed us a reference of our own.
  g_object_unref(response);
}

TEST_F(FlMethodChannelTest, HandlersSetOffThePlatformThreadAreCounted) {
  // A local copy lets the thread capture the channel pointer alone and not the fixture.
  FlMethodChannel* channel = channel_;
  std::thread worker([channel] {
    fl_method_channel_set_method_call_handler(channel, Ignore, nullptr,
                                              nullptr);
  });
  worker.join();
  EXPECT_EQ(engine_.OffThreadCallCount(), 1u);
  EXPECT_THAT(log_.messages(),
              ElementsAre(::testing::HasSubstr(
                  "fl_method_channel_set_method_call_handler called off")));
  EXPECT_THAT(calls_, IsEmpty());
}

}  // namespace
