// Parsing a command line and composing the editor's from it, for lengths up to
// the platform's longest command line (32,767 units). The time per unit stays
// flat when the cost is linear; the fit at the end names the order.
#include <benchmark/benchmark.h>

#include "launcher/command_line.h"
#include "options/options.h"

namespace {

constexpr int64_t kLongest = 32767;
const WideString kExe = u"C:\\Program Files\\ORV\\Win\\ORVGame";
const WideString kDocument = u"\"D:\\Work\\level 1.proj\"";

WideString Cut(WideString text, size_t units) {
  text.resize(units, u' ');
  return text;
}

// What users pass: a quoted document that exists, flags, and many options.
WideString TypicalLine(size_t units) {
  WideString text = kDocument + u" -wait -actual_binary_api=3 -binary=\\win64";
  for (int i = 0; text.size() < units; ++i) {
    const std::string n = std::to_string(i);
    const WideString number(n.begin(), n.end());
    text += u" -Option" + number + u"=\"value " + number + u"\"";
  }
  return Cut(text, units);
}

// The worst case of a plain substring search: the actual-binary-API argument
// to erase repeats its own head, and the line opens with a long run of those
// heads that breaks off just before the end of a match.
WideString RepeatedHeadLine(size_t units) {
  const WideString head = u"-actual_binary_api=";
  const size_t halves = units / (2 * head.size());
  WideString decoy;
  WideString argument = head;
  for (size_t i = 0; i < halves; ++i) decoy += head, argument += head;
  WideString text = decoy + u"Z " + argument + u"Y";
  return Cut(text.substr(0, units), units);
}

void ParseAndCompose(benchmark::State& state, WideString (*make)(size_t)) {
  const size_t units = static_cast<size_t>(state.range(0));
  const WideString raw = make(units);
  const BuiltInSettings& settings = GetBuiltInSettings();
  const auto exists = [](const WideString& path) { return path == u"D:\\Work\\level 1.proj"; };
  for (auto _ : state) {
    OptionTable table;
    ParseCommandLine(raw, false, table, exists);
    WideString composed = ComposeEditorCommandLine(raw, kExe, u"launcher.exe", table, settings);
    benchmark::DoNotOptimize(composed);
  }
  state.SetComplexityN(state.range(0));
  state.counters["per_unit"] = benchmark::Counter(
      static_cast<double>(units), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK_CAPTURE(ParseAndCompose, typical, &TypicalLine)
    ->RangeMultiplier(4)
    ->Range(64, kLongest)
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(ParseAndCompose, repeated_head, &RepeatedHeadLine)
    ->RangeMultiplier(4)
    ->Range(64, kLongest)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
