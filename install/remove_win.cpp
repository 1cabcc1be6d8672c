/*
 * Deletes a file or tree by splitting its path at the last separator, opening the parent folder
 * and removing the entry found there; failures are told through the thread's last error.
 */
#include "install/remove_win.h"

#include <windows.h>

#include <optional>

#include "fs/fs_win.h"

bool RemoveDirectoryTree(const WideString& path) {
  if (path.size() > kLongestRemovablePathUnits) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  const size_t cut = path.find_last_of(u"\\/");
  if (cut == WideString::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // For "C:\a\b" this opens "C:\a" and looks up "b".
  const std::optional<fs::Folder> parent = fs::Folder::Open(path.substr(0, cut));
  const std::optional<fs::Entry> entry = parent ? parent->Find(path.substr(cut + 1)) : std::nullopt;
  if (!entry) {
    const DWORD err = GetLastError();
    // Without a parent folder the path is missing too, so both codes become the one for a missing
    // file.
    SetLastError(err == ERROR_PATH_NOT_FOUND || err == ERROR_DIRECTORY ? ERROR_FILE_NOT_FOUND : err);
    return false;
  }
  const bool removed = fs::Remove(*parent, *entry);
  // A removal that worked leaves no stale error behind for the caller.
  if (removed) SetLastError(ERROR_SUCCESS);
  return removed;
}
