#pragma once

#include <windows.h>

#include "base/wide_string.h"

// Full executable path of a process; `path` is left untouched on failure.
bool GetProcessImagePath(DWORD processId, WideString& path);

// Running processes whose executable lies below InstallDir\version-.
DWORD CountStaleEditorProcesses();

// Terminates leftover editor processes after asking the user once. True when
// nothing is left to do; false when one could not be terminated. Ends the
// process with exit code 0 when the user declines.
bool CleanUpStaleEditorProcesses();
