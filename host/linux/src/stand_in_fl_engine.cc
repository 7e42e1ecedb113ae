/*
 * Runs an in-process engine that is both binary messenger and plugin registry, so that channel
 * traffic can be driven without a Dart side. stand_in_fl_engine_send_message stores the reply
 * target under a number and calls the channel's handler with a handle carrying that number;
 * SendResponse trades the handle for a queued reply, which DeliverReplies hands over from the main
 * context. What several threads touch lives in EngineState under one mutex. Shutdown empties it
 * once, and later messages are refused and later sends only counted. The thread that creates the
 * engine becomes its platform thread.
 */
#include "standin/fl_engine.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/linux/src/stand_in_thread_check.h"

namespace {

struct Handler {
  FlBinaryMessengerMessageHandler handler;
  gpointer user_data;
  // May be null. Otherwise it is owed one call, made by whoever takes the handler out of the map.
  GDestroyNotify destroy_notify;
};

// Where the reply to one delivered message goes.
struct ReplyTarget {
  // May be null, in which case the reply is dropped and only the release takes place.
  StandInFlReplyCallback on_reply;
  gpointer user_data;
  GDestroyNotify destroy_notify;
};

struct Reply {
  ReplyTarget target;
  // A reference owned by the queue entry, dropped after delivery or at shutdown.
  GBytes* bytes;
};

// Copies of a target share one `user_data`, so this must run once for each message, by whichever
// path takes the target out of circulation.
void Release(const ReplyTarget& target) {
  if (target.destroy_notify != nullptr) {
    target.destroy_notify(target.user_data);
  }
}

// What answers may touch from any thread, and what an off-thread call may
// touch while the platform thread runs: all of it under `mutex`. A
// std::mutex, not a GMutex, so that ThreadSanitizer sees the locking (GLib
// is not instrumented).
struct EngineState {
  std::mutex mutex;
  // Goes from false to true once and never back.
  bool shut_down = false;
  // Looked up by the caller's C string without building a std::string.
  std::map<std::string, Handler, std::less<>> handlers;
  // Delivered messages not answered yet, by the id of their handle. Handles
  // carry numbers, not addresses, so that a late answer can never be taken
  // for a newer message.
  std::map<guint64, ReplyTarget> unanswered;
  // Grows by one for each message delivered to a handler, so no number is used twice.
  guint64 next_id = 1;
  // Answered, waiting for the main context to hand them over.
  std::vector<Reply> replies;
  // Non-null exactly while a delivery is scheduled, which keeps it to one source for any number of
  // waiting replies. The engine holds a reference to it.
  GSource* reply_source = nullptr;
  guint double_answers = 0;
  guint off_thread_calls = 0;
  // What the plugin side tried to send after shutdown, per channel.
  std::map<std::string, guint, std::less<>> sends_after_shutdown;
  StandInFlSentCallback sent_callback = nullptr;
  gpointer sent_user_data = nullptr;
};

}  // namespace

struct _StandInFlEngine {
  GObject parent_instance;

  // On the heap because GObject hands out zeroed memory without running C++ constructors, which
  // the mutex and the maps need.
  EngineState* state;
  // The platform thread and its main context, fixed at creation.
  GThread* thread;
  // A counted reference, dropped in finalize.
  GMainContext* context;
  // Whether the engine holds the context (another thread may own it).
  gboolean owns_context;
};

// The handle of one delivered message. `responded` is guarded by the
// engine's mutex.
G_DECLARE_FINAL_TYPE(StandInFlResponseHandle,
                     stand_in_fl_response_handle,
                     STAND_IN,
                     FL_RESPONSE_HANDLE,
                     FlBinaryMessengerResponseHandle)

struct _StandInFlResponseHandle {
  FlBinaryMessengerResponseHandle parent_instance;

