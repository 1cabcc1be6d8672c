#pragma once

#include <windows.h>

#include "base/wide_string.h"

// The worker thread's whole launch: parse the command line, deploy a staged
// update, compose the editor's command line, start the editor (waiting for
// it when asked), tell the user when that failed. With a splash window it
// ends by posting WM_CLOSE carrying the exit code; either way the exit code
// (0, or 3 after a failed start) is returned for a caller without a window.
// `commandLine` is the launcher's own command line without the program name.
// `launchFinished` (optional) is set where the launch itself is over, before
// the deletion of what the deployment set aside, which the launcher then
// finishes on its own time.
int LaunchSequence(HWND splashWindow, const WideString& commandLine, HANDLE launchFinished = nullptr);
