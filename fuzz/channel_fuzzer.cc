// A registered plugin, driven through the stand-in engine by a sequence of
// steps (see channel_input.h): raw bytes on either channel, well-formed calls,
// changes to what the scripted probe reports, a probe that stops answering,
// and ticks of the platform thread's run loop. Each input gets its own
// engine and plugin, destroyed at its end, so that no thread, timer or
// handler carries over to the next.
//
// Every message must get exactly one reply, and that reply must be what the
// Dart side expects of the protocol given what it has sent so far. Only
// getCaptureSessions may answer later: its look runs on threads of its own
// and its answer comes through the platform thread's loop, which the
// harness runs until it has come (as the runner's loop runs while Dart
// waits), with a deadline; calls for the same microphones while a look runs
// share its answer. Events may only reach a listener, only from the run
// loop, and none after a stop. While the monitors' passes hang in the
// audio system (kHoldPasses), nothing on the platform thread waits for
// them: every call is answered inside its handler as ever, and one during
// which a hung pass went on waited for it. A violation aborts, which
// libFuzzer reports like a crash.

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter/standard_method_codec.h>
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
#include "src/embedding/windows/corvane_plugin.h"
#include "src/monitor/capture_session_probe.h"
#include "src/plugin/meeting_protocol.h"
#include "support/scripted_probe.h"

namespace {

using corvane_fuzz::ChannelInput;
using corvane_fuzz::EncodeCall;
using corvane_fuzz::kEventChannel;
using corvane_fuzz::kMethodChannel;
using corvane_fuzz::Op;
using corvane_fuzz::ReplyRecorder;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using Bytes = std::vector<uint8_t>;
using Kind = ReplyRecorder::Kind;

using Clock = std::chrono::steady_clock;

// How long a kSettle step waits for the worker at most.
constexpr std::chrono::milliseconds kSettleTimeout{2};
// How long a call that the plugin answers later may take: the look's own
// timeout, and time to spare for a loaded machine.
constexpr std::chrono::milliseconds kLateReplyDeadline =
    corvane::kSessionProbeTimeout + std::chrono::seconds(3);
// A probe held for this long goes on by itself (the script's deadline, less
// a margin): past it, nothing is certain of a held look any more.
constexpr std::chrono::seconds kHoldCertainFor{8};
// A hung pass leaves its call when released, or at the script's own
// deadline; a step begun within this long of the hold ends before that
// deadline, the longest (a look waited out) lasting kLateReplyDeadline.
constexpr std::chrono::milliseconds kPassHoldCertainFor =
    corvane_test::kTestDeadline - kLateReplyDeadline - std::chrono::seconds(1);

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "channel_fuzzer: %s\n", what.c_str());
  std::abort();
}

const flutter::StandardMethodCodec& Codec() {
  return flutter::StandardMethodCodec::GetInstance();
}

const EncodableValue* Find(const EncodableMap& map, const char* key) {
  auto it = map.find(EncodableValue(key));
  return it == map.end() ? nullptr : &it->second;
}

const std::string* StringAt(const EncodableMap& map, const char* key) {
  const EncodableValue* value = Find(map, key);
  return value ? std::get_if<std::string>(value) : nullptr;
}

void ExpectSuccessWithoutValue(const ReplyRecorder& reply, const char* what) {
  if (reply.kind() != Kind::kSuccess || reply.value()) {
    Fail(std::string(what) + " is not answered with a plain success");
  }
}

void ExpectKind(const ReplyRecorder& reply, Kind kind, const char* what) {
  if (reply.kind() != kind) {
    Fail(std::string("wrong kind of answer to ") + what);
  }
}

void ExpectInvalidArgs(const ReplyRecorder& reply, const char* what) {
  if (reply.kind() != Kind::kError || reply.error_code() != "INVALID_ARGS" ||
      reply.error_message().empty()) {
    Fail(std::string(what) + " is not answered INVALID_ARGS");
  }
}

bool HoldsNul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

// A bundleId is a non-empty string: "" names every process whose name
// cannot be read. No name holds a NUL, where the platform's names end.
bool IsWellFormedAddition(const EncodableValue& arguments) {
  const auto* map = std::get_if<EncodableMap>(&arguments);
  const std::string* bundle_id = map ? StringAt(*map, "bundleId") : nullptr;
  const std::string* display_name =
      map ? StringAt(*map, "displayName") : nullptr;
  return bundle_id && !bundle_id->empty() && display_name &&
         !HoldsNul(*bundle_id) && !HoldsNul(*display_name);
}

// How the Windows embedding compares image names (in this native build,
// the ASCII letters without case).
constexpr auto* SameNameWithoutCase = &corvane::SameImageNameWithoutCase;

