// The Windows plugin on the stand-in engine and the Linux plugin on the
// stand-in of the Linux embedding, driven by the same input (the steps of
// channel_input.h, read as channel_fuzzer reads them), each behind a
// scripted probe that tells the same story. The two share the protocol but
// not their value types, codecs, channels or delivery: every reply must be
// the same bytes from both, and so must every event. A difference aborts,
// which libFuzzer reports like a crash.
//
// What legitimately differs, and how it is taken into account:
//  - The built-in tables hold the Windows names on one and the Linux names
//    on the other. Before the input runs, each plugin removes its own and
//    both are given the same few apps in the same order: the tables are
//    unordered and listed in their hash order, which the same history makes
//    the same.
//  - The event channel answers a method other than "listen" and "cancel"
//    with not-implemented on Windows and with the error "error", "Unknown
//    event channel request '<name>'" on Linux. The replies are held to
//    exactly that.
//  - An FlValue string is a C string: the Linux side reads each string of a
//    message (the method name too) up to its first NUL, where Windows keeps
//    it whole. After checking that the Linux decoder read the values cut so,
//    such a message goes to the Windows plugin with every string cut there,
//    so that both plugins are asked the same.
//  - Both decoders refuse a map with a repeated key, but they tell keys
//    apart differently: FlValue compares integers by value whatever width
//    the wire gave them, and strings up to a NUL; EncodableValue orders by
//    the variant's alternative first (an int32 and an int64 differ) and
//    finds a NaN equivalent to every double. A message that one decoder
//    refuses for that reason alone goes to neither plugin.
//  - Windows sends events when its message window is dispatched, Linux when
//    the main context runs. Both loops run at the same points: once before
//    every step (the drain whose events are compared), and while the
//    harness waits for a reply (a reply given later comes with a drain, on
//    both; a wait that did not run the loop would never see it). What a
//    wait drains joins what the next step's drain takes. So a side may
//    send an event during a wait that the other sends only at the next
//    drain, which changes nothing that is compared: both send it, or drop
//    it, under the same listener, which only a step's own call changes,
//    and both handle that call before their loops run.
//  - A look at the sessions that the probe's script holds (a hung audio
//    system) runs out of time after 2 s on each side's own clock. Once one
//    may have, whether a side still waits for it when the next
//    getCaptureSessions comes is a matter of its threads' timing: that
//    call may then be refused at once (AUDIO_UNAVAILABLE) on one side and
//    answered by a new look on the other.
//  - Windows compares image names without case, Linux exactly: a removal
//    takes every spelling of the name on Windows and that one alone on
//    Linux, and a process whose name matches a table entry only without
//    case is that app on Windows and none on Linux. The harness follows
//    both tables and the processes' names: a removal may answer
//    differently exactly where the tables say so; once the tables differ,
//    or a name matches an entry only without case, the listings, the looks
//    at the sessions and the events may differ, and are checked for their
//    shape alone.
//  - Which pass sees which answer of the probe depends on the workers'
//    timing unless the passes run back to back with neither delay nor grace
//    (with wakeOnChange: the probes report a change after every pass, and
//    the plugins wait no settle after one), the audio system answers (an
//    unreachable one is retried after a wait) and no pass hangs in it. Only
//    then is a session's every change followed, on each side, by three more
//    passes before anything else happens, and its events compared; the
//    events of any other session are checked for their shape alone.
//  - While the passes hang (kHoldPasses), nothing on either platform thread
//    may wait for them: a call during which a hung pass went on although
//    it was certain to hang through it waited for it.
//  - A time stamp is the second of the pass that found the event, and each
//    side's pass runs at its own moment: two time stamps may differ, within
//    the seconds of the steps that brought them, only when those straddle
//    the turn of a second.

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter/standard_method_codec.h>
#include <flutter_linux/flutter_linux.h>
#include <standin/engine.h>
#include <standin/fl_method_codec_private.h>
#include <standin/linux_engine.h>
#include <standin/run_loop.h>
#include <standin/wrapper_diagnostics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fuzz/channel_calls.h"
#include "fuzz/channel_input.h"
#include "fuzz/process_threads.h"
#include "fuzz/reply_recorder.h"
#include "fuzz/split_probes.h"
#include "fuzz/windows_engine.h"
#include "src/platform/image_name_comparison.h"
#include "src/catalogue/known_apps.h"
#include "src/catalogue/text_conversion.h"
#include "src/embedding/linux/corvane_linux_plugin.h"
#include "src/embedding/windows/corvane_plugin.h"
#include "src/embedding/windows/encodable_value_conversion.h"
#include "src/monitor/capture_session_probe.h"
#include "src/plugin/meeting_protocol.h"
#include "src/plugin/method_arguments.h"
#include "support/scripted_probe.h"

namespace {

using corvane_fuzz::ChannelInput;
using corvane_fuzz::EncodeCall;
using corvane_fuzz::kEventChannel;
using corvane_fuzz::kMethodChannel;
using corvane_fuzz::Op;
using corvane_fuzz::ReplyRecorder;
using corvane_fuzz::SplitProbes;
using corvane_test::ProbeScript;
using Clock = std::chrono::steady_clock;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using Bytes = std::vector<uint8_t>;

// How long a reply may take to come through a side's platform thread: the
// look's own timeout, and time to spare for a loaded machine. Every answer
// but a look's is given at once, so only a lost one waits it out.
constexpr std::chrono::milliseconds kReplyTimeout =
    corvane::kSessionProbeTimeout + std::chrono::seconds(3);
// The passes each side begins after a change before its events are taken,
// and how long they may take: at an interval of 0 they come back to back.
// The pass under way may have read the table before the change and its
// answer after it; the next one sees the change; the third begins once
// that one has ended.
constexpr size_t kSettlePasses = 3;
constexpr std::chrono::seconds kSettleTimeout{1};
// A hung pass leaves its call when released, or at the script's own
// deadline; a step begun within this long of the hold ends before that
// deadline, the longest (a reply waited for) lasting kReplyTimeout.
constexpr std::chrono::milliseconds kPassHoldCertainFor =
    corvane_test::kTestDeadline - kReplyTimeout - std::chrono::seconds(1);

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "differential_fuzzer: %s\n", what.c_str());
  std::abort();
}

std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < bytes.size() && i < 96; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  if (bytes.size() > 96) {
    text += "...";
  }
  return "[" + text + "]";
}

const flutter::StandardMethodCodec& Codec() {
  return flutter::StandardMethodCodec::GetInstance();
}

