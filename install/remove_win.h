#pragma once

#include <windows.h>

#include <cstddef>

#include "base/wide_string.h"

// The shell's path list: the path, its terminator and the list's own.
inline constexpr size_t kRemovePathListUnits = 2048;

// Deletes a file or a whole directory tree for good (no recycle bin, no
// dialogs). True when the shell reports success. A tree holding a path too
// long for the shell's own buffers, or a read-only entry, is deleted by a
// walk of our own instead. A path longer than
// kRemovePathListUnits - 2 units is refused with ERROR_FILENAME_EXCED_RANGE
// as the last error: the shell is never handed a shortened path, which would
// name a different, shorter tree.
bool RemoveDirectoryTree(const WideString& path);

// Deletes the directory open as `directory` (opened with DELETE and
// FILE_LIST_DIRECTORY access, without delete sharing, so it stays the same
// directory whatever happens to its path) with its content, links removed as
// themselves. The directory itself goes once its owner closes the handle.
// False, with the first error as the last error, when anything stays.
bool RemoveOpenDirectoryTree(const WideString& path, HANDLE directory);
