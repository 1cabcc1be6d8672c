#pragma once

#include <windows.h>

#include "base/wide_string.h"

// Full executable path of a process; `path` is left untouched on failure.
bool GetProcessImagePath(DWORD processId, WideString& path);

// Running processes whose executable lies below InstallDir\version-.
DWORD CountStaleEditorProcesses();

// How the start-up cleanup ended; the caller decides what each means for the
// launcher, the cleanup ends no process but the leftovers.
enum class CleanupOutcome {
  kGoOn,      // nothing left to do: the launch goes on
  kDeclined,  // the user keeps the leftovers
  kFailed,    // one could not be terminated
};

// Terminates leftover editor processes after asking the user once.
CleanupOutcome CleanUpStaleEditorProcesses();
