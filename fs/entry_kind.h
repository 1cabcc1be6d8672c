#pragma once

#include <cstdint>

#include "base/result.h"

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

namespace fs {

// The layer's refusal: a link was in the way, or the entry is not the object
// that was listed, or it is anything the operation must not act through. The
// number is the platform's ERROR_NOT_A_REPARSE_POINT, so log lines print it
// as 4390.
inline constexpr ErrorCode kRefusedEntry = 4390;

// A folder stands where a plain file belongs: the platform's
// ERROR_DIRECTORY_NOT_SUPPORTED (336; MinGW's headers lack the name).
inline constexpr ErrorCode kFolderNotFile = 336;

// A plain file with more than one name stands where a file of one name
// belongs: writing it would change the file under its other names too. Ours
// alone (application codes carry bit 29, which the platform never sets).
inline constexpr ErrorCode kFileWithOtherNames = 0x20000000 | 1;

}  // namespace fs
