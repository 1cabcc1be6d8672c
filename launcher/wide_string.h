#pragma once

#include <string>
#include <string_view>

// UTF-16 on every compiler: lengths such as 1,023 units mean the same natively
// and on Windows. The Win32 shell views these as wchar_t only at the call site.
using WideString = std::u16string;
using WideStringView = std::u16string_view;
