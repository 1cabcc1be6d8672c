#pragma once

#include <windows.h>

#include "base/result.h"
#include "base/wide_string.h"

// Full executable path of a process.
Result<WideString> GetProcessImagePath(DWORD processId);

// Running processes whose executable lies below InstallDir\version-.
DWORD CountStaleEditorProcesses();

// How the start-up cleanup ended; the caller decides what each means for the
// launcher, the cleanup ends no process but the leftovers.
enum class CleanupOutcome {
  kGoOn,      // nothing left to do: the launch goes on
  kDeclined,  // the user keeps the leftovers
};

// Terminates leftover editor processes after asking the user once. Fails
// with the error of the first leftover that could not be terminated.
Result<CleanupOutcome> CleanUpStaleEditorProcesses();