  // Weak, so that a handle kept by a plugin does not keep the engine alive.
  GWeakRef engine;
  guint64 id;
  // A copy of its own, since warnings may need it long after the sender's string is gone.
  gchar* channel;
  gboolean responded;
};

G_DEFINE_TYPE(StandInFlResponseHandle,
              stand_in_fl_response_handle,
              fl_binary_messenger_response_handle_get_type())

// A registrar per plugin, all on the one messenger.
G_DECLARE_FINAL_TYPE(StandInFlPluginRegistrar,
                     stand_in_fl_plugin_registrar,
                     STAND_IN,
                     FL_PLUGIN_REGISTRAR,
                     GObject)

struct _StandInFlPluginRegistrar {
  GObject parent_instance;

  // A counted reference, so the engine lives at least as long as each registrar that has not been
  // disposed of.
  FlBinaryMessenger* messenger;
};

// Declared early because the type macro below refers to it before its definition.
static void stand_in_fl_plugin_registrar_iface_init(
    FlPluginRegistrarInterface* iface);

G_DEFINE_TYPE_WITH_CODE(
    StandInFlPluginRegistrar,
    stand_in_fl_plugin_registrar,
    G_TYPE_OBJECT,
    G_IMPLEMENT_INTERFACE(fl_plugin_registrar_get_type(),
                          stand_in_fl_plugin_registrar_iface_init))

static void stand_in_fl_engine_messenger_iface_init(
    FlBinaryMessengerInterface* iface);
static void stand_in_fl_engine_registry_iface_init(
    FlPluginRegistryInterface* iface);

// One object serves both interfaces, so engine, messenger and registry are the same pointer under
// different casts; SendResponse relies on this when it compares owners.
G_DEFINE_TYPE_WITH_CODE(
    StandInFlEngine,
    stand_in_fl_engine,
    G_TYPE_OBJECT,
    G_IMPLEMENT_INTERFACE(fl_binary_messenger_get_type(),
                          stand_in_fl_engine_messenger_iface_init)
        G_IMPLEMENT_INTERFACE(fl_plugin_registry_get_type(),
                              stand_in_fl_engine_registry_iface_init))

