#pragma once

// The only place where UTF-16 text changes its C++ type for Win32 calls.
#include "base/wide_string.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide text is UTF-16");

inline const wchar_t* AsWcstr(const WideString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
// Not terminated: for calls that take a pointer and a length.
inline const wchar_t* AsWchars(WideStringView s) { return reinterpret_cast<const wchar_t*>(s.data()); }
inline wchar_t* AsWbuf(char16_t* buffer) { return reinterpret_cast<wchar_t*>(buffer); }
inline const char16_t* AsU16(const wchar_t* s) { return reinterpret_cast<const char16_t*>(s); }
