#include <windows.h>

#include "log/log_win.h"

#include "log/log_file_win.h"
#include "win/wide.h"

namespace {

// Per thread: the worker's deployment must not read the main thread's line.
thread_local WideString lastErrorLine;

}  // namespace

WideString LastErrorLine() { return lastErrorLine; }
void ForgetLastErrorLine() { lastErrorLine.clear(); }

void WriteLogLine(LogLevel level, WideStringView format, std::span<const FormatArg> args) {
  const WideString line = FormatLogLine(level, format, args);
  if (level == LogLevel::kError) lastErrorLine = line;
  OutputDebugStringW(AsWcstr(line));
  AppendToLogFile(line);
}
