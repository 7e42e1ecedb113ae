/*
 * Wraps libpulse's asynchronous calls as blocking ones on a single thread. Each request passes a
 * reply object on the caller's stack to a static callback, and RunUntil turns the main loop until
 * that callback has filled it, the deadline passes or the connection fails. Callbacks, including
 * those that drain or feed the streams, therefore run only while some call is waiting. Streams
 * belong to the client from the moment they are created and are released with it, so a pointer
 * from Record or Play must not outlive the client.
 */
#include "tests/pulse/test_pulse_client.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace corvane_test {

namespace {

// A record stream that the test never reads would pile up data in the
// socket; this keeps it drained whenever the loop runs.
void DrainRecordedData(pa_stream* stream, size_t, void*) {
  const void* data = nullptr;
  size_t length = 0;
  // A zero length means that the buffer is empty, and then nothing may be dropped. A hole in the
  // recording has null data but a length above zero, so the test is on the length: a hole must be
  // dropped too, or the next peek would return it again.
  while (pa_stream_peek(stream, &data, &length) == 0 && length > 0) {
    pa_stream_drop(stream);
  }
}

// Silence for a playback stream, as much as the server asks for.
void WriteSilence(pa_stream* stream, size_t length, void*) {
  void* data = nullptr;
  // Passed in as the wanted size and handed back as the size of the buffer that libpulse offers,
  // which may be smaller; from here on only `size` is valid.
  size_t size = length;
  if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) {
    return;
  }
  // 8-bit unsigned samples are silent at their middle.
  memset(data, 0x80, size);
  pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE);
}

// Collects a listing that arrives one entry per callback. `count` is final only once `finished` is
// set, and means nothing if `failed` is set as well.
struct CountReply {
  bool finished = false;
  bool failed = false;
  size_t count = 0;
};

void CountSourceOutput(pa_context*,
                       const pa_source_output_info* info,
                       int eol,
                       void* userdata) {
  auto* reply = static_cast<CountReply*>(userdata);
  // A listing ends with one extra call that carries no entry: `eol` is positive at a normal end
  // and negative on an error. Two source outputs thus make three calls, with the count at 2 when
  // the last one sets `finished`.
  if (eol != 0) {
    reply->finished = true;
    reply->failed = eol < 0;
  } else if (info != nullptr) {
    ++reply->count;
  }
}

}  // namespace

TestPulseClient::TestPulseClient() : loop_(pa_mainloop_new()) {}

std::unique_ptr<TestPulseClient> TestPulseClient::Connect(
    const std::string& server,
    std::string* error) {
  std::unique_ptr<TestPulseClient> client(new TestPulseClient());
  if (!client->loop_) {
    *error = "pa_mainloop_new failed";
    return nullptr;
  }
  // The context uses the loop's API table, so the loop must exist first and be freed last.
  client->context_ = pa_context_new(pa_mainloop_get_api(client->loop_.get()),
                                    "corvane pulse test");
  // Without autospawn, a missing server is a failure here; libpulse does not start a daemon of its
  // own in its place.
  if (client->context_ == nullptr ||
      pa_context_connect(client->context_, server.c_str(),
                         PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    *error = "cannot connect to " + server;
    return nullptr;
  }
  // A refused connection ends this wait early, because RunUntil gives up as soon as the context is
  // no longer good.
  if (!client->RunUntil([&] {
        return pa_context_get_state(client->context_) == PA_CONTEXT_READY;
      })) {
    *error = "no ready connection to " + server + ": " +
             pa_strerror(pa_context_errno(client->context_));
    return nullptr;
  }
  return client;
}

// Streams go before the context they were made on, and the loop goes last, as a member destroyed
// after this body. The callbacks are cleared first so that disconnecting cannot call them. A
// client that failed halfway through Connect may have no context.
TestPulseClient::~TestPulseClient() {
  for (pa_stream* stream : streams_) {
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
}

// `done` is tested before the deadline, so a condition that already holds succeeds without turning
// the loop, and one met by the last dispatch still counts.
template <typename Done>
bool TestPulseClient::RunUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // The poll may sleep no longer than the time left, in microseconds: at most 10,000,000 for the
    // 10 s deadline. A negative timeout would block without limit, so the check for `left <= 0`
    // has to come first. The cap at INT_MAX keeps the cast valid if the deadline is ever raised
    // beyond about 35 minutes.
    if (left <= 0 || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
        pa_mainloop_prepare(
            loop_.get(),
            static_cast<int>(std::min<decltype(left)>(left, INT_MAX))) < 0 ||
        pa_mainloop_poll(loop_.get()) < 0 ||
        pa_mainloop_dispatch(loop_.get()) < 0) {
      return false;
    }
  }
  return true;
}

