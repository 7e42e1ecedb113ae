// FlEventChannel on the stand-in engine: the listen/cancel protocol as the
// Dart side speaks it, and the events that come back.

#include <flutter_linux/flutter_linux.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <standin/linux_engine.h>

#include <string>
#include <thread>
#include <vector>

#include "host_linux/fl_test_support.h"

namespace {

using fl_test::Bytes;
using fl_test::Describe;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kChannel[] = "test/events";

class FlEventChannelTest : public ::testing::Test {
 protected:
  // Uses engine_ and codec_ to build the channel, which works only because both are declared
  // before channel_. The fixture itself is the user data of the handlers, so its fields steer and
  // record them.
  FlEventChannelTest()
      : codec_(fl_standard_method_codec_new()),
        channel_(fl_event_channel_new(engine_.messenger(),
                                      kChannel,
                                      FL_METHOD_CODEC(codec_))) {
    fl_event_channel_set_stream_handlers(channel_, OnListen, OnCancel, this,
                                         OnDestroy);
  }

  // Runs before any member is destroyed, so the engine, the log and the counter still exist while
  // the channel is released.
  ~FlEventChannelTest() override {
    g_object_unref(channel_);
    g_object_unref(codec_);
  }

  // Shared by both handlers: logs one line such as "listen a", then returns null for success or an
  // error whose details are the code plus " details".
  static FlMethodErrorResponse* Handle(const char* what,
                                       FlValue* args,
                                       const char* error_code,
                                       FlEventChannelTest* self) {
    // There are no arguments when the channel cancels an old stream by itself; the line then reads
    // "cancel (none)".
    self->log_.push_back(std::string(what) + " " +
                         (args == nullptr ? "(none)" : Describe(args)));
    if (error_code == nullptr) {
      return nullptr;
    }
    g_autoptr(FlValue) details =
        fl_value_new_string((std::string(error_code) + " details").c_str());
    return fl_method_error_response_new(error_code, "failed", details);
  }

  static FlMethodErrorResponse* OnListen(FlEventChannel*,
                                         FlValue* args,
                                         gpointer user_data) {
    auto* self = static_cast<FlEventChannelTest*>(user_data);
    return Handle("listen", args, self->listen_error_, self);
  }

  static FlMethodErrorResponse* OnCancel(FlEventChannel*,
                                         FlValue* args,
                                         gpointer user_data) {
    auto* self = static_cast<FlEventChannelTest*>(user_data);
    return Handle("cancel", args, self->cancel_error_, self);
  }

  static void OnDestroy(gpointer user_data) {
    ++static_cast<FlEventChannelTest*>(user_data)->destroyed_;
  }

  // Speaks for the Dart side. If no reply comes, it fails the expectation and returns bytes that
  // no test here expects, so a comparison by the caller fails too.
  Bytes Call(const char* method, const char* argument) {
    g_autoptr(FlValue) args = fl_value_new_string(argument);
    std::optional<Bytes> reply =
        engine_.Call(kChannel, fl_test::EncodeCall(method, args));
    EXPECT_TRUE(reply.has_value()) << method;
    return reply.value_or(Bytes{1, 2, 3});
  }

  Bytes Listen(const char* argument = "a") { return Call("listen", argument); }
  Bytes Cancel(const char* argument = "a") { return Call("cancel", argument); }

  // A success flag of 0 followed by a null value, also 0.
  const Bytes kNullSuccess = {0, 0};

