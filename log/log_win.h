#pragma once

#include "log/format.h"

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

// The last error line this thread wrote, as written; empty when it wrote
// none since it forgot the last. The deployment keeps it as the reason in
// the record of an update it kept (install/kept_record.h).
WideString LastErrorLine();
void ForgetLastErrorLine();
