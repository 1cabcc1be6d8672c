#include "install/mirror_win.h"

#include <algorithm>
#include <utility>

#include "install/discard_win.h"
#include "log/log_win.h"

namespace {

bool IsPlacedAsItIs(MirrorEntryAction action) {
  return action == MirrorEntryAction::kPlaceFile || action == MirrorEntryAction::kPlaceDirectory;
}

bool IsRefused(MirrorEntryAction action) {
  return action == MirrorEntryAction::kRefuseLink || action == MirrorEntryAction::kRefuseName;
}

bool IsPlaced(MirrorEntryAction action) {
  return action == MirrorEntryAction::kPlaceFile || action == MirrorEntryAction::kCopyFile ||
         action == MirrorEntryAction::kPlaceDirectory;
}

void Record(MirroredEntries* mirrored, const WideString& src, const fs::Entry& entry, bool refused) {
  if (mirrored == nullptr) return;
  (*mirrored)[src] = MirroredEntry{refused, entry.kind == fs::Kind::kDirectory, entry.size, entry.writeTime};
}

void LogRefusal(MirrorEntryAction action, const WideString& src, const fs::Entry& entry) {
  if (action == MirrorEntryAction::kRefuseName) {
    LogError(u"Name not deployable [%s]", src);
  } else {
    LogError((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) ? u"Linked directory not followed [%s]"
                                                           : u"Linked file not followed [%s]",
             src);
  }
}

// Copies the folder `entry` of `from` as `name` into `to`, entry by entry:
// whole, or not at all (what was copied of it goes again). Refused entries
// stay behind with their lines.
bool CopyDirectory(const fs::Folder& from, const fs::Entry& entry, const fs::Folder& to, WideStringView name,
                   const WideString& src, const WideString& dst, MirroredEntries* mirrored) {
  // Owned: a copy that fails goes again, the folder itself included.
  std::optional<fs::Folder> created = to.Create(name, fs::Folder::Sharing::kOwned);
  if (!created) {
    const DWORD err = GetLastError();
    LogError(u"Copy file failed, error [%d]", err);
    return false;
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
    const MirrorEntryAction action = ClassifyMirrorEntry(child.kind, false);
    if (IsRefused(action)) {
      LogRefusal(action, childSrc, child);
      Record(mirrored, childSrc, child, true);
      continue;
    }
    LogInfo(u"Copying [%s] => [%s]", childSrc, childDst);
    if (action == MirrorEntryAction::kPlaceDirectory) {
      complete = CopyDirectory(*source, child, *created, child.name, childSrc, childDst, mirrored);
    } else if (fs::CopyFile(*source, child, *created, child.name)) {
      Record(mirrored, childSrc, child, false);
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
    return false;
  }
  Record(mirrored, src, entry, false);
  return true;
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
    planned.action = ClassifyMirrorEntry(entry.kind, excluded);
    if (IsPlaced(planned.action) && destination != nullptr) {
      planned.existing = destination->Find(entry.name);
    }
    planned.entry = std::move(entry);
    planned_.push_back(std::move(planned));
  }
}

void Mirroring::SetAside(DiscardBatch* discard) {
  discard_ = discard;
  for (Planned& planned : planned_) {
    if (!planned.existing) continue;
    if (discard != nullptr) {
      planned.setAside = discard->Take(*destinationFolder_, *planned.existing);
      if (!planned.setAside) planned.clearError = GetLastError();
    } else if (!fs::Remove(*destinationFolder_, *planned.existing)) {
      planned.clearError = GetLastError();
    }
  }
}

bool Mirroring::Blocked() const {
  return std::any_of(planned_.begin(), planned_.end(),
                     [](const Planned& planned) { return planned.clearError != ERROR_SUCCESS; });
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
      return false;
    }
  }
  LogInfo(u"Copying [%s] => [%s]", src, dst);
  if (destinationFolder_ == nullptr) {
    LogError(u"Copy file failed, error [%d]", destinationError_);
    return false;
  }
  if (planned.action == MirrorEntryAction::kPlaceDirectory) {
    if (move && MoveDirectory(planned, src, dst)) return true;
    if (!sourceFolder_->Find(entry.name)) {
      PutBack(planned);
      return false;
    }
    if (CopyDirectory(*sourceFolder_, entry, *destinationFolder_, entry.name, src, dst, mirrored)) return true;
    PutBack(planned);
    return false;
  }
  // A file with another name elsewhere is copied: the installed one has one name.
  if (move && planned.action == MirrorEntryAction::kPlaceFile &&
      fs::Rename(*sourceFolder_, entry, *destinationFolder_, entry.name)) {
    return true;
  }
  if (fs::CopyFile(*sourceFolder_, entry, *destinationFolder_, entry.name)) {
    Record(mirrored, src, entry, false);
    return true;
  }
  const DWORD err = GetLastError();
  LogError(u"Copy file failed, error [%d]", err);
  PutBack(planned);
  return false;
}

