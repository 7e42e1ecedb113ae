// Writes the seed corpora of the fuzz targets: usage
//   fuzz_corpus_generator DIR
// writes DIR/codec/*, DIR/channel/* and DIR/differential/*, replacing files
// of the same names.
// The seeds are valid encodings and step sequences, so that the fuzzers
// start from inputs that reach deep into the decoder and the protocol
// rather than from bytes rejected at the first type byte.

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/standard_message_codec.h>
#include <flutter/standard_method_codec.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/channel_input.h"

namespace {

using corvane_fuzz::Call;
using corvane_fuzz::Op;
using corvane_fuzz::SessionByte;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using Bytes = std::vector<uint8_t>;

// Second argument of SessionByte. The differential fuzzer splits a session byte into a state in
// bits 3 and 4 and a process id in the low three bits, so the ids in the seeds run from 0 to 7.
constexpr uint8_t kActive = 1;
constexpr uint8_t kInactive = 0;

// The codec hands back an owning pointer to the encoded bytes. Dereferencing it in the return
// copies them out before that temporary owner goes away.
Bytes EncodeValue(const EncodableValue& value) {
  return *flutter::StandardMessageCodec::GetInstance().EncodeMessage(value);
}

// The result is the method name followed by the arguments, both as codec values and with no length
// in front; a step adds that length in Blob. A call without arguments is passed an
// EncodableValue(), which is written as an explicit null.
Bytes EncodeCall(const std::string& method, EncodableValue arguments) {
  flutter::MethodCall<EncodableValue> call(
      method, std::make_unique<EncodableValue>(std::move(arguments)));
  return *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
}

// Keys become std::string values and the entries land in an ordered map. The wire order is
// therefore the order of the keys and not the order in which a seed lists them.
EncodableValue Map(
    std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap map;
  for (const auto& [key, value] : entries) {
    // The elements of an initializer list are const, so the value is copied here. If a key is
    // listed twice, emplace keeps the first entry and drops the later one without a word.
    map.emplace(EncodableValue(key), value);
  }
  return EncodableValue(std::move(map));
}

// Builds one channel_fuzzer input step by step.
class Steps {
 public:
  Steps& MethodBytes(const Bytes& bytes) {
    return Step(Op::kMethodBytes).Blob(bytes);
  }
  Steps& EventBytes(const Bytes& bytes) {
    return Step(Op::kEventBytes).Blob(bytes);
  }
  Steps& Do(Call call) {
    Step(Op::kCall);
    bytes_.push_back(static_cast<uint8_t>(call));
    return *this;
  }
  Steps& StartInt32(int32_t interval) {
    Do(Call::kStartInt32);
    for (int i = 0; i < 4; ++i) {
      bytes_.push_back(
          static_cast<uint8_t>(static_cast<uint32_t>(interval) >> (8 * i)));
    }
    return *this;
  }
  Steps& StartInt64(int64_t interval) {
    Do(Call::kStartInt64);
    for (int i = 0; i < 8; ++i) {
      bytes_.push_back(
          static_cast<uint8_t>(static_cast<uint64_t>(interval) >> (8 * i)));
    }
    return *this;
  }
  Steps& AddApp(const std::string& bundle_id, const std::string& display_name) {
    Do(Call::kAddApp);
    Blob(Bytes(bundle_id.begin(), bundle_id.end()));
    return Blob(Bytes(display_name.begin(), display_name.end()));
  }
  // The choice of each option (see channel_calls.h).
  Steps& StartWithOptions(uint8_t interval,
                          uint8_t devices,
                          uint8_t delay,
                          uint8_t grace,
                          uint8_t wake) {
    Do(Call::kStartWithOptions);
    bytes_.insert(bytes_.end(), {interval, devices, delay, grace, wake});
    return *this;
  }
  Steps& RemoveApp(const std::string& bundle_id) {
    Do(Call::kRemoveApp);
    return Blob(Bytes(bundle_id.begin(), bundle_id.end()));
  }
  Steps& GetSessions(uint8_t devices) {
    Do(Call::kGetSessions);
    bytes_.push_back(devices);
    return *this;
  }
  Steps& Notify() { return Step(Op::kNotify); }
  Steps& HoldProbe() { return Step(Op::kHoldProbe); }
  Steps& ReleaseProbe() { return Step(Op::kReleaseProbe); }
  Steps& WaitOutLook() { return Step(Op::kWaitOutLook); }
  Steps& HoldPasses() { return Step(Op::kHoldPasses); }
  Steps& ReleasePasses() { return Step(Op::kReleasePasses); }
  // Ends the input with an undecodable method call whose bytes make it one
  // of those that may let a look run out of time.
  Steps& MayWaitOut() {
    const size_t start = bytes_.size();
    for (uint32_t nonce = 0;; ++nonce) {
      bytes_.resize(start);
      MethodBytes({0xFF, static_cast<uint8_t>(nonce),
                   static_cast<uint8_t>(nonce >> 8),
                   static_cast<uint8_t>(nonce >> 16)});
      if (corvane_fuzz::MayWaitOutALook(bytes_.data(), bytes_.size())) {
        return *this;
      }
    }
  }
  Steps& Tick() { return Step(Op::kTick); }
  Steps& Settle() { return Step(Op::kSettle); }
  Steps& Sessions(const Bytes& sessions) {
    Step(Op::kSessions);
    bytes_.push_back(static_cast<uint8_t>(sessions.size()));
    bytes_.insert(bytes_.end(), sessions.begin(), sessions.end());
    return *this;
  }
  Steps& Unreachable() {
    Step(Op::kSessions);
    bytes_.push_back(255);
    return *this;
  }
  Steps& ProcessName(uint8_t process_id, const std::u16string& name) {
    Step(Op::kProcessName);
    bytes_.push_back(process_id);
    Bytes units;
    for (char16_t unit : name) {
      units.push_back(static_cast<uint8_t>(unit & 0xFF));
      units.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return Blob(units);
  }

  // The reference points into this object. The seed tables call it at the end of a chain on a
  // temporary, and the copy into the table is made before that temporary dies; a reference kept
  // for longer would dangle.
  const Bytes& bytes() const { return bytes_; }

 private:
  // Ops are written as their plain enum value. The differential fuzzer reduces the byte modulo
  // Op::kCount when it reads it, which leaves these values unchanged.
  Steps& Step(Op op) {
    bytes_.push_back(static_cast<uint8_t>(op));
    return *this;
  }
  // A length, then the bytes. Lengths below 255 take one byte; from 255 on, a 255 marks two more
  // bytes, low one first. 254 is written FE and 300 is written FF 2C 01. Two bytes reach 65535, so
  // a blob must not be longer than that.
  Steps& Blob(const Bytes& blob) {
    if (blob.size() < 255) {
      bytes_.push_back(static_cast<uint8_t>(blob.size()));
    } else {
      bytes_.push_back(255);
      bytes_.push_back(static_cast<uint8_t>(blob.size() & 0xFF));
      bytes_.push_back(static_cast<uint8_t>(blob.size() >> 8));
    }
    bytes_.insert(bytes_.end(), blob.begin(), blob.end());
    return *this;
  }

  Bytes bytes_;
};

// Binary mode keeps a 0x0A byte in a seed from being expanded to a line ending on Windows, and
// trunc leaves nothing of a longer file that had the same name.
bool Write(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so an error that shows up only then, such as a full disk, is seen
  // by the check below. A failed open is caught there too, because the stream stays in its failed
  // state.
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    return false;
  }
  return true;
}

// A map with three float64-list keys A = [1, 0], B = [NaN, 1], C = [0, 2].
// The order of values compares doubles with <, so a NaN is equivalent to
// every number and the keys form a cycle: C < A < B < C. Built by hand, since
// an EncodableMap cannot hold them in a fixed order.
Bytes NanKeyedMap() {
  // Type 13 opens a map and 3 is its number of entries. Each entry below is a key of type 11, a
  // float64 list, with two elements, followed by a null value.
  Bytes bytes = {13, 3};
  for (const auto& [first, second] :
       {std::pair{1.0, 0.0}, std::pair{std::nan(""), 1.0},
        std::pair{0.0, 2.0}}) {
    bytes.insert(bytes.end(), {11, 2});
    // The elements must start at a multiple of 8 counted from the start of the message, so the
    // padding depends on what came before. The first list header ends at byte 4 and gets 4 zeros;
    // the second ends at byte 27 and gets 5, and the third at 51 also gets 5.
    while (bytes.size() % 8 != 0) {
      bytes.push_back(0);
    }
    for (double element : {first, second}) {
      // Copying the double into an integer gives its bit pattern without breaking aliasing rules,
      // and the shifts then write it lowest byte first whatever the byte order of the machine
      // running the generator.
      uint64_t bits;
      std::memcpy(&bits, &element, sizeof(bits));
      for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
      }
    }
    bytes.push_back(0);
  }
  return bytes;
}

