#pragma once

#include "base/result.h"
#include "base/wide_string.h"
#include "fs/folder_win.h"

// The installation's platform folder (`GameRoot`) as one start uses it:
// opened once, as itself, and made when missing (the installation's own
// folder, which no untrusted party makes). Everything a start looks at or
// deploys lies below it and is reached from it step by step; `path` names it
// in lines.
struct GameRoot {
  WideString path;
  Result<fs::Folder> folder;  // refused (fs::Refusal::kLink) when a link stands at its name
};

GameRoot OpenGameRoot(const WideString& path);
