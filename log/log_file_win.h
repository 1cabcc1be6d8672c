#pragma once

#include "base/wide_string.h"

// From now on every log line of this process is also appended to
// %LOCALAPPDATA%\ORV\Logs\launcher.log. Only the launcher calls this; the
// file never changes a launch: any failure to write it is ignored.
void StartLogFile();

// Appends one debugger line, stamped, when the log file was started.
void AppendToLogFile(WideStringView debugLine);