FlMethodCodec* LinuxCodec() {
  // Never freed: the decoders of every input share it.
  static FlStandardMethodCodec* const codec = fl_standard_method_codec_new();
  return FL_METHOD_CODEC(codec);
}

Bytes SuccessEnvelope(const EncodableValue& value) {
  return *Codec().EncodeSuccessEnvelope(&value);
}

int64_t WallSecond() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Strings as the Linux side reads them.
std::string CutAtNul(const std::string& text) {
  return text.substr(0, text.find('\0'));
}

bool HasNul(const EncodableValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    return text->find('\0') != std::string::npos;
  }
  if (const auto* list = std::get_if<EncodableList>(&value)) {
    for (const EncodableValue& item : *list) {
      if (HasNul(item)) {
        return true;
      }
    }
  }
  if (const auto* map = std::get_if<EncodableMap>(&value)) {
    for (const auto& [key, item] : *map) {
      if (HasNul(key) || HasNul(item)) {
        return true;
      }
    }
  }
  return false;
}

EncodableValue CutAtNul(const EncodableValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    return EncodableValue(CutAtNul(*text));
  }
  if (const auto* list = std::get_if<EncodableList>(&value)) {
    EncodableList cut;
    for (const EncodableValue& item : *list) {
      cut.push_back(CutAtNul(item));
    }
    return EncodableValue(std::move(cut));
  }
  if (const auto* map = std::get_if<EncodableMap>(&value)) {
    EncodableMap cut;
    for (const auto& [key, item] : *map) {
      // Two keys that are one after the cut are one key to the Linux
      // decoder too, which then refuses the map: such a message never gets
      // here.
      if (!cut.emplace(CutAtNul(key), CutAtNul(item)).second) {
        Fail("two map keys are one up to their NUL, yet Linux decoded them");
      }
    }
    return EncodableValue(std::move(cut));
  }
  return value;
}

template <typename Element>
bool SameElements(const std::vector<Element>* elements,
                  const Element* data,
                  size_t length) {
  return elements && elements->size() == length &&
         (length == 0 ||
          std::memcmp(elements->data(), data, length * sizeof(Element)) == 0);
}

bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Whether `windows` (with its strings cut at NUL) holds what `fl` does:
// integers by value, floating point bit for bit, maps entry for entry
// whatever their order.
bool SameValue(const EncodableValue& windows, FlValue* fl) {
  // Asked of lists and maps only: of other values it is a critical.
  const auto length = [fl] { return fl_value_get_length(fl); };
  switch (fl_value_get_type(fl)) {
    case FL_VALUE_TYPE_NULL:
      return windows.IsNull();
    case FL_VALUE_TYPE_BOOL: {
      const auto* flag = std::get_if<bool>(&windows);
      return flag && *flag == fl_value_get_bool(fl);
    }
    case FL_VALUE_TYPE_INT: {
      const int64_t number = fl_value_get_int(fl);
      if (const auto* small = std::get_if<int32_t>(&windows)) {
        return *small == number;
      }
      const auto* large = std::get_if<int64_t>(&windows);
      return large && *large == number;
    }
    case FL_VALUE_TYPE_FLOAT: {
      const auto* real = std::get_if<double>(&windows);
      return real && SameBits(*real, fl_value_get_float(fl));
    }
    case FL_VALUE_TYPE_STRING: {
      const auto* text = std::get_if<std::string>(&windows);
      return text && *text == fl_value_get_string(fl);
    }
    case FL_VALUE_TYPE_UINT8_LIST:
      return SameElements(std::get_if<std::vector<uint8_t>>(&windows),
                          fl_value_get_uint8_list(fl), length());
    case FL_VALUE_TYPE_INT32_LIST:
      return SameElements(std::get_if<std::vector<int32_t>>(&windows),
                          fl_value_get_int32_list(fl), length());
    case FL_VALUE_TYPE_INT64_LIST:
      return SameElements(std::get_if<std::vector<int64_t>>(&windows),
                          fl_value_get_int64_list(fl), length());
    case FL_VALUE_TYPE_FLOAT_LIST:
      return SameElements(std::get_if<std::vector<double>>(&windows),
                          fl_value_get_float_list(fl), length());
    case FL_VALUE_TYPE_FLOAT32_LIST:
      return SameElements(std::get_if<std::vector<float>>(&windows),
                          fl_value_get_float32_list(fl), length());
    case FL_VALUE_TYPE_LIST: {
      const auto* list = std::get_if<EncodableList>(&windows);
      if (!list || list->size() != length()) {
        return false;
      }
      for (size_t i = 0; i < length(); ++i) {
        if (!SameValue((*list)[i], fl_value_get_list_value(fl, i))) {
          return false;
        }
      }
      return true;
    }
    case FL_VALUE_TYPE_MAP: {
      // Keys are distinct on both sides, so a match for every Linux key
      // pairs the entries one to one. Searched, not looked up: a key may
      // have another integer width on each side.
      const auto* map = std::get_if<EncodableMap>(&windows);
      if (!map || map->size() != length()) {
        return false;
      }
      for (size_t i = 0; i < length(); ++i) {
        FlValue* key = fl_value_get_map_key(fl, i);
        bool found = false;
        for (const auto& [windows_key, windows_item] : *map) {
          if (SameValue(windows_key, key)) {
            found = SameValue(windows_item, fl_value_get_map_value(fl, i));
            break;
          }
        }
        if (!found) {
          return false;
        }
      }
      return true;
    }
    default:
      return false;
  }
}

