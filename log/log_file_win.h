#pragma once

#include "base/wide_string.h"

// From now on every log line of this process is also appended to
// %LOCALAPPDATA%\ORV\Logs\launcher.log, after `firstLine`, which goes to the
// file alone (a finished debugger line: which launcher this is). Only the
// launcher calls this; the file never changes a launch: any failure to write
// it is ignored.
void StartLogFile(WideStringView firstLine);

// Appends one debugger line, stamped, when the log file was started.
void AppendToLogFile(WideStringView debugLine);

// For its scope, the lines this thread writes back to back take the log
// file's turn once, not each (launchers take turns at the file; under Wine
// each turn costs two round trips to the wine server). The turn is still
// given back at least every kLogFileBurstTurnMs, so another launcher waits
// no longer than that for its line; so no more than a short step may come
// between two lines of a burst. Not nested.
class LogFileBurst {
 public:
  LogFileBurst();
  ~LogFileBurst();
  LogFileBurst(const LogFileBurst&) = delete;
  LogFileBurst& operator=(const LogFileBurst&) = delete;
};
inline constexpr unsigned kLogFileBurstTurnMs = 50;