bool IsCaptureDevices(const EncodableValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  return text && (*text == "default" || *text == "all");
}

bool IsDelay(const EncodableValue& value) {
  if (const auto* small = std::get_if<int32_t>(&value)) {
    return *small >= 0 && *small <= 3600;
  }
  if (const auto* large = std::get_if<int64_t>(&value)) {
    return *large >= 0 && *large <= 3600;
  }
  if (const auto* real = std::get_if<double>(&value)) {
    return *real >= 0 && *real <= 3600;
  }
  return false;
}

// An integer from 1 to 2^31 - 1; a value of another type means the
// default.
bool IsInterval(const EncodableValue& value) {
  if (const auto* small = std::get_if<int32_t>(&value)) {
    return *small >= 1;
  }
  if (const auto* large = std::get_if<int64_t>(&value)) {
    return *large >= 1 && *large <= INT32_MAX;
  }
  return true;
}

bool IsIgnoredAppList(const EncodableValue& value) {
  const auto* list = std::get_if<EncodableList>(&value);
  if (!list) {
    return false;
  }
  return std::all_of(list->begin(), list->end(), [](const EncodableValue& v) {
    const auto* name = std::get_if<std::string>(&v);
    return name && !name->empty() && !HoldsNul(*name);
  });
}

// Whether the plugin must take startMonitoring's arguments: no arguments,
// or a map in which every option it knows, when present, has its type and
// range. Anything else in the map does not matter.
bool AreValidStartOptions(const EncodableValue& arguments) {
  const auto* map = std::get_if<EncodableMap>(&arguments);
  if (!map) {
    return arguments.IsNull();
  }
  const EncodableValue* interval = Find(*map, "pollingIntervalSeconds");
  const EncodableValue* devices = Find(*map, "captureDevices");
  const EncodableValue* delay = Find(*map, "startDelaySeconds");
  const EncodableValue* grace = Find(*map, "endGraceSeconds");
  const EncodableValue* wake = Find(*map, "wakeOnChange");
  const EncodableValue* calls = Find(*map, "detectCalls");
  const EncodableValue* ignored = Find(*map, "ignoredApps");
  return (!interval || IsInterval(*interval)) &&
         (!devices || IsCaptureDevices(*devices)) &&
         (!delay || IsDelay(*delay)) && (!grace || IsDelay(*grace)) &&
         (!wake || std::holds_alternative<bool>(*wake)) &&
         (!calls || std::holds_alternative<bool>(*calls)) &&
         (!ignored || IsIgnoredAppList(*ignored));
}

bool AreValidSessionArguments(const EncodableValue& arguments) {
  const auto* map = std::get_if<EncodableMap>(&arguments);
  const EncodableValue* devices = map ? Find(*map, "captureDevices") : nullptr;
  return !devices || IsCaptureDevices(*devices);
}

const char* StateName(int32_t state) {
  switch (state) {
    case corvane::kAudioSessionStateActive:
      return "active";
    case corvane::kAudioSessionStateExpired:
      return "expired";
    default:
      return "inactive";
  }
}

// An event's map: four entries, its type, app and whole-second time stamp.
void ExpectEventMap(const EncodableMap& map) {
  if (map.size() != 4) {
    Fail("an event is not a map of four entries");
  }
  const std::string* type = StringAt(map, "type");
  if (!type || (*type != "meeting_started" && *type != "meeting_ended")) {
    Fail("an event has no valid type");
  }
  const EncodableValue* timestamp = Find(map, "timestamp");
  const auto* seconds = timestamp ? std::get_if<double>(timestamp) : nullptr;
  if (!StringAt(map, "appBundleId") || !StringAt(map, "appDisplayName") ||
      !seconds || *seconds < 0 || std::trunc(*seconds) != *seconds) {
    Fail("an event lacks its application or whole-second time stamp");
  }
}

EncodableMap ExpectEvent(const Bytes& bytes) {
  ReplyRecorder event;
  if (!event.Decode(bytes.data(), bytes.size()) ||
      event.kind() != Kind::kSuccess || !event.value()) {
    Fail("an event is not a success envelope with a value");
  }
  const auto* map = std::get_if<EncodableMap>(&*event.value());
  if (!map) {
    Fail("an event is not a map");
  }
  ExpectEventMap(*map);
  return *map;
}

