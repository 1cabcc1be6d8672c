#pragma once

#include <windows.h>

// The launcher's splash as a user's tools find it.
namespace wintest {

// The splash window, found by its class and title in any process; null when there is none.
HWND FindSplash();

// The splash once one shows, waited for up to kWaitMs; null when none came.
HWND WaitForSplash();

}  // namespace wintest
