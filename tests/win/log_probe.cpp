// Writes a fixed set of log lines for the log test to watch through dbmon.
// With "--past-limit N" it keeps a log file instead, as a start does: a start
// line, then N lines of about 1,000 bytes each.
#include <windows.h>

#include <cwchar>

#include "log/log_file_win.h"
#include "log/log_win.h"
#include "win/wide.h"

// With "--wait" it then waits for ever: a program still running when a watch ends.
int wmain(int argc, wchar_t** argv) {
  if (argc > 2 && std::wcscmp(argv[1], L"--past-limit") == 0) {
    StartLogFile(u"[Info] Launcher probe, a start that writes past the limit");
    const WideString filler(960, u'x');
    const int lines = _wtoi(argv[2]);
    for (int i = 0; i < lines; ++i) LogInfo(u"line %d %s", i, filler);
    return 0;
  }
  LogInfo(u"launcher will exit");
  LogError(u"CreateProcess failed [%d]", 2);
  LogError(u"Copy file failed, error [%d]", DWORD{4294967295u});
  LogInfo(u"No file in path [%s].", WideString());
  LogInfo(u"%s", WideString(1023, u'a'));
  LogInfo(u"[%s]", WideString(5000, u'b'));
  LogInfo(u"Copying [%s] => [%s]", WideString(u"C:\\a b"), WideString(u"D:\\c"));
  // A value with line breaks in it, as a crafted argument would bring.
  LogInfo(u"executing cmd [%s] ...", WideString(u"a\r\n[Error] forged\tb\x1b"));
  if (argc > 1 && WideString(AsU16(argv[1])) == u"--wait") Sleep(INFINITE);
  return 7;
}
