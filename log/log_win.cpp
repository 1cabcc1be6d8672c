#include <windows.h>

#include "log/log_win.h"

#include "log/log_file_win.h"
#include "win/wide.h"

void WriteLogLine(LogLevel level, WideStringView format, std::span<const FormatArg> args) {
  const WideString line = FormatLogLine(level, format, args);
  OutputDebugStringW(AsWcstr(line));
  AppendToLogFile(line);
}