  // Destroyed last: shutdown warnings and criticals are kept, not printed.
  fl_test::LogCapture glib_log_;
  standin::LinuxEngine engine_;
  FlStandardMethodCodec* codec_;
  FlEventChannel* channel_;
  std::vector<std::string> log_;
  // Read at the time of the call, so a test can set it any time before it sends the request; null
  // means success.
  const char* listen_error_ = nullptr;
  const char* cancel_error_ = nullptr;
  int destroyed_ = 0;
};

TEST_F(FlEventChannelTest, ListenStartsAStreamWhoseEventsAreEnvelopes) {
  EXPECT_EQ(Listen(), kNullSuccess);
  g_autoptr(FlValue) event = fl_value_new_map();
  fl_value_set_string_take(event, "type",
                           fl_value_new_string("meeting_started"));
  // An FlValue holding null is a proper event and goes out as a success envelope, unlike the null
  // pointer that ANullEventIsRefused passes.
  g_autoptr(FlValue) null_event = fl_value_new_null();
  g_autoptr(FlValue) details = fl_value_new_float(1.5);

  EXPECT_TRUE(fl_event_channel_send(channel_, event, nullptr, nullptr));
  EXPECT_TRUE(fl_event_channel_send(channel_, null_event, nullptr, nullptr));
  EXPECT_TRUE(fl_event_channel_send_error(channel_, "E", "bad", details,
                                          nullptr, nullptr));
  EXPECT_TRUE(fl_event_channel_send_error(channel_, "F", nullptr, nullptr,
                                          nullptr, nullptr));
  // The end of the stream is an empty message, with no envelope, hence the last Bytes{} below.
  EXPECT_TRUE(fl_event_channel_send_end_of_stream(channel_, nullptr, nullptr));

  EXPECT_THAT(engine_.TakeSent(kChannel),
              ElementsAre(fl_test::SuccessEnvelope(event), kNullSuccess,
                          fl_test::ErrorEnvelope("E", "bad", details),
                          fl_test::ErrorEnvelope("F", nullptr), Bytes{}));
  // The event was borrowed: it is still ours.
  EXPECT_EQ(fl_value_get_length(event), 1u);
  EXPECT_THAT(log_, ElementsAre("listen a"));
}

TEST_F(FlEventChannelTest, ANullEventIsRefused) {
  EXPECT_FALSE(fl_event_channel_send(channel_, nullptr, nullptr, nullptr));
  EXPECT_THAT(engine_.TakeSent(kChannel), IsEmpty());
  // The refusal is a failed precondition, which GLib logs as a critical; glib_log_ catches it.
  EXPECT_EQ(glib_log_.Count("assertion 'event != nullptr' failed"), 1u);
}

TEST_F(FlEventChannelTest, ListenWhileListeningCancelsTheOldStreamFirst) {
  Listen("first");
  Listen("second");
  // The second listen makes the channel call the cancel handler without arguments before the new
  // listen.
  EXPECT_THAT(log_,
              ElementsAre("listen first", "cancel (none)", "listen second"));
}

TEST_F(FlEventChannelTest, CancelEndsTheStreamOnce) {
  Listen();
  EXPECT_EQ(Cancel("bye"), kNullSuccess);
  // The stream has already ended, so the channel answers with the error itself and the log keeps
  // one cancel.
  EXPECT_EQ(Cancel(),
            fl_test::ErrorEnvelope("error", "No active stream to cancel"));
  EXPECT_THAT(log_, ElementsAre("listen a", "cancel bye"));
}

TEST_F(FlEventChannelTest, CancelWithoutListenNeverReachesTheHandler) {
  EXPECT_EQ(Cancel(),
            fl_test::ErrorEnvelope("error", "No active stream to cancel"));
  EXPECT_THAT(log_, IsEmpty());
}

TEST_F(FlEventChannelTest, HandlerErrorsAreAnsweredAsErrorEnvelopes) {
  listen_error_ = "LISTEN";
  cancel_error_ = "CANCEL";
  // Handle builds its details this way from the code: "LISTEN" becomes "LISTEN details".
  g_autoptr(FlValue) listen_details = fl_value_new_string("LISTEN details");
  g_autoptr(FlValue) cancel_details = fl_value_new_string("CANCEL details");

  EXPECT_EQ(Listen(),
            fl_test::ErrorEnvelope("LISTEN", "failed", listen_details));
  // A failed listen still counts as listening, so that the cancel reaches
  // the handler to clean up.
  EXPECT_EQ(Cancel(),
            fl_test::ErrorEnvelope("CANCEL", "failed", cancel_details));
  EXPECT_THAT(log_, ElementsAre("listen a", "cancel a"));
}

TEST_F(FlEventChannelTest, OtherMethodsAreAnErrorAndOtherBytesEmpty) {
  EXPECT_EQ(
      Call("pause", "x"),
      fl_test::ErrorEnvelope("error", "Unknown event channel request 'pause'"));
  // {0xFF} does not begin with a string name and {} has nothing to read, so neither decodes as a
  // call and the reply is empty rather than an error envelope.
  const Bytes undecodable[] = {{0xFF}, {}};
  for (const Bytes& message : undecodable) {
    EXPECT_EQ(engine_.Call(kChannel, message), Bytes())
        << ::testing::PrintToString(message);
  }
  EXPECT_THAT(log_, IsEmpty());
}

TEST_F(FlEventChannelTest, ReplacedHandlersAreReleasedFirstAndAtShutdown) {
  fl_event_channel_set_stream_handlers(channel_, OnListen, OnCancel, this,
                                       OnDestroy);
  // The constructor made the first registration, so this second one ends it although the data is
  // the same; shutdown ends the second.
  EXPECT_EQ(destroyed_, 1);
  Listen();
  engine_.Shutdown();
  EXPECT_EQ(destroyed_, 2);
  // Nothing is sent once the engine is gone.
  g_autoptr(FlValue) event = fl_value_new_int(1);
  fl_event_channel_send(channel_, event, nullptr, nullptr);
  EXPECT_THAT(engine_.TakeSent(kChannel), IsEmpty());
}

TEST_F(FlEventChannelTest, EventsSentOffThePlatformThreadAreCounted) {
  Listen();
  // Copied to a local so that the worker captures the pointer alone, not the fixture.
  FlEventChannel* channel = channel_;
  std::thread worker([channel] {
    g_autoptr(FlValue) event = fl_value_new_int(1);
    fl_event_channel_send(channel, event, nullptr, nullptr);
  });
  worker.join();
  EXPECT_EQ(engine_.OffThreadCallCount(), 1u);
  // The event channel sends through the binary messenger, so the warning names the messenger's
  // function.
  EXPECT_EQ(glib_log_.Count("fl_binary_messenger_send_on_channel called off"),
            1u);
}

}  // namespace