// A map of two entries with the keys [L(depth), 1] and [L(depth), 2], where
// L(0) is the int 0 and L(d) the list [L(d - 1), 0]. Decoding it compares the
// whole shared prefix; a comparison that recursed twice per level would
// need 2^depth steps, far past the fuzzer's per-input timeout.
Bytes NestedKeysMap(int depth) {
  EncodableValue prefix(int32_t{0});
  for (int level = 0; level < depth; ++level) {
    // Each round wraps the previous value once, so the size grows linearly with the depth: L(1) is
    // [0, 0] and L(2) is [[0, 0], 0].
    prefix =
        EncodableValue(EncodableList{std::move(prefix), EncodableValue(0)});
  }
  EncodableMap map;
  for (int32_t last : {1, 2}) {
    // The two keys differ only in their last element, so both stay in the map. Inserting the
    // second one already walks the shared prefix, which means the generator does the same
    // comparison as the decoder when it builds this seed.
    map.emplace(EncodableValue(EncodableList{prefix, EncodableValue(last)}),
                EncodableValue());
  }
  return EncodeValue(EncodableValue(std::move(map)));
}

// Each name becomes a file name, so names must be unique within a list; a repeated one would
// overwrite the earlier seed.
std::vector<std::pair<const char*, Bytes>> CodecSeeds() {
  const auto& method_codec = flutter::StandardMethodCodec::GetInstance();
  const EncodableValue details = Map({{"code", EncodableValue(int32_t{7})}});
  const EncodableValue apps(
      EncodableList{Map({{"bundleId", EncodableValue("Zoom.exe")},
                         {"displayName", EncodableValue("Zoom")}})});
  // In legacy_spellings, 12 and 2 open a list of two. The first string is "hi", with type 5 and
  // size 2. The second has type 7, and its 254 says that the size is in the next two bytes, low
  // one first: 3 and 0 give the 3 bytes of "abc".
  return {
      {"null", EncodeValue(EncodableValue())},
      {"scalars",
       EncodeValue(EncodableValue(EncodableList{
           EncodableValue(true), EncodableValue(false),
           EncodableValue(int32_t{-2}), EncodableValue(int64_t{1} << 40),
           EncodableValue(0.5), EncodableValue("text")}))},
      {"long_string", EncodeValue(EncodableValue(std::string(300, 'x')))},
      {"typed_lists", EncodeValue(EncodableValue(EncodableList{
                          EncodableValue(std::vector<uint8_t>{1, 2, 3}),
                          EncodableValue(std::vector<int32_t>{-1, 2}),
                          EncodableValue(std::vector<int64_t>{1, -2}),
                          EncodableValue(std::vector<double>{0.25, -1e300}),
                          EncodableValue(std::vector<float>{1.5f}),
                          EncodableValue(std::vector<double>{})}))},
      {"nested_map",
       EncodeValue(Map({{"a", EncodableValue(EncodableList{Map({})})},
                        {"b", Map({{"c", EncodableValue(1.0)}})}}))},
      {"call_start_monitoring",
       EncodeCall("startMonitoring",
                  Map({{"pollingIntervalSeconds", EncodableValue(5)}}))},
      {"call_add_app",
       EncodeCall("addCustomMeetingApp",
                  Map({{"bundleId", EncodableValue("custom.exe")},
                       {"displayName", EncodableValue("Custom")}}))},
      {"success_envelope", *method_codec.EncodeSuccessEnvelope(&apps)},
      {"error_envelope", *method_codec.EncodeErrorEnvelope(
                             "INVALID_ARGS", "bundleId is required", &details)},
      // Type 5 (read as a string) and a size written in two bytes where one
      // would do: valid spellings that the encoder never produces.
      {"legacy_spellings",
       {12, 2, 5, 2, 'h', 'i', 7, 254, 3, 0, 'a', 'b', 'c'}},
      {"nan_map_keys", NanKeyedMap()},
      {"nested_keys_64", NestedKeysMap(64)},
  };
}

