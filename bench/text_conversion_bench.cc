// The two text conversions on the names they meet: image names and display
// names from the table, a name added from Dart with accented letters, and
// one with a character outside the Basic Multilingual Plane (a surrogate
// pair in UTF-16).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "src/catalogue/known_apps.h"
#include "src/catalogue/text_conversion.h"

namespace {

struct Sample {
  const char* label;
  const char16_t* text;
};

constexpr Sample kSamples[] = {
    {"Zoom.exe", u"Zoom.exe"},
    {"CiscoCollabHost.exe", u"CiscoCollabHost.exe"},
    {"Microsoft Teams", u"Microsoft Teams"},
    {"accented", u"R\u00e9union d'\u00e9quipe.exe"},
    {"outside the BMP", u"Meet \U0001F3A7 Room.exe"},
};

// UTF-16 to UTF-8, as each detection pass does twice per event (the image
// name and the display name) and the listing does twice per entry. Arg:
// the sample, named in the label.
void BM_Utf8FromUtf16(benchmark::State& state) {
  const Sample& sample = kSamples[state.range(0)];
  const corvane::Utf16String text = sample.text;
  for (auto _ : state) {
    std::string utf8 = corvane::Utf8FromUtf16(text);
    benchmark::DoNotOptimize(utf8.data());
  }
  state.SetLabel(sample.label);
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf8FromUtf16)->DenseRange(0, 4);

// UTF-8 to UTF-16, as "addCustomMeetingApp" does for both of its strings.
// Arg: the sample, named in the label.
void BM_Utf16FromUtf8(benchmark::State& state) {
  const Sample& sample = kSamples[state.range(0)];
  const std::string text = corvane::Utf8FromUtf16(sample.text);
  for (auto _ : state) {
    corvane::Utf16String utf16 = corvane::Utf16FromUtf8(text);
    benchmark::DoNotOptimize(utf16.data());
  }
  state.SetLabel(sample.label);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf16FromUtf8)->DenseRange(0, 4);

}  // namespace
