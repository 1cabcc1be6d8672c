/*
 * Checks the decisions behind staged updates without touching a disk: which of two candidate
 * folders is used and whether to pause first, how the stager's folder names are built and parsed,
 * and which older entries survive a newer update. Each test walks a table of rows, and
 * SCOPED_TRACE names the row that failed. The letter-case comparison is passed in by the caller,
 * so the last test supplies its own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "install/staging.h"
#include "tests/core/test_text.h"

namespace {

// Folds only A to Z, so letters outside ASCII must match exactly. The length check comes first
// because the loop indexes b with positions of a.
bool SameIgnoringAsciiCase(WideStringView a, WideStringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

TEST(StagedUpdateChoice, OnePauseWhenAnythingIsStagedAndProductionWins) {
  // The rows below hold pointers and references into this object, so it has to outlive them. The
  // test location comes first in the initializer, then production.
  const UpdateCandidates candidates{Location(u"Update\\h_test\\win"), Location(u"Update\\h\\win")};
  struct Row {
    const char* name;
    bool production;
    bool test;
    // Null when neither candidate was there at the first look.
    const Location* foundFirst;
    bool foundFirstPublishedWhole;
    // What a second look finds, kept apart from the first because production may appear or vanish
    // during the pause.
    bool productionAfterPause;
    bool pauses;
    const Location& chosen;
  };
  // The final choice depends on the second look alone. With production gone during the pause, the
  // first look found production, yet the test location is chosen; that location is also the answer
  // when nothing is staged at all. A candidate published whole removes the pause.
  const Row rows[] = {
      {"nothing staged", false, false, nullptr, false, false, false, candidates.test},
      {"production only", true, false, &candidates.production, false, true, true, candidates.production},
      {"test only", false, true, &candidates.test, false, false, true, candidates.test},
      {"both", true, true, &candidates.production, false, true, true, candidates.production},
      {"production staged during the pause", false, true, &candidates.test, false, true, true, candidates.production},
      {"production gone during the pause", true, false, &candidates.production, false, false, true, candidates.test},
      {"production published whole", true, true, &candidates.production, true, true, false, candidates.production},
      {"test published whole, no production", false, true, &candidates.test, true, false, false, candidates.test},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CandidateFoundFirst(candidates, row.production, row.test), row.foundFirst);
    EXPECT_EQ(PausesBeforeChoosing(row.production, row.test, row.foundFirstPublishedWhole), row.pauses);
    // Compares addresses, so the function must return a reference to one of the two members and
    // not to an equal copy.
    EXPECT_EQ(&ChosenCandidate(candidates, row.productionAfterPause), &row.chosen);
  }
}

TEST(StagerFolders, NamesAreReadBackAndLookAlikesAreNotTheirs) {
  EXPECT_EQ(StagerOwnerToken(4242, 1234567), u"4242-1234567");
  EXPECT_EQ(StagerFolderName(u"win", StagerFolderKind::kStaging, u"7-8"), u"win.staging-7-8");
  EXPECT_EQ(StagerFolderName(u"win", StagerFolderKind::kReplaced, u"7-8"), u"win.replaced-7-8");
  EXPECT_EQ(StagerFolderName(u"win", StagerFolderKind::kWithdrawn, u"7-8"), u"win.withdrawn-7-8");
  EXPECT_EQ(StagerFolderName(u"win", StagerFolderKind::kComplete, u"7-8"), u"win.complete-7-8");
  struct Row {
    WideString name;
    std::optional<StagerFolderKind> kind;
    WideString owner;
  };
  // The number after the kind must fit 32 bits: 4294967295 is accepted and 4294967296 is not. A
  // second number after a dash is optional, but a dash with no digits behind it, as in "12-",
  // refuses the whole name.
  const Row rows[] = {
      {u"win.staging-4242-1234567", StagerFolderKind::kStaging, u"4242-1234567"},
      {u"win.replaced-4242-1234567", StagerFolderKind::kReplaced, u"4242-1234567"},
      {u"win.withdrawn-1-2", StagerFolderKind::kWithdrawn, u"1-2"},
      {u"win.complete-3-4", StagerFolderKind::kComplete, u"3-4"},
      {u"win.complete-", std::nullopt, u""},
      {u"win.staging-4242", StagerFolderKind::kStaging, u"4242"},  // an older stager's
      {u"win.staging-4294967295", StagerFolderKind::kStaging, u"4294967295"},
      {u"win.staging-4294967296", std::nullopt, u""},  // no process id
      {u"win.staging-123456789012345678901234567890", std::nullopt, u""},
      {u"win.staging-", std::nullopt, u""},
      {u"win.staging-12-", std::nullopt, u""},
      {u"win.staging-12-x", std::nullopt, u""},
      {u"win.staging-x", std::nullopt, u""},
      {u"win.staging--1", std::nullopt, u""},
      {u"win", std::nullopt, u""},
      {u"win64.staging-1", std::nullopt, u""},  // beside another candidate
      {u"win.copy-1", std::nullopt, u""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Utf8(row.name));
    const std::optional<StagerFolder> parsed = ParseStagerFolderName(u"win", row.name);
    // Stops the test on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(parsed.has_value(), row.kind.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, *row.kind);
    EXPECT_EQ(parsed->owner, row.owner);
  }
}

TEST(StagedUpdateCombination, TheOlderEntriesTheNewerLacksStay) {
  struct Row {
    const char* name;
    std::vector<WideString> older;
    std::vector<WideString> newer;
    std::vector<WideString> stay;
  };
  // The result keeps the order and spelling of the older list. From a, b, c with b, d newer, b is
  // replaced, leaving a and c; d is not reported because it was never in the older list.
  const Row rows[] = {
      {"nothing older", {}, {u"a"}, {}},
      {"nothing newer", {u"a", u"b"}, {}, {u"a", u"b"}},
      {"replaced and kept", {u"a", u"b", u"c"}, {u"b", u"d"}, {u"a", u"c"}},
      {"names in other letter cases are the same entry", {u"Levels", u"README.txt"}, {u"levels"}, {u"README.txt"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(EntriesThatStay(row.older, row.newer, SameIgnoringAsciiCase), row.stay);
  }
}

}  // namespace