namespace {

bool OnPlatformThread(StandInFlEngine* self) {
  return g_thread_self() == self->thread;
}

// Only counts and warns; the call it checks goes on regardless. Callers must not hold the mutex,
// which is not recursive and is taken here.
void CheckThread(StandInFlEngine* self, const char* function) {
  if (OnPlatformThread(self)) {
    return;
  }
  {
    // Given up before the warning, so that a log handler is free to query the engine.
    std::lock_guard<std::mutex> lock(self->state->mutex);
    ++self->state->off_thread_calls;
  }
  g_warning("%s called off the platform thread", function);
}

// Returns a reference that the caller must pass on or drop. Null turns into zero-length bytes, so
// handlers and callbacks are never given a null message.
GBytes* BytesOrEmpty(GBytes* bytes) {
  return bytes != nullptr ? g_bytes_ref(bytes) : g_bytes_new(nullptr, 0);
}

// Hands over every reply given so far, on the platform thread.
gboolean DeliverReplies(gpointer user_data) {
  StandInFlEngine* self = STAND_IN_FL_ENGINE(user_data);
  std::vector<Reply> replies;
  {
    std::lock_guard<std::mutex> lock(self->state->mutex);
    // Emptying the queue and forgetting the source in one locked step means that an answer given
    // during the callbacks below starts a new batch with a new source.
    replies.swap(self->state->replies);
    // Drops only the engine's reference; returning G_SOURCE_REMOVE is what takes the source off
    // the context.
    g_clear_pointer(&self->state->reply_source, g_source_unref);
  }
  // `self` may go while a callback runs; nothing below touches it.
  for (Reply& reply : replies) {
    if (reply.target.on_reply != nullptr) {
      // The bytes are lent for the duration of the call. The target is released only afterwards,
      // since `user_data` must still be valid here.
      reply.target.on_reply(reply.bytes, reply.target.user_data);
    }
    Release(reply.target);
    g_bytes_unref(reply.bytes);
  }
  return G_SOURCE_REMOVE;
}

// Queues a reply for the main context; the caller holds the mutex. The
// source is attached under the mutex so that a shutdown on the platform
// thread cannot miss it; GLib dispatches without its context lock held, so
// the two locks never meet in the other order.
void QueueReplyLocked(StandInFlEngine* self,
                      const ReplyTarget& target,
                      GBytes* bytes) {
  EngineState* state = self->state;
  // The queue takes over the caller's reference to `bytes`.
  state->replies.push_back(Reply{target, bytes});
  // Three answers before the next turn of the main context make three entries but one source, and
  // they are delivered in the order given.
  if (state->reply_source == nullptr) {
    state->reply_source = g_idle_source_new();
    // `self` is passed without a reference, so shutdown, which dispose runs at the latest, has to
    // destroy a source that is still attached.
    g_source_set_callback(state->reply_source, DeliverReplies, self, nullptr);
    // Attached to the engine's own context, so delivery happens on the thread running it,
    // whichever thread answered.
    g_source_attach(state->reply_source, self->context);
  }
}

StandInFlResponseHandle* NewResponseHandle(StandInFlEngine* engine,
                                           guint64 id,
                                           const gchar* channel) {
  StandInFlResponseHandle* handle = STAND_IN_FL_RESPONSE_HANDLE(
      g_object_new(stand_in_fl_response_handle_get_type(), nullptr));
  // Stored as a weak reference; stand_in_fl_response_handle_init has already prepared the field.
  g_weak_ref_set(&handle->engine, engine);
  handle->id = id;
  handle->channel = g_strdup(channel);
  return handle;
}

void SetMessageHandlerOnChannel(FlBinaryMessenger* messenger,
                                const gchar* channel,
                                FlBinaryMessengerMessageHandler handler,
                                gpointer user_data,
                                GDestroyNotify destroy_notify) {
  // A non-null `handler` installs or replaces, a null one removes. Either way the handler
  // displaced gets its notify once.
  StandInFlEngine* self = STAND_IN_FL_ENGINE(messenger);
  CheckThread(self, "fl_binary_messenger_set_message_handler_on_channel");
  // Collects what has to be released, so that the notify can wait until the mutex is free. It
  // stays zeroed when nothing was displaced.
  Handler old = {};
  {
    std::lock_guard<std::mutex> lock(self->state->mutex);
    if (self->state->shut_down) {
      // Nothing will ever call it, so it is released at once.
      if (handler != nullptr) {
        old = Handler{handler, user_data, destroy_notify};
      }
    } else {
      auto found = self->state->handlers.find(std::string_view(channel));
      if (found != self->state->handlers.end()) {
        old = found->second;
        if (handler == nullptr) {
          self->state->handlers.erase(found);
        }
      }
      if (handler != nullptr) {
        // Overwrites an existing entry, whose destroy data has been saved in `old` by now.
        self->state->handlers[channel] =
            Handler{handler, user_data, destroy_notify};
      }
    }
  }
  // Outside the lock: the notify may call back into the messenger.
  if (old.destroy_notify != nullptr) {
    old.destroy_notify(old.user_data);
  }
}

gboolean SendResponse(FlBinaryMessenger* messenger,
                      FlBinaryMessengerResponseHandle* response_handle,
                      GBytes* response,
                      GError** error) {
  // Answers may come from any thread, so there is no thread check here, unlike in the other
  // messenger calls.
  StandInFlEngine* self = STAND_IN_FL_ENGINE(messenger);
  if (!STAND_IN_IS_FL_RESPONSE_HANDLE(response_handle)) {
    g_critical("Response handle of another messenger");
    return FALSE;
  }
  StandInFlResponseHandle* handle =
      STAND_IN_FL_RESPONSE_HANDLE(response_handle);
  // Taking a strong reference and dropping it at once is enough: the pointer is only compared
  // afterwards, and if it is `self`, the caller's hold on the messenger keeps it alive.
  GObject* owner = G_OBJECT(g_weak_ref_get(&handle->engine));
  if (owner != nullptr) {
    g_object_unref(owner);
  }
  if (owner != G_OBJECT(self)) {
    g_critical("Response handle of another engine");
    return FALSE;
  }
  // Held across both the test and the setting of `responded`, so when two threads answer the same
  // message, one gets TRUE and the other the error.
  std::lock_guard<std::mutex> lock(self->state->mutex);
  if (handle->responded) {
    ++self->state->double_answers;
    // The real embedding fails here in ways that can crash; say it loudly.
    g_warning("Second answer to a message on channel %s refused",
              handle->channel);
    g_set_error(error, FL_BINARY_MESSENGER_ERROR,
                FL_BINARY_MESSENGER_ERROR_ALREADY_RESPONDED,
                "Attempted to respond to a message that is already responded "
                "to (channel %s)",
                handle->channel);
    return FALSE;
  }
  // Set before the lookup, so that an answer after shutdown uses up the handle as well and a
  // second one is still refused.
  handle->responded = TRUE;
  auto found = self->state->unanswered.find(handle->id);
  // Gone at shutdown: the Dart side is no longer there to hear it.
  if (found == self->state->unanswered.end()) {
    return TRUE;
  }
  // Copied out because erasing the entry destroys it.
  const ReplyTarget target = found->second;
  self->state->unanswered.erase(found);
  // A null `response` is delivered as empty bytes.
  QueueReplyLocked(self, target, BytesOrEmpty(response));
  return TRUE;
}

void SendOnChannel(FlBinaryMessenger* messenger,
                   const gchar* channel,
                   GBytes* message,
                   GCancellable* cancellable,
                   GAsyncReadyCallback callback,
                   gpointer user_data) {
  StandInFlEngine* self = STAND_IN_FL_ENGINE(messenger);
  CheckThread(self, "fl_binary_messenger_send_on_channel");
  bool shut_down;
  StandInFlSentCallback sent_callback;
  gpointer sent_user_data;
  {
    std::lock_guard<std::mutex> lock(self->state->mutex);
    // Copied under the lock and used after it, so the callback may itself call the engine, for
    // instance to send a message back.
    shut_down = self->state->shut_down;
    sent_callback = self->state->sent_callback;
    sent_user_data = self->state->sent_user_data;
    if (shut_down) {
      // A channel not seen before starts at 0, so its first late send counts as 1.
      ++self->state->sends_after_shutdown[channel];
    }
  }
  // Without a callback nobody wants the result and no task is made. GTask keeps itself alive until
  // its callback has run, so the automatic unref at the end of the scope does not cut it short.
  g_autoptr(GTask) task =
      callback != nullptr ? g_task_new(self, cancellable, callback, user_data)
                          : nullptr;
  if (shut_down) {
    if (task != nullptr) {
      g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CLOSED,
                              "The engine has shut down");
    }
    return;
  }
  if (sent_callback != nullptr) {
    // Held only for the duration of the call; the callback must take a reference to keep the
    // bytes.
    g_autoptr(GBytes) bytes = BytesOrEmpty(message);
    sent_callback(channel, bytes, sent_user_data);
  }
  // Nothing on the Dart side answers: an empty reply, as from a channel
  // without a handler there.
  if (task != nullptr) {
    // The free function covers a result that is never fetched.
    g_task_return_pointer(task, g_bytes_new(nullptr, 0),
                          reinterpret_cast<GDestroyNotify>(g_bytes_unref));
  }
}

