#pragma once

#include <string>

#include "base/result.h"
#include "base/wide_string.h"
#include "fs/folder_win.h"
#include "install/published_mark.h"

// The mark of an update published whole (install/published_mark.h), through
// the file-system layer.

// The mark of the folder `tree`, listed as `treeEntry` in its parent, as it is
// now. Fails when the tree cannot be listed or holds what no mark names (a
// link, a file with more names, a name no path takes, an entry the file
// system gives no number: refused, printed as 4390).
Result<std::string> MarkOfTree(const fs::Folder& tree, const fs::Entry& treeEntry);

// Writes the mark of `tree` (listed as `treeEntry`, still under its temporary
// name) as the mark of the candidate `candidateLeaf` in `parent`, replacing
// the mark there. When it could not, launchers pause before deploying the
// update, as they do for any other.
Result<void> WritePublishedMark(const fs::Folder& parent, WideStringView candidateLeaf, const fs::Folder& tree,
                                const fs::Entry& treeEntry);

// Removes the mark of the candidate `candidateLeaf` in `parent`, if any
// (a missing mark is no failure).
Result<void> RemovePublishedMark(const fs::Folder& parent, WideStringView candidateLeaf);

// Whether the staged update `candidateLeaf` of `parent` carries a mark that
// matches it now.
bool IsPublishedWhole(const fs::Folder& parent, WideStringView candidateLeaf);
