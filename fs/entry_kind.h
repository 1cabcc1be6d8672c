#pragma once

#include <cstdint>

// What a directory entry is, as the file-system layer classifies it once
// (fs/fs_win.h says what each operation does with each).
enum class EntryKind : uint8_t {
  kFile,           // a plain file with one name
  kLinkedFile,     // a plain file with more names (a hard link)
  kDirectory,      // a plain folder
  kLink,           // a link of any kind
  kUnaddressable,  // a name no ordinary Win32 path takes as it is
};
