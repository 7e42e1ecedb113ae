#ifndef CORVANE_HOST_LINUX_INCLUDE_STANDIN_FL_ENGINE_H_
#define CORVANE_HOST_LINUX_INCLUDE_STANDIN_FL_ENGINE_H_

// Test control of the in-process stand-in for the Linux engine: what the Dart
// side and the engine itself would do. The functions are plain C, exported
// from libflutter_linux_gtk.so beside the flutter_linux API; standin::
// LinuxEngine below is a header-only convenience on top of them.
//
// The engine is a GObject that implements FlBinaryMessenger and
// FlPluginRegistry. The thread that creates it is its platform thread: it
// must run the engine's functions below and iterate the main context that
// was the thread-default one at creation (normally the default GMainContext),
// which is where replies are handed to the test. As a running GTK main loop
// does, the engine owns that context (g_main_context_acquire) from creation
// to shutdown, so that g_main_context_invoke from a worker queues its
// function for the platform thread rather than running it on the worker.

#include <flutter_linux/flutter_linux.h>

G_BEGIN_DECLS

G_MODULE_EXPORT
G_DECLARE_FINAL_TYPE(StandInFlEngine,
                     stand_in_fl_engine,
                     STAND_IN,
                     FL_ENGINE,
                     GObject)

// Receives the reply to one message sent with stand_in_fl_engine_send_message
// (an empty GBytes for an empty reply); `reply` is borrowed.
typedef void (*StandInFlReplyCallback)(GBytes* reply, gpointer user_data);

// Receives each message the plugin side sends to the Dart side on a channel
// (events, method calls), at once and on the sending thread; `message` is
// borrowed and empty for a NULL message.
typedef void (*StandInFlSentCallback)(const gchar* channel,
                                      GBytes* message,
                                      gpointer user_data);

// A running engine; the calling thread becomes its platform thread.
G_MODULE_EXPORT StandInFlEngine* stand_in_fl_engine_new(void);

// The engine as the messenger and as the registry (both borrowed).
G_MODULE_EXPORT FlBinaryMessenger* stand_in_fl_engine_get_messenger(
    StandInFlEngine* engine);
G_MODULE_EXPORT FlPluginRegistry* stand_in_fl_engine_get_registry(
    StandInFlEngine* engine);

// Delivers `message` (NULL: an empty one) on `channel` as the Dart side
// would: the channel's handler runs before this returns. The handler, or
// whoever it hands the response handle to, answers with
// fl_binary_messenger_send_response, then or later and from any thread; the
// reply reaches `on_reply` when the engine's main context next runs, never
// inside this call. Without a handler the engine answers an empty reply
// itself, as the real engine does, and this returns FALSE; otherwise TRUE.
// `destroy_notify`, if given, receives `user_data` once `on_reply` has run,
// or when the reply can no longer come (the engine shut down). After
// shutdown nothing is delivered and nothing is answered.
G_MODULE_EXPORT gboolean
stand_in_fl_engine_send_message(StandInFlEngine* engine,
                                const gchar* channel,
                                GBytes* message,
                                StandInFlReplyCallback on_reply,
                                gpointer user_data,
                                GDestroyNotify destroy_notify);

// Sets the receiver of what the plugin side sends; NULL to stop. A send that
// asks for a reply gets an empty one (nothing on the Dart side answers),
// through its GAsyncReadyCallback in the sender's thread-default context.
G_MODULE_EXPORT void stand_in_fl_engine_set_sent_callback(
    StandInFlEngine* engine,
    StandInFlSentCallback callback,
    gpointer user_data);

// Whether a message handler is set for `channel`.
G_MODULE_EXPORT gboolean stand_in_fl_engine_has_handler(StandInFlEngine* engine,
                                                        const gchar* channel);

// Shuts down as the engine does: the messenger drops every handler, running
// each one's destroy-notify; replies not yet handed over are dropped (their
// destroy-notify runs); later sends from the plugin side, also those from
// the destroy-notifies, are ignored and counted (a send that asks for a
// reply fails with G_IO_ERROR_CLOSED), a handler set later
// is dropped at once, and answers are accepted and dropped. Only the first
// call has an effect; disposing the engine shuts it down too.
G_MODULE_EXPORT void stand_in_fl_engine_shutdown(StandInFlEngine* engine);

G_MODULE_EXPORT gboolean
stand_in_fl_engine_is_shut_down(StandInFlEngine* engine);

// Messages delivered to a handler and not answered yet (those whose handle
// was freed unanswered stay counted: the Dart side waits for ever).
G_MODULE_EXPORT guint
stand_in_fl_engine_get_unanswered_count(StandInFlEngine* engine);

// Answers refused because their message had been answered already.
G_MODULE_EXPORT guint
stand_in_fl_engine_get_double_answer_count(StandInFlEngine* engine);

// Replies given but not yet handed to their callback: they wait for the
// engine's main context to run.
G_MODULE_EXPORT guint
stand_in_fl_engine_get_pending_reply_count(StandInFlEngine* engine);

// Sends that the plugin side attempted on `channel` (NULL: on any channel)
// after shutdown. The engine drops each one, so no sent callback sees it;
// the count tells a plugin that stays silent from one whose late sends are
// merely swallowed.
G_MODULE_EXPORT guint
stand_in_fl_engine_get_send_after_shutdown_count(StandInFlEngine* engine,
                                                 const gchar* channel);

// Calls of the messenger, channel and registrar functions made off the
// platform thread (each one also logs a warning). Answers
// (fl_binary_messenger_send_response, and the fl_method_call_respond
// functions through it) are thread-safe and not counted. The value API is
// not checked here: its plain reference count is ThreadSanitizer's to watch.
G_MODULE_EXPORT guint
stand_in_fl_engine_get_off_thread_call_count(StandInFlEngine* engine);

G_END_DECLS

#if defined(__cplusplus)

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

#endif  // defined(__cplusplus)

#endif  // CORVANE_HOST_LINUX_INCLUDE_STANDIN_FL_ENGINE_H_
