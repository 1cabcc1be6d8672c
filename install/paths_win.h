#pragma once

#include "install/paths.h"

// Paths of this installation, derived afresh on every call from the
// launcher's own module path. Nothing here touches the disk.
WideString GetModulePath();
WideString GetLauncherExeName();
WideString GetInstallDir();
