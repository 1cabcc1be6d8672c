#pragma once

#include "install/staging.h"

// The staged update this start deploys, after the one pause when anything is
// staged (install/staging.h).
WideString ChooseUpdateSource(const UpdateSourceCandidates& candidates);
