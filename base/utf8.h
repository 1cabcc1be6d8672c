#pragma once

#include <string>

#include "base/wide_string.h"

// UTF-16 as UTF-8, the one conversion every file, pipe and console line of
// ours goes through. A unit that is not UTF-16 (a lone surrogate) becomes
// U+FFFD, as the platform's own conversion makes it, so the output is always
// valid UTF-8.
std::string Utf8FromUtf16(WideStringView text);