std::vector<std::pair<const char*, Bytes>> ChannelSeeds() {
  const Bytes zoom = {SessionByte(1, kActive)};
  return {
      {"listen_start_events", Steps()
                                  .Do(Call::kListen)
                                  .Do(Call::kStartBackToBack)
                                  .Sessions(zoom)
                                  .Settle()
                                  .Tick()
                                  .Do(Call::kGetActiveMeetings)
                                  .Sessions({})
                                  .Settle()
                                  .Tick()
                                  .Do(Call::kGetActiveMeetings)
                                  .Do(Call::kCancel)
                                  .Do(Call::kStop)
                                  .bytes()},
      // Meetings that start and end while nobody listens are still
      // followed; a stop forgets them.
      {"meetings_unheard", Steps()
                               .Do(Call::kStartBackToBack)
                               .Sessions(zoom)
                               .Settle()
                               .Tick()
                               .Do(Call::kGetActiveMeetings)
                               .Do(Call::kListen)
                               .Sessions({SessionByte(2, kActive)})
                               .Settle()
                               .Tick()
                               .Do(Call::kGetActiveMeetings)
                               .Do(Call::kStop)
                               .Do(Call::kGetActiveMeetings)
                               .bytes()},
      {"custom_app_interval_1",
       Steps()
           .MethodBytes(
               EncodeCall("addCustomMeetingApp",
                          Map({{"bundleId", EncodableValue("custom.exe")},
                               {"displayName", EncodableValue("Custom")}})))
           .Do(Call::kListen)
           .Sessions({SessionByte(4, kActive), SessionByte(2, kInactive)})
           .Do(Call::kStartInterval1)
           .Settle()
           .Tick()
           .Do(Call::kGetKnownApps)
           .bytes()},
      {"event_channel_bytes",
       Steps()
           .EventBytes(EncodeCall("listen", EncodableValue()))
           .EventBytes(EncodeCall("listen", EncodableValue(1)))
           .EventBytes(EncodeCall("cancel", EncodableValue()))
           .EventBytes(EncodeCall("cancel", EncodableValue()))
           .EventBytes(EncodeCall("pause", EncodableValue()))
           .EventBytes({7, 6, 'l', 'i', 's'})
           .bytes()},
      {"method_channel_bytes",
       Steps()
           .MethodBytes(
               EncodeCall("startMonitoring",
                          Map({{"pollingIntervalSeconds",
                                EncodableValue(int64_t{0x100000000})}})))
           .MethodBytes(EncodeCall("isMonitoring", EncodableValue()))
           .MethodBytes(EncodeCall(
               "startMonitoring",
               Map({{"pollingIntervalSeconds", EncodableValue("5")}})))
           .MethodBytes(EncodeCall("stopMonitoring", EncodableValue()))
           .MethodBytes(EncodeCall("getKnownMeetingApps", EncodableValue()))
           .MethodBytes(EncodeCall("unknownMethod", EncodableValue()))
           .MethodBytes({})
           .bytes()},
      {"malformed_additions",
       Steps()
           .MethodBytes(EncodeCall("addCustomMeetingApp", EncodableValue(3)))
           .MethodBytes(
               EncodeCall("addCustomMeetingApp",
                          Map({{"bundleId", EncodableValue("a.exe")}})))
           .MethodBytes(EncodeCall("addCustomMeetingApp",
                                   Map({{"bundleId", EncodableValue(1)},
                                        {"displayName", EncodableValue("A")}})))
           .MethodBytes(EncodeCall("addCustomMeetingApp", EncodableValue()))
           .bytes()},
      {"odd_text",
       Steps()
           .AddApp("caf\xc3\xa9.exe", "Caf\xc3\xa9")
           .AddApp("bad\xff\xfe.exe", std::string("nul\0inside", 10))
           .ProcessName(6, u"caf\u00e9.exe")
           .ProcessName(7, std::u16string(1, char16_t{0xD800}) + u"x.exe")
           .Do(Call::kListen)
           .Do(Call::kStartBackToBack)
           .Sessions({SessionByte(6, kActive), SessionByte(7, kActive),
                      SessionByte(0, kActive)})
           .Settle()
           .Tick()
           .Unreachable()
           .Settle()
           .Tick()
           .bytes()},
      // Every microphone, a short start delay and grace, wake on change;
      // then a removal of the app in a meeting, the sessions listed, a
      // refused option and an unreachable audio system.
      {"options_removal_sessions",
       Steps()
           .Do(Call::kListen)
           .StartWithOptions(1, 2, 2, 2, 1)
           .Sessions(zoom)
           .Notify()
           .Settle()
           .Tick()
           .RemoveApp("Zoom.exe")
           .Notify()
           .Settle()
           .Tick()
           .GetSessions(2)
           .AddApp("Zoom.exe", "Zoom")
           .GetSessions(0)
           .StartWithOptions(0, 5, 6, 7, 3)
           .Do(Call::kStop)
           .StartWithOptions(0, 0, 1, 1, 2)
           .Unreachable()
           .GetSessions(1)
           .Notify()
           .RemoveApp("nothing.exe")
           .MethodBytes(EncodeCall("removeMeetingApp", EncodableValue()))
           .MethodBytes(
               EncodeCall("getCaptureSessions",
                          Map({{"captureDevices", EncodableValue(3)}})))
           .bytes()},
      // Looks held: calls for the same microphones share one (without
      // arguments, those of the monitoring), for others not; the table
      // changes before they are answered. Then a look held at shutdown.
      {"held_looks",
       Steps()
           .StartWithOptions(0, 2, 0, 0, 0)
           .Sessions({SessionByte(1, kActive), SessionByte(4, kInactive)})
           .HoldProbe()
           .GetSessions(0)
           .GetSessions(3)
           .GetSessions(1)
           .Tick()
           .RemoveApp("Zoom.exe")
           .AddApp("custom.exe", "Custom")
           .ReleaseProbe()
           .Do(Call::kStop)
           .GetSessions(0)
           .bytes()},
      {"shutdown_while_held", Steps()
                                  .Do(Call::kListen)
                                  .Do(Call::kStartBackToBack)
                                  .Sessions(zoom)
                                  .HoldProbe()
                                  .GetSessions(0)
                                  .Settle()
                                  .GetSessions(1)
                                  .bytes()},
      // A look that runs out of time, a call refused at once while it
      // hangs, the audio system back.
      {"look_runs_out_of_time", Steps()
                                    .Sessions(zoom)
                                    .HoldProbe()
                                    .GetSessions(0)
                                    .GetSessions(2)
                                    .WaitOutLook()
                                    .GetSessions(1)
                                    .ReleaseProbe()
                                    .GetSessions(1)
                                    .GetSessions(1)
                                    .MayWaitOut()
                                    .bytes()},
      // A pass hangs in the audio system: a stop and a start right after
      // it, a start with other options, then the passes go on; those of the
      // stopped monitor reach nobody.
      {"stop_and_restart_while_a_pass_hangs",
       Steps()
           .Do(Call::kListen)
           .Sessions(zoom)
           .HoldPasses()
           .Do(Call::kStartBackToBack)
           .Settle()
           .Do(Call::kStop)
           .Do(Call::kStartBackToBack)
           .StartWithOptions(2, 2, 0, 0, 1)
           .Do(Call::kIsMonitoring)
           .Tick()
           .ReleasePasses()
           .Settle()
           .Tick()
           .Do(Call::kGetActiveMeetings)
           .HoldPasses()
           .Sessions({})
           .Do(Call::kStop)
           .ReleasePasses()
           .Settle()
           .Tick()
           .bytes()},
      // The plugin goes while a pass hangs, and while a stopped monitor's
      // pass hangs beside a new one's.
      {"destroy_while_a_pass_hangs", Steps()
                                         .Do(Call::kListen)
                                         .Sessions(zoom)
                                         .Do(Call::kStartBackToBack)
                                         .Settle()
                                         .Tick()
                                         .HoldPasses()
                                         .Sessions({})
                                         .Settle()
                                         .Do(Call::kStop)
                                         .StartWithOptions(1, 1, 2, 0, 2)
                                         .Settle()
                                         .bytes()},
      {"destroy_while_monitoring",
       Steps()
           .Do(Call::kListen)
           .StartInt32(-1)
           .Sessions({SessionByte(1, kActive), SessionByte(3, kActive)})
           .Settle()
           .Do(Call::kStop)
           .StartInt64(int64_t{1} << 40)
           .Do(Call::kIsMonitoring)
           .Do(Call::kStartNoArguments)
           .bytes()},
  };
}