// `fl` as an EncodableValue, integers as int32 where they fit (the wire
// width is gone).
EncodableValue ToEncodable(FlValue* fl) {
  // Asked of lists and maps only: of other values it is a critical.
  const auto length = [fl] { return fl_value_get_length(fl); };
  switch (fl_value_get_type(fl)) {
    case FL_VALUE_TYPE_BOOL:
      return EncodableValue(fl_value_get_bool(fl));
    case FL_VALUE_TYPE_INT: {
      const int64_t number = fl_value_get_int(fl);
      if (number >= INT32_MIN && number <= INT32_MAX) {
        return EncodableValue(static_cast<int32_t>(number));
      }
      return EncodableValue(number);
    }
    case FL_VALUE_TYPE_FLOAT:
      return EncodableValue(fl_value_get_float(fl));
    case FL_VALUE_TYPE_STRING:
      return EncodableValue(std::string(fl_value_get_string(fl)));
    case FL_VALUE_TYPE_UINT8_LIST: {
      const uint8_t* data = fl_value_get_uint8_list(fl);
      return EncodableValue(std::vector<uint8_t>(data, data + length()));
    }
    case FL_VALUE_TYPE_INT32_LIST: {
      const int32_t* data = fl_value_get_int32_list(fl);
      return EncodableValue(std::vector<int32_t>(data, data + length()));
    }
    case FL_VALUE_TYPE_INT64_LIST: {
      const int64_t* data = fl_value_get_int64_list(fl);
      return EncodableValue(std::vector<int64_t>(data, data + length()));
    }
    case FL_VALUE_TYPE_FLOAT_LIST: {
      const double* data = fl_value_get_float_list(fl);
      return EncodableValue(std::vector<double>(data, data + length()));
    }
    case FL_VALUE_TYPE_FLOAT32_LIST: {
      const float* data = fl_value_get_float32_list(fl);
      return EncodableValue(std::vector<float>(data, data + length()));
    }
    case FL_VALUE_TYPE_LIST: {
      EncodableList list;
      for (size_t i = 0; i < length(); ++i) {
        list.push_back(ToEncodable(fl_value_get_list_value(fl, i)));
      }
      return EncodableValue(std::move(list));
    }
    case FL_VALUE_TYPE_MAP: {
      EncodableMap map;
      for (size_t i = 0; i < length(); ++i) {
        map.emplace(ToEncodable(fl_value_get_map_key(fl, i)),
                    ToEncodable(fl_value_get_map_value(fl, i)));
      }
      return EncodableValue(std::move(map));
    }
    default:
      return EncodableValue();
  }
}

// Whether some map in `fl` has two keys that the Windows decoder, which
// keeps them in an EncodableMap in the order of the wire, takes for one.
// Integer widths are read back as ToEncodable writes them: two keys that
// differ only in width are one key to the Linux decoder, which refused them
// before this is asked.
bool RepeatsAKeyForWindows(FlValue* fl) {
  // Asked of lists and maps only: of other values it is a critical.
  const auto length = [fl] { return fl_value_get_length(fl); };
  switch (fl_value_get_type(fl)) {
    case FL_VALUE_TYPE_LIST:
      for (size_t i = 0; i < length(); ++i) {
        if (RepeatsAKeyForWindows(fl_value_get_list_value(fl, i))) {
          return true;
        }
      }
      return false;
    case FL_VALUE_TYPE_MAP: {
      EncodableMap keys;
      for (size_t i = 0; i < length(); ++i) {
        FlValue* key = fl_value_get_map_key(fl, i);
        if (RepeatsAKeyForWindows(key) ||
            RepeatsAKeyForWindows(fl_value_get_map_value(fl, i)) ||
            !keys.emplace(ToEncodable(key), EncodableValue()).second) {
          return true;
        }
      }
      return false;
    }
    default:
      return false;
  }
}

bool IsRepeatedKeyError(const GError* error) {
  return error != nullptr &&
         std::strcmp(error->message, "Map with a repeated key") == 0;
}

// Whether a monitor started with these arguments (as the plugins read them)
// runs its passes back to back, and reports each change at the pass that
// sees it: it wakes on changes, which the probes report after every pass.
bool PassesBackToBack(const EncodableValue& arguments) {
  const corvane::Parsed<corvane::MonitorOptions> parsed =
      corvane::ParseStartMonitoringArguments(
          corvane::ToChannelValue(arguments));
  const auto* options = std::get_if<corvane::MonitorOptions>(&parsed);
  return options && options->wake_on_change &&
         options->start_delay.count() == 0 && options->end_grace.count() == 0;
}

// How the Windows embedding compares image names (in this native build,
// the ASCII letters without case).
constexpr auto* SameNameWithoutCase = &corvane::SameImageNameWithoutCase;

// The map of an event, which must be a success envelope of a map of the
// four keys with a whole-second time stamp.
EncodableMap EventMap(const Bytes& bytes, const char* side) {
  const std::string where = std::string(side) + " event " + Hex(bytes);
  ReplyRecorder event;
  if (!event.Decode(bytes.data(), bytes.size()) ||
      event.kind() != ReplyRecorder::Kind::kSuccess || !event.value()) {
    Fail(where + " is not a success envelope with a value");
  }
  const auto* map = std::get_if<EncodableMap>(&*event.value());
  if (!map || map->size() != 4) {
    Fail(where + " is not a map of four entries");
  }
  for (const char* key : {"type", "appBundleId", "appDisplayName"}) {
    const auto found = map->find(EncodableValue(key));
    if (found == map->end() ||
        !std::holds_alternative<std::string>(found->second)) {
      Fail(where + " lacks its string " + key);
    }
  }
  const auto found = map->find(EncodableValue("timestamp"));
  const double* seconds =
      found == map->end() ? nullptr : std::get_if<double>(&found->second);
  if (!seconds || !(*seconds >= 0) || std::trunc(*seconds) != *seconds) {
    Fail(where + " lacks its whole-second time stamp");
  }
  return *map;
}

double Timestamp(const EncodableMap& event) {
  return std::get<double>(event.at(EncodableValue("timestamp")));
}

// The apps both tables hold before an input runs, and the processes the
// scripted audio system shows; ids 0 and 7 name nothing.
const std::vector<std::pair<std::string, std::string>>& SharedApps() {
  static const auto* const apps =
      new std::vector<std::pair<std::string, std::string>>{
          {"Zoom.exe", "Zoom"},
          {"zoom", "Zoom"},
          {"caf\xC3\xA9", "Caf\xC3\xA9 \xE2\x98\x95"},
          // Past 253 bytes: its size takes three bytes on the wire.
          {std::string(300, 'n'), "Long"},
      };
  return *apps;
}

const std::vector<std::pair<uint32_t, corvane::Utf16String>>& ProcessNames() {
  static const auto* const names =
      new std::vector<std::pair<uint32_t, corvane::Utf16String>>{
          {1, u"Zoom.exe"},
          {2, u"zoom"},
          {3, u"caf\u00E9"},
          // Known only once an input adds it.
          {4, u"custom.exe"},
          // Known to neither table in any spelling.
          {5, u"notepad.exe"},
          {6, corvane::Utf16String(300, u'n')},
      };
  return *names;
}

Bytes RemoveCall(const char16_t* bundle_id) {
  return EncodeCall("removeMeetingApp",
                    EncodableValue(EncodableMap{
                        {EncodableValue("bundleId"),
                         EncodableValue(corvane::Utf8FromUtf16(bundle_id))}}));
}

