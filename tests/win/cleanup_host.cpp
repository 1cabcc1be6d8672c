// Stands in for the launcher's start-up step: runs the stale-process cleanup
// from wherever it was copied to (its folder is the installation) and reports
// the result by its exit code. A declined question ends it with 0 by itself.
#include <windows.h>

#include "cleanup/cleanup_win.h"

int wmain() { return CleanUpStaleEditorProcesses() ? 10 : 11; }
