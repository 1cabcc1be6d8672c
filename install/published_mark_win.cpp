#include "install/published_mark_win.h"

#include <optional>
#include <vector>

#include "fs/file_win.h"
#include "fs/tree_win.h"

namespace {

// Why a mark cannot name `entry`, if it cannot: a mark names plain files of
// one name and plain folders, each by its number.
std::optional<Failure> Unmarkable(const fs::Entry& entry) {
  fs::Refusal why = fs::Refusal::kNone;
  if (entry.kind == fs::Kind::kLink) why = fs::Refusal::kLink;
  if (entry.kind == fs::Kind::kUnaddressable) why = fs::Refusal::kUnaddressable;
  if (entry.kind == fs::Kind::kLinkedFile) why = fs::Refusal::kOtherNames;
  if (why == fs::Refusal::kNone && entry.fileId == 0) why = fs::Refusal::kNoFileNumber;
  // Printed as the one number a mark's refusal has always printed.
  if (why != fs::Refusal::kNone) return fs::Refused(why, fs::kNotAReparsePoint);
  return std::nullopt;
}

WideString MarkName(WideStringView candidateLeaf) {
  return WideString(candidateLeaf) + WideString(kPublishedMarkSuffix);
}

// Adds the entries of `folder` (at `below` in the tree) and of every folder in
// it to `entries`. Fails on anything a mark cannot name.
Result<void> ListTree(const fs::Folder& folder, const WideString& below, std::vector<PublishedEntry>& entries) {
  // The listing alone: opening the entries would change nothing a mark names,
  // but costs an open each.
  const Result<std::vector<fs::Entry>> listed = folder.List(fs::Probe::kListing);
  if (!listed) return listed.failure();
  for (const fs::Entry& entry : *listed) {
    const bool directory = entry.kind == fs::Kind::kDirectory;
    if (const std::optional<Failure> unmarkable = Unmarkable(entry)) return *unmarkable;
    const WideString path = below.empty() ? entry.name : below + u"\\" + entry.name;
    entries.push_back(PublishedEntry{path, directory, entry.fileId, entry.size, entry.writeTime, entry.changeTime});
    if (!directory) continue;
    const Result<fs::Folder> child = folder.Child(entry);
    if (!child) return child.failure();
    if (Result<void> listedBelow = ListTree(*child, path, entries); !listedBelow) return listedBelow;
  }
  return Success();
}

}  // namespace

Result<std::string> MarkOfTree(const fs::Folder& tree, const fs::Entry& treeEntry) {
  if (const std::optional<Failure> unmarkable = Unmarkable(treeEntry)) return *unmarkable;
  if (treeEntry.kind != fs::Kind::kDirectory) return fs::Refused(fs::Refusal::kWrongKind, fs::kNotAReparsePoint);
  std::vector<PublishedEntry> entries;
  if (const Result<void> listed = ListTree(tree, WideString(), entries); !listed) return listed.failure();
  return PublishedMark(treeEntry.fileId, std::move(entries));
}

Result<void> RemovePublishedMark(const fs::Folder& parent, WideStringView candidateLeaf) {
  const Result<fs::Entry> old = parent.Find(MarkName(candidateLeaf));
  if (!old && old.error() == ERROR_FILE_NOT_FOUND) return Success();  // no mark: nothing to remove
  if (!old) return old.failure();
  return fs::Remove(parent, *old);
}

Result<void> WritePublishedMark(const fs::Folder& parent, WideStringView candidateLeaf, const fs::Folder& tree,
                                const fs::Entry& treeEntry) {
  const Result<std::string> mark = MarkOfTree(tree, treeEntry);
  if (!mark) return mark.failure();
  // Written afresh, never appended to the mark of an earlier update: a mark
  // cut short by a crash matches nothing. An old mark that stays is
  // appended to below, and matches nothing then either.
  static_cast<void>(RemovePublishedMark(parent, candidateLeaf));
  Result<fs::File> file = fs::File::OpenToAppend(parent, MarkName(candidateLeaf));
  if (!file) return file.failure();
  return file->AppendWhole(*mark);
}

bool IsPublishedWhole(const fs::Folder& parent, WideStringView candidateLeaf) {
  const Result<fs::Entry> markEntry = parent.Find(MarkName(candidateLeaf));
  if (!markEntry || !markEntry->IsPlainFile() || markEntry->size > kPublishedMarkMaxBytes) return false;
  const Result<std::string> found = fs::ReadWhole(parent, *markEntry, kPublishedMarkMaxBytes);
  if (!found) return false;
  const Result<fs::Entry> treeEntry = parent.Find(candidateLeaf);
  if (!treeEntry) return false;
  const Result<fs::Folder> tree = parent.Child(*treeEntry);
  if (!tree) return false;
  const Result<std::string> now = MarkOfTree(*tree, *treeEntry);
  return now && *now == *found;
}
