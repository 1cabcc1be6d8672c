#pragma once

#include "launcher/settings.h"
#include "launcher/wide_string.h"

// Deploys the staged update in `updateSourceDir` into the installation's
// `gameRoot`: its top-level entries except "update", then the fonts below
// "update\<ServerHost>\res\fonts". One launcher of an installation deploys at
// a time. Afterwards the staged entries it placed leave the staged tree and
// are deleted; whatever it did not place stays staged for the next start.
// Every problem is logged; none stops the launch.
void DeployUpdate(const WideString& updateSourceDir, const WideString& gameRoot, const BuiltInSettings& settings);