Bytes AddCall(const std::string& bundle_id, const std::string& display_name) {
  return EncodeCall(
      "addCustomMeetingApp",
      EncodableValue(EncodableMap{
          {EncodableValue("bundleId"), EncodableValue(bundle_id)},
          {EncodableValue("displayName"), EncodableValue(display_name)}}));
}

// The Windows plugin, registered on its own stand-in engine with no settle
// after a pass.
class WindowsSide {
 public:
  explicit WindowsSide(const SplitProbes& probes) {
    auto* registrar = flutter::PluginRegistrarManager::GetInstance()
                          ->GetRegistrar<flutter::PluginRegistrarWindows>(
                              engine_.registrar());
    corvane::CorvanePlugin::RegisterWithRegistrar(
        registrar, probes.Factory(), nullptr, corvane::PlatformThreadCalls(),
        std::chrono::milliseconds(0));
  }

  // Delivers `bytes`; the ticket finds the reply, which may come later.
  size_t Post(const char* channel, const Bytes& bytes) {
    const size_t ticket = engine_.Post(channel, bytes);
    if (!engine_.posted(ticket).handled) {
      Fail(std::string("Windows: no handler on ") + channel + " for " +
           Hex(bytes));
    }
    return ticket;
  }

  bool Answered(size_t ticket) const {
    return !engine_.posted(ticket).replies.empty();
  }

  // Runs the platform thread's loop, as it runs while Dart waits, until
  // every message of `tickets` has its reply.
  bool Await(const std::vector<size_t>& tickets) {
    return engine_.PumpUntil(
        [&] {
          return std::all_of(
              tickets.begin(), tickets.end(),
              [this](size_t ticket) { return Answered(ticket); });
        },
        kReplyTimeout);
  }

  // The one reply that `ticket` got.
  const Bytes& Reply(size_t ticket) const {
    const auto& replies = engine_.posted(ticket).replies;
    if (replies.size() != 1) {
      Fail("Windows: " + std::to_string(replies.size()) +
           " replies to one message");
    }
    return replies.front();
  }

  size_t UnansweredCount() const { return engine_.UnansweredMessageCount(); }

  // Posts `bytes` and waits for its one reply.
  Bytes Send(const char* channel, const Bytes& bytes) {
    const size_t ticket = Post(channel, bytes);
    if (!Await({ticket})) {
      Fail(std::string("Windows: no reply on ") + channel + " to " +
           Hex(bytes));
    }
    return Reply(ticket);
  }

  // Delivers what is queued, as the next turn of its loop does.
  std::vector<Bytes> DrainEvents() {
    engine_.PumpOnce();
    return engine_.TakeEvents();
  }

  void Shutdown() {
    engine_.DestroyRegistrar();
    engine_.PumpOnce();
    if (!engine_.TakeEvents().empty() || engine_.CallsAfterShutdown() != 0 ||
        standin::ArmedTimerCount() != 0) {
      Fail(
          "Windows: a timer, an event or an engine call outlives the "
          "registrar");
    }
    if (engine_.EscapedExceptionCount() != 0) {
      Fail("Windows: an exception reached the engine");
    }
  }

 private:
  corvane_fuzz::WindowsEngine engine_{&Fail};
};

// The Linux plugin, registered on its own stand-in engine as the app's
// registrant does, with no settle after a pass.
class LinuxSide {
 public:
  explicit LinuxSide(const SplitProbes& probes) {
    g_autoptr(FlPluginRegistrar) registrar =
        fl_plugin_registry_get_registrar_for_plugin(engine_.registry(),
                                                    "CorvanePlugin");
    corvane::CorvaneLinuxPlugin::Register(registrar, probes.Factory(), nullptr,
                                          std::chrono::milliseconds(0));
  }

  // Delivers `bytes`; the ticket finds the reply, which comes through the
  // main context.
  size_t Post(const char* channel, const Bytes& bytes) {
    const size_t ticket = engine_.Post(channel, bytes);
    if (!engine_.Handled(ticket)) {
      Fail(std::string("Linux: no handler on ") + channel + " for " +
           Hex(bytes));
    }
    ExpectNoMisuse();
    return ticket;
  }

  bool Answered(size_t ticket) const {
    return engine_.ReplyTo(ticket).has_value();
  }

  // Runs the main context, as GTK's main loop runs while Dart waits, until
  // every message of `tickets` has its reply.
  bool Await(const std::vector<size_t>& tickets) {
    const bool answered = standin::LinuxEngine::RunUntil(
        [&] {
          return std::all_of(
              tickets.begin(), tickets.end(),
              [this](size_t ticket) { return Answered(ticket); });
        },
        kReplyTimeout);
    ExpectNoMisuse();
    return answered;
  }

  Bytes Reply(size_t ticket) const { return *engine_.ReplyTo(ticket); }

  size_t UnansweredCount() const { return engine_.UnansweredCount(); }

  // Posts `bytes` and waits for its one reply.
  Bytes Send(const char* channel, const Bytes& bytes) {
    const size_t ticket = Post(channel, bytes);
    if (!Await({ticket})) {
      Fail(std::string("Linux: no reply on ") + channel + " to " + Hex(bytes));
    }
    return Reply(ticket);
  }

  // Runs what the main context has ready: the hand-off of queued events.
  std::vector<Bytes> DrainEvents() {
    standin::LinuxEngine::RunPending();
    ExpectNoMisuse();
    return engine_.TakeSent(kEventChannel);
  }

  void Shutdown() {
    engine_.Shutdown();
    standin::LinuxEngine::RunPending();
    if (engine_.SendsAfterShutdown() != 0 ||
        engine_.OffThreadCallCount() != 0) {
      Fail("Linux: the plugin sends after the engine's shutdown");
    }
  }

 private:
  void ExpectNoMisuse() const {
    if (engine_.DoubleAnswerCount() != 0 || engine_.OffThreadCallCount() != 0) {
      Fail(
          "Linux: a message answered twice, or a call off the platform thread");
    }
  }

  standin::LinuxEngine engine_;
};

// One message to both plugins, and where to find their replies.
struct Exchange {
  const char* channel = nullptr;
  Bytes bytes;
  // As the Windows decoder read it (its strings cut at NUL), when it could.
  bool decoded = false;
  std::string method;
  EncodableValue arguments;
  // A getCaptureSessions, which may be answered later.
  bool look = false;
  Clock::time_point asked;
  size_t windows = 0;
  size_t linux = 0;

  bool on_event_channel() const {
    return std::strcmp(channel, kEventChannel) == 0;
  }
};