// One rename, on the same volume: what a copy would have produced, in no time
// that grows with the folder's size. Whatever arrived is then looked at
// entry by entry; if anything in it is not placed as it is (a link, a file
// with more names, a name no path takes), the folder goes back and is copied.
bool Mirroring::MoveDirectory(const Planned& planned, const WideString& src, const WideString& dst) {
  const fs::Entry& entry = planned.entry;
  if (!fs::Rename(*sourceFolder_, entry, *destinationFolder_, entry.name)) return false;
  std::vector<std::pair<WideString, WideString>> lines;
  std::optional<fs::Entry> placed = destinationFolder_->Find(entry.name);
  bool asItIs = false;
  if (placed) {
    std::optional<fs::Folder> folder = destinationFolder_->Child(*placed);
    asItIs = folder && PlacedAsItIs(*folder, src, dst, lines);
  }
  if (asItIs) {
    for (const auto& [from, to] : lines) LogInfo(u"Copying [%s] => [%s]", from, to);
    return true;
  }
  if (placed && fs::Rename(*destinationFolder_, *placed, *sourceFolder_, entry.name)) return false;
  // It cannot go back (its name was taken meanwhile): out of the
  // installation into the batch, whole, and copied from there.
  const DWORD err = GetLastError();
  const std::optional<WideString> taken =
      placed && discard_ != nullptr ? discard_->Take(*destinationFolder_, *placed) : std::nullopt;
  const std::optional<fs::Entry> aside = taken ? discard_->Find(*taken) : std::nullopt;
  if (!aside) {
    LogError(u"Leftover not removed [%s], error [%d]", dst, err);
    return true;  // neither placed nor back: nothing more can be done for it
  }
  return CopyDirectory(*discard_->folder(), *aside, *destinationFolder_, entry.name, src, dst, nullptr);
}

void Mirroring::PutBack(const Planned& planned) {
  if (!planned.setAside || discard_ == nullptr) return;
  if (discard_->PutBack(*planned.setAside, *destinationFolder_, planned.entry.name)) return;
  const DWORD err = GetLastError();
  LogError(u"MoveFile failed [%d]", err);
  discard_->KeepAside(*planned.setAside);
}

bool MirrorDirectory(const WideString& source, const WideString& destination, const ExcludedNames& excludedNames,
                     MirroredEntries* mirrored) {
  fs::CreateFolders(destination);
  const std::optional<fs::Folder> from = fs::Folder::Open(source);
  const DWORD sourceError = from ? ERROR_SUCCESS : GetLastError();
  const std::optional<fs::Folder> to = fs::Folder::Open(destination);
  const DWORD destinationError = to ? ERROR_SUCCESS : GetLastError();
  Mirroring mirroring(source, destination, excludedNames);
  mirroring.Plan(from ? &*from : nullptr, sourceError, to ? &*to : nullptr, destinationError);
  mirroring.SetAside(nullptr);
  return mirroring.Place(false, mirrored);
}
