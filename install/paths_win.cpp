#include "install/paths_win.h"

#include <windows.h>

#include "win/wide.h"

WideString GetModulePath() {
  // A fixed buffer of 1,024 units: a longer path arrives cut as the platform cut it.
  char16_t buffer[1024] = {};
  GetModuleFileNameW(nullptr, AsWbuf(buffer), 1024);
  buffer[1023] = u'\0';
  return WideString(buffer);
}

WideString GetLauncherExeName() { return LauncherExeNameFromModulePath(GetModulePath()); }

WideString GetInstallDir() { return InstallDirFromModulePath(GetModulePath()); }
