#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "base/wide_string.h"
#include "fs/fs_win.h"

// A folder of its own in the discard folder (DiscardFolderFrom) where one
// launcher puts what its deployment no longer needs: the installed entries it
// replaces, and what the staged tree held besides the update. Entries get
// there by one rename on the same volume and are deleted later, after the
// editor has started. While the launcher lives the folder is held open
// without delete sharing, so another launcher's clean-up leaves it alone;
// after a crash the next start deletes it.
class DiscardBatch {
 public:
  // A batch of this launcher's in the discard folder; null, with the reason
  // logged, when it cannot be made.
  static std::unique_ptr<DiscardBatch> Create(fs::Folder discardFolder);

  DiscardBatch(const DiscardBatch&) = delete;
  DiscardBatch& operator=(const DiscardBatch&) = delete;

  // Renames `entry` of `folder` into the batch: its name there, or nothing
  // with the last error set. A link goes only as itself.
  std::optional<WideString> Take(const fs::Folder& folder, const fs::Entry& entry);

  // Puts what Take took as `taken` back where it was, as `name` in `folder`.
  bool PutBack(const WideString& taken, const fs::Folder& folder, WideStringView name);

  // The entry taken as `taken`, as it is now in the batch.
  std::optional<fs::Entry> Find(const WideString& taken) const;
  const fs::Folder* folder() const { return batch_ ? &*batch_ : nullptr; }

  // Sets what was taken as `taken` aside in the discard folder, where no
  // clean-up deletes it: content that must not be lost and could not go back.
  void KeepAside(const WideString& taken);

  // Deletes the batch with everything in it. A failure is logged; the next
  // start deletes what is left.
  void Delete();

 private:
  DiscardBatch(fs::Folder discardFolder, fs::Folder batch)
      : discardFolder_(std::move(discardFolder)), batch_(std::move(batch)) {}

  std::optional<fs::Folder> discardFolder_;  // closed once the batch is deleted
  std::optional<fs::Folder> batch_;          // held, without delete sharing, until deleted
  uint32_t taken_ = 0;
};

// The discard folder below `gameRoot`, each step opened as itself (created
// when `create`). Empty when it is missing, or, logged, when a link stands on
// the way or at its own name.
std::optional<fs::Folder> OpenDiscardFolder(const fs::Folder& gameRoot, bool create);

// Deletes what earlier launchers left in the discard folder (killed, or a
// deletion that failed), except the batches of launchers that still run and
// what a deployment set aside to keep. Each leftover that cannot be deleted
// costs one error line.
void RemoveLeftovers(const fs::Folder& discardFolder);

// Removes the discard folder when nothing is left in it (no handle of ours
// may be open on it).
void RemoveDiscardFolderIfEmpty(const WideString& discardFolder);
