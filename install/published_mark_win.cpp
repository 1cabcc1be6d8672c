#include "install/published_mark_win.h"

#include <vector>

#include "fs/file_win.h"
#include "fs/tree_win.h"

namespace {

WideString MarkName(WideStringView candidateLeaf) {
  return WideString(candidateLeaf) + WideString(kPublishedMarkSuffix);
}

// Adds the entries of `folder` (at `below` in the tree) and of every folder in
// it to `entries`. Fails on anything a mark cannot name.
Result<void> ListTree(const fs::Folder& folder, const WideString& below, std::vector<PublishedEntry>& entries) {
  // The listing alone: opening the entries would change nothing a mark names,
  // but costs an open each.
  const Result<std::vector<fs::Entry>> listed = folder.List(fs::Probe::kListing);
  if (!listed) return Failure{listed.error()};
  for (const fs::Entry& entry : *listed) {
    const bool directory = entry.kind == fs::Kind::kDirectory;
    if ((entry.kind != fs::Kind::kFile && !directory) || entry.fileId == 0) return Failure{fs::kRefusedEntry};
    const WideString path = below.empty() ? entry.name : below + u"\\" + entry.name;
    entries.push_back(PublishedEntry{path, directory, entry.fileId, entry.size, entry.writeTime, entry.changeTime});
    if (!directory) continue;
    const Result<fs::Folder> child = folder.Child(entry);
    if (!child) return Failure{child.error()};
    if (Result<void> listedBelow = ListTree(*child, path, entries); !listedBelow) return listedBelow;
  }
  return Success();
}

}  // namespace

Result<std::string> MarkOfTree(const fs::Folder& tree, const fs::Entry& treeEntry) {
  if (treeEntry.kind != fs::Kind::kDirectory || treeEntry.fileId == 0) return Failure{fs::kRefusedEntry};
  std::vector<PublishedEntry> entries;
  if (const Result<void> listed = ListTree(tree, WideString(), entries); !listed) return Failure{listed.error()};
  return PublishedMark(treeEntry.fileId, std::move(entries));
}

Result<void> RemovePublishedMark(const fs::Folder& parent, WideStringView candidateLeaf) {
  const Result<fs::Entry> old = parent.Find(MarkName(candidateLeaf));
  if (!old && old.error() == ERROR_FILE_NOT_FOUND) return Success();  // no mark: nothing to remove
  if (!old) return Failure{old.error()};
  return fs::Remove(parent, *old);
}

Result<void> WritePublishedMark(const fs::Folder& parent, WideStringView candidateLeaf, const fs::Folder& tree,
                                const fs::Entry& treeEntry) {
  const Result<std::string> mark = MarkOfTree(tree, treeEntry);
  if (!mark) return Failure{mark.error()};
  // Written afresh, never appended to the mark of an earlier update: a mark
  // cut short by a crash matches nothing. An old mark that stays is
  // appended to below, and matches nothing then either.
  static_cast<void>(RemovePublishedMark(parent, candidateLeaf));
  Result<fs::File> file = fs::File::OpenToAppend(parent, MarkName(candidateLeaf));
  if (!file) return Failure{file.error()};
  return file->AppendWhole(*mark);
}

bool IsPublishedWhole(const WideString& gameRoot, const WideString& candidate) {
  const size_t cut = candidate.find_last_of(u"\\/");
  if (cut == WideString::npos || cut <= gameRoot.size() || !candidate.starts_with(gameRoot)) return false;
  const Result<fs::Folder> root = fs::Folder::Open(gameRoot);
  if (!root) return false;
  const Result<fs::Folder> parent =
      root->OpenBelow(WideStringView(candidate).substr(gameRoot.size() + 1, cut - gameRoot.size() - 1), false);
  if (!parent) return false;
  const WideString leaf = candidate.substr(cut + 1);
  const Result<fs::Entry> markEntry = parent->Find(MarkName(leaf));
  if (!markEntry || !markEntry->IsPlainFile() || markEntry->size > kPublishedMarkMaxBytes) return false;
  const Result<std::string> found = fs::ReadWhole(*parent, *markEntry, kPublishedMarkMaxBytes);
  if (!found) return false;
  const Result<fs::Entry> treeEntry = parent->Find(leaf);
  if (!treeEntry) return false;
  const Result<fs::Folder> tree = parent->Child(*treeEntry);
  if (!tree) return false;
  const Result<std::string> now = MarkOfTree(*tree, *treeEntry);
  return now && *now == *found;
}
