/*
 * Exercises Flutter's method channel wrapper against a scripted engine, in both directions. The
 * fixture installs a handler on one channel, sends it encoded calls as the Dart side would, and
 * compares the raw reply bytes that come back. Calls travel from the engine through the messenger
 * and codec to the handler, and answers return through the result object it was given. Later cases
 * separate the lifetimes of that result, its handler, its thread and the engine, using the
 * engine's counters to tell a late, dropped or missing reply apart.
 */
#include <flutter/encodable_value.h>
#include <flutter/method_channel.h>
#include <flutter/method_result_functions.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter/standard_method_codec.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <standin/engine.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/wire.h"

namespace {

using flutter::MethodCall;
using flutter::MethodResult;
using host_test::EncodableMap;
using host_test::EncodableValue;
using host_test::Envelope;
using standin::Bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr char kChannel[] = "test/methods";

using Result = std::unique_ptr<MethodResult<EncodableValue>>;

// Handlers set through Serve capture the fixture and write to its vectors, so a test can check
// both what the handler saw and what the engine got back.
class MethodChannelTest : public ::testing::Test {
 protected:
  MethodChannelTest()
      : registrar_(flutter::PluginRegistrarManager::GetInstance()
                       ->GetRegistrar<flutter::PluginRegistrarWindows>(
                           engine_.registrar())) {}

  // Sets a handler that records each call and answers it with `answer`.
  void Serve(std::function<void(Result&)> answer) {
    // The channel object is local and gone when Serve returns. The handler stays registered with
    // the messenger under the channel's name, which is why a later Call still reaches it.
    flutter::MethodChannel<EncodableValue> channel(
        registrar_->messenger(), kChannel, &host_test::Codec());
    channel.SetMethodCallHandler(
        [this, answer](const MethodCall<EncodableValue>& call, Result result) {
          calls_.push_back(call.method_name());
          if (call.arguments() != nullptr) {
            arguments_.push_back(*call.arguments());
          }
          // The result is passed by reference, so `answer` can use it in place, move it out to
          // keep it, or reset it. Whatever is left here is destroyed when the handler returns.
          answer(result);
        });
  }

  // Without a second argument the call carries a null EncodableValue, not a message cut short
  // after the method name.
  standin::SendOutcome Call(const std::string& method,
                            const EncodableValue& arguments = {}) {
    return engine_.Send(kChannel, host_test::EncodeCall(method, arguments));
  }

