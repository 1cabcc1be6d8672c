#pragma once

#include <windows.h>

// Shows the splash picture centred on the primary screen, black made
// transparent. Returns the window, or nullptr when none could be made.
// GDI+ must have been started by the caller.
HWND CreateSplashWindow();

// Close request: WM_CLOSE with the exit code in wParam destroys the window,
// and its destruction posts the quit message carrying that code.
LRESULT CALLBACK SplashWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
