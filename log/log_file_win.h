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
