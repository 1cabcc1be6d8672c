#include "install/mirror_win.h"

#include <algorithm>
#include <utility>

#include "fs/file_win.h"
#include "fs/path_win.h"
#include "fs/tree_win.h"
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

// Whether a file's probe says it can never be read, whoever waits (a pipe
// under Wine, an entry whose rights deny the launcher).
bool NeverReadable(const fs::Entry& entry) {
  return !entry.opened && entry.openError != ERROR_SUCCESS && !IsHeldByAnother(entry.openError);
}

MirrorEntryAction ActionFor(const fs::Entry& entry, bool excluded) {
  const MirrorEntryAction action = ClassifyMirrorEntry(entry.kind, excluded);
  const bool file = action == MirrorEntryAction::kPlaceFile || action == MirrorEntryAction::kCopyFile;
  if (file && NeverReadable(entry)) {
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

// What the mirroring makes of each entry of a folder it copies: the lines of
// a copy, refusals logged and recorded (refused entries stay behind), and
// anything else that fails stops the copy, so that the folder is placed
// whole or not at all. Folders are made owned, to go again.
class MirrorCopy : public fs::CopyPolicy {
 public:
  // `src` and `dst`: the folder's paths in the lines.
  MirrorCopy(const WideString& src, const WideString& dst, MirroredEntries* mirrored)
      : CopyPolicy(fs::Folder::Sharing::kOwned), src_(src), dst_(dst), mirrored_(mirrored) {}

  fs::CopyNext Refused(WideStringView below, const fs::Entry& entry, fs::CopyRefusal why) override {
    MirrorEntryAction action = MirrorEntryAction::kRefuseName;
    if (why == fs::CopyRefusal::kLink) action = MirrorEntryAction::kRefuseLink;
    if (why == fs::CopyRefusal::kUnreadable) {
      // Held by another program: tried, and it fails for now.
      if (!NeverReadable(entry)) return fs::CopyNext::kCopyAnyway;
      action = MirrorEntryAction::kRefuseUnreadable;
    }
    LogRefusal(action, Source(below), entry);
    Record(mirrored_, Source(below), entry, true);
    return fs::CopyNext::kGoOn;
  }

  void Copying(WideStringView below, const fs::Entry&) override {
    LogInfo(u"Copying [%s] => [%s]", Source(below), Destination(below));
  }

  void Copied(WideStringView below, const fs::Entry& entry) override { Record(mirrored_, Source(below), entry, false); }

  fs::CopyNext Failed(WideStringView below, const fs::Entry& entry, fs::CopyStep step, ErrorCode error) override {
    // A file of that name was copied before it: an alias of it, made where Windows could not make both.
    if (step == fs::CopyStep::kCopy && error == ERROR_FILE_EXISTS) {
      LogRefusal(MirrorEntryAction::kRefuseName, Source(below), entry);
      Record(mirrored_, Source(below), entry, true);
      return fs::CopyNext::kGoOn;
    }
    LogError(u"Copy file failed, error [%d]", error);
    return fs::CopyNext::kStop;
  }

 private:
  WideString Source(WideStringView below) const { return below.empty() ? src_ : src_ + u"\\" + WideString(below); }
  WideString Destination(WideStringView below) const { return below.empty() ? dst_ : dst_ + u"\\" + WideString(below); }

  const WideString& src_;
  const WideString& dst_;
  MirroredEntries* mirrored_;
};

// Copies the folder `entry` of `from` as `name` into `to`, entry by entry:
// the copy, whole and open, or nothing (what was copied of it goes again).
// Refused entries stay behind with their lines.
Result<fs::Folder> CopyDirectory(const fs::Folder& from, const fs::Entry& entry, const fs::Folder& to,
                                 WideStringView name, const WideString& src, const WideString& dst,
                                 MirroredEntries* mirrored) {
  MirrorCopy policy(src, dst, mirrored);
  return fs::CopyFolder(from, entry, to, name, policy);
}

// Whether everything in `folder` would be placed as it is, with the lines a
// copy of it would write, depth first in the listing's order.
bool PlacedAsItIs(const fs::Folder& folder, const WideString& src, const WideString& dst,
                  std::vector<std::pair<WideString, WideString>>& lines) {
  const Result<std::vector<fs::Entry>> entries = folder.List();
  if (!entries) return false;
  for (const fs::Entry& entry : *entries) {
    const MirrorEntryAction action = ClassifyMirrorEntry(entry.kind, false);
    if (!IsPlacedAsItIs(action) || (action == MirrorEntryAction::kPlaceFile && !entry.opened)) return false;
    const WideString childSrc = src + u"\\" + entry.name;
    const WideString childDst = dst + u"\\" + entry.name;
    lines.emplace_back(childSrc, childDst);
    if (action == MirrorEntryAction::kPlaceDirectory) {
      const Result<fs::Folder> child = folder.Child(entry);
      if (!child || !PlacedAsItIs(*child, childSrc, childDst, lines)) return false;
    }
  }
  return true;
}

// An installed link that the platform cannot move as itself (Wine): it stays
// where it is, and the staged entry of its name is refused rather than kept
// waiting for a move that can never happen.
bool IsImmovableLink(const std::optional<fs::Entry>& existing, ErrorCode clearError) {
  return existing && existing->kind == fs::Kind::kLink && clearError == fs::kRefusedEntry;
}

}  // namespace

void Mirroring::Plan(const Result<fs::Folder>& source, const Result<fs::Folder>& destination) {
  sourceFolder_ = source ? &*source : nullptr;
  destinationFolder_ = destination ? &*destination : nullptr;
  destinationError_ = destination.error();
  planned_.clear();
  if (!source) {
    listError_ = source.error();
    return;
  }
  Result<std::vector<fs::Entry>> entries = source->List();
  if (!entries) {
    listError_ = entries.error();
    return;
  }
  listed_ = true;
  for (fs::Entry& entry : *entries) {
    const bool excluded = std::any_of(excluded_.begin(), excluded_.end(), [&](const WideString& excludedName) {
      return fs::SameFileName(entry.name, excludedName);
    });
    Planned planned;
    planned.action = ActionFor(entry, excluded);
    if (IsPlaced(planned.action) && destinationFolder_ != nullptr) {
      Result<fs::Entry> existing = destinationFolder_->Find(entry.name);
      if (existing) {
        planned.existing = std::move(*existing);
      } else if (existing.error() == ERROR_INVALID_NAME) {
        // The name opens another installed entry (an 8.3 alias): it is not that entry's to replace.
        planned.action = MirrorEntryAction::kRefuseName;
      }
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
  std::vector<Result<WideString>> results = discard.SetAside(*destinationFolder_, entries);
  for (size_t i = 0; i < owners.size(); ++i) {
    if (results[i]) {
      owners[i]->setAside = std::move(*results[i]);
    } else {
      owners[i]->clearError = results[i].error();
    }
  }
}

bool Mirroring::Blocked() const {
  return std::any_of(planned_.begin(), planned_.end(), [](const Planned& planned) {
    return planned.clearError != 0 && !IsImmovableLink(planned.existing, planned.clearError);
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
    if (planned.clearError != 0) {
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
    const Result<void> moved = fs::Rename(*sourceFolder_, entry, *destinationFolder_, entry.name);
    if (moved) return true;
    if (moved.error() == fs::kRefusedEntry) TakeOutWhatArrived(entry.name, dst);
  }
  // A copy is built in the batch and renamed into place, so that a crash
  // never leaves half a file where the installed one was.
  const Result<void> copied = discard_->PlaceCopy(*sourceFolder_, entry, *destinationFolder_, entry.name);
  if (copied) {
    Record(mirrored, src, entry, false);
    return true;
  }
  LogError(u"Copy file failed, error [%d]", copied.error());
  return false;
}

bool Mirroring::CopyDirectoryIntoPlace(const fs::Folder& from, const fs::Entry& entry, const WideString& src,
                                       const WideString& dst, MirroredEntries* mirrored) {
  // Built in the batch, then renamed into place whole: a crash never leaves
  // half a folder where the installed one was.
  const Result<fs::Folder> workbench = discard_->NewFolder();
  if (!workbench) {
    LogError(u"Copy file failed, error [%d]", workbench.error());
    return false;
  }
  Result<fs::Folder> copy = CopyDirectory(from, entry, *workbench, entry.name, src, dst, mirrored);
  if (!copy) return false;
  const Result<void> moved = copy->MoveTo(*destinationFolder_, entry.name);
  if (moved) return true;
  LogError(u"Copy file failed, error [%d]", moved.error());
  return false;
}

// Where a rename by path moved something other than the entry checked (it
// was swapped meanwhile), that goes out of the installation again, as
// itself, with a line. A link the platform cannot move as itself (Wine)
// stays, and the line says where.
void Mirroring::TakeOutWhatArrived(const WideString& name, const WideString& dst) {
  const Result<fs::Entry> arrived = destinationFolder_->Find(name);
  if (!arrived) return;
  if (arrived->kind == fs::Kind::kLink) {
    LogError((arrived->attributes & FILE_ATTRIBUTE_DIRECTORY) ? u"Linked directory not followed [%s]"
                                                              : u"Linked file not followed [%s]",
             dst);
  } else {
    LogError(u"Entry changed while deployed [%s]", dst);
  }
  // Best effort: what stays is in the installation's own name, for the next start to replace.
  static_cast<void>(discard_->Take(*destinationFolder_, *arrived));
}

// One rename, on the same volume: what a copy would have produced, in no time
// that grows with the folder's size. Whatever arrived is then looked at
// entry by entry; if anything in it is not placed as it is (a link, a file
// with more names, a name no path takes), the folder goes back and is copied.
bool Mirroring::MoveDirectory(const Planned& planned, const WideString& src, const WideString& dst) {
  const fs::Entry& entry = planned.entry;
  if (const Result<void> moved = fs::Rename(*sourceFolder_, entry, *destinationFolder_, entry.name); !moved) {
    if (moved.error() == fs::kRefusedEntry) TakeOutWhatArrived(entry.name, dst);
    return false;
  }
  std::vector<std::pair<WideString, WideString>> lines;
  const Result<fs::Entry> placed = destinationFolder_->Find(entry.name);
  bool asItIs = false;
  if (placed) {
    const Result<fs::Folder> folder = destinationFolder_->Child(*placed);
    asItIs = folder && PlacedAsItIs(*folder, src, dst, lines);
  }
  if (asItIs) {
    // Back to back, with nothing between them: one turn at the log file for the lot.
    const LogFileBurst burst;
    for (const auto& [from, to] : lines) LogInfo(u"Copying [%s] => [%s]", from, to);
    return true;
  }
  Result<void> back = placed ? fs::Rename(*destinationFolder_, *placed, *sourceFolder_, entry.name)
                             : Result<void>(Failure{placed.error()});
  if (back) return false;
  // It cannot go back (its name was taken meanwhile): out of the
  // installation into a folder of the batch, whole, and copied from there.
  const Result<fs::Folder> aside = placed ? discard_->NewFolder() : Result<fs::Folder>(Failure{placed.error()});
  const Result<void> taken =
      aside ? fs::Rename(*destinationFolder_, *placed, *aside, entry.name) : Result<void>(Failure{aside.error()});
  const Result<fs::Entry> copyFrom = taken ? aside->Find(entry.name) : Result<fs::Entry>(Failure{taken.error()});
  if (!copyFrom) {
    LogError(u"Leftover not removed [%s], error [%d]", dst, back.error());
    return true;  // neither placed nor back: nothing more can be done for it
  }
  return CopyDirectoryIntoPlace(*aside, *copyFrom, src, dst, nullptr);
}

void Mirroring::PutBack(const Planned& planned) {
  if (planned.setAside) discard_->PutBackOrKeepAside(*planned.setAside, *destinationFolder_, planned.entry.name);
}
