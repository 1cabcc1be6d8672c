#include "tests/win/tree_testing.h"

#include <windows.h>

#include <memory>
#include <utility>

#include "fs/folder_win.h"
#include "fs/path_win.h"
#include "fs/tree_win.h"
#include "install/discard_win.h"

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
  const Result<fs::Folder> parent = fs::Folder::Open(path.substr(0, cut));
  const Result<fs::Entry> entry =
      parent ? parent->Find(path.substr(cut + 1)) : Result<fs::Entry>(Failure{parent.error()});
  if (!entry) {
    const ErrorCode err = entry.error();
    SetLastError(err == ERROR_PATH_NOT_FOUND || err == ERROR_DIRECTORY ? ERROR_FILE_NOT_FOUND : err);
    return false;
  }
  const Result<void> removed = fs::Remove(*parent, *entry);
  // A removal that worked leaves no stale error behind for the caller.
  SetLastError(removed.error());
  return removed.ok();
}

bool MirrorDirectory(const WideString& source, const WideString& destination, const ExcludedNames& excludedNames,
                     MirroredEntries* mirrored) {
  // A destination that cannot be made fails every placement below, with its error.
  static_cast<void>(fs::CreateFolders(destination));
  const Result<fs::Folder> from = fs::Folder::Open(source);
  const Result<fs::Folder> to = fs::Folder::Open(destination);
  Mirroring mirroring(source, destination, excludedNames);
  mirroring.Plan(from, to);
  std::unique_ptr<DiscardBatch> discard;
  if (from && to) {
    // Beside the destination, on its volume: the batch takes entries by rename.
    const WideString discardPath = destination + u".discarded";
    static_cast<void>(fs::CreateFolders(discardPath));  // when it fails, so does the open below
    Result<fs::Folder> discardFolder = fs::Folder::Open(discardPath);
    if (!discardFolder) return false;
    Result<std::unique_ptr<DiscardBatch>> made = DiscardBatch::Create(std::move(*discardFolder), destination);
    if (!made) return false;
    discard = std::move(*made);
    mirroring.SetAside(*discard);
  }
  const bool placed = mirroring.Place(false, mirrored);
  // What was replaced goes now, with the batch and its folder.
  if (discard) discard->Delete();
  return placed;
}
