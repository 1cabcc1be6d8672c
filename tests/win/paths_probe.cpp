// Says where it believes it lies, as the launcher's installation paths read
// it from its own module: GetModulePath, GetLauncherExeName and GetInstallDir,
// one per line (a line feed each), UTF-8, on its standard output.
#include <windows.h>

#include <string>

#include "install/paths_win.h"
#include "win/wide.h"

namespace {

void Say(const WideString& text) {
  const std::wstring wide(AsWcstr(text));
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), utf8.data(), bytes, nullptr, nullptr);
  utf8 += '\n';
  // Written as it is: the C runtime's text mode would add a carriage return.
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

}  // namespace

int wmain() {
  Say(GetModulePath());
  Say(GetLauncherExeName());
  Say(GetInstallDir());
  return 0;
}
