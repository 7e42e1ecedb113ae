#include <flutter/encodable_value.h>
#include <flutter/event_channel.h>
#include <flutter/event_sink.h>
#include <flutter/event_stream_handler_functions.h>
#include <flutter/plugin_registrar_windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <standin/engine.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/host/wire.h"

namespace {

using flutter::EventSink;
using flutter::StreamHandlerError;
using host_test::EncodableMap;
using host_test::EncodableValue;
using standin::Bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kChannel[] = "test/events";

using Error = std::unique_ptr<StreamHandlerError<EncodableValue>>;

// Message and details follow from the code, so a test can rebuild the expected envelope: "LISTEN"
// gives "failed" and "LISTEN details".
Error MakeError(const std::string& code) {
  return std::make_unique<StreamHandlerError<EncodableValue>>(
      code, "failed", std::make_unique<EncodableValue>(code + " details"));
}

class EventChannelTest : public ::testing::Test {
 protected:
  // registrar_ is initialized from engine_, so engine_ must stay declared before it. The wrapper
  // object belongs to the manager; the fixture only borrows it.
  EventChannelTest()
      : registrar_(flutter::PluginRegistrarManager::GetInstance()
                       ->GetRegistrar<flutter::PluginRegistrarWindows>(
                           engine_.registrar())) {
    SetHandler();
  }

  // Sets a stream handler that logs each call, keeps the latest sink and
  // answers with the errors set in listen_error_/cancel_error_.
  void SetHandler() {
    // The channel object is a local and is gone when SetHandler returns. The handler stays
    // registered with the messenger and holds this fixture by its bare pointer.
    flutter::EventChannel<EncodableValue> channel(
        registrar_->messenger(), kChannel, &host_test::Codec());
    channel.SetStreamHandler(
        std::make_unique<flutter::StreamHandlerFunctions<EncodableValue>>(
            [this](const EncodableValue* arguments,
                   std::unique_ptr<EventSink<EncodableValue>>&& events) {
              log_.push_back("listen " + Describe(arguments));
              sink_ = std::move(events);
              return listen_error_ ? MakeError(listen_error_) : nullptr;
            },
            [this](const EncodableValue* arguments) {
              log_.push_back("cancel " + Describe(arguments));
              return cancel_error_ ? MakeError(cancel_error_) : nullptr;
            }));
  }

  // Keeps null arguments, which come with an implied cancel, apart from values that are not
  // strings.
  static std::string Describe(const EncodableValue* arguments) {
    if (arguments == nullptr) {
      return "nullptr";
    }
    const auto* text = std::get_if<std::string>(arguments);
    return text ? *text : "other";
  }

  // Sends a method call and expects exactly one reply before it returns.
  Bytes Call(const std::string& method, const EncodableValue& arguments) {
    standin::SendOutcome outcome =
        engine_.Send(kChannel, host_test::EncodeCall(method, arguments));
    EXPECT_TRUE(outcome.handled);
    EXPECT_EQ(outcome.replies.size(), 1u) << method;
    // With no reply the made-up 1 2 3 goes back: indexing would be invalid, and an empty Bytes
    // could pass for a real empty reply.
    return outcome.replies.empty() ? Bytes{1, 2, 3} : outcome.replies[0];
  }

  Bytes Listen(const char* arguments = "a") {
    return Call("listen", EncodableValue(arguments));
  }
  Bytes Cancel(const char* arguments = "a") {
    return Call("cancel", EncodableValue(arguments));
  }

  const Bytes kNullSuccess = host_test::SuccessEnvelope(EncodableValue());

  standin::Engine engine_;
  flutter::PluginRegistrarWindows* registrar_;
  std::vector<std::string> log_;
  std::unique_ptr<EventSink<EncodableValue>> sink_;
  const char* listen_error_ = nullptr;
  const char* cancel_error_ = nullptr;
};

TEST_F(EventChannelTest, ListenHandsOverASinkWhoseEventsAreEnvelopes) {
  EXPECT_EQ(Listen(), kNullSuccess);
  ASSERT_NE(sink_, nullptr);
  const EncodableValue event(EncodableMap{{"type", "meeting_started"}});
  const EncodableValue details(1.5);

  sink_->Success(event);
  sink_->Success();
  sink_->Error("E", "bad", details);
  sink_->Error("F");
  // Ends the stream with an empty message and without calling the cancel handler, as the log below
  // shows.
  sink_->EndOfStream();

  EXPECT_THAT(engine_.TakeSent(kChannel),
              ElementsAre(host_test::SuccessEnvelope(event), kNullSuccess,
                          host_test::ErrorEnvelope("E", "bad", &details),
                          host_test::ErrorEnvelope("F", ""), Bytes{}));
  EXPECT_THAT(log_, ElementsAre("listen a"));
}

TEST_F(EventChannelTest, ListenWhileListeningCancelsTheOldStreamFirst) {
  Listen("first");
  // The second listen cancels with null arguments, not with "first", and only then reaches the
  // handler as a new stream.
  Listen("second");

  EXPECT_THAT(log_,
              ElementsAre("listen first", "cancel nullptr", "listen second"));
}

TEST_F(EventChannelTest, CancelEndsTheStreamOnce) {
  Listen();

  EXPECT_EQ(Cancel("bye"), kNullSuccess);
  // The stream is no longer active, so the wrapper answers by itself and the log stays at one
  // cancel.
  EXPECT_EQ(Cancel(),
            host_test::ErrorEnvelope("error", "No active stream to cancel"));
  EXPECT_THAT(log_, ElementsAre("listen a", "cancel bye"));
}

TEST_F(EventChannelTest, CancelWithoutListenNeverReachesTheHandler) {
  EXPECT_EQ(Cancel(),
            host_test::ErrorEnvelope("error", "No active stream to cancel"));
  EXPECT_THAT(log_, IsEmpty());
}

TEST_F(EventChannelTest, HandlerErrorsAreAnsweredAsErrorEnvelopes) {
  listen_error_ = "LISTEN";
  cancel_error_ = "CANCEL";
  const EncodableValue listen_details("LISTEN details");
  const EncodableValue cancel_details("CANCEL details");

  EXPECT_EQ(Listen(),
            host_test::ErrorEnvelope("LISTEN", "failed", &listen_details));
  // The failed listen still left the stream active: the cancel reaches the handler and returns its
  // error instead of "No active stream to cancel".
  EXPECT_EQ(Cancel(),
            host_test::ErrorEnvelope("CANCEL", "failed", &cancel_details));
}

TEST_F(EventChannelTest, OtherMessagesGetAnEmptyReplyUnseen) {
  // A method that is neither listen nor cancel, a byte that is not a valid call, and an empty
  // message.
  const std::vector<Bytes> messages = {
      host_test::EncodeCall("pause", EncodableValue()),
      {0xff},
      {},
  };
  for (const Bytes& message : messages) {
    EXPECT_THAT(engine_.Send(kChannel, message).replies, ElementsAre(Bytes{}))
        << ::testing::PrintToString(message);
  }
  EXPECT_THAT(log_, IsEmpty());
}

TEST_F(EventChannelTest, NullHandlerRemovesTheStream) {
  flutter::EventChannel<EncodableValue>(registrar_->messenger(), kChannel,
                                        &host_test::Codec())
      .SetStreamHandler(nullptr);

  EXPECT_FALSE(engine_.HasHandler(kChannel));
}

}  // namespace