void TestPulseClient::OnStreamSuccess(pa_stream*, int success, void* userdata) {
  auto* reply = static_cast<SuccessReply*>(userdata);
  reply->answered = true;
  reply->success = success != 0;
}

void TestPulseClient::OnContextSuccess(pa_context*,
                                       int success,
                                       void* userdata) {
  auto* reply = static_cast<SuccessReply*>(userdata);
  reply->answered = true;
  reply->success = success != 0;
}

void TestPulseClient::OnModuleLoaded(pa_context*,
                                     uint32_t index,
                                     void* userdata) {
  auto* reply = static_cast<SuccessReply*>(userdata);
  reply->answered = true;
  // The server reports a failed load through the index alone, as there is no success flag in this
  // callback.
  reply->success = index != PA_INVALID_INDEX;
  reply->index = index;
}

void TestPulseClient::OnServerInfo(pa_context*,
                                   const pa_server_info* info,
                                   void* userdata) {
  // The optional gets a value even when the answer has no name, since having a value is what tells
  // OnPipeWire that the answer has arrived.
  auto* reply = static_cast<std::optional<std::string>*>(userdata);
  *reply = info != nullptr && info->server_name != nullptr
               ? std::string(info->server_name)
               : std::string();
}

// Takes over the caller's reference to `operation`. `reply` must be the same object that the
// request was given as userdata; it is a reference, so it shows what the callback writes while the
// loop runs.
bool TestPulseClient::AwaitSuccess(pa_operation* operation,
                                   const SuccessReply& reply) {
  if (operation == nullptr) {
    return false;
  }
  const bool finished = RunUntil([&] { return reply.answered; });
  // `reply` lives on the caller's stack, so an operation given up on must be cancelled: a late
  // answer would otherwise write to it after the caller has returned.
  if (!finished) {
    pa_operation_cancel(operation);
  }
  pa_operation_unref(operation);
  return finished && reply.success;
}

pa_stream* TestPulseClient::Record(
    const StreamOptions& options,
    const std::optional<std::string>& process_binary) {
  return Open(false, options, process_binary);
}

pa_stream* TestPulseClient::Play(
    const StreamOptions& options,
    const std::optional<std::string>& process_binary) {
  return Open(true, options, process_binary);
}

pa_stream* TestPulseClient::Open(
    bool playback,
    const StreamOptions& options,
    const std::optional<std::string>& process_binary) {
  // Little data: 8 kHz mono bytes.
  const pa_sample_spec sample_format = {PA_SAMPLE_U8, 8000, 1};
  pa_stream* stream =
      pa_stream_new(context_, "corvane pulse test", &sample_format, nullptr);
  if (stream == nullptr) {
    return nullptr;
  }
  // Recorded before anything can fail, so that the destructor releases the stream even when this
  // method returns nullptr later.
  streams_.push_back(stream);
  if (playback) {
    pa_stream_set_write_callback(stream, WriteSilence, nullptr);
  } else {
    pa_stream_set_read_callback(stream, DrainRecordedData, nullptr);
  }
  // A stream is pinned to its device unless the options say otherwise, so that a change of the
  // default source or a policy on the server does not move it.
  const auto flags = static_cast<pa_stream_flags_t>(
      (options.movable ? PA_STREAM_NOFLAGS : PA_STREAM_DONT_MOVE) |
      (options.start_corked ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS));
  const int connected =
      playback ? pa_stream_connect_playback(stream, options.device.c_str(),
                                            nullptr, flags, nullptr, nullptr)
               : pa_stream_connect_record(stream, options.device.c_str(),
                                          nullptr, flags);
  // The wait also ends when the stream fails, for instance on an unknown device, instead of
  // running to the deadline. The state is then read again to tell ready from failed.
  if (connected < 0 || !RunUntil([&] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      }) ||
      pa_stream_get_state(stream) != PA_STREAM_READY) {
    return nullptr;
  }

  // The claimed properties are changed only once the stream is ready, so for a short time the
  // server has it with the values that libpulse set.
  pa_proplist* properties = pa_proplist_new();
  if (options.process_id) {
    pa_proplist_sets(properties, PA_PROP_APPLICATION_PROCESS_ID,
                     options.process_id->c_str());
  }
  if (process_binary) {
    pa_proplist_sets(properties, PA_PROP_APPLICATION_PROCESS_BINARY,
                     process_binary->c_str());
  }
  if (!pa_proplist_isempty(properties)) {
    SuccessReply reply;
    pa_operation* operation = pa_stream_proplist_update(
        stream, PA_UPDATE_REPLACE, properties, OnStreamSuccess, &reply);
    if (!AwaitSuccess(operation, reply)) {
      pa_proplist_free(properties);
      return nullptr;
    }
  }
  pa_proplist_free(properties);

  std::vector<const char*> removed;
  // Removal comes after the update, so `without_process_id` wins if `process_id` is given too.
  if (options.without_process_id) {
    removed.push_back(PA_PROP_APPLICATION_PROCESS_ID);
  }
  if (!process_binary) {
    removed.push_back(PA_PROP_APPLICATION_PROCESS_BINARY);
  }
  if (!removed.empty() && !RemoveProperties(stream, removed)) {
    return nullptr;
  }
  return stream;
}