// One input's engine, plugin and probes, with what the Dart side knows of
// their state.
class Run {
 public:
  // `may_wait_out`: whether the input may let a held look run out of time
  // (see corvane_fuzz::MayWaitOutALook).
  explicit Run(bool may_wait_out)
      : threads_before_(corvane_fuzz::ProcessThreadCount()),
        may_wait_out_(may_wait_out) {
    NameProcess(1, u"Zoom.exe");
    NameProcess(2, u"Teams.exe");
    NameProcess(3, u"chrome.exe");
    // Known only once an input adds it.
    NameProcess(4, u"custom.exe");
    // Known as Zoom.exe: Windows names compare without case.
    NameProcess(5, u"ZOOM.EXE");
    for (const corvane::KnownAppEntry& entry : corvane::kDefaultKnownApps) {
      table_.insert(entry.image_name);
    }
    auto* registrar = flutter::PluginRegistrarManager::GetInstance()
                          ->GetRegistrar<flutter::PluginRegistrarWindows>(
                              windows_.registrar());
    // With no settle after a pass, a monitor that wakes on changes has its
    // passes back to back: the monitors' probes report one after each.
    probes_.monitors().WakeAfterEveryPass(true);
    corvane::CorvanePlugin::RegisterWithRegistrar(
        registrar, probes_.Factory(), nullptr, corvane::PlatformThreadCalls(),
        std::chrono::milliseconds(0));
  }

  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // False once the input has run out.
  bool Step(ChannelInput& input) {
    uint8_t op_byte;
    if (!input.ReadByte(&op_byte)) {
      return false;
    }
    const auto op = static_cast<Op>(op_byte % static_cast<uint8_t>(Op::kCount));
    const HungPasses hung = HungPassesNow();
    Bytes bytes;
    switch (op) {
      case Op::kMethodBytes:
        if (!input.ReadBlob(&bytes)) {
          return false;
        }
        SendOnMethodChannel(bytes);
        break;
      case Op::kEventBytes:
        if (!input.ReadBlob(&bytes)) {
          return false;
        }
        SendOnEventChannel(bytes);
        break;
      case Op::kCall:
        if (!MakeCall(input)) {
          return false;
        }
        break;
      case Op::kTick:
        windows_.PumpOnce();
        Pumped();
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
      case Op::kSettle:
        if (monitoring_) {
          probes_.monitors().WaitForListCalls(
              probes_.monitors().list_calls() + 2, kSettleTimeout);
        }
        break;
      case Op::kNotify:
        probes_.monitors().Notify();
        break;
      case Op::kHoldProbe:
        if (!held_) {
          probes_.looks().Hold();
          held_ = true;
          held_since_ = Clock::now();
        }
        break;
      case Op::kReleaseProbe:
        Release();
        break;
      case Op::kWaitOutLook:
        WaitOutLooks();
        break;
      case Op::kHoldPasses:
        if (!passes_held_) {
          probes_.monitors().Hold();
          passes_held_ = true;
          passes_held_since_ = Clock::now();
        }
        break;
      case Op::kReleasePasses:
        ReleasePasses();
        break;
      case Op::kCount:
        break;
    }
    ExpectHandOff(1);
    ExpectHungPassesWaited(hung);
    return true;
  }

  // Destroys the registrar as the engine does at shutdown, whatever state
  // the input left the plugin in (calls may still wait for a held look),
  // and checks that nothing of it remains.
  void Finish() {
    const HungPasses hung = HungPassesNow();
    windows_.DestroyRegistrar();
    ExpectHungPassesWaited(hung);
    if (windows_.HasHandler(kMethodChannel) ||
        windows_.HasHandler(kEventChannel)) {
      Fail("a handler outlives the registrar");
    }
    ExpectHandOff(0);
    if (corvane::g_plugin_instance != nullptr) {
      Fail("g_plugin_instance outlives the plugin");
    }
    // The calls still waiting for a look are left unanswered, as Flutter's
    // wrapper leaves a result dropped unanswered.
    for (const Look& look : looks_) {
      for (const size_t ticket : look.calls) {
        if (!windows_.posted(ticket).replies.empty()) {
          Fail("a call waiting for a look is answered at shutdown");
        }
      }
    }
    // A look that hangs ends on its own once the audio system answers, and
    // reaches nothing then. Its threads go too, and so must every other
    // thread of the plugin (which also leaves nothing of this input to be
    // freed during the next, where libFuzzer would take it for a leak).
    probes_.looks().Release();
    probes_.monitors().Release();
    if (!probes_.looks().WaitUntilNoProbeIsAlive() ||
        !probes_.monitors().WaitUntilNoProbeIsAlive()) {
      Fail("a probe outlives the plugin");
    }
    if (!corvane_fuzz::WaitForThreadCount(threads_before_,
                                          kLateReplyDeadline)) {
      Fail("a thread of the plugin outlives it");
    }
    windows_.PumpOnce();
    if (!windows_.TakeEvents().empty() || windows_.CallsAfterShutdown() != 0) {
      Fail("the plugin calls the engine after the registrar's destruction");
    }
    if (windows_.EscapedExceptionCount() != 0) {
      Fail("an exception reached the engine");
    }
    const standin::SendOutcome late =
        windows_.SendAtOnce(kMethodChannel, EncodeCall("isMonitoring", {}));
    if (late.handled || late.replies.size() != 1 ||
        !late.replies.front().empty()) {
      Fail("a message after destruction is not answered by the engine alone");
    }
  }

