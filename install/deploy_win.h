#pragma once

#include <memory>

#include "base/wide_string.h"
#include "install/discard_win.h"
#include "install/game_root_win.h"
#include "install/paths.h"
#include "log/line_sink.h"

// Deploys the staged update at `staged` below the installation's platform
// folder: its top-level entries except "update", then the fonts below
// "update\<serverHost>\res\fonts" (install/paths.h, FontsBelow), each an
// overlay of the staged tree over the installed one (install/overlay_win.h).
// One launcher of an installation deploys at a time. Entries go into place by
// renaming where they can, and the installed entries they replace are set
// aside (install/replacement_win.h); afterwards the staged entries it placed
// have left the staged tree, and whatever it did not place stays staged for
// the next start. Every line goes to `log`; no problem stops the launch.
//
// Returns what is left to delete (the entries set aside, and what the staged
// tree held besides the update), for the caller to delete once the editor has
// started; null when there is nothing.
std::unique_ptr<DiscardBatch> DeployUpdate(const GameRoot& gameRoot, const Location& staged, WideStringView serverHost,
                                           LineSink& log);
