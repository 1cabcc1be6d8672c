#include "tests/win/tree_testing.h"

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
  const std::optional<fs::Folder> parent = fs::Folder::Open(path.substr(0, cut));
  const std::optional<fs::Entry> entry = parent ? parent->Find(path.substr(cut + 1)) : std::nullopt;
  if (!entry) {
    const DWORD err = GetLastError();
    SetLastError(err == ERROR_PATH_NOT_FOUND || err == ERROR_DIRECTORY ? ERROR_FILE_NOT_FOUND : err);
    return false;
  }
  const bool removed = fs::Remove(*parent, *entry);
  // A removal that worked leaves no stale error behind for the caller.
  if (removed) SetLastError(ERROR_SUCCESS);
  return removed;
}

bool MirrorDirectory(const WideString& source, const WideString& destination, const ExcludedNames& excludedNames,
                     MirroredEntries* mirrored) {
  fs::CreateFolders(destination);
  const std::optional<fs::Folder> from = fs::Folder::Open(source);
  const DWORD sourceError = from ? ERROR_SUCCESS : GetLastError();
  const std::optional<fs::Folder> to = fs::Folder::Open(destination);
  const DWORD destinationError = to ? ERROR_SUCCESS : GetLastError();
  Mirroring mirroring(source, destination, excludedNames);
  mirroring.Plan(from ? &*from : nullptr, sourceError, to ? &*to : nullptr, destinationError);
  mirroring.RemoveReplaced();
  return mirroring.Place(false, mirrored);
}