 private:
  // Whether the plugin may still be waiting for a look that ran out of
  // time (it then answers getCaptureSessions at once, and begins no look):
  // certainly while the look is held, perhaps once it is released until the
  // plugin takes a new call for a look of its own.
  enum class Hung { kNo, kMaybe, kCertainly };

  // A look as the plugin runs it: the calls that share it, for the same
  // microphones, answered together once it is done or has run out of time.
  struct Look {
    corvane::CaptureDevices devices;
    // No later than the plugin began the look.
    Clock::time_point begun;
    std::vector<size_t> calls;
  };

  // Delivers `bytes` and decodes the one reply they must get inside their
  // handler.
  void DeliverAtOnce(const char* channel,
                     const Bytes& bytes,
                     ReplyRecorder* reply) {
    const size_t ticket = windows_.Post(channel, bytes);
    const corvane_fuzz::WindowsEngine::Posted& posted = windows_.posted(ticket);
    if (!posted.handled) {
      Fail(std::string("no handler on ") + channel);
    }
    if (posted.in_handler != 1) {
      Fail(std::to_string(posted.in_handler) + " replies to one message on " +
           channel + " before its handler returned");
    }
    Decode(posted.replies.front(), channel, reply);
  }

  static void Decode(const Bytes& answer,
                     const char* channel,
                     ReplyRecorder* reply) {
    if (!reply->Decode(answer.data(), answer.size())) {
      Fail(std::string("a reply on ") + channel + " is not an envelope");
    }
  }

  void SendOnMethodChannel(const Bytes& bytes) {
    std::unique_ptr<flutter::MethodCall<EncodableValue>> call =
        Codec().DecodeMethodCall(bytes.data(), bytes.size());
    const std::string method = call ? call->method_name() : std::string();
    const EncodableValue no_arguments;
    const EncodableValue& arguments =
        call && call->arguments() ? *call->arguments() : no_arguments;
    if (method == "getCaptureSessions" && AreValidSessionArguments(arguments)) {
      AskForSessions(bytes, arguments);
      return;
    }
    ReplyRecorder reply;
    DeliverAtOnce(kMethodChannel, bytes, &reply);
    if (!call) {
      ExpectKind(reply, Kind::kNotImplemented, "an undecodable call");
      return;
    }
    if (method == "startMonitoring" && !AreValidStartOptions(arguments)) {
      ExpectInvalidArgs(reply, "startMonitoring with a wrong option");
    } else if (method == "startMonitoring") {
      // Only a refused thread can fail a start; the plugin stays stopped.
      if (reply.kind() == Kind::kError &&
          reply.error_code() == "START_FAILED" && !monitoring_) {
        return;
      }
      ExpectSuccessWithoutValue(reply, "startMonitoring");
      // A start while monitoring applies its options in place.
      monitored_devices_ = DevicesNamed(arguments);
      monitoring_ = true;
    } else if (method == "stopMonitoring") {
      ExpectSuccessWithoutValue(reply, "stopMonitoring");
      monitoring_ = false;
      meetings_.clear();
      meetings_known_ = true;
    } else if (method == "getActiveMeetings") {
      ExpectActiveMeetings(reply);
    } else if (method == "isMonitoring") {
      ExpectKind(reply, Kind::kSuccess, "isMonitoring");
      const bool* running =
          reply.value() ? std::get_if<bool>(&*reply.value()) : nullptr;
      if (!running || *running != monitoring_) {
        Fail("isMonitoring does not answer whether monitoring runs");
      }
    } else if (method == "getKnownMeetingApps") {
      ExpectKnownAppList(reply);
    } else if (method == "addCustomMeetingApp") {
      if (IsWellFormedAddition(arguments)) {
        ExpectSuccessWithoutValue(reply, "a well-formed addCustomMeetingApp");
        table_.insert(corvane::Utf16FromUtf8(
            *StringAt(std::get<EncodableMap>(arguments), "bundleId")));
      } else {
        ExpectInvalidArgs(reply, "a malformed addCustomMeetingApp");
      }
    } else if (method == "removeMeetingApp") {
      ExpectRemoval(arguments, reply);
    } else if (method == "getCaptureSessions") {
      ExpectInvalidArgs(reply, "getCaptureSessions with a wrong option");
    } else {
      ExpectKind(reply, Kind::kNotImplemented, "an unknown method");
    }
  }