  // Declared before registrar_, because members are initialised in declaration order and the
  // registrar is looked up from this engine's handle.
  standin::Engine engine_;
  flutter::PluginRegistrarWindows* registrar_;
  std::vector<std::string> calls_;
  std::vector<EncodableValue> arguments_;
};

TEST_F(MethodChannelTest, CallReachesTheHandlerAndItsAnswerComesBack) {
  Serve([](Result& result) { result->Success(EncodableValue("hello")); });
  const EncodableValue arguments(EncodableMap{{"name", "Ada"}});

  standin::SendOutcome outcome = Call("greet", arguments);

  EXPECT_TRUE(outcome.handled);
  EXPECT_THAT(calls_, ElementsAre("greet"));
  EXPECT_THAT(arguments_, ElementsAre(arguments));
  // Stops the test here on a wrong count, since the next line indexes the first reply.
  ASSERT_EQ(outcome.replies.size(), 1u);
  EXPECT_EQ(outcome.replies[0], host_test::SuccessEnvelope("hello"));
}

struct AnswerCase {
  const char* name;
  // Takes the bare MethodResult, so a case can answer but cannot keep or destroy the result.
  std::function<void(MethodResult<EncodableValue>&)> answer;
  Bytes expected;
};

TEST_F(MethodChannelTest, EachKindOfAnswerIsEncodedWithTheCodec) {
  // Captured by reference in one case and passed by address to build its expected envelope, so it
  // has to outlive the table.
  const EncodableValue details(int32_t{3});
  const std::vector<AnswerCase> cases = {
      {"success without value", [](auto& r) { r.Success(); },
       host_test::SuccessEnvelope(EncodableValue())},
      {"success with value", [](auto& r) { r.Success(EncodableValue(true)); },
       host_test::SuccessEnvelope(EncodableValue(true))},
      {"error", [](auto& r) { r.Error("BAD", "went wrong"); },
       host_test::ErrorEnvelope("BAD", "went wrong")},
      {"error with details",
       [&details](auto& r) { r.Error("BAD", "", details); },
       host_test::ErrorEnvelope("BAD", "", &details)},
      {"not implemented", [](auto& r) { r.NotImplemented(); }, Bytes{}},
  };
  for (const AnswerCase& c : cases) {
    // Setting a handler replaces the one from the previous case, so the captured `c` is the case
    // being checked.
    Serve([&c](Result& result) { c.answer(*result); });
    // Not implemented is one reply of zero bytes, which differs from no reply at all:
    // ElementsAre(Bytes{}) against IsEmpty().
    EXPECT_THAT(Call("m").replies, ElementsAre(c.expected)) << c.name;
  }
}

TEST_F(MethodChannelTest, RemovedHandlerLeavesTheChannelUnhandled) {
  Serve([](Result& result) { result->Success(); });
  // A second, temporary channel object can remove the handler because registration goes by channel
  // name, not by the object that set it.
  flutter::MethodChannel<EncodableValue>(registrar_->messenger(), kChannel,
                                         &host_test::Codec())
      .SetMethodCallHandler(nullptr);

  standin::SendOutcome outcome = Call("m");

  EXPECT_FALSE(engine_.HasHandler(kChannel));
  EXPECT_FALSE(outcome.handled);
  // The empty reply matches the one for not implemented; only `handled` tells the two apart.
  EXPECT_THAT(outcome.replies, ElementsAre(Bytes{}));
  EXPECT_THAT(calls_, IsEmpty());
}

TEST_F(MethodChannelTest, UndecodableMessageIsNotImplementedUnseen) {
  Serve([](Result& result) { result->Success(); });
  const std::vector<Bytes> messages = {
      {},
      {7},                 // a string without its size
      {7, 1, 'm'},         // a name without arguments
      {3, 1, 0, 0, 0, 0},  // a name that is not a string
  };
  for (const Bytes& message : messages) {
    EXPECT_THAT(engine_.Send(kChannel, message).replies, ElementsAre(Bytes{}))
        << ::testing::PrintToString(message);
  }
  EXPECT_THAT(calls_, IsEmpty());
}

// As Flutter's wrapper does: a result destroyed unanswered is not answered
// for its handler (the engine may be gone by then); the wrapper says so, and
// the engine keeps the message's handle, which is leaked.
TEST_F(MethodChannelTest, ResultDroppedUnansweredIsNotAnswered) {
  Serve([](Result& result) { result.reset(); });

  ::testing::internal::CaptureStderr();
  // The call has to run between starting and ending the capture, because the diagnostic is written
  // when the handler drops its result.
  standin::SendOutcome outcome = Call("m");
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(outcome.handled);
  EXPECT_THAT(outcome.replies, IsEmpty());
  EXPECT_EQ(engine_.UnansweredMessageCount(), 1u);
  EXPECT_THAT(diagnostics,
              HasSubstr("Failed to respond to a message. This is a memory "
                        "leak."));
}

TEST_F(MethodChannelTest, SecondAnswerIsIgnored) {
  Serve([](Result& result) {
    result->Success(EncodableValue(1));
    result->Error("LATE");
    result->NotImplemented();
  });

  // Exactly one reply is expected, so a second answer that got through would fail the match even
  // if the first were right.
  EXPECT_THAT(Call("m").replies,
              ElementsAre(host_test::SuccessEnvelope(EncodableValue(1))));
}

TEST_F(MethodChannelTest, ResultAnsweredAfterTheHandlerReturnedStillReplies) {
  Result kept;
  Serve([&kept](Result& result) { kept = std::move(result); });

  // Send's outcome holds only what was answered before it returned. The answer given below
  // therefore shows up in LateReplyCount, not here.
  EXPECT_THAT(Call("m").replies, IsEmpty());
  EXPECT_EQ(engine_.UnansweredMessageCount(), 1u);
  kept->Success();
  EXPECT_EQ(engine_.LateReplyCount(), 1u);
  EXPECT_EQ(engine_.UnansweredMessageCount(), 0u);
}

// A result may be answered later, from any thread, once.
TEST_F(MethodChannelTest, AResultKeptIsAnsweredLaterFromAnotherThread) {
  Result kept;
  Serve([&kept](Result& result) { kept = std::move(result); });
  // Post returns a ticket whose outcome can be read again later, so the same message is checked
  // before and after its reply.
  const size_t ticket =
      engine_.Post(kChannel, host_test::EncodeCall("m", EncodableValue()));
  EXPECT_THAT(engine_.PostedOutcome(ticket).replies, IsEmpty());

  // Joining at once means the reply is complete before the outcome is read, with no further
  // synchronisation in the test.
  std::thread([&kept] {
    kept->Success(EncodableValue(7));
    kept->Error("AGAIN");
  }).join();

  EXPECT_THAT(engine_.PostedOutcome(ticket).replies,
              ElementsAre(host_test::SuccessEnvelope(EncodableValue(7))));
  EXPECT_EQ(engine_.UnansweredMessageCount(), 0u);
}

// As Flutter's wrapper: a reply holds the messenger's lock, checks that it
// still reaches the engine, and is dropped when it does not, with no call
// to the engine.
TEST_F(MethodChannelTest, AReplyAfterTheEngineWentIsDropped) {
  Result kept;
  Serve([&kept](Result& result) { kept = std::move(result); });
  const size_t ticket =
      engine_.Post(kChannel, host_test::EncodeCall("m", EncodableValue()));

  // The registrar goes while `kept` is still unanswered, so the answer below finds its messenger
  // already cut off.
  engine_.DestroyRegistrar();
  kept->Success();

  EXPECT_THAT(engine_.PostedOutcome(ticket).replies, IsEmpty());
  EXPECT_EQ(engine_.CallsAfterShutdown(), 0u);
}

// The reply keeps the messenger, cut off, after the engine itself has gone
// (the sanitizer build sees any touch of freed memory).
TEST(MethodResultLifeTest, AResultAnsweredAfterItsEngineIsGoneIsDropped) {
  // Declared outside the inner block so that it outlives the engine, which a fixture member could
  // not show: the fixture's engine lasts until the test body has ended.
  Result kept;
  {
    standin::Engine engine;
    flutter::MethodChannel<EncodableValue>(
        flutter::PluginRegistrarManager::GetInstance()
            ->GetRegistrar<flutter::PluginRegistrarWindows>(engine.registrar())
            ->messenger(),
        kChannel, &host_test::Codec())
        .SetMethodCallHandler(
            [&kept](const MethodCall<EncodableValue>&, Result result) {
              kept = std::move(result);
            });
    engine.Post(kChannel, host_test::EncodeCall("m", EncodableValue()));
    // Proves the handler ran and handed over its result; otherwise the call after the block would
    // dereference null.
    ASSERT_NE(kept, nullptr);
  }
  kept->Success();
  kept.reset();
}

// Flutter's wrapper catches nothing: a handler's exception reaches the
// engine (which Flutter's does not survive; the stand-in's counts it), and
// the call stays unanswered unless the handler answered before it threw.
TEST_F(MethodChannelTest, AHandlersExceptionReachesTheEngine) {
  // The result is destroyed unanswered as the exception unwinds, which leaves one message open.
  Serve([](Result&) { throw std::runtime_error("broken handler"); });
  EXPECT_THAT(Call("m").replies, IsEmpty());
  EXPECT_EQ(engine_.EscapedExceptionCount(), 1u);
  EXPECT_EQ(engine_.UnansweredMessageCount(), 1u);

  Serve([](Result& result) {
    result->Success();
    throw std::runtime_error("broken after answering");
  });
  EXPECT_THAT(Call("m").replies,
              ElementsAre(host_test::SuccessEnvelope(EncodableValue())));
  // Both counters run on across the two calls: escaped exceptions go from 1 to 2, while unanswered
  // messages stay at 1, the one left by the first handler.
  EXPECT_EQ(engine_.EscapedExceptionCount(), 2u);
  EXPECT_EQ(engine_.UnansweredMessageCount(), 1u);
}

TEST_F(MethodChannelTest, InvokeMethodSendsTheCallAndTakesTheReply) {
  flutter::MethodChannel<EncodableValue> channel(registrar_->messenger(),
                                                 kChannel, &host_test::Codec());
  // The callbacks below hold a reference to this vector, and each pushes a different word, so the
  // final match shows both which one ran and that it ran once.
  std::vector<std::string> answers;
  channel.InvokeMethod(
      "ping", std::make_unique<EncodableValue>(5),
      std::make_unique<flutter::MethodResultFunctions<EncodableValue>>(
          [&answers](const EncodableValue*) { answers.push_back("success"); },
          [&answers](const std::string&, const std::string&,
                     const EncodableValue*) { answers.push_back("error"); },
          [&answers] { answers.push_back("not implemented"); }));

  EXPECT_THAT(engine_.TakeSent(kChannel),
              ElementsAre(host_test::EncodeCall("ping", EncodableValue(5))));
  // Nothing on the stand-in's Dart side answers.
  EXPECT_THAT(answers, ElementsAre("not implemented"));
}

}  // namespace
