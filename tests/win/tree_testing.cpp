#include "tests/win/tree_testing.h"

#include <windows.h>

#include <memory>
#include <utility>

#include "fs/folder_win.h"
#include "fs/path_win.h"
#include "fs/tree_win.h"
#include "install/discard_win.h"
#include "install/replacement_win.h"
#include "log/log_win.h"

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

bool MirrorDirectory(const WideString& source, const WideString& destination, const ExcludedNames& excludedNames) {
  // A destination that cannot be made fails every placement below, with its error.
  static_cast<void>(fs::CreateFolders(destination));
  const Result<fs::Folder> from = fs::Folder::Open(source);
  const Result<fs::Folder> to = fs::Folder::Open(destination);
  const OverlayTrees trees{from, source, to, destination, Location(), excludedNames};
  if (!from) return SayNothingToLay(trees, from.error(), DebugLog());
  // Beside the destination, on its volume: the batch takes entries by rename.
  // Without a destination nothing is set aside, and it lies beside the source.
  const WideString discardPath = (to ? destination : source) + u".discarded";
  static_cast<void>(fs::CreateFolders(discardPath));  // when it fails, so does the open below
  Result<fs::Folder> discardFolder = fs::Folder::Open(discardPath);
  if (!discardFolder) return false;
  Result<std::unique_ptr<DiscardBatch>> batch = DiscardBatch::Create(std::move(*discardFolder));
  if (!batch) return false;
  bool placed = false;
  {
    Replacements replacements(**batch, DebugLog());
    Overlay overlay(trees, **batch, DebugLog());
    overlay.SetAside(replacements);
    placed = overlay.Place(false, nullptr);
    replacements.MarkSettled();
  }
  // What was replaced goes now, with the batch and its folder.
  (*batch)->Delete(DebugLog());
  return placed;
}
