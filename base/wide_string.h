#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// UTF-16 on every compiler: lengths such as 1,023 units mean the same natively
// and on Windows. The Win32 shell views these as wchar_t only at the call site.
using WideString = std::u16string;
using WideStringView = std::u16string_view;

// A number in decimal, as UTF-16 text.
inline WideString DecimalText(int64_t value) {
  const std::string narrow = std::to_string(value);
  return WideString(narrow.begin(), narrow.end());
}