GBytes* SendOnChannelFinish(FlBinaryMessenger* messenger,
                            GAsyncResult* result,
                            GError** error) {
  // Accepts only a task that was made with this messenger as its source object, as SendOnChannel
  // does.
  g_return_val_if_fail(g_task_is_valid(result, messenger), nullptr);
  // Passes ownership of the bytes to the caller; for a send after shutdown it gives null and sets
  // `error`.
  return static_cast<GBytes*>(g_task_propagate_pointer(G_TASK(result), error));
}

void ResizeChannel(FlBinaryMessenger* messenger, const gchar*, int64_t) {
  // Messages are not buffered here, so there is nothing to resize and only the thread is checked.
  CheckThread(STAND_IN_FL_ENGINE(messenger),
              "fl_binary_messenger_resize_channel");
}

void SetWarnsOnChannelOverflow(FlBinaryMessenger* messenger,
                               const gchar*,
                               bool) {
  CheckThread(STAND_IN_FL_ENGINE(messenger),
              "fl_binary_messenger_set_warns_on_channel_overflow");
}

FlPluginRegistrar* GetRegistrarForPlugin(FlPluginRegistry* registry,
                                         const gchar*) {
  StandInFlEngine* self = STAND_IN_FL_ENGINE(registry);
  CheckThread(self, "fl_plugin_registry_get_registrar_for_plugin");
  // The plugin's name is ignored: each call makes a new registrar, which the caller owns.
  StandInFlPluginRegistrar* registrar = STAND_IN_FL_PLUGIN_REGISTRAR(
      g_object_new(stand_in_fl_plugin_registrar_get_type(), nullptr));
  registrar->messenger = FL_BINARY_MESSENGER(g_object_ref(self));
  return FL_PLUGIN_REGISTRAR(registrar);
}