  // The started events sent and not ended since the last stop, oldest
  // first.
  void FollowMeetings(const EncodableMap& event) {
    const std::string& app = *StringAt(event, "appBundleId");
    const auto same_app = [&app](const EncodableMap& started) {
      return *StringAt(started, "appBundleId") == app;
    };
    meetings_.erase(
        std::remove_if(meetings_.begin(), meetings_.end(), same_app),
        meetings_.end());
    if (*StringAt(event, "type") == "meeting_started") {
      meetings_.push_back(event);
    }
  }

  // A list of started events, one per app, none once monitoring stopped;
  // while the harness has seen every event since the last stop, exactly
  // those it follows.
  void ExpectActiveMeetings(const ReplyRecorder& reply) const {
    ExpectKind(reply, Kind::kSuccess, "getActiveMeetings");
    const auto* list =
        reply.value() ? std::get_if<EncodableList>(&*reply.value()) : nullptr;
    if (!list) {
      Fail("getActiveMeetings does not answer a list");
    }
    std::set<std::string> apps;
    for (const EncodableValue& entry : *list) {
      const auto* map = std::get_if<EncodableMap>(&entry);
      if (!map) {
        Fail("getActiveMeetings answers an entry that is not a map");
      }
      ExpectEventMap(*map);
      if (*StringAt(*map, "type") != "meeting_started" ||
          !apps.insert(*StringAt(*map, "appBundleId")).second) {
        Fail("getActiveMeetings answers an end, or an app twice");
      }
    }
    if (!monitoring_ && !list->empty()) {
      Fail("getActiveMeetings answers meetings while not monitoring");
    }
    if (meetings_known_ &&
        !std::equal(
            list->begin(), list->end(), meetings_.begin(), meetings_.end(),
            [](const EncodableValue& listed, const EncodableMap& started) {
              return listed == EncodableValue(started);
            })) {
      Fail("getActiveMeetings does not answer the meetings sent");
    }
  }

  // "all" or "default" where the arguments name the microphones; empty
  // where they do not.
  static std::optional<corvane::CaptureDevices> DevicesNamed(
      const EncodableValue& arguments) {
    const auto* map = std::get_if<EncodableMap>(&arguments);
    const std::string* devices =
        map ? StringAt(*map, "captureDevices") : nullptr;
    if (!devices) {
      return std::nullopt;
    }
    return *devices == "all" ? corvane::CaptureDevices::kAll
                             : corvane::CaptureDevices::kDefault;
  }

  // A well-formed getCaptureSessions: answered later, once its look is done
  // (awaited at once unless the probe is held), or at once while a look
  // hangs.
  void AskForSessions(const Bytes& bytes, const EncodableValue& arguments) {
    const corvane::CaptureDevices devices = DevicesNamed(arguments).value_or(
        monitoring_
            ? monitored_devices_.value_or(corvane::CaptureDevices::kDefault)
            : corvane::CaptureDevices::kDefault);
    const Clock::time_point asked = Clock::now();
    const int looks_made = probes_.looks_made();
    probes_.MakingLooks(true);
    const size_t ticket = windows_.Post(kMethodChannel, bytes);
    probes_.MakingLooks(false);
    const corvane_fuzz::WindowsEngine::Posted& posted = windows_.posted(ticket);
    if (!posted.handled) {
      Fail("no handler on the method channel");
    }
    if (posted.in_handler > 1) {
      Fail("getCaptureSessions is answered twice before its handler returned");
    }
    if (posted.in_handler == 1) {
      ReplyRecorder reply;
      Decode(posted.replies.front(), kMethodChannel, &reply);
      if (hung_ == Hung::kNo || !IsAudioUnavailable(reply)) {
        Fail(
            "getCaptureSessions is answered before its look, and not "
            "because an earlier one hangs");
      }
      return;
    }
    if (hung_ == Hung::kCertainly && HeldForCertain()) {
      Fail("getCaptureSessions waits for a look while an earlier one hangs");
    }
    hung_ = Hung::kNo;
    const auto shared = std::find_if(
        looks_.begin(), looks_.end(),
        [devices](const Look& look) { return look.devices == devices; });
    const bool joins = shared != looks_.end();
    if (probes_.looks_made() != looks_made + (joins ? 0 : 1)) {
      Fail(joins ? "getCaptureSessions begins a look while one for the same "
                   "microphones is under way"
                 : "getCaptureSessions waits for a look that is not begun");
    }
    if (joins) {
      shared->calls.push_back(ticket);
    } else {
      looks_.push_back(Look{devices, asked, {ticket}});
    }
    if (!held_) {
      AwaitLooks("getCaptureSessions");
    }
  }

