#pragma once

#include "log/format.h"
#include "log/line_sink.h"

// Hands one finished line to the debugger output channel, in one call.
void WriteLogLine(LogLevel level, WideStringView format, std::span<const FormatArg> args);

// The debug log as a sink: each line as WriteLogLine writes it, a burst as
// one turn at the log file (BeginLogFileBurst).
LineSink& DebugLog();

template <class... Args>
void LogInfo(WideStringView format, const Args&... args) {
  DebugLog().Info(format, args...);
}

template <class... Args>
void LogError(WideStringView format, const Args&... args) {
  DebugLog().Error(format, args...);
}