FlBinaryMessenger* RegistrarGetMessenger(FlPluginRegistrar* registrar) {
  // Borrowed from the registrar; no reference is added.
  return STAND_IN_FL_PLUGIN_REGISTRAR(registrar)->messenger;
}

FlView* RegistrarGetView(FlPluginRegistrar*) {
  // There is no view here, so a plugin must be able to cope with null.
  return nullptr;
}

}  // namespace

static void stand_in_fl_response_handle_finalize(GObject* object) {
  StandInFlResponseHandle* self = STAND_IN_FL_RESPONSE_HANDLE(object);
  // A strong reference, so that another thread cannot finalize the engine while its mutex is in
  // use below.
  StandInFlEngine* engine =
      static_cast<StandInFlEngine*>(g_weak_ref_get(&self->engine));
  if (engine != nullptr) {
    bool unanswered;
    {
      std::lock_guard<std::mutex> lock(engine->state->mutex);
      // After shutdown nobody waits for an answer, so a handle freed then is not reported.
      unanswered = !self->responded && !engine->state->shut_down;
    }
    // Only warns: the target stays among the unanswered and is not released until shutdown.
    if (unanswered) {
      g_warning("A message on channel %s was freed without a response",
                self->channel);
    }
    // May be the last reference, and disposing of the engine locks the mutex, so this has to come
    // after the locked block.
    g_object_unref(engine);
  }
  // GObject keeps track of the field's address, so it must be cleared before the instance's memory
  // goes.
  g_weak_ref_clear(&self->engine);
  g_free(self->channel);
  G_OBJECT_CLASS(stand_in_fl_response_handle_parent_class)->finalize(object);
}

static void stand_in_fl_response_handle_class_init(
    StandInFlResponseHandleClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = stand_in_fl_response_handle_finalize;
}

static void stand_in_fl_response_handle_init(StandInFlResponseHandle* self) {
  g_weak_ref_init(&self->engine, nullptr);
}

static void stand_in_fl_plugin_registrar_dispose(GObject* object) {
  // Dispose can run more than once; clearing the pointer makes a second run do nothing.
  g_clear_object(&STAND_IN_FL_PLUGIN_REGISTRAR(object)->messenger);
  G_OBJECT_CLASS(stand_in_fl_plugin_registrar_parent_class)->dispose(object);
}