  // Whether the looks' probe is held, and not for so long that it has gone
  // on by itself.
  bool HeldForCertain() const {
    return held_ && Clock::now() - held_since_ < kHoldCertainFor;
  }

  static bool IsAudioUnavailable(const ReplyRecorder& reply) {
    return reply.kind() == Kind::kError &&
           reply.error_code() == "AUDIO_UNAVAILABLE" &&
           !reply.error_message().empty();
  }

  bool LooksAnswered() const {
    for (const Look& look : looks_) {
      for (const size_t ticket : look.calls) {
        if (windows_.posted(ticket).replies.empty()) {
          return false;
        }
      }
    }
    return true;
  }

  // Runs the platform thread until every look under way has answered.
  void AwaitLooks(const char* what) {
    if (!windows_.PumpUntil([this] { return LooksAnswered(); },
                            kLateReplyDeadline)) {
      Fail(std::string("no reply to ") + what + " within " +
           std::to_string(kLateReplyDeadline.count()) + " ms");
    }
    Pumped();
  }

  void Release() {
    if (!held_) {
      return;
    }
    probes_.looks().Release();
    held_ = false;
    if (hung_ == Hung::kCertainly) {
      hung_ = Hung::kMaybe;
    }
    AwaitLooks("a look that the audio system answers again");
  }

  void ReleasePasses() {
    if (!passes_held_) {
      return;
    }
    probes_.monitors().Release();
    passes_held_ = false;
  }

  // The passes that hang now, and whether they are certain to hang on
  // through the next step (see kPassHoldCertainFor).
  struct HungPasses {
    size_t count = 0;
    bool certain = false;
  };

  HungPasses HungPassesNow() const {
    if (!passes_held_) {
      return {};
    }
    return {probes_.monitors().held_calls(),
            Clock::now() - passes_held_since_ < kPassHoldCertainFor};
  }

  // A pass that was certain to hang through the step and left its call
  // all the same did so at the script's deadline, which the step could
  // only reach by waiting for it on the platform thread.
  void ExpectHungPassesWaited(const HungPasses& before) const {
    if (before.certain && passes_held_ &&
        probes_.monitors().held_calls() < before.count) {
      Fail(
          "a call of the platform thread waited for a pass that hangs in "
          "the audio system");
    }
  }

  // Lets the held looks run out of time, if the input may.
  void WaitOutLooks() {
    if (!held_) {
      return;
    }
    if (looks_.empty() || !may_wait_out_) {
      Release();
      return;
    }
    may_wait_out_ = false;
    AwaitLooks("a look that hangs");
  }

  // After the loop has run: the events it sent, and the answers of the looks
  // it delivered.
  void Pumped() {
    const std::vector<Bytes> events = windows_.TakeEvents();
    if (!events.empty() && !listening_) {
      Fail("an event was sent while nobody listens");
    }
    // A stop closes the road of its worker's events: one that hung in the
    // audio system and is released later sends nothing.
    if (!events.empty() && !monitoring_) {
      Fail("an event was sent after a stop");
    }
    for (const Bytes& event : events) {
      FollowMeetings(ExpectEvent(event));
    }
    // A drain with nobody listening follows events that nobody sees.
    if (monitoring_ && !listening_) {
      meetings_known_ = false;
    }
    const Clock::time_point now = Clock::now();
    const bool held_for_certain = HeldForCertain();
    for (auto look = looks_.begin(); look != looks_.end();) {
      size_t answered = 0;
      for (const size_t ticket : look->calls) {
        const size_t replies = windows_.posted(ticket).replies.size();
        if (replies > 1) {
          Fail("getCaptureSessions is answered twice");
        }
        answered += replies;
      }
      if (answered == 0) {
        ++look;
        continue;
      }
      if (answered != look->calls.size()) {
        Fail("calls that share a look are not answered together");
      }
      const Bytes& answer =
          windows_.posted(look->calls.front()).replies.front();
      for (const size_t ticket : look->calls) {
        if (windows_.posted(ticket).replies.front() != answer) {
          Fail("calls that share a look get different answers");
        }
      }
      ReplyRecorder reply;
      Decode(answer, kMethodChannel, &reply);
      if (IsAudioUnavailable(reply) &&
          now - look->begun >= corvane::kSessionProbeTimeout) {
        // Ran out of time (or, with no audio system, answered so in time).
        hung_ =
            held_for_certain ? Hung::kCertainly : std::max(hung_, Hung::kMaybe);
      } else if (held_for_certain) {
        Fail("a held look is answered before it has run out of time");
      } else {
        ExpectSessions(reply);
      }
      look = looks_.erase(look);
    }
  }

