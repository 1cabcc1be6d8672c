/*
 * Opens the platform folder and the update folder below it once, and starts each walk from the
 * deeper of the two that fits.
 */
#include "install/game_root_win.h"

#include <windows.h>

#include "fs/path_win.h"

namespace {

constexpr WideStringView kUpdateFolder = u"Update";

}  // namespace

GameRoot OpenGameRoot(const WideString& path) {
  Result<fs::Folder> folder = fs::Folder::Open(path);
  // Only a missing folder is made; any other failure, such as a refused link, is kept in the
  // result.
  if (!folder && folder.error() == ERROR_FILE_NOT_FOUND) {
    if (const Result<void> made = fs::CreateFolders(path); !made) return GameRoot{path, made.failure(), made.failure()};
    folder = fs::Folder::Open(path);
  }
  Result<fs::Folder> update = folder ? folder->OpenBelow(kUpdateFolder, false) : folder.failure();
  return GameRoot{path, std::move(folder), std::move(update)};
}

fs::Walked GameRoot::Walk(WideStringView relative, bool create, fs::Folder::Sharing sharing) const {
  // "Update\x" passes; "Update" and "Updates\x" do not, and walk from the platform folder. The
  // size test keeps the index in range.
  const bool belowUpdate = relative.size() > kUpdateFolder.size() && relative.starts_with(kUpdateFolder) &&
                           relative[kUpdateFolder.size()] == u'\\';
  if (update && belowUpdate) return update->Walk(relative.substr(kUpdateFolder.size() + 1), create, sharing);
  if (!folder) return fs::Walked{folder.failure(), path};
  return folder->Walk(relative, create, sharing);
}
