#pragma once

#include "base/result.h"
#include "base/wide_string.h"
#include "fs/folder_win.h"
#include "fs/tree_win.h"
#include "install/discard_win.h"

// Where a deployment builds the copies it places: in its discard batch, on
// the installation's volume, so that each goes into place by one rename,
// whole. A crash never leaves half a file or half a folder where the
// installed one was; a copy that fails stays in the batch and goes with it.

// Copies the plain file `entry` of `from` into the batch, then renames the
// copy to `entry`'s name in `to`.
Result<void> PlaceFileCopy(DiscardBatch& batch, const fs::Folder& from, const fs::Entry& entry, const fs::Folder& to);

// Copies the folder `entry` of `from` into a folder of the batch as
// `policy` says (fs/tree_win.h), then renames the copy to `entry`'s name in
// `to`. A failure of the copy itself has been told to the policy.
Result<void> PlaceFolderCopy(DiscardBatch& batch, const fs::Folder& from, const fs::Entry& entry, const fs::Folder& to,
                             fs::CopyPolicy& policy);

// A new, empty folder in the batch, held open, to set something aside in
// before it is copied from there; it goes with the batch.
Result<fs::Folder> NewBatchFolder(DiscardBatch& batch);
