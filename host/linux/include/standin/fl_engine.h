#ifndef CORVANE_HOST_LINUX_INCLUDE_STANDIN_FL_ENGINE_H_
#define CORVANE_HOST_LINUX_INCLUDE_STANDIN_FL_ENGINE_H_

// Test control of the in-process stand-in for the Linux engine: what the Dart
// side and the engine itself would do. The functions are plain C, exported
// from libflutter_linux_gtk.so beside the flutter_linux API, and this header
// is C as the flutter_linux headers are, so that an app's runner includes it
// at the app template's C++14; standin::LinuxEngine (standin/linux_engine.h)
// is the tests' C++17 convenience on top of it.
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

#endif  // CORVANE_HOST_LINUX_INCLUDE_STANDIN_FL_ENGINE_H_