// For differential_fuzzer, beside the channel seeds: what the two
// embeddings are most likely to read or write differently. Its processes 1
// to 3 and 6 run apps that both of its tables hold, one of them named in
// UTF-8 beyond ASCII and one past 253 bytes.
std::vector<std::pair<const char*, Bytes>> DifferentialSeeds() {
  const std::string nul_name("zo\0om", 5);
  const Bytes known = {SessionByte(1, kActive), SessionByte(2, kActive),
                       SessionByte(3, kActive), SessionByte(6, kActive)};
  // startMonitoring with a map of two keys that one decoder takes for one:
  // an int32 and an int64 of the same value, which FlValue holds as one
  // integer; a NaN and a number, which EncodableValue orders as one.
  const std::string start = "startMonitoring";
  Bytes int_widths = {7, static_cast<uint8_t>(start.size())};
  int_widths.insert(int_widths.end(), start.begin(), start.end());
  int_widths.insert(int_widths.end(), {13, 2,             //
                                       3, 1, 0, 0, 0, 0,  //
                                       4, 1, 0, 0, 0, 0, 0, 0, 0, 1});
  Bytes nan_and_number = {7, static_cast<uint8_t>(start.size())};
  nan_and_number.insert(nan_and_number.end(), start.begin(), start.end());
  nan_and_number.insert(nan_and_number.end(), {13, 2});
  for (double key : {std::nan(""), 1.0}) {
    nan_and_number.push_back(6);
    while (nan_and_number.size() % 8 != 0) {
      nan_and_number.push_back(0);
    }
    uint64_t bits;
    std::memcpy(&bits, &key, sizeof(bits));
    for (int i = 0; i < 8; ++i) {
      nan_and_number.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    nan_and_number.push_back(0);
  }
  return {
      {"events_in_both", Steps()
                             .Do(Call::kListen)
                             .Do(Call::kStartBackToBack)
                             .Sessions(known)
                             .Tick()
                             .Sessions({SessionByte(2, kActive)})
                             .Tick()
                             .AddApp("custom.exe", "Custom \xC3\xA9")
                             .Sessions({SessionByte(4, kActive)})
                             .Tick()
                             .RemoveApp("custom.exe")
                             .ProcessName(4, u"Zoom.exe")
                             .Tick()
                             .GetSessions(0)
                             .Do(Call::kGetActiveMeetings)
                             .Do(Call::kStop)
                             .bytes()},
      {"long_and_odd_names",
       Steps()
           .AddApp(std::string(254, 'x'), "D")
           .ProcessName(5, std::u16string(254, u'x'))
           .AddApp("bad\xFF\xFE", "\xED\xA0\x80")
           .ProcessName(4, u"bad\uFFFD\uFFFD")
           .Do(Call::kListen)
           .StartWithOptions(0, 2, 0, 1, 1)
           .Sessions({SessionByte(5, kActive), SessionByte(4, kActive),
                      SessionByte(6, kActive)})
           .Tick()
           .Do(Call::kGetKnownApps)
           .GetSessions(2)
           .bytes()},
      {"nul_in_strings",
       Steps()
           .AddApp(nul_name, "Zoom")
           .AddApp(std::string("\0x", 2), "Nobody")
           .RemoveApp(std::string("caf\xC3\xA9\0", 6))
           .MethodBytes(
               EncodeCall(std::string("isMonitoring\0?", 14), EncodableValue()))
           .EventBytes(EncodeCall(std::string("listen\0", 7), EncodableValue()))
           .Do(Call::kGetKnownApps)
           .bytes()},
      {"repeated_keys", Steps()
                            .MethodBytes(int_widths)
                            .MethodBytes(nan_and_number)
                            .EventBytes(int_widths)
                            .Do(Call::kIsMonitoring)
                            .bytes()},
      {"unknown_event_requests",
       Steps()
           .EventBytes(EncodeCall("pause", EncodableValue()))
           .EventBytes(EncodeCall("", EncodableValue()))
           .EventBytes(EncodeCall("Listen", EncodableValue(1)))
           .Do(Call::kCancel)
           .bytes()},
      // Names that are one only without case: a table entry in two
      // spellings and a process in a third, which is Zoom on Windows and
      // nothing on Linux; a removal takes both spellings on Windows, one on
      // Linux. Then a pass hangs on both sides while one monitor stops and
      // another starts.
      {"spellings_and_a_hung_pass",
       Steps()
           .Do(Call::kListen)
           .AddApp("ZOOM.EXE", "Zoom")
           .ProcessName(5, u"zoom.EXE")
           .Do(Call::kStartBackToBack)
           .Sessions({SessionByte(5, kActive), SessionByte(1, kActive)})
           .Settle()
           .GetSessions(0)
           .RemoveApp("zoom.exe")
           .Do(Call::kGetKnownApps)
           .Do(Call::kStop)
           .HoldPasses()
           .Do(Call::kStartBackToBack)
           .Settle()
           .Do(Call::kStop)
           .StartWithOptions(2, 1, 0, 0, 1)
           .ReleasePasses()
           .Tick()
           .bytes()},
      // Timed passes: events checked for their shape alone.
      {"timed_session", Steps()
                            .Do(Call::kListen)
                            .StartWithOptions(1, 1, 2, 2, 1)
                            .Sessions(known)
                            .Notify()
                            .Settle()
                            .Do(Call::kStop)
                            .Do(Call::kStartBackToBack)
                            .Unreachable()
                            .Tick()
                            .Sessions(known)
                            .Tick()
                            .bytes()},
  };
}

}  // namespace

// Exits with 2 for wrong usage, 1 if some seed could not be written and 0 otherwise, so a build
// step can tell a partial corpus from a full one.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root(argv[1]);
  bool ok = true;
  // The make_pair calls give all three elements one type, which the braced list needs. The list,
  // and the seeds in it, live until the loop ends, so the references stay valid.
  for (const auto& [target, seeds] :
       {std::make_pair("codec", CodecSeeds()),
        std::make_pair("channel", ChannelSeeds()),
        std::make_pair("differential", DifferentialSeeds())}) {
    const std::filesystem::path dir = root / target;
    // Creates missing parents as well and accepts a directory that already exists. Files in it
    // under other names are left alone, so a renamed seed leaves its old file behind.
    std::filesystem::create_directories(dir);
    for (const auto& [name, bytes] : seeds) {
      // Write stands before ok so that it runs even after an earlier failure: the remaining seeds
      // are still written, and each file that fails gets its own message.
      ok = Write(dir / name, bytes) && ok;
    }
  }
  return ok ? 0 : 1;
}
