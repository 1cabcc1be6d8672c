#include "install/published_mark_win.h"

#include <vector>

namespace {

WideString MarkName(WideStringView candidateLeaf) {
  return WideString(candidateLeaf) + WideString(kPublishedMarkSuffix);
}

// Adds the entries of `folder` (at `below` in the tree) and of every folder in
// it to `entries`. False on anything a mark cannot name.
bool ListTree(const fs::Folder& folder, const WideString& below, std::vector<PublishedEntry>& entries) {
  std::vector<fs::Entry> listed;
  // The listing alone: opening the entries would change nothing a mark names,
  // but costs an open each.
  if (!folder.List(listed, fs::Probe::kListing)) return false;
  for (const fs::Entry& entry : listed) {
    const bool directory = entry.kind == fs::Kind::kDirectory;
    if ((entry.kind != fs::Kind::kFile && !directory) || entry.fileId == 0) return false;
    const WideString path = below.empty() ? entry.name : below + u"\\" + entry.name;
    entries.push_back(PublishedEntry{path, directory, entry.fileId, entry.size, entry.writeTime, entry.changeTime});
    if (!directory) continue;
    const std::optional<fs::Folder> child = folder.Child(entry);
    if (!child || !ListTree(*child, path, entries)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> MarkOfTree(const fs::Folder& tree, const fs::Entry& treeEntry) {
  if (treeEntry.kind != fs::Kind::kDirectory || treeEntry.fileId == 0) return std::nullopt;
  std::vector<PublishedEntry> entries;
  if (!ListTree(tree, WideString(), entries)) return std::nullopt;
  return PublishedMark(treeEntry.fileId, std::move(entries));
}

void RemovePublishedMark(const fs::Folder& parent, WideStringView candidateLeaf) {
  if (const std::optional<fs::Entry> old = parent.Find(MarkName(candidateLeaf))) fs::Remove(parent, *old);
}

bool WritePublishedMark(const fs::Folder& parent, WideStringView candidateLeaf, const fs::Folder& tree,
                        const fs::Entry& treeEntry) {
  const std::optional<std::string> mark = MarkOfTree(tree, treeEntry);
  if (!mark) return false;
  // Written afresh, never appended to the mark of an earlier update: a mark
  // cut short by a crash matches nothing.
  RemovePublishedMark(parent, candidateLeaf);
  const UniqueHandle file = fs::OpenFileToAppend(parent, MarkName(candidateLeaf));
  return file && fs::AppendWhole(file.get(), *mark);
}

bool IsPublishedWhole(const WideString& gameRoot, const WideString& candidate) {
  const size_t cut = candidate.find_last_of(u"\\/");
  if (cut == WideString::npos || cut <= gameRoot.size() || !candidate.starts_with(gameRoot)) return false;
  const std::optional<fs::Folder> root = fs::Folder::Open(gameRoot);
  const std::optional<fs::Folder> parent =
      root ? root->OpenBelow(WideStringView(candidate).substr(gameRoot.size() + 1, cut - gameRoot.size() - 1), false)
           : std::nullopt;
  if (!parent) return false;
  const WideString leaf = candidate.substr(cut + 1);
  const std::optional<fs::Entry> markEntry = parent->Find(MarkName(leaf));
  if (!markEntry || !markEntry->IsPlainFile() || markEntry->size > kPublishedMarkMaxBytes) return false;
  const std::optional<std::string> found = fs::ReadWhole(*parent, *markEntry, kPublishedMarkMaxBytes);
  const std::optional<fs::Entry> treeEntry = found ? parent->Find(leaf) : std::nullopt;
  const std::optional<fs::Folder> tree = treeEntry ? parent->Child(*treeEntry) : std::nullopt;
  const std::optional<std::string> now = tree ? MarkOfTree(*tree, *treeEntry) : std::nullopt;
  return now && *now == *found;
}
