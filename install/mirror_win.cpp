#include "install/mirror_win.h"

#include <algorithm>

#include "install/discard_win.h"
#include "install/entries_win.h"
#include "install/names.h"
#include "install/remove_win.h"
#include "log/log_win.h"
#include "win/owned.h"
#include "win/wide.h"

namespace {

bool IsDirectory(const WIN32_FIND_DATAW& data) { return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

DWORD ReparseTag(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
}

MirrorEntryAction Classify(const WideString& name, const WIN32_FIND_DATAW& data, bool excluded) {
  return ClassifyMirrorEntry(name, IsDirectory(data), IsLink(data.dwFileAttributes, ReparseTag(data)), excluded);
}

// Creates `path` and whichever of its parents are missing. The outcome shows
// later: copying into a destination that could not be made fails entry by entry.
void CreateDirectoryWithParents(const WideString& path) {
  if (path.empty() || PathExists(path)) return;
  const size_t slash = path.rfind(u'\\');
  if (slash != WideString::npos && slash > 0) CreateDirectoryWithParents(path.substr(0, slash));
  CreateDirectoryW(AsWcstr(path), nullptr);
}

uint64_t Join(DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; }

void Record(MirroredEntries* mirrored, const WideString& src, const WIN32_FIND_DATAW& entry, bool refused) {
  if (mirrored == nullptr) return;
  (*mirrored)[src] = MirroredEntry{refused, IsDirectory(entry), Join(entry.nFileSizeHigh, entry.nFileSizeLow),
                                   Join(entry.ftLastWriteTime.dwHighDateTime, entry.ftLastWriteTime.dwLowDateTime)};
}

void LogRefusal(MirrorEntryAction action, const WideString& src, const WIN32_FIND_DATAW& data) {
  if (action == MirrorEntryAction::kRefuseName) {
    LogError(u"Name not deployable [%s]", src);
  } else {
    LogError(IsDirectory(data) ? u"Linked directory not followed [%s]" : u"Linked file not followed [%s]", src);
  }
}

template <class Visit>
void ForEachListed(const WideString& directory, Visit visit) {
  WIN32_FIND_DATAW data;
  UniqueFind find(FindFirstFileW(AsWcstr(directory + u"\\*.*"), &data));
  if (!find) return;
  do {
    const WideString name = AsU16(data.cFileName);
    if (name != u"." && name != u"..") visit(name, data);
  } while (FindNextFileW(find.get(), &data));
}

// Whether a staged directory may go into place whole: nothing in it that the
// walk would refuse.
bool MovableWhole(const WideString& directory) {
  bool movable = true;
  ForEachListed(directory, [&](const WideString& name, const WIN32_FIND_DATAW& data) {
    if (!movable) return;
    const MirrorEntryAction action = Classify(name, data, false);
    if (action == MirrorEntryAction::kRefuseLink || action == MirrorEntryAction::kRefuseName) {
      movable = false;
    } else if (action == MirrorEntryAction::kMirrorDirectory) {
      movable = MovableWhole(directory + u"\\" + name);
    }
  });
  return movable;
}

// Takes a destination entry out of the way: renamed into the discard batch
// where that works (never a link), deleted otherwise. The error, or success.
DWORD Clear(const WideString& dst, DiscardBatch* discard) {
  if (discard != nullptr && !discard->Take(dst).empty()) return ERROR_SUCCESS;
  if (RemoveDirectoryTree(dst)) return ERROR_SUCCESS;
  return GetLastError();
}

}  // namespace

Mirroring::Mirroring(WideString source, WideString destination, const ExcludedNames& excludedNames,
                     DiscardBatch* discard)
    : source_(std::move(source)), destination_(std::move(destination)), discard_(discard) {
  CreateDirectoryWithParents(destination_);

  WIN32_FIND_DATAW data;
  UniqueFind listing(FindFirstFileW(AsWcstr(source_ + u"\\*.*"), &data));
  if (!listing) {
    listError_ = GetLastError();
    return;
  }
  listed_ = true;
  do {
    const WideString name = AsU16(data.cFileName);
    const bool excluded = std::any_of(excludedNames.begin(), excludedNames.end(),
                                      [&](const WideString& excludedName) { return SameFileName(name, excludedName); });
    entries_.push_back(Entry{data, name, Classify(name, data, excluded)});
  } while (FindNextFileW(listing.get(), &data));
  listError_ = GetLastError();

  for (Entry& entry : entries_) {
    if (entry.action != MirrorEntryAction::kCopyFile && entry.action != MirrorEntryAction::kMirrorDirectory) continue;
    const WideString dst = destination_ + u"\\" + entry.name;
    entry.existed = PathExists(dst);
    if (entry.existed) entry.clearError = Clear(dst, discard_);
  }
}

bool Mirroring::Blocked() const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [](const Entry& entry) { return entry.clearError != ERROR_SUCCESS; });
}

