#ifndef CORVANE_SRC_PLATFORM_PULSE_AUDIO_SESSION_PROBE_H_
#define CORVANE_SRC_PLATFORM_PULSE_AUDIO_SESSION_PROBE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/monitor/capture_session_probe.h"

namespace corvane {

// The capture sessions of a PulseAudio server (PulseAudio itself, or
// PipeWire's pulse server): one session per source output (record stream)
// of the default source, or with ListAllCaptureSessions of every source that
// is not the monitor of a sink; and its playback sessions, one per sink
// input (playback stream). One rule holds for monitors in both listings: a
// sink's monitor counts only when it is the default source, the input the
// user chose (the output of an effects chain, say); any other monitor
// carries only what the machine itself plays. Each call opens its own
// connection and closes it before returning, so every pass sees the
// current server and sources; no server is ever started on the caller's
// behalf.
//
// A session's process id is the stream's "application.process.id". A
// stream that also carries "application.process.binary" (libpulse sets it
// for every client) has its image_name set: that of /proc/<pid>/exe when it
// is the same program, otherwise the binary's, and then the process id is 0,
// since the id the client reported (from a PID namespace of its own, say)
// names another process here or none. A stream that carries neither
// property (a program on PipeWire's own API, such as pw-cat, whose streams
// carry only its application's name) is named by the same rule from its
// client's properties, which hold the same keys; the clients are asked only
// then, with one more query.
//
// A stream on its way between sources counts as it did. A server moves a
// stream that follows the default source when the user picks another
// (PipeWire's session manager does so a few milliseconds after the server
// announces the new default, and reports the stream corked on its new
// source until it runs there), or when it is moved; a pass in that gap must
// not end the meeting, nor start it again a moment later. So each capture
// listing remembers the default source and the streams that counted, with
// their sources, and the next listing counts a stream that counted then and
// does not now, for that one listing, when it has moved since and is corked
// (or on no source), or when it is still on the source that was the default
// then and another default has replaced it; such a stream is listed as
// active, under its source when that is watched, else after the default
// source's own streams. The listing after sees it as it is. The stream's
// own report brings that listing when its move completes, and the change
// subscription wakes once more after a new default or a source that goes,
// for the streams that stay where they were and report nothing; a stream
// that stays corked after a move is seen so at whatever pass comes next. A
// stream corked where it is, or moved away while it runs, counts no more
// at once. A listing that fails forgets it all.
//
// Both listings answer std::nullopt when no connection to a server is made
// within `timeout`, and also when, once connected, any query fails, is
// cancelled (the connection broke) or does not get its reply within another
// `timeout`: a server too busy to answer in time (a loaded machine, a
// headset that connects) has not said that nothing records. Only the
// server's replies give an empty list: no stream on the sources, a server
// without a default source, or a default source that the server then says
// does not exist (it went between the two questions), for
// ListCaptureSessions. So one call takes at most twice the timeout, and the
// monitor's stop is never held up for long.
class PulseAudioSessionProbe : public CaptureSessionProbe {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{300};

  // `server` is a PulseAudio server string
  // ("unix:/run/user/1000/pulse/native"); empty means libpulse's own choice,
  // which honours PULSE_SERVER and XDG_RUNTIME_DIR.
  explicit PulseAudioSessionProbe(
      std::string server = std::string(),
      std::chrono::milliseconds timeout = kDefaultTimeout);

  std::optional<std::vector<CaptureSession>> ListCaptureSessions() override;

  // The sources' sessions one source after the other, in the server's order
  // of its sources.
  std::optional<std::vector<CaptureSession>> ListAllCaptureSessions() override;

  // One session per sink input (playback stream) of every sink, in the
  // server's order of them: active unless corked, with its process id and
  // image_name from the stream's properties exactly as a record stream's.
  // Unreachable under the same rule as the capture listings.
  std::optional<std::vector<CaptureSession>> ListPlaybackSessions() override;

  // The base name of /proc/<pid>/exe, also for a deleted executable (see the
  // source), for sessions without an image_name.
  Utf16String GetProcessName(uint32_t process_id) override;

  // A connection of its own to the server that wakes on every event of
  // source outputs or the server (which holds the default source), and on
  // sources that appear or go, but not on a source's own changes (volume,
  // mute, ports), for either choice of `devices`. It never blocks: it
  // begins connecting and returns. Without a server it is still returned
  // and keeps trying by itself, within about a second of a server's return;
  // see PulseAudioChangeSubscription. Null only without a handle or when
  // libpulse cannot run its thread.
  std::unique_ptr<CaptureChangeSubscription> SubscribeToChanges(
      CaptureDevices devices,
      std::shared_ptr<WakeHandle> wake) override;

  // The same for playback: a connection of its own that wakes on every
  // event of a sink input (a stream that starts, stops, is corked or
  // uncorked, moves, or changes its volume) and on sinks that appear or
  // go, but not on a sink's own changes (its volume, mute, ports).
  std::unique_ptr<CaptureChangeSubscription> SubscribeToPlaybackChanges(
      std::shared_ptr<WakeHandle> wake) override;

  // What a capture listing keeps of what it found, for the next one: the
  // default source, and the streams that counted, each with the source it
  // was on.
  struct CountedStream {
    uint32_t stream = 0;
    uint32_t source = 0;
  };
  struct CaptureMemory {
    std::optional<uint32_t> default_source;
    std::vector<CountedStream> counted;
  };

 private:
  std::optional<std::vector<CaptureSession>> ListCapture(bool all_sources);

  const std::string server_;
  const std::chrono::milliseconds timeout_;
  // Of the last capture listing; reset by one that could not reach the
  // server.
  CaptureMemory memory_;
};

}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_PULSE_AUDIO_SESSION_PROBE_H_
