#pragma once

#include <cstddef>

#include "base/wide_string.h"

// The longest path the removal takes, in UTF-16 units. It was the room a
// path, its terminator and a list's own left in a 2,048-unit buffer; the
// limit stays, so a path the removal refused before is refused still. Longer
// paths are refused, never shortened.
inline constexpr size_t kLongestRemovablePathUnits = 2046;

// Deletes a file or a whole directory tree for good (no recycle bin, no
// dialogs), entry by entry through the file-system layer: links removed as
// themselves, never walked into; read-only entries and paths past MAX_PATH
// included. True when nothing of it is left. A path longer than
// kLongestRemovablePathUnits is refused with ERROR_FILENAME_EXCED_RANGE
// as the last error; a missing path fails with ERROR_FILE_NOT_FOUND.
bool RemoveDirectoryTree(const WideString& path);