bool Mirroring::Place(bool move, MirroredEntries* mirrored) {
  if (!listed_) {
    LogInfo(u"No file in path [%s].", source_);
    // Nothing staged is no failure; a staged directory we cannot read is.
    const DWORD attributes = GetFileAttributesW(AsWcstr(source_));
    return listError_ == ERROR_FILE_NOT_FOUND || attributes == INVALID_FILE_ATTRIBUTES ||
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  bool complete = true;
  for (const Entry& entry : entries_) {
    if (!PlaceEntry(entry, move, mirrored)) complete = false;
  }
  // A listing that broke off may have left entries behind.
  return complete && listError_ == ERROR_NO_MORE_FILES;
}

bool Mirroring::PlaceEntry(const Entry& entry, bool move, MirroredEntries* mirrored) {
  if (entry.action == MirrorEntryAction::kSkip) return true;
  const WideString src = source_ + u"\\" + entry.name;
  if (entry.action == MirrorEntryAction::kRefuseLink || entry.action == MirrorEntryAction::kRefuseName) {
    LogRefusal(entry.action, src, entry.data);
    Record(mirrored, src, entry.data, true);
    return true;
  }
  const WideString dst = destination_ + u"\\" + entry.name;
  if (entry.existed) {
    LogInfo(u"Removing old file [%s]", dst);
    if (entry.clearError != ERROR_SUCCESS) {
      LogError(u"Remove old file failed, error [%d]", entry.clearError);
      return false;
    }
  }
  LogInfo(u"Copying [%s] => [%s]", src, dst);
  if (move && MoveInto(entry, src, dst)) return true;
  if (entry.action == MirrorEntryAction::kMirrorDirectory) {
    if (!CreateDirectoryW(AsWcstr(dst), nullptr)) {
      const DWORD err = GetLastError();
      if (err != ERROR_ALREADY_EXISTS) {
        LogError(u"Copy file failed, error [%d]", err);
        return false;
      }
    }
    Record(mirrored, src, entry.data, false);
    return MirrorDirectory(src, dst, ExcludedNames{}, mirrored);
  }
  if (!CopyFileW(AsWcstr(src), AsWcstr(dst), TRUE)) {
    const DWORD err = GetLastError();
    LogError(u"Copy file failed, error [%d]", err);
    return false;
  }
  Record(mirrored, src, entry.data, false);
  return true;
}

// One rename, on the same volume: what a copy would have produced, in no time
// that grows with the entry's size. Not possible across volumes, for a file
// still held open, or for a directory holding entries the walk refuses.
bool Mirroring::MoveInto(const Entry& entry, const WideString& src, const WideString& dst) {
  const bool directory = entry.action == MirrorEntryAction::kMirrorDirectory;
  if (directory && !MovableWhole(src)) return false;
  if (!MoveFileExW(AsWcstr(ExtendedLength(src)), AsWcstr(ExtendedLength(dst)), 0)) return false;
  if (directory) LogMovedTree(src, dst);
  return true;
}

// The lines a copy of the renamed tree would have written, depth first in the
// listing's order. Anything the walk refuses that arrived after the check is
// refused now: taken back out of the installation.
void Mirroring::LogMovedTree(const WideString& src, const WideString& dst) {
  ForEachListed(dst, [&](const WideString& name, const WIN32_FIND_DATAW& data) {
    const WideString placed = dst + u"\\" + name;
    const MirrorEntryAction action = Classify(name, data, false);
    if (action == MirrorEntryAction::kRefuseLink || action == MirrorEntryAction::kRefuseName) {
      LogRefusal(action, src + u"\\" + name, data);
      const bool removed = action == MirrorEntryAction::kRefuseLink
                               ? RemoveLinkItself(placed)
                               : discard_ != nullptr && !discard_->Take(placed).empty();
      if (!removed) {
        const DWORD err = GetLastError();
        LogError(u"Leftover not removed [%s], error [%d]", placed, err);
      }
      return;
    }
    LogInfo(u"Copying [%s] => [%s]", src + u"\\" + name, placed);
    if (action == MirrorEntryAction::kMirrorDirectory) LogMovedTree(src + u"\\" + name, placed);
  });
}

bool MirrorDirectory(const WideString& source, const WideString& destination, const ExcludedNames& excludedNames,
                     MirroredEntries* mirrored) {
  Mirroring mirroring(source, destination, excludedNames, nullptr);
  return mirroring.Place(false, mirrored);
}
