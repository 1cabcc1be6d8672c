#include "install/mirror_win.h"

#include <algorithm>
#include <utility>

#include "install/discard_win.h"
#include "log/log_file_win.h"
#include "log/log_win.h"

namespace {

bool IsPlacedAsItIs(MirrorEntryAction action) {
  return action == MirrorEntryAction::kPlaceFile || action == MirrorEntryAction::kPlaceDirectory;
}

bool IsRefused(MirrorEntryAction action) {
  return action == MirrorEntryAction::kRefuseLink || action == MirrorEntryAction::kRefuseName ||
         action == MirrorEntryAction::kRefuseUnreadable;
}

bool IsPlaced(MirrorEntryAction action) {
  return action == MirrorEntryAction::kPlaceFile || action == MirrorEntryAction::kCopyFile ||
         action == MirrorEntryAction::kPlaceDirectory;
}

// Another program has the entry open without sharing it: a writer may still
// be at work, so the entry waits for the next start.
bool IsHeldByAnother(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

// What a staged file's probe says of it: refused when it can never be read,
// whoever waits (a pipe under Wine, an entry whose rights deny the launcher).
MirrorEntryAction ActionFor(const fs::Entry& entry, bool excluded) {
  const MirrorEntryAction action = ClassifyMirrorEntry(entry.kind, excluded);
  const bool file = action == MirrorEntryAction::kPlaceFile || action == MirrorEntryAction::kCopyFile;
  if (file && !entry.opened && entry.openError != ERROR_SUCCESS && !IsHeldByAnother(entry.openError)) {
    return MirrorEntryAction::kRefuseUnreadable;
  }
  return action;
}

void Record(MirroredEntries* mirrored, const WideString& src, const fs::Entry& entry, bool refused) {
  if (mirrored == nullptr) return;
  (*mirrored)[src] = MirroredEntry{refused, entry.kind == fs::Kind::kDirectory, entry.size, entry.writeTime};
}

void LogRefusal(MirrorEntryAction action, const WideString& src, const fs::Entry& entry) {
  if (action == MirrorEntryAction::kRefuseName) {
    LogError(u"Name not deployable [%s]", src);
  } else if (action == MirrorEntryAction::kRefuseUnreadable) {
    LogError(u"Entry not deployable [%s], error [%d]", src, entry.openError);
  } else {
    LogError((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) ? u"Linked directory not followed [%s]"
                                                           : u"Linked file not followed [%s]",
             src);
  }
}

// Copies the folder `entry` of `from` as `name` into `to`, entry by entry:
// the copy, whole and open, or nothing (what was copied of it goes again).
// Refused entries stay behind with their lines.
std::optional<fs::Folder> CopyDirectory(const fs::Folder& from, const fs::Entry& entry, const fs::Folder& to,
                                        WideStringView name, const WideString& src, const WideString& dst,
                                        MirroredEntries* mirrored) {
  // Owned: a copy that fails goes again, the folder itself included.
  std::optional<fs::Folder> created = to.Create(name, fs::Folder::Sharing::kOwned);
  if (!created) {
    const DWORD err = GetLastError();
    LogError(u"Copy file failed, error [%d]", err);
    return std::nullopt;
  }
  std::optional<fs::Folder> source = from.Child(entry);
  std::vector<fs::Entry> children;
  bool complete = source && source->List(children);
  if (!complete) {
    const DWORD err = GetLastError();
    LogError(u"Copy file failed, error [%d]", err);
  }
  for (size_t i = 0; complete && i < children.size(); ++i) {
    const fs::Entry& child = children[i];
    const WideString childSrc = src + u"\\" + child.name;
    const WideString childDst = dst + u"\\" + child.name;
    MirrorEntryAction action = ActionFor(child, false);
    // A name that reaches an entry copied before it (its 8.3 alias, made
    // where Windows could not make both) names nothing of its own.
    if (action == MirrorEntryAction::kPlaceDirectory && created->Find(child.name)) {
      action = MirrorEntryAction::kRefuseName;
    }
    if (IsRefused(action)) {
      LogRefusal(action, childSrc, child);
      Record(mirrored, childSrc, child, true);
      continue;
    }
    LogInfo(u"Copying [%s] => [%s]", childSrc, childDst);
    if (action == MirrorEntryAction::kPlaceDirectory) {
      complete = CopyDirectory(*source, child, *created, child.name, childSrc, childDst, mirrored).has_value();
    } else if (fs::CopyFile(*source, child, *created, child.name)) {
      Record(mirrored, childSrc, child, false);
    } else if (GetLastError() == ERROR_FILE_EXISTS) {
      LogRefusal(MirrorEntryAction::kRefuseName, childSrc, child);
      Record(mirrored, childSrc, child, true);
    } else {
      const DWORD err = GetLastError();
      LogError(u"Copy file failed, error [%d]", err);
      complete = false;
    }
  }
  if (!complete) {
    // A folder half copied goes: the destination is left as it was.
    const DWORD err = GetLastError();
    fs::RemoveContentAndSelf(*created);
    SetLastError(err);
    return std::nullopt;
  }
  Record(mirrored, src, entry, false);
  return created;
}

// Whether everything in `folder` would be placed as it is, with the lines a
// copy of it would write, depth first in the listing's order.
bool PlacedAsItIs(const fs::Folder& folder, const WideString& src, const WideString& dst,
                  std::vector<std::pair<WideString, WideString>>& lines) {
  std::vector<fs::Entry> entries;
  if (!folder.List(entries)) return false;
  for (const fs::Entry& entry : entries) {
    const MirrorEntryAction action = ClassifyMirrorEntry(entry.kind, false);
    if (!IsPlacedAsItIs(action) || (action == MirrorEntryAction::kPlaceFile && !entry.opened)) return false;
    const WideString childSrc = src + u"\\" + entry.name;
    const WideString childDst = dst + u"\\" + entry.name;
    lines.emplace_back(childSrc, childDst);
    if (action == MirrorEntryAction::kPlaceDirectory) {
      std::optional<fs::Folder> child = folder.Child(entry);
      if (!child || !PlacedAsItIs(*child, childSrc, childDst, lines)) return false;
    }
  }
  return true;
}

}  // namespace

void Mirroring::Plan(const fs::Folder* source, DWORD sourceError, const fs::Folder* destination,
                     DWORD destinationError) {
  sourceFolder_ = source;
  destinationFolder_ = destination;
  destinationError_ = destinationError;
  planned_.clear();
  std::vector<fs::Entry> entries;
  if (source == nullptr || !source->List(entries)) {
    listError_ = source == nullptr ? sourceError : GetLastError();
    return;
  }
  listed_ = true;
  for (fs::Entry& entry : entries) {
    const bool excluded = std::any_of(excluded_.begin(), excluded_.end(), [&](const WideString& excludedName) {
      return fs::SameFileName(entry.name, excludedName);
    });
    Planned planned;
    planned.action = ActionFor(entry, excluded);
    if (IsPlaced(planned.action) && destination != nullptr) {
      planned.existing = destination->Find(entry.name);
      // The name opens another installed entry (an 8.3 alias): it is not that entry's to replace.
      if (!planned.existing && GetLastError() == ERROR_INVALID_NAME) planned.action = MirrorEntryAction::kRefuseName;
    }
    planned.entry = std::move(entry);
    planned_.push_back(std::move(planned));
  }
}

void Mirroring::SetAside(DiscardBatch& discard) {
  discard_ = &discard;
  if (destinationFolder_ == nullptr) return;
  std::vector<const fs::Entry*> entries;
  std::vector<Planned*> owners;
  for (Planned& planned : planned_) {
    if (!planned.existing) continue;
    entries.push_back(&*planned.existing);
    owners.push_back(&planned);
  }
  const std::vector<DiscardBatch::SetAsideResult> results = discard.SetAside(*destinationFolder_, entries);
  for (size_t i = 0; i < owners.size(); ++i) {
    if (results[i].taken.empty()) {
      owners[i]->clearError = results[i].error;
    } else {
      owners[i]->setAside = results[i].taken;
    }
  }
}

void Mirroring::RemoveReplaced() {
  for (Planned& planned : planned_) {
    if (planned.existing && !fs::Remove(*destinationFolder_, *planned.existing)) planned.clearError = GetLastError();
  }
}

namespace {

// An installed link that the platform cannot move as itself (Wine): it stays
// where it is, and the staged entry of its name is refused rather than kept
// waiting for a move that can never happen.
bool IsImmovableLink(const std::optional<fs::Entry>& existing, DWORD clearError) {
  return existing && existing->kind == fs::Kind::kLink && clearError == ERROR_NOT_A_REPARSE_POINT;
}

}  // namespace

bool Mirroring::Blocked() const {
  return std::any_of(planned_.begin(), planned_.end(), [](const Planned& planned) {
    return planned.clearError != ERROR_SUCCESS && !IsImmovableLink(planned.existing, planned.clearError);
  });
}

bool Mirroring::Place(bool move, MirroredEntries* mirrored) {
  if (!listed_) {
    LogInfo(u"No file in path [%s].", source_);
    // Nothing staged is no failure; a staged folder we cannot read is.
    return listError_ == ERROR_FILE_NOT_FOUND || listError_ == ERROR_PATH_NOT_FOUND || listError_ == ERROR_DIRECTORY;
  }
  bool complete = true;
  for (const Planned& planned : planned_) {
    if (!PlaceEntry(planned, move, mirrored)) complete = false;
  }
  return complete;
}

bool Mirroring::PlaceEntry(const Planned& planned, bool move, MirroredEntries* mirrored) {
  const fs::Entry& entry = planned.entry;
  if (planned.action == MirrorEntryAction::kSkip) return true;
  const WideString src = source_ + u"\\" + entry.name;
  if (IsRefused(planned.action)) {
    LogRefusal(planned.action, src, entry);
    Record(mirrored, src, entry, true);
    return true;
  }
  const WideString dst = destination_ + u"\\" + entry.name;
  if (planned.existing) {
    LogInfo(u"Removing old file [%s]", dst);
    if (planned.clearError != ERROR_SUCCESS) {
      LogError(u"Remove old file failed, error [%d]", planned.clearError);
      if (!IsImmovableLink(planned.existing, planned.clearError)) return false;
      Record(mirrored, src, entry, true);
      return true;
    }
  }
  LogInfo(u"Copying [%s] => [%s]", src, dst);
  if (destinationFolder_ == nullptr) {
    LogError(u"Copy file failed, error [%d]", destinationError_);
    return false;
  }
  if (planned.action == MirrorEntryAction::kPlaceDirectory) {
    if (move && MoveDirectory(planned, src, dst)) return true;
    if (!sourceFolder_->Find(entry.name) || !CopyDirectoryIntoPlace(*sourceFolder_, entry, src, dst, mirrored)) {
      PutBack(planned);
      return false;
    }
    return true;
  }
  if (PlaceFile(planned, move, src, dst, mirrored)) return true;
  PutBack(planned);
  return false;
}

bool Mirroring::PlaceFile(const Planned& planned, bool move, const WideString& src, const WideString& dst,
                          MirroredEntries* mirrored) {
  const fs::Entry& entry = planned.entry;
  // A file with another name elsewhere is copied: the installed one has one name.
  if (move && planned.action == MirrorEntryAction::kPlaceFile) {
    if (fs::Rename(*sourceFolder_, entry, *destinationFolder_, entry.name)) return true;
    if (GetLastError() == ERROR_NOT_A_REPARSE_POINT) TakeOutWhatArrived(entry.name, dst);
  }
  // A copy is built in the batch and renamed into place, so that a crash
  // never leaves half a file where the installed one was.
  bool copied = false;
  if (discard_ == nullptr) {
    copied = fs::CopyFile(*sourceFolder_, entry, *destinationFolder_, entry.name);
  } else if (const WideString name = discard_->FreshName();
             fs::CopyFile(*sourceFolder_, entry, discard_->folder(), name)) {
    const std::optional<fs::Entry> copy = discard_->Find(name);
    copied = copy && fs::Rename(discard_->folder(), *copy, *destinationFolder_, entry.name);
  }
  if (copied) {
    Record(mirrored, src, entry, false);
    return true;
  }
  const DWORD err = GetLastError();
  LogError(u"Copy file failed, error [%d]", err);
  return false;
}

bool Mirroring::CopyDirectoryIntoPlace(const fs::Folder& from, const fs::Entry& entry, const WideString& src,
                                       const WideString& dst, MirroredEntries* mirrored) {
  if (discard_ == nullptr) {
    return CopyDirectory(from, entry, *destinationFolder_, entry.name, src, dst, mirrored).has_value();
  }
  // Built in the batch, then renamed into place whole: a crash never leaves
  // half a folder where the installed one was.
  std::optional<fs::Folder> copy =
      CopyDirectory(from, entry, discard_->folder(), discard_->FreshName(), src, dst, mirrored);
  if (!copy) return false;
  if (copy->MoveTo(*destinationFolder_, entry.name)) return true;
  const DWORD err = GetLastError();
  LogError(u"Copy file failed, error [%d]", err);
  return false;
}

// Where a rename by path moved something other than the entry checked (it
// was swapped meanwhile), that goes out of the installation again, as
// itself, with a line. A link the platform cannot move as itself (Wine)
// stays, and the line says where.
void Mirroring::TakeOutWhatArrived(const WideString& name, const WideString& dst) {
  const std::optional<fs::Entry> arrived = destinationFolder_->Find(name);
  if (!arrived) return;
  if (arrived->kind == fs::Kind::kLink) {
    LogError((arrived->attributes & FILE_ATTRIBUTE_DIRECTORY) ? u"Linked directory not followed [%s]"
                                                              : u"Linked file not followed [%s]",
             dst);
  } else {
    LogError(u"Entry changed while deployed [%s]", dst);
  }
  if (discard_ != nullptr) discard_->Take(*destinationFolder_, *arrived);
}

// One rename, on the same volume: what a copy would have produced, in no time
// that grows with the folder's size. Whatever arrived is then looked at
// entry by entry; if anything in it is not placed as it is (a link, a file
// with more names, a name no path takes), the folder goes back and is copied.
bool Mirroring::MoveDirectory(const Planned& planned, const WideString& src, const WideString& dst) {
  const fs::Entry& entry = planned.entry;
  if (!fs::Rename(*sourceFolder_, entry, *destinationFolder_, entry.name)) {
    if (GetLastError() == ERROR_NOT_A_REPARSE_POINT) TakeOutWhatArrived(entry.name, dst);
    return false;
  }
  std::vector<std::pair<WideString, WideString>> lines;
  std::optional<fs::Entry> placed = destinationFolder_->Find(entry.name);
  bool asItIs = false;
  if (placed) {
    std::optional<fs::Folder> folder = destinationFolder_->Child(*placed);
    asItIs = folder && PlacedAsItIs(*folder, src, dst, lines);
  }
  if (asItIs) {
    // Back to back, with nothing between them: one turn at the log file for the lot.
    const LogFileBurst burst;
    for (const auto& [from, to] : lines) LogInfo(u"Copying [%s] => [%s]", from, to);
    return true;
  }
  if (placed && fs::Rename(*destinationFolder_, *placed, *sourceFolder_, entry.name)) return false;
  // It cannot go back (its name was taken meanwhile): out of the
  // installation into the batch, whole, and copied from there.
  const DWORD err = GetLastError();
  const std::optional<WideString> taken = placed ? discard_->Take(*destinationFolder_, *placed) : std::nullopt;
  const std::optional<fs::Entry> aside = taken ? discard_->Find(*taken) : std::nullopt;
  if (!aside) {
    LogError(u"Leftover not removed [%s], error [%d]", dst, err);
    return true;  // neither placed nor back: nothing more can be done for it
  }
  return CopyDirectoryIntoPlace(discard_->folder(), *aside, src, dst, nullptr);
}

void Mirroring::PutBack(const Planned& planned) {
  if (planned.setAside && discard_ != nullptr) {
    discard_->PutBackOrKeepAside(*planned.setAside, *destinationFolder_, planned.entry.name);
  }
}
