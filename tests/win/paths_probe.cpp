// Says where it believes it lies, as the launcher's installation paths read
// it from its own module: GetModulePath, GetLauncherExeName and GetInstallDir,
// one per line (a line feed each), UTF-8, on its standard output.
#include <windows.h>

#include <string>

#include "base/utf8.h"
#include "install/paths_win.h"
#include "win/wide.h"

namespace {

void Say(const WideString& text) {
  const std::string utf8 = Utf8FromUtf16(text) + '\n';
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