static void stand_in_fl_plugin_registrar_class_init(
    StandInFlPluginRegistrarClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = stand_in_fl_plugin_registrar_dispose;
}

static void stand_in_fl_plugin_registrar_iface_init(
    FlPluginRegistrarInterface* iface) {
  iface->get_messenger = RegistrarGetMessenger;
  iface->get_view = RegistrarGetView;
}

static void stand_in_fl_plugin_registrar_init(StandInFlPluginRegistrar*) {}

static void stand_in_fl_engine_dispose(GObject* object) {
  StandInFlEngine* self = STAND_IN_FL_ENGINE(object);
  // Done in dispose, not finalize, because the callbacks it runs may still use the engine as an
  // object. A second run finds it already shut down.
  stand_in_fl_engine_shutdown(self);
  G_OBJECT_CLASS(stand_in_fl_engine_parent_class)->dispose(object);
}

static void stand_in_fl_engine_finalize(GObject* object) {
  StandInFlEngine* self = STAND_IN_FL_ENGINE(object);
  g_main_context_unref(self->context);
  // Deleted last, since shutdown and the getters lock the mutex inside it.
  delete self->state;
  G_OBJECT_CLASS(stand_in_fl_engine_parent_class)->finalize(object);
}

static void stand_in_fl_engine_class_init(StandInFlEngineClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = stand_in_fl_engine_dispose;
  G_OBJECT_CLASS(klass)->finalize = stand_in_fl_engine_finalize;
}

static void stand_in_fl_engine_messenger_iface_init(
    FlBinaryMessengerInterface* iface) {
  iface->set_message_handler_on_channel = SetMessageHandlerOnChannel;
  iface->send_response = SendResponse;
  iface->send_on_channel = SendOnChannel;
  iface->send_on_channel_finish = SendOnChannelFinish;
  iface->resize_channel = ResizeChannel;
  iface->set_warns_on_channel_overflow = SetWarnsOnChannelOverflow;
}

static void stand_in_fl_engine_registry_iface_init(
    FlPluginRegistryInterface* iface) {
  iface->get_registrar_for_plugin = GetRegistrarForPlugin;
}

static void stand_in_fl_engine_init(StandInFlEngine* self) {
  self->state = new EngineState();
  self->thread = g_thread_self();
  // The creating thread's default context, or the global one if the thread has pushed none; it
  // comes with a reference.
  self->context = g_main_context_ref_thread_default();
  // A running GTK main loop owns its context all the time. So must the
  // engine: else g_main_context_invoke from a worker, finding the context
  // free between two iterations of a test, would run its function at once on
  // the worker instead of queueing it for the platform thread.
  self->owns_context = g_main_context_acquire(self->context);
  if (!self->owns_context) {
    g_warning("The engine's main context is owned by another thread");
  }
}

void stand_in_fl_check_thread(FlBinaryMessenger* messenger,
                              const char* function) {
  // Messengers of other types are ignored, so this can be called with any messenger.
  if (STAND_IN_IS_FL_ENGINE(messenger)) {
    CheckThread(STAND_IN_FL_ENGINE(messenger), function);
  }
}

StandInFlEngine* stand_in_fl_engine_new(void) {
  return STAND_IN_FL_ENGINE(
      g_object_new(stand_in_fl_engine_get_type(), nullptr));
}

FlBinaryMessenger* stand_in_fl_engine_get_messenger(StandInFlEngine* self) {
  g_return_val_if_fail(STAND_IN_IS_FL_ENGINE(self), nullptr);
  // The engine itself under another type, with no added reference.
  return FL_BINARY_MESSENGER(self);
}

FlPluginRegistry* stand_in_fl_engine_get_registry(StandInFlEngine* self) {
  g_return_val_if_fail(STAND_IN_IS_FL_ENGINE(self), nullptr);
  return FL_PLUGIN_REGISTRY(self);
}

