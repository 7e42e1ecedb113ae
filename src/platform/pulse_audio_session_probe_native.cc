#include "src/platform/pulse_audio_session_probe.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "src/catalogue/text_conversion.h"
#include "src/platform/proc_entries_native.h"
#include "src/platform/pulse_audio_change_subscription_native.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

struct MainloopDeleter {
  void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};

// Disconnecting cancels every operation still pending on the context
// without calling its callback, so nothing the probe registered can run once
// the context is gone.
struct ContextDeleter {
  void operator()(pa_context* context) const {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};

struct OperationDeleter {
  void operator()(pa_operation* operation) const {
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
      pa_operation_cancel(operation);
    }
    pa_operation_unref(operation);
  }
};

using MainloopPtr = std::unique_ptr<pa_mainloop, MainloopDeleter>;
using ContextPtr = std::unique_ptr<pa_context, ContextDeleter>;
using OperationPtr = std::unique_ptr<pa_operation, OperationDeleter>;

// Runs the loop until `done()` holds, and returns false if the deadline
// passes first or the loop fails. The probe's reply callbacks run only inside
// pa_mainloop_dispatch, that is, only inside this function; libpulse has no
// thread of its own here.
template <typename Done>
bool RunUntil(pa_mainloop* loop, Clock::time_point deadline, Done done) {
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                          deadline - Clock::now())
                          .count();
    if (left <= 0) {
      return false;
    }
    const int poll_timeout = static_cast<int>(
        std::min<decltype(left)>(left, std::numeric_limits<int>::max()));
    if (pa_mainloop_prepare(loop, poll_timeout) < 0 ||
        pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
      return false;
    }
  }
  return true;
}

// Waits for one operation. False when it could not be sent, ran out of time,
// or was cancelled because the connection failed; the operation's own reply
// tells whether the server answered with an error.
bool Await(pa_mainloop* loop,
           Clock::time_point deadline,
           pa_operation* raw_operation) {
  if (raw_operation == nullptr) {
    return false;
  }
  const OperationPtr operation(raw_operation);
  return RunUntil(loop, deadline,
                  [&] {
                    return pa_operation_get_state(operation.get()) !=
                           PA_OPERATION_RUNNING;
                  }) &&
         pa_operation_get_state(operation.get()) == PA_OPERATION_DONE;
}

// The callbacks run inside libpulse's C code, which no exception may cross;
// running out of memory in one counts as a failed reply.

// `answered` only for a reply that the server sent and this process could
// read; a server without a default source answers an empty name.
struct DefaultSourceNameReply {
  bool answered = false;
  std::string name;
};

void OnServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto* reply = static_cast<DefaultSourceNameReply*>(userdata);
  if (info == nullptr) {
    return;
  }
  try {
    if (info->default_source_name != nullptr) {
      reply->name = info->default_source_name;
    }
    reply->answered = true;
  } catch (const std::bad_alloc&) {
    reply->name.clear();
  }
}

// `missing` when the server answered that no source has the name: the
// default source it named a moment ago has gone since, which is an answer.
// Any other error is none.
struct SourceIndexReply {
  bool failed = false;
  bool missing = false;
  std::optional<uint32_t> index;
};

void OnSourceInfo(pa_context* context,
                  const pa_source_info* info,
                  int eol,
                  void* userdata) {
  auto* reply = static_cast<SourceIndexReply*>(userdata);
  if (eol < 0) {
    if (pa_context_errno(context) == PA_ERR_NOENTITY) {
      reply->missing = true;
    } else {
      reply->failed = true;
    }
  } else if (eol == 0 && info != nullptr) {
    reply->index = info->index;
  }
}

// The sources that capture from outside, and the default source: a sink's
// monitor source only carries what the machine itself plays, unless the
// user chose it as the input (the output of an effects chain, say).
struct CaptureSourcesReply {
  std::string default_source;
  bool failed = false;
  std::vector<uint32_t> indices;
  std::optional<uint32_t> default_index;
};

