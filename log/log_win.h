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
