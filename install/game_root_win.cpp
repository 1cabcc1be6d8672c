#include "install/game_root_win.h"

#include <windows.h>

#include "fs/path_win.h"

GameRoot OpenGameRoot(const WideString& path) {
  Result<fs::Folder> folder = fs::Folder::Open(path);
  if (!folder && folder.error() == ERROR_FILE_NOT_FOUND) {
    if (const Result<void> made = fs::CreateFolders(path); !made) return GameRoot{path, made.failure()};
    folder = fs::Folder::Open(path);
  }
  return GameRoot{path, std::move(folder)};
}