// One input's two plugins and probes, with what the harness knows of the
// monitoring they run.
class Run {
 public:
  // `may_wait_out`: whether the input may let a held look run out of time
  // (see corvane_fuzz::MayWaitOutALook).
  explicit Run(bool may_wait_out)
      : threads_before_(corvane_fuzz::ProcessThreadCount()),
        may_wait_out_(may_wait_out) {
    for (SplitProbes* probes : {&windows_probes_, &linux_probes_}) {
      for (const auto& [process_id, name] : ProcessNames()) {
        probes->SetProcessName(process_id, name);
      }
      probes->monitors().WakeAfterEveryPass(true);
    }
    for (const auto& [process_id, name] : ProcessNames()) {
      names_[process_id] = name;
    }
    ShareTheTable();
    batch_start_ = WallSecond();
  }

  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // False once the input has run out.
  bool Step(ChannelInput& input) {
    uint8_t op_byte;
    if (!input.ReadByte(&op_byte)) {
      return false;
    }
    Sync();
    const HungPasses hung = HungPassesNow();
    Bytes bytes;
    switch (static_cast<Op>(op_byte % static_cast<uint8_t>(Op::kCount))) {
      case Op::kMethodBytes:
        if (!input.ReadBlob(&bytes)) {
          return false;
        }
        Deliver(kMethodChannel, bytes);
        break;
      case Op::kEventBytes:
        if (!input.ReadBlob(&bytes)) {
          return false;
        }
        Deliver(kEventChannel, bytes);
        break;
      case Op::kCall: {
        std::optional<corvane_fuzz::CallMessage> call =
            corvane_fuzz::ReadCall(input);
        if (!call) {
          return false;
        }
        Deliver(call->channel, call->bytes);
        break;
      }
      // Every step begins with the drain and the settle that these ask for.
      case Op::kTick:
      case Op::kSettle:
        break;
      case Op::kSessions:
        if (!SetSessions(input)) {
          return false;
        }
        break;
      case Op::kProcessName:
        if (!SetProcessName(input)) {
          return false;
        }
        break;
      case Op::kNotify:
        windows_probes_.monitors().Notify();
        linux_probes_.monitors().Notify();
        break;
      case Op::kHoldProbe:
        if (!held_) {
          windows_probes_.looks().Hold();
          linux_probes_.looks().Hold();
          held_ = true;
        }
        break;
      case Op::kReleaseProbe:
        Release();
        break;
      case Op::kWaitOutLook:
        if (held_ && !waiting_.empty() && may_wait_out_) {
          may_wait_out_ = false;
          may_have_hung_ = true;
          AwaitWaiting("a look that hangs");
        } else {
          Release();
        }
        break;
      case Op::kHoldPasses:
        if (!passes_held_) {
          windows_probes_.monitors().Hold();
          linux_probes_.monitors().Hold();
          passes_held_ = true;
          passes_held_since_ = Clock::now();
          // Which pass hangs, and what the others saw first, is a matter of
          // each side's timing.
          if (monitoring_) {
            StopComparing();
          }
        }
        break;
      case Op::kReleasePasses:
        ReleasePasses();
        break;
      case Op::kCount:
        break;
    }
    ExpectHungPassesWaited(hung);
    return true;
  }

  // Shuts both down, with calls still waiting for a held look if the input
  // left some, and lets the looks end: every thread of the plugins goes
  // (which also leaves nothing of this input to be freed during the next,
  // where libFuzzer would take it for a leak).
  void Finish() {
    Sync();
    const HungPasses hung = HungPassesNow();
    windows_.Shutdown();
    linux_.Shutdown();
    ExpectHungPassesWaited(hung);
    // A worker ends by itself after its plugin, once its pass has come back
    // from the audio system.
    for (SplitProbes* probes : {&windows_probes_, &linux_probes_}) {
      probes->looks().Release();
      probes->monitors().Release();
      if (!probes->looks().WaitUntilNoProbeIsAlive() ||
          !probes->monitors().WaitUntilNoProbeIsAlive()) {
        Fail("a probe outlives its plugin");
      }
    }
    if (!corvane_fuzz::WaitForThreadCount(threads_before_, kReplyTimeout)) {
      Fail("a thread of the plugins outlives them");
    }
  }

 private:
  // Each plugin drops its own built-in apps; both take the same ones. A
  // Windows removal takes every spelling of its name, so the one of a
  // spelling already gone answers false.
  void ShareTheTable() {
    const Bytes removed = SuccessEnvelope(EncodableValue(true));
    const Bytes not_found = SuccessEnvelope(EncodableValue(false));
    for (const corvane::KnownAppEntry& entry : corvane::kDefaultKnownApps) {
      const Bytes reply =
          windows_.Send(kMethodChannel, RemoveCall(entry.image_name));
      if (reply != removed && reply != not_found) {
        Fail("Windows: a built-in app cannot be removed");
      }
    }
    for (const corvane::KnownAppEntry& entry :
         corvane::kLinuxDefaultKnownApps) {
      if (linux_.Send(kMethodChannel, RemoveCall(entry.image_name)) !=
          removed) {
        Fail("Linux: a built-in app cannot be removed");
      }
    }
    const Bytes empty = SuccessEnvelope(EncodableValue(EncodableList()));
    const Bytes listing = EncodeCall("getKnownMeetingApps", EncodableValue());
    if (windows_.Send(kMethodChannel, listing) != empty ||
        linux_.Send(kMethodChannel, listing) != empty) {
      Fail("a built-in app is left in a table");
    }
    const Bytes added = SuccessEnvelope(EncodableValue());
    for (const auto& [bundle_id, display_name] : SharedApps()) {
      const Bytes call = AddCall(bundle_id, display_name);
      if (windows_.Send(kMethodChannel, call) != added ||
          linux_.Send(kMethodChannel, call) != added) {
        Fail("an app cannot be added to both tables");
      }
      windows_table_.insert(corvane::Utf16FromUtf8(bundle_id));
      linux_table_.insert(corvane::Utf16FromUtf8(bundle_id));
    }
  }

