#pragma once

#include "base/result.h"
#include "base/wide_string.h"
#include "fs/folder_win.h"

// The installation's platform folder (`GameRoot`) as one start uses it:
// opened once, as itself, and made when missing (the installation's own
// folder, which no untrusted party makes). Everything a start looks at or
// deploys lies below it and is reached from it step by step; `path` names it
// in lines. Its update folder ("Update", where the candidates and the
// discard folder lie) is opened once too, when it is there.
struct GameRoot {
  WideString path;
  Result<fs::Folder> folder;  // refused (fs::Refusal::kLink) when a link stands at its name
  Result<fs::Folder> update;  // "Update" below it, as itself; a failure when it is not there so

  // The folder `relative` below the platform folder, each step opened as
  // itself (fs::Folder::Walk), from the update folder already open where
  // the path begins with "Update\": the same folder, and the same lines.
  fs::Walked Walk(WideStringView relative, bool create,
                  fs::Folder::Sharing sharing = fs::Folder::Sharing::kShared) const;
};

GameRoot OpenGameRoot(const WideString& path);
