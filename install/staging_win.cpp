/*
 * Joins the file checks to the rules for choosing a staged update, sleeping in between when those
 * rules ask for it.
 */
#include "install/staging_win.h"

#include <windows.h>

#include "fs/path_win.h"
#include "install/published_mark_win.h"
#include "log/log_win.h"

WideString ChooseUpdateSource(const UpdateSourceCandidates& candidates, const WideString& gameRoot) {
  const bool production = fs::PathExists(candidates.production);
  const bool test = fs::PathExists(candidates.test);
  const WideString* first = CandidateFoundFirst(candidates, production, test);
  const bool publishedWhole = first != nullptr && IsPublishedWhole(gameRoot, *first);
  if (publishedWhole) LogInfo(u"Update published whole [%s]: no pause", *first);
  if (!PausesBeforeChoosing(production, test, publishedWhole)) return ChosenCandidate(candidates, production);
  Sleep(kUpdatePauseMs);
  // Production may have appeared or gone during the sleep, so the earlier answer is stale; test is
  // the fallback either way.
  return ChosenCandidate(candidates, fs::PathExists(candidates.production));
}
