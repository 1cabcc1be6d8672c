// The least a launcher does: start the editor of the installation it lies in
// and exit. The yardstick of the launch-cost benchmark. Built a second time
// with ORV_WINDOWED, it also brings up the window manager and GDI as any
// program that shows a window must.
#include <windows.h>

#include <string>

#include "win/owned.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
#ifdef ORV_WINDOWED
  if (GetSystemMetrics(SM_CXSCREEN) < 0 || GetStockObject(WHITE_BRUSH) == nullptr) return 2;
#endif
  wchar_t module[1024] = {};
  GetModuleFileNameW(nullptr, module, 1024);
  std::wstring dir(module);
  dir.resize(dir.rfind(L'\\'));
  const std::wstring editor = dir + L"\\Win\\" EDITOR_NAME L".exe";
  // CreateProcessW may write into its command line.
  std::wstring commandLine = dir + L"\\Win\\" EDITOR_NAME;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(editor.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    return 3;
  }
  const UniqueHandle process(info.hProcess);
  const UniqueHandle thread(info.hThread);
  return 0;
}
