#pragma once

#include <cstddef>

#include "base/wide_string.h"

// The longest path list the removal takes: the path, its terminator and the
// list's own. Longer paths are refused, never shortened.
inline constexpr size_t kRemovePathListUnits = 2048;

// Deletes a file or a whole directory tree for good (no recycle bin, no
// dialogs), entry by entry through the file-system layer: links removed as
// themselves, never walked into; read-only entries and paths past MAX_PATH
// included. True when nothing of it is left. A path longer than
// kRemovePathListUnits - 2 units is refused with ERROR_FILENAME_EXCED_RANGE
// as the last error; a missing path fails with ERROR_FILE_NOT_FOUND.
bool RemoveDirectoryTree(const WideString& path);
