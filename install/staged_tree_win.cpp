#include "install/staged_tree_win.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "fs/path_win.h"
#include "fs/tree_win.h"
#include "install/replacement_win.h"

namespace {

// Takes `entry` of `folder` into the batch by one rename, whole; when
// `checked`, what arrived must be accounted for as `below`, or it goes back
// (written to between the check and the rename). Whether it left.
bool TakeOutEntry(const fs::Folder& folder, const fs::Entry& entry, const WideString& below, bool checked,
                  const LeftInStaged& left, DiscardBatch& batch, LineSink& say) {
  const Result<WideString> taken = batch.Take(folder, entry);
  if (!taken) {
    say.Error(u"MoveFile failed [%d]", taken.error());
    return false;
  }
  if (!checked) return true;
  const Result<fs::Entry> aside = batch.folder().Find(*taken);
  if (aside && left.Accounted(batch.folder(), *aside, below)) return true;
  if (aside) {
    static_cast<void>(PutBackOrKeepAside(batch.discardFolder(), batch.folder(), *aside, folder, entry.name, say));
  } else {
    say.Error(u"MoveFile failed [%d]", aside.error());
    say.Error(u"Leftover not removed [%s], error [%d]", batch.folder().PathOf(*taken), aside.error());
  }
  return false;
}

// Takes the top-level `entries` of the staged `tree` out one by one, those
// accounted for; whether all of them left.
bool TakeOutEach(const fs::Folder& tree, const std::vector<fs::Entry>& entries, const std::vector<bool>& accounted,
                 WideStringView excluded, const LeftInStaged& left, DiscardBatch& batch, LineSink& say) {
  bool all = true;
  for (size_t i = 0; i < entries.size(); ++i) {
    const bool unchecked = fs::SameFileName(entries[i].name, excluded);
    if (!accounted[i] || !TakeOutEntry(tree, entries[i], entries[i].name, !unchecked, left, batch, say)) all = false;
  }
  return all;
}

}  // namespace

void LeftInStaged::Copied(const WideString& below, const fs::Entry& entry) {
  left_[below] = Left{false, entry.kind, entry.fileId, entry.size, entry.writeTime};
}

void LeftInStaged::Refused(const WideString& below) { left_[below] = Left{true}; }

bool LeftInStaged::Accounted(const fs::Folder& folder, const fs::Entry& now, const WideString& below) const {
  const auto it = left_.find(below);
  if (it == left_.end()) return false;
  const Left& left = it->second;
  if (left.refused) return true;
  fs::Entry listed;
  listed.kind = left.kind;
  listed.fileId = left.fileId;
  listed.size = left.size;
  listed.writeTime = left.writeTime;
  if (!fs::IsAsListed(listed, now, fs::AsListed::kUnchanged)) return false;
  if (now.kind != fs::Kind::kDirectory) return true;
  const Result<fs::Folder> child = folder.Child(now);
  if (!child) return false;
  const Result<std::vector<fs::Entry>> children = child->List(fs::Probe::kListing);
  if (!children) return false;
  return std::all_of(children->begin(), children->end(), [&](const fs::Entry& grandchild) {
    return Accounted(*child, grandchild, fs::JoinBelow(below, grandchild.name));
  });
}

TakenOut TakeOutDeployed(const fs::Folder& parent, WideStringView leaf, WideStringView excluded,
                         const LeftInStaged& left, DiscardBatch& batch, LineSink& say) {
  const Result<fs::Entry> staged = parent.Find(leaf);
  if (!staged) return TakenOut::kAsItIs;
  if (staged->kind != fs::Kind::kDirectory) {
    // A file or link where the staged tree belongs holds nothing to deploy.
    static_cast<void>(TakeOutEntry(parent, *staged, WideString(), false, left, batch, say));
    return TakenOut::kAsItIs;
  }
  std::vector<fs::Entry> entries;
  std::vector<bool> accounted;
  {
    const Result<fs::Folder> tree = parent.Child(*staged);
    if (!tree) return TakenOut::kAsItIs;
    Result<std::vector<fs::Entry>> listed = tree->List(fs::Probe::kListing);
    if (!listed) return TakenOut::kAsItIs;
    entries = std::move(*listed);
    for (const fs::Entry& entry : entries) {
      accounted.push_back(fs::SameFileName(entry.name, excluded) || left.Accounted(*tree, entry, entry.name));
    }
  }
  // The staged tree's folders are closed here: a folder with open handles below it cannot be renamed.
  const bool whole = std::find(accounted.begin(), accounted.end(), false) == accounted.end();
  if (whole && batch.Take(parent, *staged)) return TakenOut::kWhole;
  bool all = false;
  {
    const Result<fs::Folder> tree = parent.Child(*staged);
    if (!tree) return TakenOut::kAsItIs;
    all = TakeOutEach(*tree, entries, accounted, excluded, left, batch, say);
  }
  // Fails while anything is left, such as a file that arrived meanwhile.
  const Result<fs::Folder> emptied =
      all ? parent.Child(*staged, fs::Folder::Sharing::kOwned) : Result<fs::Folder>(Failure{ERROR_DIR_NOT_EMPTY});
  if (!emptied || !fs::RemoveEmptyFolder(*emptied)) return TakenOut::kKept;
  return TakenOut::kWhole;
}