void OnSourceInfoList(pa_context*,
                      const pa_source_info* info,
                      int eol,
                      void* userdata) {
  auto* reply = static_cast<CaptureSourcesReply*>(userdata);
  if (eol < 0) {
    reply->failed = true;
    return;
  }
  if (eol > 0 || info == nullptr) {
    return;
  }
  const bool is_default =
      info->name != nullptr && reply->default_source == info->name;
  if (is_default) {
    reply->default_index = info->index;
  }
  if (info->monitor_of_sink != PA_INVALID_INDEX && !is_default) {
    return;
  }
  try {
    reply->indices.push_back(info->index);
  } catch (const std::bad_alloc&) {
    reply->failed = true;
  }
}

// "application.process.binary" is text that the client sets about itself,
// as it sets its process id: libpulse puts there the base name of the
// client's own /proc/self/exe. It is taken as a name only, never as a path
// to resolve or a file to open: only what follows its last '/' counts.
std::string BinaryBaseName(const char* text) {
  if (text == nullptr) {
    return std::string();
  }
  const char* name = std::strrchr(text, '/');
  return std::string(name == nullptr ? text : name + 1);
}

constexpr char kProcFolder[] = "/proc";

// Whether `binary` is what libpulse reports for a program named `running`.
// libpulse reports valid UTF-8 only: each byte of the name that does not
// fit becomes '_' (pa_utf8_filter), and the rest is kept as it is.
bool ReportsName(const std::string& binary, const std::string& running) {
  if (binary.size() != running.size()) {
    return false;
  }
  for (size_t i = 0; i < binary.size(); ++i) {
    if (binary[i] != running[i] &&
        (binary[i] != '_' || static_cast<unsigned char>(running[i]) < 0x80)) {
      return false;
    }
  }
  return true;
}

// Names `session` by the client's binary when its process id does not name
// that program. A client in a PID namespace of its own (a Flatpak sandbox, a
// container) reports the id it has there, often 1 or 2, which here belongs
// to an unrelated process or to none; its binary is then the only name
// there is, and its id is "cannot be told" rather than another program's.
// Where the id's program is the binary, the session keeps both. libpulse
// copies /proc/self/exe as it reads it, kDeletedSuffix included, into the
// binary.
void NameSession(const std::string& binary, CaptureSession& session) {
  if (binary.empty()) {
    return;
  }
  const std::string running =
      ExecutableBaseName(kProcFolder, session.process_id);
  if (!running.empty() && (ReportsName(binary, running) ||
                           ReportsName(binary, running + kDeletedSuffix))) {
    session.image_name = Utf16FromUtf8(running);
    return;
  }
  // Without a file to ask, a binary that carries the suffix is taken as the
  // upgraded program that the kernel's link describes.
  session.image_name =
      Utf16FromUtf8(HasDeletedSuffix(binary)
                        ? binary.substr(0, binary.size() - kDeletedSuffixLength)
                        : binary);
  session.process_id = 0;
}

// A record stream (source output), or a playback stream (sink input),
// which has no source.
struct SourceOutput {
  uint32_t index = PA_INVALID_INDEX;
  uint32_t source_index = 0;
  CaptureSession session;
  // The base name in "application.process.binary"; empty without one.
  std::string binary;
  // Whether either property is there with a value, usable or not.
  bool tells_process = false;
  uint32_t client = PA_INVALID_INDEX;
};

struct StreamsReply {
  bool failed = false;
  std::vector<SourceOutput> streams;
};

bool TellsNoProcess(const SourceOutput& stream) {
  return !stream.tells_process;
}

bool HasValue(const char* text) {
  return text != nullptr && *text != '\0';
}

// What a client tells of its process, in the same properties as a stream.
struct ClientProcess {
  uint32_t process_id = 0;
  std::string binary;
};

struct ClientsReply {
  bool failed = false;
  std::vector<std::pair<uint32_t, ClientProcess>> clients;
};

void OnClientInfoList(pa_context*,
                      const pa_client_info* info,
                      int eol,
                      void* userdata) {
  auto* reply = static_cast<ClientsReply*>(userdata);
  if (eol < 0) {
    reply->failed = true;
    return;
  }
  if (eol > 0 || info == nullptr) {
    return;
  }
  try {
    reply->clients.emplace_back(
        info->index,
        ClientProcess{
            ParseProcessId(pa_proplist_gets(info->proplist,
                                            PA_PROP_APPLICATION_PROCESS_ID)),
            BinaryBaseName(pa_proplist_gets(
                info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY))});
  } catch (const std::bad_alloc&) {
    reply->failed = true;
  }
}

