// Feeds a fuzzed value of the option "binary" to the rule that accepts or
// refuses it and to the staged-update candidates built from it. The whole
// input is the value. The checks are properties of the result, not a second
// copy of the rule.
#include <algorithm>
#include <cstdint>

#include "install/paths.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

const WideString kGameRoot = u"C:\\Games\\ORV\\Win";

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool SameNameIgnoringAsciiCase(WideStringView a, WideStringView b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

WideString WithoutSeparators(WideStringView text) {
  WideString out;
  for (const char16_t c : text) {
    if (!IsSeparator(c)) out += c;
  }
  return out;
}

// An accepted value names one directory below the update folder: no empty
// component (doubled or trailing separator), no component the platform would
// shorten (trailing dot or blank, so never "." or ".."), no wildcard, colon
// or control character.
void CheckAcceptedShape(WideStringView original, WideStringView v) {
  FUZZ_CHECK(!v.empty(), original);
  FUZZ_CHECK(v.find_first_of(u"*?:<>\"|") == WideStringView::npos, original);
  FUZZ_CHECK(std::none_of(v.begin(), v.end(), [](char16_t c) { return c < u' '; }), original);
  FUZZ_CHECK(!IsSeparator(v.back()), original);
  size_t start = IsSeparator(v.front()) ? 1 : 0;
  for (size_t i = start; i <= v.size(); ++i) {
    if (i < v.size() && !IsSeparator(v[i])) continue;
    const WideStringView component = v.substr(start, i - start);
    FUZZ_CHECK(!component.empty(), original);
    FUZZ_CHECK(component.back() != u'.' && component.back() != u' ', original);
    start = i + 1;
  }
  // Only separators were dropped, nothing else changed.
  FUZZ_CHECK(WithoutSeparators(v) == WithoutSeparators(original), original);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const WideString b = input.Text();
  const WideString base = kGameRoot + u"\\Update\\studio.example";
  const UpdateSourceCandidates candidates =
      UpdateSourceCandidatesFromGameRoot(kGameRoot, b, u"studio.example", SameNameIgnoringAsciiCase);
  const std::optional<WideString> accepted = AcceptedBinaryValue(b, SameNameIgnoringAsciiCase);
  if (accepted) {
    CheckAcceptedShape(b, *accepted);
    // Accepting is stable: the accepted form is accepted as it is.
    FUZZ_CHECK(AcceptedBinaryValue(*accepted, SameNameIgnoringAsciiCase) == accepted, b);
    // Appended with no separator of its own.
    FUZZ_CHECK(candidates.test == base + u"_test" + *accepted && candidates.production == base + *accepted, b);
    // Never the installed fonts below the update folder, nor their parent.
    const WideString lower = [&] {
      WideString text = *accepted;
      for (char16_t& c : text) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (c == u'/') c = u'\\';
      }
      return text;
    }();
    FUZZ_CHECK(lower != u"\\res" && lower != u"\\res\\fonts" && !lower.starts_with(u"\\res\\fonts\\"), b);
  } else {
    FUZZ_CHECK(candidates.test == base + u"_test\\win" && candidates.production == base + u"\\win", b);
  }
  return 0;
}