  // Sends one message of the Dart side to both plugins and compares the
  // replies (see the top of the file for what may differ).
  void Deliver(const char* channel, const Bytes& bytes) {
    const std::unique_ptr<flutter::MethodCall<EncodableValue>> windows_call =
        Codec().DecodeMethodCall(bytes.data(), bytes.size());
    g_autoptr(GBytes) message = g_bytes_new(bytes.data(), bytes.size());
    g_autofree gchar* linux_method = nullptr;
    g_autoptr(FlValue) linux_arguments = nullptr;
    g_autoptr(GError) error = nullptr;
    const bool linux_decoded = fl_method_codec_decode_method_call(
        LinuxCodec(), message, &linux_method, &linux_arguments, &error);
    if (windows_call && !linux_decoded) {
      if (!IsRepeatedKeyError(error)) {
        Fail(std::string("only Windows decodes ") + Hex(bytes) +
             "; Linux: " + error->message);
      }
      return;
    }
    if (!windows_call && linux_decoded) {
      if (!RepeatsAKeyForWindows(linux_arguments)) {
        Fail("only Linux decodes " + Hex(bytes));
      }
      return;
    }

    Bytes windows_bytes = bytes;
    std::string method;
    EncodableValue arguments;
    if (windows_call) {
      const EncodableValue* sent = windows_call->arguments();
      method = CutAtNul(windows_call->method_name());
      if (sent) {
        arguments = CutAtNul(*sent);
      }
      if (method != linux_method || !SameValue(arguments, linux_arguments)) {
        Fail("the decoders read different calls from " + Hex(bytes));
      }
      if (method != windows_call->method_name() || (sent && HasNul(*sent))) {
        windows_bytes = EncodeCall(method, arguments);
      }
    }

    Exchange exchange;
    exchange.channel = channel;
    exchange.bytes = bytes;
    exchange.decoded = windows_call != nullptr;
    exchange.method = method;
    exchange.arguments = arguments;
    exchange.look = exchange.decoded && !exchange.on_event_channel() &&
                    method == "getCaptureSessions";
    exchange.asked = Clock::now();
    windows_probes_.MakingLooks(exchange.look);
    linux_probes_.MakingLooks(exchange.look);
    exchange.windows = windows_.Post(channel, windows_bytes);
    exchange.linux = linux_.Post(channel, bytes);
    windows_probes_.MakingLooks(false);
    linux_probes_.MakingLooks(false);
    if (exchange.look && held_) {
      waiting_.push_back(std::move(exchange));
      return;
    }
    if (!windows_.Await({exchange.windows}) ||
        !linux_.Await({exchange.linux})) {
      Fail(std::string("no reply from both on ") + channel + " to " +
           Hex(bytes));
    }
    Compare(exchange);
  }

  // The replies to one message: the same from both (see the top of the
  // file for what may differ).
  void Compare(const Exchange& exchange) {
    const Bytes windows_reply = windows_.Reply(exchange.windows);
    const Bytes linux_reply = linux_.Reply(exchange.linux);
    if (windows_.UnansweredCount() > waiting_.size() ||
        linux_.UnansweredCount() > waiting_.size()) {
      Fail("a message that waits for no look is left unanswered");
    }
    const std::string& method = exchange.method;
    const bool on_method_channel =
        exchange.decoded && !exchange.on_event_channel();
    if (on_method_channel && method == "removeMeetingApp") {
      ExpectRemoval(exchange, windows_reply, linux_reply);
    } else if (on_method_channel && NamesCaseMatter() &&
               (method == "getKnownMeetingApps" ||
                method == "getCaptureSessions")) {
      // Each side reads its own table its own way (see the top of the
      // file); a look may have hung on one side alone.
      if (!(exchange.look && MayHaveHung(exchange) &&
            (windows_reply == AudioUnavailable() ||
             linux_reply == AudioUnavailable()))) {
        ExpectSameKind(exchange, windows_reply, linux_reply);
      }
    } else if (exchange.decoded && exchange.on_event_channel() &&
               method != "listen" && method != "cancel") {
      ExpectUnknownEventRequest(method, windows_reply, linux_reply);
    } else if (windows_reply != linux_reply &&
               !(exchange.look && MayHaveHung(exchange) &&
                 (windows_reply == AudioUnavailable() ||
                  linux_reply == AudioUnavailable())) &&
               !(method == "getActiveMeetings" &&
                 SameMeetings(windows_reply, linux_reply))) {
      Fail(std::string("replies on ") + exchange.channel + " to " +
           Hex(exchange.bytes) + " differ: Windows " + Hex(windows_reply) +
           ", Linux " + Hex(linux_reply));
    }
    if (exchange.decoded && !exchange.on_event_channel()) {
      Track(method, exchange.arguments, windows_reply);
    }
  }

  // Whether two answers of getActiveMeetings tell the same, as far as the
  // two sides' timing lets them: the meetings are the events each side
  // drained, the same ones where the events are compared (their time
  // stamps may differ there, see the top of the file), any where they are
  // not.
  bool SameMeetings(const Bytes& windows_reply,
                    const Bytes& linux_reply) const {
    ReplyRecorder windows_meetings;
    ReplyRecorder linux_meetings;
    if (!windows_meetings.Decode(windows_reply.data(), windows_reply.size()) ||
        !linux_meetings.Decode(linux_reply.data(), linux_reply.size()) ||
        windows_meetings.kind() != ReplyRecorder::Kind::kSuccess ||
        linux_meetings.kind() != ReplyRecorder::Kind::kSuccess) {
      return false;
    }
    if (monitoring_ && !comparable_) {
      return true;
    }
    const auto without_time = [](const ReplyRecorder& reply) {
      EncodableList meetings;
      const auto* list =
          reply.value() ? std::get_if<EncodableList>(&*reply.value()) : nullptr;
      if (!list) {
        Fail("getActiveMeetings does not answer a list");
      }
      for (const EncodableValue& meeting : *list) {
        EncodableMap map = EventMap(SuccessEnvelope(meeting), "a meeting");
        map[EncodableValue("timestamp")] = EncodableValue(0.0);
        meetings.emplace_back(std::move(map));
      }
      return meetings;
    };
    return without_time(windows_meetings) == without_time(linux_meetings);
  }

  // A removal answers whether the name was in the table: on Windows in any
  // spelling, all of which go. Both tables follow.
  void ExpectRemoval(const Exchange& exchange,
                     const Bytes& windows_reply,
                     const Bytes& linux_reply) {
    const auto* map = std::get_if<EncodableMap>(&exchange.arguments);
    const auto found = map ? map->find(EncodableValue("bundleId"))
                           : EncodableMap::const_iterator();
    const std::string* bundle_id =
        map && found != map->end() ? std::get_if<std::string>(&found->second)
                                   : nullptr;
    if (bundle_id == nullptr || bundle_id->empty()) {
      if (windows_reply != linux_reply) {
        Fail("the refusals of a malformed removal differ: Windows " +
             Hex(windows_reply) + ", Linux " + Hex(linux_reply));
      }
      return;
    }
    const corvane::Utf16String name = corvane::Utf16FromUtf8(*bundle_id);
    bool windows_removed = false;
    for (auto key = windows_table_.begin(); key != windows_table_.end();) {
      if (SameNameWithoutCase(*key, name)) {
        key = windows_table_.erase(key);
        windows_removed = true;
      } else {
        ++key;
      }
    }
    const bool linux_removed = linux_table_.erase(name) != 0;
    if (windows_table_ != linux_table_) {
      tables_differ_ = true;
    }
    if (windows_reply != SuccessEnvelope(EncodableValue(windows_removed)) ||
        linux_reply != SuccessEnvelope(EncodableValue(linux_removed))) {
      Fail("removeMeetingApp " + Hex(exchange.bytes) +
           " does not answer what each table held: Windows " +
           Hex(windows_reply) + ", Linux " + Hex(linux_reply));
    }
  }

