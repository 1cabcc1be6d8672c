// Stands in for the launcher's start-up step: runs the stale-process cleanup
// from wherever it was copied to (its folder is the installation) and reports
// its outcome by the exit code.
#include <windows.h>

#include "cleanup/cleanup_win.h"

int wmain() {
  switch (CleanUpStaleEditorProcesses()) {
    case CleanupOutcome::kGoOn:
      return 10;
    case CleanupOutcome::kFailed:
      return 11;
    case CleanupOutcome::kDeclined:
      return 12;
  }
  return 13;  // no outcome the cleanup knows
}
