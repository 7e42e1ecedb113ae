#ifndef CORVANE_TESTS_SUPPORT_DART_SIDE_H_
#define CORVANE_TESTS_SUPPORT_DART_SIDE_H_

// Drives a registered plugin through bytes, as the Dart side would: method
// calls encoded with the standard codec and sent to the channel, replies and
// events decoded from what the engine recorded.

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/method_result.h>
#include <flutter/standard_method_codec.h>
#include <gtest/gtest.h>
#include <standin/engine.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <standin/run_loop.h>
#endif

namespace corvane_test {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

inline const char kMethodChannel[] = "dev.corvane/corvane";
inline const char kEventChannel[] = "dev.corvane/meeting_events";

// One decoded reply envelope.
struct Reply {
  enum class Kind { kSuccess, kError, kNotImplemented, kUndecodable };
  Kind kind = Kind::kUndecodable;
  EncodableValue value;  // the success value or the error details
  std::string error_code;
  std::string error_message;

  bool ok() const { return kind == Kind::kSuccess; }
};

inline Reply DecodeReply(const standin::Bytes& bytes) {
  class Capture : public flutter::MethodResult<EncodableValue> {
   public:
    explicit Capture(Reply* reply) : reply_(reply) {}

   protected:
    void SuccessInternal(const EncodableValue* result) override {
      reply_->kind = Reply::Kind::kSuccess;
      reply_->value = result ? *result : EncodableValue();
    }
    void ErrorInternal(const std::string& code,
                       const std::string& message,
                       const EncodableValue* details) override {
      reply_->kind = Reply::Kind::kError;
      reply_->error_code = code;
      reply_->error_message = message;
      reply_->value = details ? *details : EncodableValue();
    }
    void NotImplementedInternal() override {
      reply_->kind = Reply::Kind::kNotImplemented;
    }

   private:
    Reply* reply_;
  };
  Reply reply;
  Capture capture(&reply);
  if (!flutter::StandardMethodCodec::GetInstance()
           .DecodeAndProcessResponseEnvelope(bytes.data(), bytes.size(),
                                             &capture)) {
    reply.kind = bytes.empty() ? Reply::Kind::kNotImplemented
                               : Reply::Kind::kUndecodable;
  }
  return reply;
}

inline standin::Bytes EncodeCall(const std::string& method,
                                 std::optional<EncodableValue> arguments) {
  std::unique_ptr<EncodableValue> args;
  if (arguments) {
    args = std::make_unique<EncodableValue>(std::move(*arguments));
  }
  flutter::MethodCall<EncodableValue> call(method, std::move(args));
  return *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
}

// Runs the platform thread's message loop once, with no window filter as
// Flutter's runner pumps: in the native build every message posted to a
// window of this thread is dispatched and every armed timer fires now; in
// the Windows build the loop runs long enough for a 100 ms timer (the
// plugin's fallback) to come due too.
inline void PumpPlatformThreadOnce() {
#if defined(_WIN32)
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  while (std::chrono::steady_clock::now() < deadline) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(5);
  }
#else
  standin::DispatchPostedMessages();
  standin::FireAllTimers();
#endif
}

// Pumps the platform thread's message loop, with no window filter, until
// `done` holds or ten seconds pass (a hang, which the caller's checks then
// show); at once when it holds already.
template <typename Done>
void PumpPlatformThreadUntil(Done done) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
#if defined(_WIN32)
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!done()) {
      Sleep(1);
    }
#else
    standin::PumpFor(std::chrono::milliseconds(1));
#endif
  }
}

// The Dart side of one engine's plugin channels.
class DartSide {
 public:
  // Delivers a message on a channel and gives what came back.
  using SendFunction =
      std::function<standin::SendOutcome(const std::string& channel,
                                         const standin::Bytes& message)>;
  // What the plugin side sent on a channel since the last call.
  using TakeSentFunction =
      std::function<std::vector<standin::Bytes>(const std::string& channel)>;

  // The plugin may answer a call later, from its platform thread (a look
  // at the sessions): the platform thread is pumped until the reply comes,
  // as the runner's message loop runs while Dart waits.
  explicit DartSide(standin::Engine& engine)
      : send_([&engine](const std::string& channel,
                        const standin::Bytes& message) {
          const size_t ticket = engine.Post(channel, message);
          PumpPlatformThreadUntil(
              [&] { return !engine.PostedOutcome(ticket).replies.empty(); });
          return engine.PostedOutcome(ticket);
        }),
        take_sent_([&engine](const std::string& channel) {
          return engine.TakeSent(channel);
        }) {}

  // Any other engine, such as the Linux embedding's.
  DartSide(SendFunction send, TakeSentFunction take_sent)
      : send_(std::move(send)), take_sent_(std::move(take_sent)) {}

  // Calls a method and expects exactly one reply before the handler
  // returns.
  Reply Call(const std::string& method,
             std::optional<EncodableValue> arguments = std::nullopt) {
    return SendExpectingOneReply(kMethodChannel,
                                 EncodeCall(method, std::move(arguments)));
  }

  Reply SendRaw(const std::string& channel, const standin::Bytes& bytes) {
    return SendExpectingOneReply(channel, bytes);
  }

