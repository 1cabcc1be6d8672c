#pragma once

#include "install/game_root_win.h"
#include "install/staging.h"
#include "log/line_sink.h"

// The staged update this start deploys, below the installation's platform
// folder, after the one pause when anything is staged that was not published
// whole (install/staging.h). A candidate is looked up step by step below the
// folder, as itself: a link on the way stages nothing.
const Location& ChooseUpdateSource(const GameRoot& gameRoot, const UpdateCandidates& candidates, LineSink& say);
