#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/wide_string.h"
#include "fs/file_win.h"
#include "fs/folder_win.h"

// A folder of its own in the discard folder (DiscardFolderFrom) where one
// launcher puts what its deployment no longer needs: the installed entries it
// replaces, what the staged tree held besides the update, and the copies it
// builds before they go into place. Entries get there by one rename on the
// same volume and are deleted later, after the editor has started. While the
// launcher lives the folder is held open without delete sharing, so another
// launcher's clean-up leaves it alone.
//
// Every installed entry is set aside with a journal record written through
// to the disk first (install/discard_journal.h): after a crash the next start
// puts back each one whose place is still empty, with or without the staged
// tree, and then deletes the batch.
class DiscardBatch {
 public:
  // A batch of this launcher's in the discard folder, for the installation
  // whose platform folder is `gameRoot`.
  static Result<std::unique_ptr<DiscardBatch>> Create(fs::Folder discardFolder, const WideString& gameRoot);

  DiscardBatch(const DiscardBatch&) = delete;
  DiscardBatch& operator=(const DiscardBatch&) = delete;

  // Sets the installed `entries` of `folder` (a folder below the platform
  // folder) aside into the batch, each by one rename, as itself: for each,
  // its name in the batch, or why it stayed where it was. Where they came
  // from is recorded durably before the first of them moves; when that
  // record cannot be written, none of them moves.
  std::vector<Result<WideString>> SetAside(const fs::Folder& folder, const std::vector<const fs::Entry*>& entries);

  // Takes `entry` of `folder` into the batch by one rename, with no record:
  // what is not to be put back (a staged entry that was placed, a copy that
  // failed). Its name there.
  Result<WideString> Take(const fs::Folder& folder, const fs::Entry& entry);

  // A new, empty folder in the batch, held open, for the caller to build in
  // or set something aside in before it goes into place; it goes with the
  // batch.
  Result<fs::Folder> NewFolder();

  // Copies the plain file `entry` of `from` into the batch, then renames the
  // copy to `name` in `to`: a crash never leaves half a file at `name`.
  Result<void> PlaceCopy(const fs::Folder& from, const fs::Entry& entry, const fs::Folder& to, WideStringView name);

  // Puts what was set aside as `taken` back where it was, as `name` in
  // `folder`; when it cannot go back, it is set aside in the discard folder
  // where no clean-up deletes it (with a line): it is never lost.
  void PutBackOrKeepAside(const WideString& taken, const fs::Folder& folder, WideStringView name);

  // Puts what Take took as `taken` back as `name` in `folder`.
  Result<void> PutBack(const WideString& taken, const fs::Folder& folder, WideStringView name);

  // The entry taken as `taken`, as it is now in the batch.
  Result<fs::Entry> Find(const WideString& taken) const;
  const fs::Folder& folder() const { return *batch_; }

  // Records that every placement has ended: a later start puts nothing back
  // from this batch.
  void MarkPlaced();

  // Deletes the batch with everything in it. A failure is logged; the next
  // start deletes what is left.
  void Delete();

 private:
  DiscardBatch(fs::Folder discardFolder, fs::Folder batch, WideString gameRoot)
      : discardFolder_(std::move(discardFolder)), batch_(std::move(batch)), gameRoot_(std::move(gameRoot)) {}

  // A name in the batch no entry has.
  WideString FreshName();
  Result<void> WriteJournal(const std::string& bytes);
  void KeepAside(const WideString& taken);

  std::optional<fs::Folder> discardFolder_;  // closed once the batch is deleted
  std::optional<fs::Folder> batch_;          // held, without delete sharing, until deleted
  WideString gameRoot_;
  std::optional<fs::File> journal_;
  uint32_t taken_ = 0;
};

// The discard folder below `gameRoot`, each step opened as itself (created
// when `create`). Fails when it is missing, or, logged, when a link stands on
// the way or at its own name (kRefusedEntry) or it cannot be made.
Result<fs::Folder> OpenDiscardFolder(const fs::Folder& gameRoot, bool create);

// Finishes what earlier launchers left in the discard folder (killed, or a
// deletion that failed): a dead launcher's batch first puts back what it had
// set aside and not replaced (one line naming it), then goes; batches of
// launchers that still run and what a deployment set aside to keep stay.
// Each leftover that cannot be deleted costs one error line.
void RemoveLeftovers(const fs::Folder& discardFolder, const fs::Folder& gameRoot);

// Removes the discard folder when nothing is left in it (no handle of ours
// may be open on it).
void RemoveDiscardFolderIfEmpty(const WideString& discardFolder);
