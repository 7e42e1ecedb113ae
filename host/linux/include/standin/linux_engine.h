#ifndef CORVANE_HOST_LINUX_INCLUDE_STANDIN_LINUX_ENGINE_H_
#define CORVANE_HOST_LINUX_INCLUDE_STANDIN_LINUX_ENGINE_H_

// A header-only C++17 convenience for tests on top of the stand-in engine's
// C control (standin/fl_engine.h). Kept apart from that header so that what
// an app's runner includes stays C.

#include <standin/fl_engine.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standin {

using Bytes = std::vector<uint8_t>;

// Owns one stand-in engine, shuts it down when it goes, and records what the
// plugin side sends and the replies to what the test sends. Platform thread
// only.
class LinuxEngine {
 public:
  static constexpr std::chrono::milliseconds kTimeout{5000};

  LinuxEngine() : engine_(stand_in_fl_engine_new()) {
    stand_in_fl_engine_set_sent_callback(engine_, &LinuxEngine::OnSent, this);
  }
  ~LinuxEngine() {
    stand_in_fl_engine_shutdown(engine_);
    g_object_unref(engine_);
  }

  LinuxEngine(const LinuxEngine&) = delete;
  LinuxEngine& operator=(const LinuxEngine&) = delete;

  StandInFlEngine* handle() const { return engine_; }
  FlBinaryMessenger* messenger() const {
    return stand_in_fl_engine_get_messenger(engine_);
  }
  FlPluginRegistry* registry() const {
    return stand_in_fl_engine_get_registry(engine_);
  }

  // Delivers `message` on `channel`; the returned ticket finds its reply.
  size_t Post(const std::string& channel, const Bytes& message) {
    const size_t ticket = next_ticket_++;
    GBytes* bytes = g_bytes_new(message.data(), message.size());
    handled_[ticket] = stand_in_fl_engine_send_message(
        engine_, channel.c_str(), bytes, &LinuxEngine::OnReply,
        new Slot{this, ticket}, &LinuxEngine::FreeSlot);
    g_bytes_unref(bytes);
    return ticket;
  }

  // Whether a handler took the message of `ticket`.
  bool Handled(size_t ticket) const {
    auto found = handled_.find(ticket);
    return found != handled_.end() && found->second;
  }

  // The reply to `ticket`, once the main context has handed it over.
  std::optional<Bytes> ReplyTo(size_t ticket) const {
    auto found = replies_.find(ticket);
    if (found == replies_.end()) {
      return std::nullopt;
    }
    return found->second;
  }

  // Posts, then runs the main context until the reply comes or `timeout`
  // passes.
  std::optional<Bytes> Call(const std::string& channel,
                            const Bytes& message,
                            std::chrono::milliseconds timeout = kTimeout) {
    const size_t ticket = Post(channel, message);
    RunUntil([this, ticket] { return replies_.count(ticket) > 0; }, timeout);
    return ReplyTo(ticket);
  }

  // Messages sent on `channel` since the last call, oldest first.
  std::vector<Bytes> TakeSent(const std::string& channel) {
    std::vector<Bytes> taken;
    auto found = sent_.find(channel);
    if (found != sent_.end()) {
      taken = std::move(found->second);
      sent_.erase(found);
    }
    return taken;
  }

  bool HasHandler(const std::string& channel) const {
    return stand_in_fl_engine_has_handler(engine_, channel.c_str());
  }

  void Shutdown() { stand_in_fl_engine_shutdown(engine_); }

  guint UnansweredCount() const {
    return stand_in_fl_engine_get_unanswered_count(engine_);
  }
  guint DoubleAnswerCount() const {
    return stand_in_fl_engine_get_double_answer_count(engine_);
  }
  guint PendingReplyCount() const {
    return stand_in_fl_engine_get_pending_reply_count(engine_);
  }
  guint SendsAfterShutdown(const std::string& channel) const {
    return stand_in_fl_engine_get_send_after_shutdown_count(engine_,
                                                            channel.c_str());
  }
  guint SendsAfterShutdown() const {
    return stand_in_fl_engine_get_send_after_shutdown_count(engine_, nullptr);
  }
  guint OffThreadCallCount() const {
    return stand_in_fl_engine_get_off_thread_call_count(engine_);
  }

  // Runs what the default main context has ready now, and what that makes
  // ready in turn, up to a bound that stops a source which is always ready.
  static void RunPending() {
    for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE);
         ++i) {
    }
  }

  // Runs the default main context until `done` holds or `timeout` passes;
  // returns whether `done` holds.
  static bool RunUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = kTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      if (!g_main_context_iteration(nullptr, FALSE)) {
        g_usleep(500);
      }
    }
    return true;
  }

 private:
  struct Slot {
    LinuxEngine* engine;
    size_t ticket;
  };

  static void OnReply(GBytes* reply, gpointer user_data) {
    auto* slot = static_cast<Slot*>(user_data);
    gsize size = 0;
    const auto* data =
        static_cast<const uint8_t*>(g_bytes_get_data(reply, &size));
    slot->engine->replies_[slot->ticket] =
        size == 0 ? Bytes() : Bytes(data, data + size);
  }

  static void FreeSlot(gpointer user_data) {
    delete static_cast<Slot*>(user_data);
  }

  static void OnSent(const gchar* channel,
                     GBytes* message,
                     gpointer user_data) {
    gsize size = 0;
    const auto* data =
        static_cast<const uint8_t*>(g_bytes_get_data(message, &size));
    static_cast<LinuxEngine*>(user_data)->sent_[channel].push_back(
        size == 0 ? Bytes() : Bytes(data, data + size));
  }

  StandInFlEngine* engine_;
  size_t next_ticket_ = 1;
  std::map<size_t, bool> handled_;
  std::map<size_t, Bytes> replies_;
  std::map<std::string, std::vector<Bytes>> sent_;
};

}  // namespace standin

#endif  // CORVANE_HOST_LINUX_INCLUDE_STANDIN_LINUX_ENGINE_H_
