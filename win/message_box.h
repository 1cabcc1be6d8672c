#pragma once

#include <windows.h>

#include "base/wide_string.h"
#include "win/wide.h"

// Every box the launcher shows has no owner window: the splash is not one to
// own a question, and most boxes come before or after it. The answer (IDOK...).
inline int ShowMessageBox(const WideString& text, const WideString& caption, UINT style) {
  return MessageBoxW(nullptr, AsWcstr(text), AsWcstr(caption), style);
}
