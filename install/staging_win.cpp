#include "install/staging_win.h"

#include <windows.h>

#include "fs/fs_win.h"

WideString ChooseUpdateSource(const UpdateSourceCandidates& candidates) {
  if (PausesBeforeChoosing(fs::PathExists(candidates.production), fs::PathExists(candidates.test))) {
    Sleep(kUpdatePauseMs);
  }
  return ChosenCandidate(candidates, fs::PathExists(candidates.production));
}