  // Both succeed, or both refuse alike.
  static void ExpectSameKind(const Exchange& exchange,
                             const Bytes& windows_reply,
                             const Bytes& linux_reply) {
    const bool windows_success =
        !windows_reply.empty() && windows_reply[0] == 0;
    const bool linux_success = !linux_reply.empty() && linux_reply[0] == 0;
    if (windows_success != linux_success ||
        (!windows_success && windows_reply != linux_reply)) {
      Fail(std::string("replies on ") + exchange.channel + " to " +
           Hex(exchange.bytes) + " differ in kind: Windows " +
           Hex(windows_reply) + ", Linux " + Hex(linux_reply));
    }
  }

  // Whether the two sides may find different apps, or list different
  // tables: the tables differed once, or a process's name is a table
  // entry's only without case.
  bool NamesCaseMatter() const {
    if (tables_differ_) {
      return true;
    }
    for (const auto& [process_id, name] : names_) {
      for (const corvane::Utf16String& key : windows_table_) {
        if (key != name && SameNameWithoutCase(key, name)) {
          return true;
        }
      }
    }
    return false;
  }

  void ReleasePasses() {
    if (!passes_held_) {
      return;
    }
    windows_probes_.monitors().Release();
    linux_probes_.monitors().Release();
    passes_held_ = false;
  }

  // The passes that hang now on each side, and whether they are certain to
  // hang on through the next step (see kPassHoldCertainFor).
  struct HungPasses {
    size_t windows = 0;
    size_t linux = 0;
    bool certain = false;
  };

  HungPasses HungPassesNow() const {
    if (!passes_held_) {
      return {};
    }
    return {windows_probes_.monitors().held_calls(),
            linux_probes_.monitors().held_calls(),
            Clock::now() - passes_held_since_ < kPassHoldCertainFor};
  }

  // A pass that was certain to hang through the step and left its call
  // all the same did so at the script's deadline, which the step could
  // only reach by waiting for it on a platform thread.
  void ExpectHungPassesWaited(const HungPasses& before) const {
    if (!before.certain || !passes_held_) {
      return;
    }
    if (windows_probes_.monitors().held_calls() < before.windows) {
      Fail("Windows: a call waited for a pass that hangs in the audio system");
    }
    if (linux_probes_.monitors().held_calls() < before.linux) {
      Fail("Linux: a call waited for a pass that hangs in the audio system");
    }
  }

  static const Bytes& AudioUnavailable() {
    static const Bytes* const refusal = new Bytes(*Codec().EncodeErrorEnvelope(
        "AUDIO_UNAVAILABLE", "The audio service cannot be reached"));
    return *refusal;
  }

  // Whether a look of this input may have run out of time by now, on one
  // side and not the other, as a look asked for this long ago could. Once
  // one has, whether each plugin still waits for it when the next call
  // comes is a matter of its threads' timing: each may refuse that call at
  // once or begin a look.
  bool MayHaveHung(const Exchange& exchange) {
    if (Clock::now() - exchange.asked >= corvane::kSessionProbeTimeout) {
      may_have_hung_ = true;
    }
    return may_have_hung_;
  }

  void Release() {
    if (!held_) {
      return;
    }
    windows_probes_.looks().Release();
    linux_probes_.looks().Release();
    held_ = false;
    AwaitWaiting("a look that the audio system answers again");
  }

  // Runs both platform threads until every call that waits for a look has
  // its reply, and compares them.
  void AwaitWaiting(const char* what) {
    std::vector<size_t> windows_tickets;
    std::vector<size_t> linux_tickets;
    for (const Exchange& exchange : waiting_) {
      windows_tickets.push_back(exchange.windows);
      linux_tickets.push_back(exchange.linux);
    }
    if (!windows_.Await(windows_tickets) || !linux_.Await(linux_tickets)) {
      Fail(std::string("no reply from both to ") + what);
    }
    std::vector<Exchange> answered;
    answered.swap(waiting_);
    for (const Exchange& exchange : answered) {
      Compare(exchange);
    }
  }

  static void ExpectUnknownEventRequest(const std::string& method,
                                        const Bytes& windows_reply,
                                        const Bytes& linux_reply) {
    const Bytes refusal = *Codec().EncodeErrorEnvelope(
        "error", "Unknown event channel request '" + method + "'");
    if (!windows_reply.empty() || linux_reply != refusal) {
      Fail("the event channel's answers to '" + method +
           "' are not not-implemented (Windows) and its refusal (Linux): " +
           Hex(windows_reply) + ", " + Hex(linux_reply));
    }
  }

  // What a successful answer changes of the monitoring.
  void Track(const std::string& method,
             const EncodableValue& arguments,
             const Bytes& reply) {
    if (reply.empty() || reply[0] != 0) {
      return;
    }
    if (method == "startMonitoring" && !monitoring_) {
      monitoring_ = true;
      deterministic_ = PassesBackToBack(arguments) && !unreachable_ &&
                       !passes_held_ && !NamesCaseMatter();
      comparable_ = deterministic_;
      changed_ = true;
    } else if (method == "startMonitoring") {
      // Other options apply in place, with a pass at once.
      if (!PassesBackToBack(arguments)) {
        StopComparing();
      }
      changed_ = true;
    } else if (method == "stopMonitoring") {
      monitoring_ = false;
    } else if (method == "addCustomMeetingApp") {
      const auto& map = std::get<EncodableMap>(arguments);
      const corvane::Utf16String name = corvane::Utf16FromUtf8(
          std::get<std::string>(map.at(EncodableValue("bundleId"))));
      windows_table_.insert(name);
      linux_table_.insert(name);
      changed_ = true;
    } else if (method == "removeMeetingApp") {
      changed_ = true;
    }
  }

  void StopComparing() {
    deterministic_ = false;
    comparable_ = false;
  }