// Gives each stream that tells nothing of its process (neither property
// has a value) what its client tells. A program on PipeWire's own API (pw-cat,
// say) records and plays through streams that carry only its application's
// name, while its client carries its process id and binary; libpulse sets them
// on the client, and both servers copy them to a stream when it is made. The
// clients are asked only when a stream needs them. False when they cannot be
// listed.
bool TakeProcessesFromClients(pa_mainloop* loop,
                              pa_context* context,
                              Clock::time_point deadline,
                              std::vector<SourceOutput>& streams) {
  if (std::none_of(streams.begin(), streams.end(), TellsNoProcess)) {
    return true;
  }
  ClientsReply reply;
  if (!Await(
          loop, deadline,
          pa_context_get_client_info_list(context, OnClientInfoList, &reply)) ||
      reply.failed) {
    return false;
  }
  for (SourceOutput& stream : streams) {
    if (!TellsNoProcess(stream)) {
      continue;
    }
    for (const auto& [index, process] : reply.clients) {
      if (index == stream.client) {
        stream.session.process_id = process.process_id;
        stream.binary = process.binary;
        break;
      }
    }
  }
  return true;
}

uint32_t SourceOf(const pa_source_output_info& info) {
  return info.source;
}

uint32_t SourceOf(const pa_sink_input_info& /*info*/) {
  return 0;
}

// One callback for record and playback streams (pa_source_output_info,
// pa_sink_input_info), which carry what a session needs in fields of the
// same names.
template <typename StreamInfo>
void OnStreamInfo(pa_context*,
                  const StreamInfo* info,
                  int eol,
                  void* userdata) {
  auto* reply = static_cast<StreamsReply*>(userdata);
  if (eol < 0) {
    reply->failed = true;
    return;
  }
  if (eol > 0 || info == nullptr) {
    return;
  }
  try {
    SourceOutput stream;
    stream.index = info->index;
    stream.source_index = SourceOf(*info);
    stream.session.state =
        info->corked ? kAudioSessionStateInactive : kAudioSessionStateActive;
    // "application.process.id" is text that the client sets about itself.
    const char* process_id =
        pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    const char* binary =
        pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    stream.session.process_id = ParseProcessId(process_id);
    stream.binary = BinaryBaseName(binary);
    stream.tells_process = HasValue(process_id) || HasValue(binary);
    stream.client = info->client;
    reply->streams.push_back(std::move(stream));
  } catch (const std::bad_alloc&) {
    reply->failed = true;
  }
}

using Sessions = std::optional<std::vector<CaptureSession>>;

// Every record stream of the server, in its order, named from their clients
// where they tell nothing themselves. The context is connected.
bool ListSourceOutputs(pa_mainloop* loop,
                       pa_context* context,
                       Clock::time_point deadline,
                       std::vector<SourceOutput>& streams) {
  StreamsReply reply;
  if (!Await(loop, deadline,
             pa_context_get_source_output_info_list(context, OnStreamInfo,
                                                    &reply)) ||
      reply.failed ||
      !TakeProcessesFromClients(loop, context, deadline, reply.streams)) {
    return false;
  }
  streams = std::move(reply.streams);
  return true;
}

// What a capture listing read from the server: the sources it watches, in
// the server's order, the default source, and every record stream.
struct CaptureView {
  std::vector<uint32_t> watched;
  std::optional<uint32_t> default_source;
  std::vector<SourceOutput> streams;
};

using View = std::optional<CaptureView>;

// The default source and its streams. Nothing is watched when the server
// says it has no default source, or that the source it named as the
// default is gone.
View DefaultSourceView(pa_mainloop* loop,
                       pa_context* context,
                       Clock::time_point deadline) {
  DefaultSourceNameReply server;
  if (!Await(loop, deadline,
             pa_context_get_server_info(context, OnServerInfo, &server)) ||
      !server.answered) {
    return std::nullopt;
  }
  if (server.name.empty()) {
    return CaptureView();
  }

  SourceIndexReply source;
  if (!Await(loop, deadline,
             pa_context_get_source_info_by_name(context, server.name.c_str(),
                                                OnSourceInfo, &source)) ||
      source.failed) {
    return std::nullopt;
  }
  if (source.missing) {
    return CaptureView();
  }
  if (!source.index) {
    return std::nullopt;
  }
  CaptureView view;
  view.watched.push_back(*source.index);
  view.default_source = source.index;
  if (!ListSourceOutputs(loop, context, deadline, view.streams)) {
    return std::nullopt;
  }
  return view;
}