  // The bytes of the one reply to `bytes` (empty when there is none).
  standin::Bytes SendForReplyBytes(const std::string& channel,
                                   const standin::Bytes& bytes) {
    standin::SendOutcome outcome = send_(channel, bytes);
    EXPECT_EQ(outcome.replies.size(), 1u) << "replies to one message";
    return outcome.replies.empty() ? standin::Bytes()
                                   : std::move(outcome.replies.front());
  }

  Reply Listen() {
    return SendExpectingOneReply(kEventChannel,
                                 EncodeCall("listen", EncodableValue()));
  }
  Reply Cancel() {
    return SendExpectingOneReply(kEventChannel,
                                 EncodeCall("cancel", EncodableValue()));
  }

  // Events sent since the last call, each decoded from its success envelope.
  std::vector<EncodableMap> TakeEvents() {
    std::vector<EncodableMap> events;
    for (const standin::Bytes& bytes : take_sent_(kEventChannel)) {
      Reply reply = DecodeReply(bytes);
      EXPECT_TRUE(reply.ok()) << "event is not a success envelope";
      const auto* map = std::get_if<EncodableMap>(&reply.value);
      EXPECT_NE(map, nullptr) << "event is not a map";
      if (map) {
        events.push_back(*map);
      }
    }
    return events;
  }

  bool IsMonitoring() {
    Reply reply = Call("isMonitoring");
    const bool* value = std::get_if<bool>(&reply.value);
    EXPECT_NE(value, nullptr);
    return value && *value;
  }

 private:
  Reply SendExpectingOneReply(const std::string& channel,
                              const standin::Bytes& bytes) {
    standin::SendOutcome outcome = send_(channel, bytes);
    EXPECT_TRUE(outcome.handled) << "no handler on " << channel;
    EXPECT_EQ(outcome.replies.size(), 1u) << "replies to one message";
    if (outcome.replies.empty()) {
      return Reply();
    }
    return DecodeReply(outcome.replies.front());
  }

  SendFunction send_;
  TakeSentFunction take_sent_;
};

// The settle of wakes that the fixtures give their plugins: with it, a
// probe that reports a change after every pass (ProbeScript's
// WakeAfterEveryPass) has its passes back to back.
inline constexpr std::chrono::milliseconds kBackToBackSettle{0};

// startMonitoring's options for passes back to back, with a script that
// wakes after every pass (ProbeScript::WakeAfterEveryPass) and a plugin
// registered with kBackToBackSettle: an hour's interval, and a pass at each
// change. `more` adds options of its own.
inline EncodableValue FastPassOptions(EncodableMap more = {}) {
  more[EncodableValue("pollingIntervalSeconds")] = EncodableValue(3600);
  more[EncodableValue("wakeOnChange")] = EncodableValue(true);
  return EncodableValue(std::move(more));
}

inline std::string StringAt(const EncodableMap& map, const char* key) {
  auto it = map.find(EncodableValue(key));
  if (it == map.end()) {
    return "<absent>";
  }
  const auto* text = std::get_if<std::string>(&it->second);
  return text ? *text : "<not a string>";
}

// A "getKnownMeetingApps" listing as bundle id -> display name.
using AppTable = std::map<std::string, std::string>;

// What a new plugin lists.
inline const AppTable kDefaultListing = {
    {"Zoom.exe", "Zoom"},
    {"zoom.exe", "Zoom"},
    {"Teams.exe", "Microsoft Teams"},
    {"ms-teams.exe", "Microsoft Teams"},
    {"ms-teams_modulehost.exe", "Microsoft Teams"},
    {"chrome.exe", "Google Meet"},
    {"msedge.exe", "Google Meet"},
    {"brave.exe", "Google Meet"},
    {"firefox.exe", "Google Meet"},
    {"CiscoCollabHost.exe", "Webex"},
    {"webexmta.exe", "Webex"},
    {"slack.exe", "Slack Huddle"},
    {"Discord.exe", "Discord"},
    {"Skype.exe", "Skype"},
};

// Calls "getKnownMeetingApps"; an entry that is not a map of exactly two
// strings, or a bundle id listed twice, fails the test.
inline AppTable KnownAppsListing(DartSide& dart) {
  AppTable table;
  Reply reply = dart.Call("getKnownMeetingApps");
  EXPECT_TRUE(reply.ok());
  const auto* list = std::get_if<EncodableList>(&reply.value);
  EXPECT_NE(list, nullptr);
  if (!list) {
    return table;
  }
  for (const EncodableValue& entry : *list) {
    const auto* map = std::get_if<EncodableMap>(&entry);
    EXPECT_NE(map, nullptr);
    if (!map) {
      continue;
    }
    EXPECT_EQ(map->size(), 2u);
    EXPECT_TRUE(
        table.emplace(StringAt(*map, "bundleId"), StringAt(*map, "displayName"))
            .second)
        << "listed twice: " << StringAt(*map, "bundleId");
  }
  return table;
}

}  // namespace corvane_test

#endif  // CORVANE_TESTS_SUPPORT_DART_SIDE_H_
