#pragma once

#include <optional>
#include <vector>

#include "base/result.h"
#include "base/wide_string.h"
#include "fs/folder_win.h"

// The launchers at an installation's top, as the stager finds them: any
// plain file named *.exe whose version resource names it the launcher
// (InternalName "launcher", whatever its file name), with the server host
// it carries there (res/version_info.rc). A link is passed by. The host
// read is checked as a plain host name (install/paths.h) before anyone sees
// it: the file is the installation's, and whoever writes there steers it.
struct LauncherAtTop {
  WideString path;
  // None: a launcher that carries no host (built before it carried one), or
  // one that is no plain host name.
  std::optional<WideString> host;
  bool carriesHost = false;  // it carries a host, plain or not
};

// The launchers among the entries at the top of `install`, in the listing's
// order; fails only when the folder cannot be listed.
Result<std::vector<LauncherAtTop>> LaunchersAtTop(const fs::Folder& install);