gboolean stand_in_fl_engine_send_message(StandInFlEngine* self,
                                         const gchar* channel,
                                         GBytes* message,
                                         StandInFlReplyCallback on_reply,
                                         gpointer user_data,
                                         GDestroyNotify destroy_notify) {
  // TRUE means that a handler was called. FALSE means either no handler, with an empty reply still
  // to come, or a refusal, where the target is released without `on_reply`. The caller therefore
  // never frees `user_data` itself.
  const ReplyTarget target = {on_reply, user_data, destroy_notify};
  if (!STAND_IN_IS_FL_ENGINE(self) || channel == nullptr ||
      !OnPlatformThread(self)) {
    g_critical(
        "stand_in_fl_engine_send_message: no engine, no channel, or "
        "not on the engine's platform thread");
    Release(target);
    return FALSE;
  }
  Handler handler;
  guint64 id;
  {
    std::lock_guard<std::mutex> lock(self->state->mutex);
    if (self->state->shut_down) {
      Release(target);
      return FALSE;
    }
    auto found = self->state->handlers.find(std::string_view(channel));
    if (found == self->state->handlers.end()) {
      // Sent through the queue like a real answer, so `on_reply` never runs inside this call.
      QueueReplyLocked(self, target, g_bytes_new(nullptr, 0));
      return FALSE;
    }
    // Copied so that the handler can be called without the lock: it may answer at once, and
    // SendResponse takes the same mutex.
    handler = found->second;
    id = self->state->next_id++;
    // Recorded before the handler runs, or an answer given from inside it would find no target.
    self->state->unanswered[id] = target;
  }
  // This reference ends with the function. A handler that wants to answer later must take its own,
  // or the handle is freed with a warning.
  g_autoptr(StandInFlResponseHandle) handle =
      NewResponseHandle(self, id, channel);
  g_autoptr(GBytes) bytes = BytesOrEmpty(message);
  handler.handler(FL_BINARY_MESSENGER(self), channel, bytes,
                  FL_BINARY_MESSENGER_RESPONSE_HANDLE(handle),
                  handler.user_data);
  return TRUE;
}

void stand_in_fl_engine_set_sent_callback(StandInFlEngine* self,
                                          StandInFlSentCallback callback,
                                          gpointer user_data) {
  g_return_if_fail(STAND_IN_IS_FL_ENGINE(self));
  std::lock_guard<std::mutex> lock(self->state->mutex);
  self->state->sent_callback = callback;
  // There is no destroy notify, so the caller keeps `user_data` valid until the callback is
  // replaced or the engine has shut down.
  self->state->sent_user_data = callback != nullptr ? user_data : nullptr;
}

gboolean stand_in_fl_engine_has_handler(StandInFlEngine* self,
                                        const gchar* channel) {
  g_return_val_if_fail(STAND_IN_IS_FL_ENGINE(self), FALSE);
  g_return_val_if_fail(channel != nullptr, FALSE);
  std::lock_guard<std::mutex> lock(self->state->mutex);
  return self->state->handlers.count(std::string_view(channel)) > 0;
}

