/*
 * Looks the splash up among the top-level windows, once or until it shows.
 */
#include "tests/win/splash_testing.h"

#include "tests/win/win_testing.h"

namespace wintest {

HWND FindSplash() { return FindWindowW(L"ORVSplashScreenClass", L"SplashScreen"); }

HWND WaitForSplash() {
  HWND splash = nullptr;
  // Each try overwrites splash, so a timeout leaves it null.
  WaitUntil([&] { return (splash = FindSplash()) != nullptr; });
  return splash;
}

}  // namespace wintest