  // Passes, not list calls: a pass that misses a reported meeting lists
  // every microphone too, and the pass after the change has finished (its
  // events handed off) only once another has begun.
  bool Settled(const ProbeScript& script) const {
    return script.WaitForPasses(script.passes() + kSettlePasses,
                                kSettleTimeout);
  }

  // After a change of a session whose passes run back to back, lets each
  // side's worker see it, then drains both sides' events and compares
  // them.
  void Sync() {
    if (monitoring_ && NamesCaseMatter()) {
      StopComparing();
    }
    if (changed_ && monitoring_ && deterministic_ &&
        (!Settled(windows_probes_.monitors()) ||
         !Settled(linux_probes_.monitors()))) {
      StopComparing();
    }
    changed_ = false;
    const int64_t batch_end = WallSecond();
    const std::vector<Bytes> windows_events = windows_.DrainEvents();
    const std::vector<Bytes> linux_events = linux_.DrainEvents();
    for (const Bytes& event : windows_events) {
      EventMap(event, "Windows");
    }
    for (const Bytes& event : linux_events) {
      EventMap(event, "Linux");
    }
    if (comparable_) {
      CompareEvents(windows_events, linux_events, batch_end);
    }
    if (!monitoring_) {
      comparable_ = true;
    }
    batch_start_ = batch_end;
  }

  void CompareEvents(const std::vector<Bytes>& windows_events,
                     const std::vector<Bytes>& linux_events,
                     int64_t batch_end) const {
    if (windows_events.size() != linux_events.size()) {
      Fail("Windows sent " + std::to_string(windows_events.size()) +
           " events where Linux sent " + std::to_string(linux_events.size()));
    }
    for (size_t i = 0; i < windows_events.size(); ++i) {
      const Bytes& windows_event = windows_events[i];
      const Bytes& linux_event = linux_events[i];
      if (windows_event == linux_event) {
        continue;
      }
      const std::string which = "events differ: Windows " + Hex(windows_event) +
                                ", Linux " + Hex(linux_event);
      if (batch_start_ == batch_end) {
        Fail(which);
      }
      // The turn of a second came between the steps: the time stamps may
      // differ, each within them, and nothing else may.
      const EncodableMap windows_map = EventMap(windows_event, "Windows");
      EncodableMap linux_map = EventMap(linux_event, "Linux");
      if (SuccessEnvelope(EncodableValue(linux_map)) != linux_event) {
        Fail(which + " (Linux's is not written as its value)");
      }
      for (const double seconds :
           {Timestamp(windows_map), Timestamp(linux_map)}) {
        if (seconds < static_cast<double>(batch_start_) ||
            seconds > static_cast<double>(batch_end)) {
          Fail(which + " (a time stamp outside the steps)");
        }
      }
      linux_map[EncodableValue("timestamp")] =
          EncodableValue(Timestamp(windows_map));
      if (SuccessEnvelope(EncodableValue(linux_map)) != windows_event) {
        Fail(which);
      }
    }
  }

  bool SetSessions(ChannelInput& input) {
    uint8_t count;
    if (!input.ReadByte(&count)) {
      return false;
    }
    if (count == 255) {
      windows_probes_.SetAnswer(corvane_test::Unreachable());
      linux_probes_.SetAnswer(corvane_test::Unreachable());
      unreachable_ = true;
      if (monitoring_) {
        StopComparing();
      }
      return true;
    }
    Bytes session_bytes;
    if (!input.ReadFixed(count, &session_bytes)) {
      return false;
    }
    std::vector<corvane::CaptureSession> sessions;
    for (uint8_t byte : session_bytes) {
      sessions.push_back(corvane_test::SessionIn((byte >> 3) & 3, byte & 7));
    }
    windows_probes_.SetAnswer(sessions);
    linux_probes_.SetAnswer(sessions);
    unreachable_ = false;
    changed_ = true;
    return true;
  }

  bool SetProcessName(ChannelInput& input) {
    uint8_t process_id;
    Bytes units;
    if (!input.ReadByte(&process_id) || !input.ReadBlob(&units)) {
      return false;
    }
    corvane::Utf16String name;
    for (size_t i = 0; i + 1 < units.size(); i += 2) {
      name.push_back(static_cast<char16_t>(units[i] | (units[i + 1] << 8)));
    }
    process_id %= corvane_fuzz::kProcessIds;
    windows_probes_.SetProcessName(process_id, name);
    linux_probes_.SetProcessName(process_id, name);
    names_[process_id] = name;
    changed_ = true;
    return true;
  }

  // Before the plugins made any.
  const size_t threads_before_;
  // Each side's own scripts, told the same: the passes of each side are
  // counted apart.
  SplitProbes windows_probes_;
  SplitProbes linux_probes_;
  WindowsSide windows_{windows_probes_};
  LinuxSide linux_{linux_probes_};

  // The calls that wait for a held look, in the order they were made.
  std::vector<Exchange> waiting_;
  bool held_ = false;
  // The monitors' passes hang on both sides (kHoldPasses).
  bool passes_held_ = false;
  Clock::time_point passes_held_since_;

  // What each table holds, and the processes' names.
  std::set<corvane::Utf16String> windows_table_;
  std::set<corvane::Utf16String> linux_table_;
  bool tables_differ_ = false;
  std::map<uint32_t, corvane::Utf16String> names_;
  bool may_wait_out_;
  bool may_have_hung_ = false;

  bool monitoring_ = false;
  // The session's passes run back to back and see every change.
  bool deterministic_ = false;
  // The events drained next are compared: those of such a session, and
  // none at all outside a session.
  bool comparable_ = true;
  // Something the workers read changed since the last drain.
  bool changed_ = false;
  bool unreachable_ = false;
  // The second of the last drain, since which the steps brought the events
  // of the next.
  int64_t batch_start_ = 0;
};

void DropLinuxWarnings(const gchar* /*domain*/,
                       GLogLevelFlags level,
                       const gchar* message,
                       gpointer /*user_data*/) {
  // The stand-in warns of every undecodable message, as the real embedding
  // does; misuse by the plugin is counted by the engine and checked.
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) {
    Fail(std::string("Linux embedding: ") + message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  standin::SilenceWrapperDiagnostics(true);
  g_log_set_handler(
      "flutter_linux",
      static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL |
                                  G_LOG_FLAG_RECURSION),
      DropLinuxWarnings, nullptr);
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(
      G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ChannelInput input(data, size);
  Run run(corvane_fuzz::MayWaitOutALook(data, size));
  while (run.Step(input)) {
  }
  run.Finish();
  return 0;
}
