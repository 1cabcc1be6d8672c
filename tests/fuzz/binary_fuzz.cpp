// Feeds a fuzzed value of the option "binary" to the rule that accepts or
// refuses it and to the staged-update candidates built from it. The whole
// input is the value.
#include <cstdint>

#include "install/paths.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

const WideString kGameRoot = u"C:\\Games\\ORV\\Win";

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Windows drops trailing dots and blanks from each path component, so a
// component made only of them names the directory itself or its parent.
bool OnlyDotsAndBlanks(WideStringView component) {
  return component.find_last_not_of(u". ") == WideStringView::npos;
}

// A value that stays below the update folder: not empty, no wildcard, no
// drive or stream colon, and no component that collapses to "." or "..".
bool StaysBelowUpdateFolder(WideStringView b) {
  if (b.empty() || b.find_first_of(u"*?:") != WideStringView::npos) return false;
  bool anyName = false;
  size_t start = 0;
  for (size_t i = 0; i <= b.size(); ++i) {
    if (i < b.size() && !IsSeparator(b[i])) continue;
    const WideStringView component = b.substr(start, i - start);
    start = i + 1;
    if (component.empty()) continue;
    if (OnlyDotsAndBlanks(component)) return false;
    anyName = true;
  }
  // A value of separators alone would name the update folder itself.
  return anyName;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const WideString b = input.Text();
  BuiltInSettings settings;
  settings.serverHost = u"studio.example";

  const WideString base = kGameRoot + u"\\Update\\studio.example";
  const UpdateSourceCandidates candidates = UpdateSourceCandidatesFromGameRoot(kGameRoot, b, settings);
  // Refused exactly the values that would leave the update folder.
  const bool accepted = IsAcceptableBinaryValue(b);
  FUZZ_CHECK(accepted == StaysBelowUpdateFolder(b), b);
  if (accepted) {
    // Appended unchanged, with no separator of its own.
    FUZZ_CHECK(candidates.test == base + u"_test" + b && candidates.production == base + b, b);
  } else {
    FUZZ_CHECK(candidates.test == base + u"_test\\win" && candidates.production == base + u"\\win", b);
  }
  return 0;
}