void stand_in_fl_engine_shutdown(StandInFlEngine* self) {
  g_return_if_fail(STAND_IN_IS_FL_ENGINE(self));
  CheckThread(self, "stand_in_fl_engine_shutdown");
  std::map<std::string, Handler, std::less<>> handlers;
  std::map<guint64, ReplyTarget> unanswered;
  std::vector<Reply> replies;
  {
    std::lock_guard<std::mutex> lock(self->state->mutex);
    // Makes repeated calls harmless, as when dispose follows an explicit shutdown.
    if (self->state->shut_down) {
      return;
    }
    // Set under the same lock as the swaps below, so no other thread can add a handler or a reply
    // in between that would then never be released.
    self->state->shut_down = true;
    handlers.swap(self->state->handlers);
    unanswered.swap(self->state->unanswered);
    replies.swap(self->state->replies);
    if (self->state->reply_source != nullptr) {
      // Takes the source off the context, so DeliverReplies cannot run later with an engine that
      // is gone; the unref then drops the engine's own reference.
      g_source_destroy(self->state->reply_source);
      g_clear_pointer(&self->state->reply_source, g_source_unref);
    }
    self->state->sent_callback = nullptr;
    self->state->sent_user_data = nullptr;
  }
  // Only the owner may release it; off the platform thread the context
  // stays owned, which the warning above has reported.
  if (self->owns_context && OnPlatformThread(self)) {
    self->owns_context = FALSE;
    g_main_context_release(self->context);
  }
  // Outside the lock: each of these may call back into the engine, which
  // now ignores it.
  for (auto& entry : unanswered) {
    Release(entry.second);
  }
  // Replies still waiting are dropped without calling `on_reply`; only their target and bytes are
  // released.
  for (Reply& reply : replies) {
    Release(reply.target);
    g_bytes_unref(reply.bytes);
  }
  for (auto& entry : handlers) {
    if (entry.second.destroy_notify != nullptr) {
      entry.second.destroy_notify(entry.second.user_data);
    }
  }
}

gboolean stand_in_fl_engine_is_shut_down(StandInFlEngine* self) {
  g_return_val_if_fail(STAND_IN_IS_FL_ENGINE(self), FALSE);
  std::lock_guard<std::mutex> lock(self->state->mutex);
  return self->state->shut_down;
}

guint stand_in_fl_engine_get_unanswered_count(StandInFlEngine* self) {
  g_return_val_if_fail(STAND_IN_IS_FL_ENGINE(self), 0);
  std::lock_guard<std::mutex> lock(self->state->mutex);
  // Includes messages whose handle was freed without an answer. Shutdown brings it to 0.
  return static_cast<guint>(self->state->unanswered.size());
}

guint stand_in_fl_engine_get_double_answer_count(StandInFlEngine* self) {
  g_return_val_if_fail(STAND_IN_IS_FL_ENGINE(self), 0);
  std::lock_guard<std::mutex> lock(self->state->mutex);
  // Shutdown does not reset this, and second answers given afterwards still add to it.
  return self->state->double_answers;
}

guint stand_in_fl_engine_get_pending_reply_count(StandInFlEngine* self) {
  g_return_val_if_fail(STAND_IN_IS_FL_ENGINE(self), 0);
  std::lock_guard<std::mutex> lock(self->state->mutex);
  // Answering moves a message from the unanswered count to this one: with two delivered and one
  // answered, both are 1 until the main context runs. Messages to channels without a handler count
  // here too.
  return static_cast<guint>(self->state->replies.size());
}

guint stand_in_fl_engine_get_send_after_shutdown_count(StandInFlEngine* self,
                                                       const gchar* channel) {
  g_return_val_if_fail(STAND_IN_IS_FL_ENGINE(self), 0);
  std::lock_guard<std::mutex> lock(self->state->mutex);
  // A null `channel` asks for the total: two late sends on one channel and one on another give 3.
  // A channel without late sends gives 0.
  if (channel != nullptr) {
    auto found =
        self->state->sends_after_shutdown.find(std::string_view(channel));
    return found != self->state->sends_after_shutdown.end() ? found->second : 0;
  }
  guint total = 0;
  for (const auto& entry : self->state->sends_after_shutdown) {
    total += entry.second;
  }
  return total;
}

guint stand_in_fl_engine_get_off_thread_call_count(StandInFlEngine* self) {
  g_return_val_if_fail(STAND_IN_IS_FL_ENGINE(self), 0);
  std::lock_guard<std::mutex> lock(self->state->mutex);
  // Counts what CheckThread saw, including calls reported through stand_in_fl_check_thread;
  // answers from other threads are not among them.
  return self->state->off_thread_calls;
}
