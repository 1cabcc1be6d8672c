#include "install/staging_win.h"

#include <windows.h>

#include "install/published_mark_win.h"

namespace {

// Whether anything stands at `candidate` below the platform folder.
bool IsStaged(const GameRoot& gameRoot, const Location& candidate) {
  const Result<fs::Folder> parent = gameRoot.Walk(candidate.parent(), false).folder;
  return parent && parent->Find(candidate.leaf());
}

// Whether the staged update at `candidate` carries a mark that matches it now.
bool FoundPublishedWhole(const GameRoot& gameRoot, const Location& candidate) {
  const Result<fs::Folder> parent = gameRoot.Walk(candidate.parent(), false).folder;
  return parent && IsPublishedWhole(*parent, candidate.leaf());
}

}  // namespace

const Location& ChooseUpdateSource(const GameRoot& gameRoot, const UpdateCandidates& candidates, LineSink& say) {
  const bool production = IsStaged(gameRoot, candidates.production);
  const bool test = IsStaged(gameRoot, candidates.test);
  const Location* first = CandidateFoundFirst(candidates, production, test);
  const bool publishedWhole = first != nullptr && FoundPublishedWhole(gameRoot, *first);
  if (publishedWhole) say.Info(u"Update published whole [%s]: no pause", first->Below(gameRoot.path));
  if (!PausesBeforeChoosing(production, test, publishedWhole)) return ChosenCandidate(candidates, production);
  Sleep(kUpdatePauseMs);
  return ChosenCandidate(candidates, IsStaged(gameRoot, candidates.production));
}
