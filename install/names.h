#pragma once

#include "base/wide_string.h"

// Whether Win32 path parsing takes an entry name as it is. A trailing dot or
// blank is stripped (so "a." names "a"), and a reserved device name, with any
// extension, names a device instead of the entry ("con", "aux.txt", "lpt1.log").
// Such names reach the entry itself only through an extended-length path.
bool IsAddressableName(WideStringView name);
