#pragma once

#include <cstddef>

#include "base/wide_string.h"
#include "install/overlay_win.h"

// Whole-tree helpers for the Win32 tests and the deployment benchmark, built
// on the product's file-system layer and overlay but no part of the
// launcher: a plain mirroring (every entry copied, through a discard batch
// of its own) and a removal by path. No test framework here: the benchmark
// links them too.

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

// The three steps of an Overlay at once, everything copied: the plain
// mirroring of one tree into another. Replaced entries are set aside in a
// discard batch of its own, in `destination` + ".discarded" beside it (the
// source's when there is no destination), and
// deleted with it at the end (that folder goes too when nothing else is in
// it). A missing `destination` is created with its missing parents. Its
// lines go to the debug log.
bool MirrorDirectory(const WideString& source, const WideString& destination, const ExcludedNames& excludedNames);
