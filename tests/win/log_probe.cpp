// Writes a fixed set of log lines for the log test to watch through dbmon.
#include <windows.h>

#include "log/log_win.h"

int wmain() {
  LogInfo(u"launcher will exit");
  LogError(u"CreateProcess failed [%d]", 2);
  LogError(u"Copy file failed, error [%d]", DWORD{4294967295u});
  LogInfo(u"No file in path [%s].", WideString());
  LogInfo(u"%s", WideString(1023, u'a'));
  LogInfo(u"[%s]", WideString(5000, u'b'));
  LogInfo(u"Copying [%s] => [%s]", WideString(u"C:\\a b"), WideString(u"D:\\c"));
  return 7;
}