  // The listing holds exactly the names that the defaults, the additions
  // and the removals leave, each once (a name is listed up to its first NUL,
  // as the conversion to UTF-8 ends there).
  void ExpectKnownAppList(const ReplyRecorder& reply) const {
    ExpectKind(reply, Kind::kSuccess, "getKnownMeetingApps");
    const auto* list =
        reply.value() ? std::get_if<EncodableList>(&*reply.value()) : nullptr;
    if (!list) {
      Fail("getKnownMeetingApps does not answer a list");
    }
    std::multiset<std::string> listed;
    for (const EncodableValue& entry : *list) {
      const auto* map = std::get_if<EncodableMap>(&entry);
      if (!map || map->size() != 2 || !StringAt(*map, "bundleId") ||
          !StringAt(*map, "displayName")) {
        Fail(
            "getKnownMeetingApps answers an entry that is not "
            "{bundleId, displayName}");
      }
      listed.insert(*StringAt(*map, "bundleId"));
    }
    std::multiset<std::string> expected;
    for (const corvane::Utf16String& name : table_) {
      expected.insert(corvane::Utf8FromUtf16(name));
    }
    if (listed != expected) {
      Fail("getKnownMeetingApps does not list the table's names");
    }
  }

  void ExpectRemoval(const EncodableValue& arguments,
                     const ReplyRecorder& reply) {
    const auto* map = std::get_if<EncodableMap>(&arguments);
    const std::string* bundle_id = map ? StringAt(*map, "bundleId") : nullptr;
    if (!bundle_id || bundle_id->empty() || HoldsNul(*bundle_id)) {
      ExpectInvalidArgs(reply, "a malformed removeMeetingApp");
      return;
    }
    // Every spelling of the name goes.
    const corvane::Utf16String name = corvane::Utf16FromUtf8(*bundle_id);
    bool was_known = false;
    for (auto key = table_.begin(); key != table_.end();) {
      if (SameNameWithoutCase(*key, name)) {
        key = table_.erase(key);
        was_known = true;
      } else {
        ++key;
      }
    }
    ExpectKind(reply, Kind::kSuccess, "removeMeetingApp");
    const bool* removed =
        reply.value() ? std::get_if<bool>(&*reply.value()) : nullptr;
    if (!removed || *removed != was_known) {
      Fail("removeMeetingApp does not answer whether the name was known");
    }
  }

  // One row per session of the probe's answer, in its order, named and
  // matched against the table; none of them plays (the script's playback
  // is empty).
  void ExpectSessions(const ReplyRecorder& reply) const {
    if (unreachable_) {
      if (!IsAudioUnavailable(reply)) {
        Fail("getCaptureSessions without an audio system is not refused");
      }
      return;
    }
    ExpectKind(reply, Kind::kSuccess, "getCaptureSessions");
    const auto* list =
        reply.value() ? std::get_if<EncodableList>(&*reply.value()) : nullptr;
    if (!list || list->size() != sessions_.size()) {
      Fail("getCaptureSessions does not answer one row per session");
    }
    for (size_t i = 0; i < sessions_.size(); ++i) {
      const corvane::CaptureSession& session = sessions_[i];
      const auto* row = std::get_if<EncodableMap>(&(*list)[i]);
      const EncodableValue* pid = row ? Find(*row, "processId") : nullptr;
      const EncodableValue* display = row ? Find(*row, "displayName") : nullptr;
      const EncodableValue* plays = row ? Find(*row, "playsAudio") : nullptr;
      const std::string* bundle_id = row ? StringAt(*row, "bundleId") : nullptr;
      const std::string* state = row ? StringAt(*row, "state") : nullptr;
      const corvane::Utf16String name = NameOf(session.process_id);
      if (!row || row->size() != 5 || !pid || !display || !plays ||
          !bundle_id || !state) {
        Fail("a getCaptureSessions row lacks one of its five entries");
      }
      if (!(std::holds_alternative<int32_t>(*pid) ||
            std::holds_alternative<int64_t>(*pid)) ||
          pid->LongValue() != session.process_id ||
          *state != StateName(session.state) ||
          *bundle_id != corvane::Utf8FromUtf16(name) ||
          *plays != EncodableValue(false)) {
        Fail("a getCaptureSessions row does not tell its session");
      }
      const bool known = Knows(name);
      if (known != std::holds_alternative<std::string>(*display) ||
          (!known && !display->IsNull())) {
        Fail("a getCaptureSessions row does not match the table");
      }
    }
  }

