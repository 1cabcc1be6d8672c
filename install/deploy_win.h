#pragma once

#include <memory>

#include "base/wide_string.h"
#include "install/discard_win.h"

// Deploys the staged update in `updateSourceDir` into the installation's
// `gameRoot`: its top-level entries except "update", then the fonts below
// "update\<serverHost>\res\fonts". One launcher of an installation deploys at
// a time. Entries go into place by renaming where they can, and the installed
// entries they replace are renamed aside; afterwards the staged entries it
// placed have left the staged tree, and whatever it did not place stays
// staged for the next start. Every problem is logged; none stops the launch.
//
// Returns what is left to delete (the entries set aside, and what the staged
// tree held besides the update), for the caller to delete once the editor has
// started; null when there is nothing.
std::unique_ptr<DiscardBatch> DeployUpdate(const WideString& updateSourceDir, const WideString& gameRoot,
                                           WideStringView serverHost);
