// A program without a restricted DLL search: loads gdiplus.dll the ordinary
// way, which looks beside the executable first. Exit code 0 when it loaded.
#include <windows.h>

#include "win/owned.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const UniqueModule gdiplus(LoadLibraryW(L"gdiplus.dll"));
  return gdiplus ? 0 : 1;
}
