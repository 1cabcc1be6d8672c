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

// Between the two calls, the lines this thread writes back to back take the
// log file's turn once, not each (launchers take turns at the file; under
// Wine each turn costs two round trips to the wine server). The turn is still
// given back at least every kLogFileBurstTurnMs, so another launcher waits no
// longer than that for its line; so no more than a short step may come
// between two lines of a burst. One thread's burst at a time: a burst begun
// while another thread's runs is no burst, and its lines take turns as usual.
// Plain calls, not a thread-local object: a thread-local with a destructor
// brings in the runtime's per-thread key, whose deletion at exit was seen to
// wait forever under Wine.
void BeginLogFileBurst();
void EndLogFileBurst();
inline constexpr unsigned kLogFileBurstTurnMs = 50;
