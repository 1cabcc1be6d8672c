#include <windows.h>

#include "log/log_win.h"

#include "log/log_file_win.h"
#include "win/wide.h"

namespace {

class DebugLogSink final : public LineSink {
 public:
  void Line(LogLevel level, WideStringView format, std::span<const FormatArg> args) override {
    WriteLogLine(level, format, args);
  }
  void Burst(bool begin) override {
    if (begin) {
      BeginLogFileBurst();
    } else {
      EndLogFileBurst();
    }
  }
};

}  // namespace

void WriteLogLine(LogLevel level, WideStringView format, std::span<const FormatArg> args) {
  const WideString line = FormatLogLine(level, format, args);
  OutputDebugStringW(AsWcstr(line));
  AppendToLogFile(line);
}

LineSink& DebugLog() {
  static DebugLogSink sink;
  return sink;
}