// PipeWire's pulse server answers a removal of a stream's properties with
// success and keeps them, and refuses one of a client's; an empty value,
// which it does take, is what a listing reads as no value at all.
bool TestPulseClient::RemoveProperties(pa_stream* stream,
                                       std::vector<const char*> keys) {
  // Asked on every call, because the two servers need different requests; without an answer
  // nothing is changed.
  const std::optional<bool> pipewire = OnPipeWire();
  if (!pipewire) {
    return false;
  }
  SuccessReply reply;
  if (!*pipewire) {
    // libpulse reads the keys up to a null pointer. `keys` is this method's own copy, so the
    // caller's list does not get the terminator.
    keys.push_back(nullptr);
    return AwaitSuccess(
        stream != nullptr
            ? pa_stream_proplist_remove(stream, keys.data(), OnStreamSuccess,
                                        &reply)
            : pa_context_proplist_remove(context_, keys.data(),
                                         OnContextSuccess, &reply),
        reply);
  }
  // Replace mode overwrites the listed keys and leaves the other properties alone.
  pa_proplist* empty = pa_proplist_new();
  for (const char* key : keys) {
    pa_proplist_sets(empty, key, "");
  }
  pa_operation* operation =
      stream != nullptr
          ? pa_stream_proplist_update(stream, PA_UPDATE_REPLACE, empty,
                                      OnStreamSuccess, &reply)
          : pa_context_proplist_update(context_, PA_UPDATE_REPLACE, empty,
                                       OnContextSuccess, &reply);
  // The request already carries the contents of the list, so it can be freed before the answer
  // comes.
  pa_proplist_free(empty);
  return AwaitSuccess(operation, reply);
}

bool TestPulseClient::Cork(pa_stream* stream, bool corked) {
  SuccessReply reply;
  return AwaitSuccess(
      pa_stream_cork(stream, corked ? 1 : 0, OnStreamSuccess, &reply), reply);
}

// The server knows a record stream by the index of its source output, which is what
// pa_stream_get_index returns. A stream opened without `movable` is refused.
bool TestPulseClient::Move(pa_stream* stream, const std::string& source_name) {
  SuccessReply reply;
  return AwaitSuccess(pa_context_move_source_output_by_name(
                          context_, pa_stream_get_index(stream),
                          source_name.c_str(), OnContextSuccess, &reply),
                      reply);
}

bool TestPulseClient::SetDefaultSource(const std::string& source_name) {
  SuccessReply reply;
  return AwaitSuccess(
      pa_context_set_default_source(context_, source_name.c_str(),
                                    OnContextSuccess, &reply),
      reply);
}

