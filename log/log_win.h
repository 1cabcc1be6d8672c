#pragma once

#include "log/format.h"
#include "log/line_sink.h"

// Hands one finished line to the debugger output channel, in one call.
void WriteLogLine(LogLevel level, WideStringView format, std::span<const FormatArg> args);

template <class... Args>
void LogInfo(WideStringView format, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  WriteLogLine(LogLevel::kInfo, format, list);
}

template <class... Args>
void LogError(WideStringView format, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  WriteLogLine(LogLevel::kError, format, list);
}

// The debug log as a sink: each line as LogInfo and LogError write it, a
// burst as one turn at the log file (LogFileBurst).
LineSink& DebugLog();
