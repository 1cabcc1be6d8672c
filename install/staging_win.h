#pragma once

#include "install/staging.h"

// The staged update this start deploys, after the one pause when anything is
// staged that was not published whole (install/staging.h). `gameRoot` is the
// installation's platform folder, below which both candidates lie.
WideString ChooseUpdateSource(const UpdateSourceCandidates& candidates, const WideString& gameRoot);
