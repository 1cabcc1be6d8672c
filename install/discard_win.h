#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/result.h"
#include "base/wide_string.h"
#include "fs/folder_win.h"
#include "install/game_root_win.h"
#include "log/line_sink.h"

// A folder of its own in the discard folder (DiscardFolderBelowGameRoot)
// where one launcher puts what its deployment is done with: the installed
// entries it replaces (install/replacement_win.h), the copies it builds
// before they go into place (install/workbench_win.h), and what it takes out
// of the staged tree. Entries get there by one rename on the same volume and
// are deleted with the batch, after the editor has started. While the
// launcher lives the folder is held open without delete sharing, so another
// launcher's clean-up leaves it alone.
class DiscardBatch {
 public:
  // A batch of this launcher's in the discard folder.
  static Result<std::unique_ptr<DiscardBatch>> Create(fs::Folder discardFolder);

  DiscardBatch(const DiscardBatch&) = delete;
  DiscardBatch& operator=(const DiscardBatch&) = delete;

  const fs::Folder& folder() const { return *batch_; }
  const fs::Folder& discardFolder() const { return *discardFolder_; }

  // A name in the batch no entry has: decimal digits.
  WideString FreshName();

  // Takes `entry` of `folder` into the batch by one rename, to be deleted
  // with it: a staged entry the deployment is done with. Its name there.
  Result<WideString> Take(const fs::Folder& folder, const fs::Entry& entry);

  // Deletes the batch with everything in it. A failure says its line; the
  // next start deletes what is left.
  void Delete(LineSink& say);

 private:
  DiscardBatch(fs::Folder discardFolder, fs::Folder batch)
      : discardFolder_(std::move(discardFolder)), batch_(std::move(batch)) {}

  std::optional<fs::Folder> discardFolder_;  // closed once the batch is deleted
  std::optional<fs::Folder> batch_;          // held, without delete sharing, until deleted
  uint32_t named_ = 0;
};

// The discard folder below the platform folder, each step opened as itself
// (created when `create`). Fails when it is missing, or, with its line, when
// a link stands on the way or at its own name, or it cannot be made.
Result<fs::Folder> OpenDiscardFolder(const GameRoot& gameRoot, bool create, LineSink& say);

// Sets `entry` of `batch` aside in `discardFolder`, where no clean-up
// deletes it: content that must not be lost. A failure says its line.
void KeepAsideIn(const fs::Folder& discardFolder, const fs::Folder& batch, const fs::Entry& entry, LineSink& say);

// Whether a leftover of the discard folder is what a deployment kept aside
// for good, never deleted by a clean-up.
bool IsKeptAside(const fs::Entry& leftover);

// Removes the discard folder when nothing is left in it (no handle of ours
// may be open on it; the folder is given by its handle's path).
void RemoveDiscardFolderIfEmpty(const WideString& discardFolder);