// Every source that is not a sink's monitor, and the default source
// whatever it is, in the server's order of its sources.
View AllSourcesView(pa_mainloop* loop,
                    pa_context* context,
                    Clock::time_point deadline) {
  DefaultSourceNameReply server;
  if (!Await(loop, deadline,
             pa_context_get_server_info(context, OnServerInfo, &server)) ||
      !server.answered) {
    return std::nullopt;
  }
  CaptureSourcesReply sources;
  sources.default_source = std::move(server.name);
  if (!Await(loop, deadline,
             pa_context_get_source_info_list(context, OnSourceInfoList,
                                             &sources)) ||
      sources.failed) {
    return std::nullopt;
  }
  CaptureView view;
  view.watched = std::move(sources.indices);
  view.default_source = sources.default_index;
  if (!ListSourceOutputs(loop, context, deadline, view.streams)) {
    return std::nullopt;
  }
  return view;
}

bool Contains(const std::vector<uint32_t>& indices, uint32_t index) {
  return std::find(indices.begin(), indices.end(), index) != indices.end();
}

// Whether `stream`, which does not count now, is on its way between sources
// and so counts as it did at the last listing: it has moved since and is
// corked (or on no source) while the move completes, or it is still on the
// source that was the default then, which another default has replaced,
// and which the server may be about to move it from.
bool OnItsWay(const SourceOutput& stream,
              const CaptureView& view,
              const PulseAudioSessionProbe::CaptureMemory& memory) {
  const auto counted =
      std::find_if(memory.counted.begin(), memory.counted.end(),
                   [&](const PulseAudioSessionProbe::CountedStream& earlier) {
                     return earlier.stream == stream.index;
                   });
  if (counted == memory.counted.end()) {
    return false;
  }
  if (stream.source_index != counted->source) {
    return stream.session.state != kAudioSessionStateActive ||
           stream.source_index == PA_INVALID_INDEX;
  }
  return memory.default_source &&
         stream.source_index == *memory.default_source &&
         view.default_source != memory.default_source;
}

