#pragma once

#include "base/wide_string.h"

// How Win32 paths treat an entry name as a directory listing reports it.
enum class NameForm {
  kPlain,     // every path form names the entry as it is
  kAsIsOnly,  // only an extended-length path takes it as it is: a trailing
              // dot or blank is stripped elsewhere ("a." names "a"), and a
              // device name, with any extension, names a device ("con", "aux.txt")
  kNoPath,    // no path names it: a character Win32 paths refuse or read as
              // structure (a control character, " * / : < > ? \ |), as other
              // systems write them into folders Windows then lists
};

NameForm ClassifyName(WideStringView name);

// Whether the name reaches the entry by every path form: the only names the
// launcher deploys or composes into paths of its own.
inline bool IsAddressableName(WideStringView name) { return ClassifyName(name) == NameForm::kPlain; }

// Whether `c` has no place in a Win32 entry name: a control character, or a
// character paths read as a separator, a stream, a wildcard or a quote.
bool IsForbiddenNameCharacter(char16_t c);
