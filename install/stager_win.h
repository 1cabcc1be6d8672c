#pragma once

#include <functional>

#include "base/wide_string.h"
#include "fs/folder_win.h"
#include "log/line_sink.h"

// The stager's protocol: publishing a folder as the staged update of an
// installation so that no launcher ever sees half of it, and withdrawing one.
// The folder is copied under a temporary name beside the candidate and
// renamed into place in one step. An update already staged there is combined
// with the new one first (as two deployments one after the other would leave
// the installation) and the combination swapped in, under the lock launchers
// hold while they deploy (install/deployment_lock_win.h). Withdrawing takes a
// staged update away under the same lock. What stagers that ended early left
// beside the candidate is finished or deleted first (install/staging.h names
// their folders).
//
// Every file operation goes through the file-system layer (fs/); the copies
// are its tree copy (fs/tree_win.h):
// nothing is read or written through a link, and a name Windows cannot hold
// is skipped with a line. Nothing here prints: each line goes to the caller's
// sink (log/line_sink.h) when it is said, in its order among the work.

// What a publish or a withdrawal came to.
enum class StagerOutcome {
  kDone,     // published (a launcher of that installation will deploy it) or withdrawn (none will)
  kRefused,  // not an installation, or an update folder that holds the staging folder: nothing touched
  kFailed,   // the update staged before, if any, stays as it was; where it could not be put back after a
             // failed swap, a line names the folder that holds it, and the next stager finishes the swap
};

// The installation a stager acts on, and which of its candidates.
struct StagerTarget {
  WideString installDir;  // absolute, in its long form: the deployment lock is named after that spelling
  bool test = false;      // the test candidate, not the production one
  WideString binary;      // the -binary value, accepted already; empty when none
  WideStringView platformDirName;
  WideStringView serverHost;
  // Said at the end of the `Staged` line: which host, and whence (the
  // installation's launcher, or the stager's own).
  WideStringView hostFrom;
  // Tests only: called once the combination is whole and the update staged
  // before set aside, just before the one rename that publishes it.
  std::function<void()> beforeSwap;
};

// Publishes the folder `update` (named `updatePath` in lines) as the staged
// update of `target`, combined with the update staged there before, if any.
StagerOutcome PublishUpdate(const fs::Folder& update, const WideString& updatePath, const StagerTarget& target,
                            LineSink& say);

// Takes the staged update of `target` away, if there is one.
StagerOutcome WithdrawUpdate(const StagerTarget& target, LineSink& say);

// What the staged update of `target` is now, as its updater asks
// (stage_update.exe --status); each says its line.
enum class StagedState {
  kNothing,            // nothing staged there
  kPublishedWhole,     // staged, its mark matching: the next start deploys it at once
  kNotPublishedWhole,  // staged without a matching mark: the next start pauses before deploying it
  kKept,               // kept by a start after an incomplete deployment (its record, install/kept_record.h)
  kRefused,            // not an installation
  kFailed,             // a link on the way
};
StagedState ReportStagedState(const StagerTarget& target, LineSink& say);

// Renames one of a stager's folders (fs::Folder::MoveTo). A folder cannot be
// renamed while a file in it is open without delete sharing (a virus
// scanner, an indexer, a program reading the update), so a rename refused so
// is tried again, up to kStagerMoveRetries times, kStagerMoveRetryMs apart,
// before it counts as failed.
inline constexpr int kStagerMoveRetries = 100;
inline constexpr unsigned kStagerMoveRetryMs = 100;
Result<void> MoveStagerFolder(fs::Folder& folder, const fs::Folder& to, WideStringView name);