// The sessions of the watched sources, one source after the other, each
// source's in the server's order of its streams; a stream on its way (see
// OnItsWay) is active, and listed under its source if that is watched, or
// else after the default source's own, or last. `memory` then holds what
// this listing found.
Sessions SessionsOf(CaptureView& view,
                    PulseAudioSessionProbe::CaptureMemory& memory) {
  try {
    const size_t count = view.streams.size();
    std::vector<bool> on_its_way(count, false);
    std::vector<bool> counts(count, false);
    std::vector<bool> watched(count, false);
    for (size_t i = 0; i < count; ++i) {
      const SourceOutput& stream = view.streams[i];
      watched[i] = Contains(view.watched, stream.source_index);
      counts[i] =
          watched[i] && stream.session.state == kAudioSessionStateActive;
      if (!counts[i] && OnItsWay(stream, view, memory)) {
        on_its_way[i] = true;
        counts[i] = true;
      }
    }
    std::vector<CaptureSession> sessions;
    PulseAudioSessionProbe::CaptureMemory found;
    found.default_source = view.default_source;
    const auto list = [&](size_t i) {
      SourceOutput& stream = view.streams[i];
      if (on_its_way[i]) {
        stream.session.state = kAudioSessionStateActive;
      }
      if (counts[i]) {
        found.counted.push_back({stream.index, stream.source_index});
      }
      NameSession(stream.binary, stream.session);
      sessions.push_back(std::move(stream.session));
    };
    const auto list_displaced = [&] {
      for (size_t i = 0; i < count; ++i) {
        if (on_its_way[i] && !watched[i]) {
          list(i);
        }
      }
    };
    bool displaced_listed = false;
    for (const uint32_t source_index : view.watched) {
      for (size_t i = 0; i < count; ++i) {
        if (view.streams[i].source_index == source_index) {
          list(i);
        }
      }
      if (view.default_source == source_index) {
        list_displaced();
        displaced_listed = true;
      }
    }
    if (!displaced_listed) {
      list_displaced();
    }
    memory = std::move(found);
    return sessions;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// The playback streams of every sink, in the server's order of them.
Sessions ListSinkInputs(pa_mainloop* loop,
                        pa_context* context,
                        Clock::time_point deadline) {
  StreamsReply reply;
  if (!Await(
          loop, deadline,
          pa_context_get_sink_input_info_list(context, OnStreamInfo, &reply)) ||
      reply.failed ||
      !TakeProcessesFromClients(loop, context, deadline, reply.streams)) {
    return std::nullopt;
  }
  std::vector<CaptureSession> sessions;
  try {
    for (SourceOutput& input : reply.streams) {
      NameSession(input.binary, input.session);
      sessions.push_back(std::move(input.session));
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return sessions;
}

// Any step that fails, is cancelled or runs out of time answers
// std::nullopt: a server too busy to answer in time has not said that
// nothing records. Connects within `timeout` (std::nullopt if not), then
// gives `query` (Sessions or View of a loop, a connected context and a
// deadline) another `timeout`.
template <typename Answer>
Answer QueryServer(const std::string& server,
                   std::chrono::milliseconds timeout,
                   Answer (*query)(pa_mainloop* loop,
                                   pa_context* context,
                                   Clock::time_point deadline)) {
  const MainloopPtr loop(pa_mainloop_new());
  if (!loop) {
    return std::nullopt;
  }
  const ContextPtr context(
      pa_context_new(pa_mainloop_get_api(loop.get()), "Corvane"));
  if (!context) {
    return std::nullopt;
  }
  if (pa_context_connect(context.get(),
                         server.empty() ? nullptr : server.c_str(),
                         PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::nullopt;
  }
  const bool settled = RunUntil(loop.get(), Clock::now() + timeout, [&] {
    const pa_context_state_t state = pa_context_get_state(context.get());
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled || pa_context_get_state(context.get()) != PA_CONTEXT_READY) {
    return std::nullopt;
  }
  return query(loop.get(), context.get(), Clock::now() + timeout);
}

}  // namespace

PulseAudioSessionProbe::PulseAudioSessionProbe(
    std::string server,
    std::chrono::milliseconds timeout)
    : server_(std::move(server)), timeout_(timeout) {}

std::optional<std::vector<CaptureSession>>
PulseAudioSessionProbe::ListCaptureSessions() {
  return ListCapture(/*all_sources=*/false);
}

std::optional<std::vector<CaptureSession>>
PulseAudioSessionProbe::ListAllCaptureSessions() {
  return ListCapture(/*all_sources=*/true);
}

std::optional<std::vector<CaptureSession>> PulseAudioSessionProbe::ListCapture(
    bool all_sources) {
  View view = QueryServer(server_, timeout_,
                          all_sources ? AllSourcesView : DefaultSourceView);
  if (!view) {
    // A server that could not be read may have restarted meanwhile, with
    // its streams numbered afresh.
    memory_ = CaptureMemory();
    return std::nullopt;
  }
  return SessionsOf(*view, memory_);
}

std::optional<std::vector<CaptureSession>>
PulseAudioSessionProbe::ListPlaybackSessions() {
  return QueryServer(server_, timeout_, ListSinkInputs);
}

// Both choices listen to the same events: with "default", any source may be
// or become the default one, and telling the default source's events apart
// would need a query on the callback's thread, which only wakes.
std::unique_ptr<CaptureChangeSubscription>
PulseAudioSessionProbe::SubscribeToChanges(CaptureDevices /*devices*/,
                                           std::shared_ptr<WakeHandle> wake) {
  try {
    return PulseAudioChangeSubscription::Start(
        server_, timeout_, std::move(wake),
        PulseAudioChangeSubscription::kCaptureEvents);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<CaptureChangeSubscription>
PulseAudioSessionProbe::SubscribeToPlaybackChanges(
    std::shared_ptr<WakeHandle> wake) {
  try {
    return PulseAudioChangeSubscription::Start(
        server_, timeout_, std::move(wake),
        PulseAudioChangeSubscription::kPlaybackEvents);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

Utf16String PulseAudioSessionProbe::GetProcessName(uint32_t process_id) {
  // Linux file names are bytes; one that is not UTF-8 gets U+FFFD for its
  // ill-formed parts and then matches no known application.
  return Utf16FromUtf8(ExecutableBaseName(kProcFolder, process_id));
}

}  // namespace corvane
