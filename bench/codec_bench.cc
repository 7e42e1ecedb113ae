// The standard method codec on the messages the plugin actually sends and
// receives. Each figure is one whole message: building or parsing the
// envelope and every value in it, with the allocations that involves.

#include <benchmark/benchmark.h>
#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/method_result_functions.h>
#include <flutter/standard_message_codec.h>
#include <flutter/standard_method_codec.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/catalogue/known_apps.h"
#include "src/catalogue/text_conversion.h"

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

const flutter::StandardMethodCodec& Codec() {
  return flutter::StandardMethodCodec::GetInstance();
}

// The map of one "meeting_started" event, as the plugin builds it.
EncodableValue EventMap() {
  return EncodableValue(EncodableMap{
      {EncodableValue("type"), EncodableValue("meeting_started")},
      {EncodableValue("appBundleId"), EncodableValue("Zoom.exe")},
      {EncodableValue("appDisplayName"), EncodableValue("Zoom")},
      {EncodableValue("timestamp"), EncodableValue(1717171717.0)},
  });
}

// The answer to "getKnownMeetingApps" with the fourteen default apps.
EncodableValue KnownAppsList() {
  EncodableList apps;
  for (const corvane::KnownAppEntry& entry : corvane::kDefaultKnownApps) {
    apps.emplace_back(EncodableMap{
        {EncodableValue("bundleId"),
         EncodableValue(corvane::Utf8FromUtf16(entry.image_name))},
        {EncodableValue("displayName"),
         EncodableValue(corvane::Utf8FromUtf16(entry.display_name))},
    });
  }
  return EncodableValue(std::move(apps));
}

std::vector<uint8_t> EncodeCall(const std::string& method,
                                EncodableValue arguments) {
  flutter::MethodCall<EncodableValue> call(
      method, std::make_unique<EncodableValue>(std::move(arguments)));
  return *Codec().EncodeMethodCall(call);
}

// Decodes a reply envelope the way the Dart side's method channel does,
// keeping the decoded value alive until the handler has seen it.
bool DecodeReply(const std::vector<uint8_t>& bytes) {
  bool success = false;
  flutter::MethodResultFunctions<EncodableValue> result(
      [&success](const EncodableValue* value) {
        benchmark::DoNotOptimize(value);
        success = true;
      },
      nullptr, nullptr);
  return Codec().DecodeAndProcessResponseEnvelope(bytes.data(), bytes.size(),
                                                  &result) &&
         success;
}

// What the event sink does with each event: the success envelope of the
// four-entry event map. The map itself is built outside the loop.
void BM_EncodeEventMap(benchmark::State& state) {
  const EncodableValue event = EventMap();
  std::size_t size = 0;
  for (auto _ : state) {
    std::unique_ptr<std::vector<uint8_t>> bytes =
        Codec().EncodeSuccessEnvelope(&event);
    benchmark::DoNotOptimize(bytes->data());
    size = bytes->size();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_EncodeEventMap);

// The receiving side of one event: parsing its success envelope back into
// a map of four values.
void BM_DecodeEventEnvelope(benchmark::State& state) {
  const EncodableValue event = EventMap();
  const std::vector<uint8_t> bytes = *Codec().EncodeSuccessEnvelope(&event);
  for (auto _ : state) {
    if (!DecodeReply(bytes)) {
      state.SkipWithError("the event envelope did not decode");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeEventEnvelope);

// The reply to "getKnownMeetingApps" with the default table: a list of
// fourteen two-entry maps in one success envelope.
void BM_EncodeKnownAppsReply(benchmark::State& state) {
  const EncodableValue apps = KnownAppsList();
  std::size_t size = 0;
  for (auto _ : state) {
    std::unique_ptr<std::vector<uint8_t>> bytes =
        Codec().EncodeSuccessEnvelope(&apps);
    benchmark::DoNotOptimize(bytes->data());
    size = bytes->size();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_EncodeKnownAppsReply);

void BM_DecodeKnownAppsReply(benchmark::State& state) {
  const EncodableValue apps = KnownAppsList();
  const std::vector<uint8_t> bytes = *Codec().EncodeSuccessEnvelope(&apps);
  for (auto _ : state) {
    if (!DecodeReply(bytes)) {
      state.SkipWithError("the reply did not decode");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeKnownAppsReply);

// What the method channel does with each incoming message before the
// plugin sees it: decoding a method call. Arg 0: "isMonitoring" with null
// arguments; 1: "startMonitoring" with {"pollingIntervalSeconds": 5};
// 2: "addCustomMeetingApp" with a bundle id and a display name.
void BM_DecodeMethodCall(benchmark::State& state) {
  std::vector<uint8_t> bytes;
  switch (state.range(0)) {
    case 0:
      bytes = EncodeCall("isMonitoring", EncodableValue());
      state.SetLabel("isMonitoring");
      break;
    case 1:
      bytes = EncodeCall(
          "startMonitoring",
          EncodableValue(EncodableMap{
              {EncodableValue("pollingIntervalSeconds"), EncodableValue(5)}}));
      state.SetLabel("startMonitoring");
      break;
    default:
      bytes = EncodeCall(
          "addCustomMeetingApp",
          EncodableValue(EncodableMap{
              {EncodableValue("bundleId"), EncodableValue("Webex.exe")},
              {EncodableValue("displayName"), EncodableValue("Webex")}}));
      state.SetLabel("addCustomMeetingApp");
      break;
  }
  for (auto _ : state) {
    std::unique_ptr<flutter::MethodCall<EncodableValue>> call =
        Codec().DecodeMethodCall(bytes.data(), bytes.size());
    if (!call) {
      state.SkipWithError("the call did not decode");
      break;
    }
    benchmark::DoNotOptimize(call->arguments());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeMethodCall)->DenseRange(0, 2);

// L(0) is the int 0 and L(d) the list [L(d - 1), 0].
EncodableValue NestedList(int depth) {
  EncodableValue value(int32_t{0});
  for (int i = 0; i < depth; ++i) {
    value = EncodableValue(EncodableList{std::move(value), EncodableValue(0)});
  }
  return value;
}

// A map of two entries whose keys [L(d), 1] and [L(d), 2] differ only after
// a prefix nested d levels deep, so that inserting the second key compares
// the whole of that prefix. Arg: d. The cost must grow with d, not 2^d.
void BM_DecodeNestedKeys(benchmark::State& state) {
  const EncodableValue prefix = NestedList(static_cast<int>(state.range(0)));
  const EncodableValue map(EncodableMap{
      {EncodableValue(EncodableList{prefix, EncodableValue(1)}),
       EncodableValue()},
      {EncodableValue(EncodableList{prefix, EncodableValue(2)}),
       EncodableValue()},
  });
  const std::vector<uint8_t> bytes =
      *flutter::StandardMessageCodec::GetInstance().EncodeMessage(map);
  for (auto _ : state) {
    std::unique_ptr<EncodableValue> value =
        flutter::StandardMessageCodec::GetInstance().DecodeMessage(bytes);
    if (!value) {
      state.SkipWithError("the map did not decode");
      break;
    }
    benchmark::DoNotOptimize(value.get());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeNestedKeys)->Arg(8)->Arg(16)->Arg(24)->Arg(64)->Arg(120);

}  // namespace
