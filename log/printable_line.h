#pragma once

#include "base/wide_string.h"

// A debugger line as the monitor (tools/dbmon.cpp) prints it: its own line
// ends dropped, every control character inside shown by name (<LF>, <CR>,
// <TAB>) or code (<U+XXXX>), then one "\n". A value inside a line can then
// never forge a line of its own. The C0 and C1 controls, DEL and the line and
// paragraph separators are shown so; everything else stays as it is.
WideString PrintableLine(WideStringView text);
