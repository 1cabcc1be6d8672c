#pragma once

#include <ostream>
#include <string>

#include "base/utf8.h"
#include "base/wide_string.h"

// Readable UTF-16 in test failure messages (UTF-8 out).
inline std::string Utf8(WideStringView text) { return Utf8FromUtf16(text); }
