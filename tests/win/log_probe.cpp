// Writes a fixed set of log lines for the log test to watch through dbmon.
#include <windows.h>

#include "log/log_win.h"
#include "win/wide.h"

// With "--wait" it then waits for ever: a program still running when a watch ends.
int wmain(int argc, wchar_t** argv) {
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
