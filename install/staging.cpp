#include "install/staging.h"

#include <iterator>

const Location* CandidateFoundFirst(const UpdateCandidates& candidates, bool productionExists, bool testExists) {
  if (productionExists) return &candidates.production;
  return testExists ? &candidates.test : nullptr;
}

bool PausesBeforeChoosing(bool productionExists, bool testExists, bool foundFirstPublishedWhole) {
  return (productionExists || testExists) && !foundFirstPublishedWhole;
}

const Location& ChosenCandidate(const UpdateCandidates& candidates, bool productionExistsAfterPause) {
  return productionExistsAfterPause ? candidates.production : candidates.test;
}

namespace {

// Indexed by StagerFolderKind when building and parsing, so the order here must match the enum:
// kReplaced is 1 and gives ".replaced-".
constexpr WideStringView kStagerFolderMarks[] = {u".staging-", u".replaced-", u".withdrawn-", u".complete-"};

bool AllDigits(WideStringView text, size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return false;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

}  // namespace

WideString StagerOwnerToken(uint32_t processId, uint64_t startTick) {
  return DecimalText(processId) + u"-" + DecimalText(static_cast<int64_t>(startTick));
}

WideString StagerFolderName(WideStringView candidateLeaf, StagerFolderKind kind, WideStringView owner) {
  return WideString(candidateLeaf) + WideString(kStagerFolderMarks[static_cast<int>(kind)]) + WideString(owner);
}

std::optional<StagerFolder> ParseStagerFolderName(WideStringView candidateLeaf, WideStringView name) {
  if (!name.starts_with(candidateLeaf)) return std::nullopt;
  const WideStringView rest = name.substr(candidateLeaf.size());
  for (int kind = 0; kind < static_cast<int>(std::size(kStagerFolderMarks)); ++kind) {
    const WideStringView mark = kStagerFolderMarks[kind];
    // No mark is a prefix of another, so the first that fits settles the kind and a bad owner
    // after it ends the search.
    if (!rest.starts_with(mark)) continue;
    const WideStringView owner = rest.substr(mark.size());
    // A process id (at most 10 digits), optionally a dash and a tick count.
    const size_t dash = owner.find(u'-');
    const WideStringView id = owner.substr(0, dash);
    if (!AllDigits(id, 10)) return std::nullopt;
    // Ten digits cannot overflow 64 bits; 4294967296 passes the digit check but is refused below
    // as too wide for 32 bits.
    uint64_t value = 0;
    for (const char16_t digit : id) value = value * 10 + static_cast<uint64_t>(digit - u'0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
    // "12-" is refused for its empty tick and "12-3-4" for its second dash, while plain "12"
    // passes.
    if (dash != WideStringView::npos && !AllDigits(owner.substr(dash + 1), 20)) return std::nullopt;
    return StagerFolder{static_cast<StagerFolderKind>(kind), WideString(owner)};
  }
  return std::nullopt;
}

// Keeps the older order; with names compared without case, older {a, b} and newer {B, c} leave
// {a}.
std::vector<WideString> EntriesThatStay(const std::vector<WideString>& older, const std::vector<WideString>& newer,
                                        const SameFileNameFn& sameName) {
  std::vector<WideString> stay;
  for (const WideString& name : older) {
    bool replaced = false;
    for (const WideString& other : newer) replaced = replaced || sameName(name, other);
    if (!replaced) stay.push_back(name);
  }
  return stay;
}