bool TestPulseClient::SetSourceVolume(const std::string& source_name,
                                      unsigned percent) {
  pa_cvolume volume;
  // 50 percent gives 65536 * 50 / 100 = 32768; fractions are cut off, so 33 percent gives 21626.
  // The product is taken in 64 bits because 32 would overflow from 65536 percent on. The single
  // channel value stands for all channels of the source.
  pa_cvolume_set(
      &volume, 1,
      static_cast<pa_volume_t>(uint64_t{PA_VOLUME_NORM} * percent / 100));
  SuccessReply reply;
  return AwaitSuccess(
      pa_context_set_source_volume_by_name(context_, source_name.c_str(),
                                           &volume, OnContextSuccess, &reply),
      reply);
}

bool TestPulseClient::SetSinkVolume(const std::string& sink_name,
                                    unsigned percent) {
  pa_cvolume volume;
  pa_cvolume_set(
      &volume, 1,
      static_cast<pa_volume_t>(uint64_t{PA_VOLUME_NORM} * percent / 100));
  SuccessReply reply;
  return AwaitSuccess(
      pa_context_set_sink_volume_by_name(context_, sink_name.c_str(), &volume,
                                         OnContextSuccess, &reply),
      reply);
}

bool TestPulseClient::SetSourceMute(const std::string& source_name,
                                    bool muted) {
  SuccessReply reply;
  return AwaitSuccess(pa_context_set_source_mute_by_name(
                          context_, source_name.c_str(), muted ? 1 : 0,
                          OnContextSuccess, &reply),
                      reply);
}

std::optional<uint32_t> TestPulseClient::LoadModule(
    const std::string& name,
    const std::string& arguments) {
  SuccessReply reply;
  if (!AwaitSuccess(
          pa_context_load_module(context_, name.c_str(), arguments.c_str(),
                                 OnModuleLoaded, &reply),
          reply)) {
    return std::nullopt;
  }
  return reply.index;
}

std::optional<bool> TestPulseClient::OnPipeWire() {
  std::optional<std::string> name;
  pa_operation* operation =
      pa_context_get_server_info(context_, OnServerInfo, &name);
  if (operation == nullptr) {
    return std::nullopt;
  }
  // Waits by hand instead of through AwaitSuccess, since this reply is a name and not a success
  // flag; the cancel protects `name` in the same way.
  const bool finished = RunUntil([&] { return name.has_value(); });
  if (!finished) {
    pa_operation_cancel(operation);
  }
  pa_operation_unref(operation);
  if (!finished) {
    return std::nullopt;
  }
  // "PulseAudio (on PipeWire 0.3.65)"; PulseAudio's own says "pulseaudio".
  return name->find("PipeWire") != std::string::npos;
}

std::optional<uint32_t> TestPulseClient::AddNullSource(
    const std::string& source_name) {
  const std::optional<bool> pipewire = OnPipeWire();
  if (!pipewire) {
    return std::nullopt;
  }
  // The two modules name the new source through different arguments: on PipeWire it is
  // `sink_name`, although the media class makes the node a source.
  return *pipewire
             ? LoadModule("module-null-sink",
                          "media.class=Audio/Source/Virtual sink_name=" +
                              source_name + " channel_map=mono")
             : LoadModule("module-null-source", "source_name=" + source_name);
}

bool TestPulseClient::ForgetProcess() {
  // A null stream selects the properties of the context.
  return RemoveProperties(nullptr, {PA_PROP_APPLICATION_PROCESS_ID,
                                    PA_PROP_APPLICATION_PROCESS_BINARY});
}

bool TestPulseClient::UnloadModule(uint32_t index) {
  SuccessReply reply;
  return AwaitSuccess(
      pa_context_unload_module(context_, index, OnContextSuccess, &reply),
      reply);
}

std::optional<size_t> TestPulseClient::CountSourceOutputs() {
  CountReply reply;
  pa_operation* operation = pa_context_get_source_output_info_list(
      context_, CountSourceOutput, &reply);
  if (operation == nullptr) {
    return std::nullopt;
  }
  const bool finished = RunUntil([&] { return reply.finished; });
  if (!finished) {
    pa_operation_cancel(operation);
  }
  pa_operation_unref(operation);
  // A listing that broke off gives no number, rather than the entries counted so far.
  if (!finished || reply.failed) {
    return std::nullopt;
  }
  return reply.count;
}

}  // namespace corvane_test
