#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/wide_string.h"
#include "fs/file_win.h"
#include "fs/folder_win.h"
#include "install/discard_win.h"
#include "install/paths.h"
#include "log/line_sink.h"

// What happens to an installed entry that a staged one replaces, all of it:
//
// 1. Set aside. Replacements::SetAside first records in the batch's journal
//    (install/discard_journal.h), through to the disk, its name in the batch
//    and its place below the platform folder; then one rename takes it, as
//    itself, into the batch. It hands back one Replacement per entry.
// 2. Placed. Once the staged entry stands whole in its place (one rename, or
//    a copy built in the batch and renamed in), Commit() records that in the
//    journal. The old entry goes with the batch, after the editor's start.
// 3. Not placed. A Replacement dropped without Commit() puts the very object
//    it set aside back in its place; when the place is taken, or it cannot go
//    back, it is kept aside in the discard folder, where no clean-up deletes
//    it. It is never lost.
// 4. After a crash. The next start finds the dead launcher's batch
//    (RemoveLeftovers) and, for every entry its journal has set aside and not
//    placed, does what rule 3 does; then it deletes the batch.
class Replacements;

// One installed entry set aside, until it is placed (Commit) or dropped.
class Replacement {
 public:
  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&&) = delete;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  // Not committed: back to its place, or kept aside (rule 3).
  ~Replacement();

  // The staged entry stands whole in its place: the journal records it, and
  // the entry set aside goes with the batch.
  void Commit();

 private:
  friend class Replacements;
  Replacement(Replacements& replacements, const fs::Folder& place, fs::Entry aside, WideString name)
      : replacements_(&replacements), place_(&place), aside_(std::move(aside)), name_(std::move(name)) {}

  Replacements* replacements_;  // null once moved from, committed or put back
  const fs::Folder* place_;     // the folder it was set aside from
  fs::Entry aside_;             // the object set aside, under its name in the batch
  WideString name_;             // its name in `place_`
};

// The replacements of one deployment, set aside into its batch and recorded
// in the batch's journal.
class Replacements {
 public:
  Replacements(DiscardBatch& batch, LineSink& say) : batch_(batch), say_(say) {}
  Replacements(const Replacements&) = delete;
  Replacements& operator=(const Replacements&) = delete;

  // Sets the installed `entries` of `folder`, which lies at `below` under
  // the platform folder, aside into the batch: for each, its Replacement, or
  // why it stayed where it was. Where they came from is recorded durably
  // before the first of them moves; when that record cannot be written, none
  // of them moves. `folder` must outlive the replacements.
  std::vector<Result<Replacement>> SetAside(const fs::Folder& folder, const Location& below,
                                            const std::vector<const fs::Entry*>& entries);

  // Every replacement has been committed or dropped: a later start has
  // nothing to replay from this batch.
  void MarkSettled();

 private:
  friend class Replacement;
  Result<void> Journal(const std::string& bytes, bool throughToDisk);

  DiscardBatch& batch_;
  LineSink& say_;
  std::optional<fs::File> journal_;  // opened with the first entry set aside
};

// Rule 3: `aside`, set aside in `batch`, goes back as `name` in `place` when
// nothing has that name there; otherwise it is kept aside in
// `discardFolder`. Whether it went back.
bool PutBackOrKeepAside(const fs::Folder& discardFolder, const fs::Folder& batch, const fs::Entry& aside,
                        const fs::Folder& place, WideStringView name, LineSink& say);

// Finishes what earlier launchers left in the discard folder (killed, or a
// deletion that failed): a dead launcher's batch first replays its journal
// (rule 4, one line naming the batch), then goes; batches of launchers that
// still run, and what a deployment kept aside, stay. Each leftover that
// cannot be deleted costs one line.
void RemoveLeftovers(const fs::Folder& discardFolder, const fs::Folder& gameRoot, LineSink& say);
