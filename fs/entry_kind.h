#pragma once

#include <cstdint>

#include "fs/refusal.h"

// What a directory entry is, as the file-system layer classifies it once
// (fs/folder_win.h lists; fs/tree_win.h says what a copy and a removal do
// with each).
enum class EntryKind : uint8_t {
  kFile,           // a plain file with one name
  kLinkedFile,     // a plain file with more names (a hard link)
  kDirectory,      // a plain folder
  kLink,           // a link of any kind
  kUnaddressable,  // a name no ordinary Win32 path takes as it is
};