  // Whether the table holds `name` in some spelling.
  bool Knows(const corvane::Utf16String& name) const {
    return std::any_of(table_.begin(), table_.end(),
                       [&](const corvane::Utf16String& key) {
                         return SameNameWithoutCase(key, name);
                       });
  }

  corvane::Utf16String NameOf(uint32_t process_id) const {
    if (process_id == 0) {
      return corvane::Utf16String();
    }
    const auto it = names_.find(process_id);
    return it == names_.end() ? corvane::Utf16String() : it->second;
  }

  void NameProcess(uint32_t process_id, corvane::Utf16String name) {
    probes_.SetProcessName(process_id, name);
    names_[process_id] = std::move(name);
  }

  void SendOnEventChannel(const Bytes& bytes) {
    std::unique_ptr<flutter::MethodCall<EncodableValue>> call =
        Codec().DecodeMethodCall(bytes.data(), bytes.size());
    ReplyRecorder reply;
    DeliverAtOnce(kEventChannel, bytes, &reply);
    const std::string method = call ? call->method_name() : std::string();
    if (method == "listen") {
      ExpectSuccessWithoutValue(reply, "listen");
      listening_ = true;
    } else if (method == "cancel" && listening_) {
      ExpectSuccessWithoutValue(reply, "cancel");
      listening_ = false;
    } else if (method == "cancel") {
      if (reply.kind() != Kind::kError || reply.error_code() != "error" ||
          reply.error_message() != "No active stream to cancel") {
        Fail("a cancel without a stream is not refused");
      }
    } else {
      ExpectKind(reply, Kind::kNotImplemented,
                 "an undecodable or unknown event channel call");
    }
  }

  bool MakeCall(ChannelInput& input) {
    std::optional<corvane_fuzz::CallMessage> message =
        corvane_fuzz::ReadCall(input);
    if (!message) {
      return false;
    }
    if (message->on_event_channel()) {
      SendOnEventChannel(message->bytes);
    } else {
      SendOnMethodChannel(message->bytes);
    }
    return true;
  }

  bool SetSessions(ChannelInput& input) {
    uint8_t count;
    if (!input.ReadByte(&count)) {
      return false;
    }
    if (count == 255) {
      probes_.SetAnswer(corvane_test::Unreachable());
      unreachable_ = true;
      sessions_.clear();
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
    probes_.SetAnswer(sessions);
    unreachable_ = false;
    sessions_ = std::move(sessions);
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
    NameProcess(process_id % corvane_fuzz::kProcessIds, std::move(name));
    return true;
  }

  // The plugin reaches the platform thread through its message window
  // alone, whether it monitors or not; no timer.
  static void ExpectHandOff(size_t windows) {
    if (standin::ArmedTimerCount() != 0) {
      Fail("the platform thread has " +
           std::to_string(standin::ArmedTimerCount()) +
           " timers armed where the plugin needs none");
    }
    if (standin::MessageWindowCount() != windows) {
      Fail("the platform thread has " +
           std::to_string(standin::MessageWindowCount()) +
           " message windows where the plugin needs " +
           std::to_string(windows));
    }
  }

  // Before the plugin made any.
  const size_t threads_before_;
  corvane_fuzz::WindowsEngine windows_{&Fail};
  corvane_fuzz::SplitProbes probes_;
  bool monitoring_ = false;
  // The microphones of the monitoring that runs, when its start named them.
  std::optional<corvane::CaptureDevices> monitored_devices_;
  bool listening_ = false;
  // The looks under way, oldest first.
  std::vector<Look> looks_;
  // The meetings started since the last stop, as the events told them;
  // known while no drain can have happened unseen.
  std::vector<EncodableMap> meetings_;
  bool meetings_known_ = true;
  bool held_ = false;
  Clock::time_point held_since_;
  // The monitors' passes hang (kHoldPasses).
  bool passes_held_ = false;
  Clock::time_point passes_held_since_;
  Hung hung_ = Hung::kNo;
  bool may_wait_out_;
  // What the plugin's table holds, and what the scripted system shows.
  std::set<corvane::Utf16String> table_;
  std::map<uint32_t, corvane::Utf16String> names_;
  std::vector<corvane::CaptureSession> sessions_;
  bool unreachable_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // The client wrapper reports every undecodable message on standard error,
  // as the real one does. Here that is most messages: silence the wrapper
  // (not the file descriptor, which carries the sanitizers' reports and
  // ours).
  standin::SilenceWrapperDiagnostics(true);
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
