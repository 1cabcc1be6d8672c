#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "install/paths.h"

// Which staged update a start deploys. Whoever staged it may still be
// writing: when either candidate holds something, the start pauses once, then
// looks at the production candidate again. An update the stager published
// whole, by one rename, is written already: when the candidate a start finds
// first (production where it exists, else test) carries a mark that matches
// it (install/published_mark.h), the start takes it at once.
inline constexpr unsigned kUpdatePauseMs = 2000;

// The candidate a start finds first: production when it exists, else test
// when it exists; none when neither does.
const Location* CandidateFoundFirst(const UpdateCandidates& candidates, bool productionExists, bool testExists);

bool PausesBeforeChoosing(bool productionExists, bool testExists, bool foundFirstPublishedWhole);

// Production wins over test; without either the test candidate stands in
// (mirroring it finds nothing).
const Location& ChosenCandidate(const UpdateCandidates& candidates, bool productionExistsAfterPause);

// The folders a stager keeps beside a candidate while it publishes: its copy
// of the new update while it is written (".staging-"), the same copy once it
// is whole, renamed in one step (".complete-"), the update it replaced
// (".replaced-") and one it withdrew (".withdrawn-"), each followed by the
// stager's owner token. Only a ".complete-" copy is ever published by another
// than its stager: a ".staging-" one may lack entries, whether its stager was
// still copying or already deleting it.
enum class StagerFolderKind { kStaging, kReplaced, kWithdrawn, kComplete };

struct StagerFolder {
  StagerFolderKind kind;
  WideString owner;
};

// A stager's owner token: its process id and the tick it started at, so that
// a later process with the same id never takes another's folder for its own.
WideString StagerOwnerToken(uint32_t processId, uint64_t startTick);

WideString StagerFolderName(WideStringView candidateLeaf, StagerFolderKind kind, WideStringView owner);

// What the name `name` beside the candidate `candidateLeaf` is: one of a
// stager's folders, or nothing (names that only look like one included).
std::optional<StagerFolder> ParseStagerFolderName(WideStringView candidateLeaf, WideStringView name);

// Combining a new staged update with the one staged before it: which of the
// older update's entries stay (those the newer lacks, names compared as the
// platform compares them). Applied to the top-level entries and to the fonts:
// deploying the combination leaves what deploying both, older first, would.
std::vector<WideString> EntriesThatStay(const std::vector<WideString>& older, const std::vector<WideString>& newer,
                                        const SameFileNameFn& sameName);
