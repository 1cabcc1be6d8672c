#include "install/overlay_win.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "fs/file_win.h"
#include "fs/path_win.h"
#include "fs/tree_win.h"
#include "install/refusal_lines_win.h"
#include "install/workbench_win.h"

namespace {

using Line = std::pair<WideString, WideString>;  // what a "Copying [...] => [...]" line names

bool IsPlacedAsItIs(OverlayAction action) {
  return action == OverlayAction::kPlaceFile || action == OverlayAction::kPlaceDirectory;
}

bool IsRefused(OverlayAction action) {
  return action == OverlayAction::kRefuseLink || action == OverlayAction::kRefuseName ||
         action == OverlayAction::kRefuseUnreadable;
}

bool IsPlaced(OverlayAction action) {
  return action == OverlayAction::kPlaceFile || action == OverlayAction::kCopyFile ||
         action == OverlayAction::kPlaceDirectory;
}

OverlayAction ActionFor(const fs::Entry& entry, bool excluded) {
  const OverlayAction action = OverlayActionFor(entry.kind, excluded);
  const bool file = action == OverlayAction::kPlaceFile || action == OverlayAction::kCopyFile;
  return file && fs::NeverReadable(entry) ? OverlayAction::kRefuseUnreadable : action;
}

void SayRefusal(LineSink& say, OverlayAction action, const WideString& src, const fs::Entry& entry) {
  if (action == OverlayAction::kRefuseName) {
    say.Error(u"Name not deployable [%s]", src);
  } else if (action == OverlayAction::kRefuseUnreadable) {
    say.Error(u"Entry not deployable [%s], error [%d]", src, entry.openError);
  } else {
    SayLinkNotFollowed(say, src, (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  }
}

// What the overlay makes of each entry of a folder it copies: the lines of a
// copy, refusals said and left (refused entries stay behind), and anything
// else that fails stops the copy, so that the folder is placed whole or not
// at all. Folders are made owned, to go again.
class OverlayCopy : public fs::CopyPolicy {
 public:
  // `src` and `dst`: the folder's paths in the lines; `top`: its path below
  // the staged tree, where `left` keys what stays.
  OverlayCopy(const WideString& src, const WideString& dst, const WideString& top, LeftInStaged* left, LineSink& say)
      : CopyPolicy(fs::Folder::Sharing::kOwned), src_(src), dst_(dst), top_(top), left_(left), say_(say) {}

  // Whether a failure has said its line.
  bool said() const { return said_; }

  fs::CopyNext Refused(WideStringView below, const fs::Entry& entry, fs::CopyRefusal why) override {
    OverlayAction action = OverlayAction::kRefuseName;
    if (why == fs::CopyRefusal::kLink) action = OverlayAction::kRefuseLink;
    if (why == fs::CopyRefusal::kUnreadable) {
      // Held by another program: tried, and it fails for now.
      if (!fs::NeverReadable(entry)) return fs::CopyNext::kCopyAnyway;
      action = OverlayAction::kRefuseUnreadable;
    }
    SayRefusal(say_, action, fs::JoinBelow(src_, below), entry);
    Leave(below, nullptr);
    return fs::CopyNext::kGoOn;
  }

  void Copying(WideStringView below, const fs::Entry&) override {
    say_.Info(u"Copying [%s] => [%s]", fs::JoinBelow(src_, below), fs::JoinBelow(dst_, below));
  }

  void Copied(WideStringView below, const fs::Entry& entry) override { Leave(below, &entry); }

  fs::CopyNext Failed(WideStringView below, const fs::Entry& entry, fs::CopyStep step, ErrorCode error) override {
    // A file of that name was copied before it: an alias of it, made where Windows could not make both.
    if (step == fs::CopyStep::kCopy && error == ERROR_FILE_EXISTS) {
      SayRefusal(say_, OverlayAction::kRefuseName, fs::JoinBelow(src_, below), entry);
      Leave(below, nullptr);
      return fs::CopyNext::kGoOn;
    }
    say_.Error(u"Copy file failed, error [%d]", error);
    said_ = true;
    return fs::CopyNext::kStop;
  }

 private:
  // The entry stays in the staged tree: copied (`copied` as listed), or refused.
  void Leave(WideStringView below, const fs::Entry* copied) {
    if (left_ == nullptr) return;
    const WideString key = fs::JoinBelow(top_, below);
    if (copied != nullptr) {
      left_->Copied(key, *copied);
    } else {
      left_->Refused(key);
    }
  }

  const WideString& src_;
  const WideString& dst_;
  const WideString& top_;
  LeftInStaged* left_;
  LineSink& say_;
  bool said_ = false;
};

// Whether everything in `folder` would be placed as it is, with the lines a
// copy of it would write, depth first in the listing's order.
bool PlacedAsItIs(const fs::Folder& folder, const WideString& src, const WideString& dst, std::vector<Line>& lines) {
  const Result<std::vector<fs::Entry>> entries = folder.List();
  if (!entries) return false;
  for (const fs::Entry& entry : *entries) {
    const OverlayAction action = OverlayActionFor(entry.kind, false);
    if (!IsPlacedAsItIs(action) || (action == OverlayAction::kPlaceFile && !entry.opened)) return false;
    const WideString childSrc = fs::JoinBelow(src, entry.name);
    const WideString childDst = fs::JoinBelow(dst, entry.name);
    lines.emplace_back(childSrc, childDst);
    if (action == OverlayAction::kPlaceDirectory) {
      const Result<fs::Folder> child = folder.Child(entry);
      if (!child || !PlacedAsItIs(*child, childSrc, childDst, lines)) return false;
    }
  }
  return true;
}

// A rename refused as not of the entry listed: where the platform renames by
// path, what took the entry's name may have arrived in its place.
bool MayHaveArrived(const Result<void>& moved) {
  return moved.refusal() == fs::Refusal::kChanged || moved.refusal() == fs::Refusal::kLink;
}

// An installed link that the platform cannot move as itself (Wine): it stays
// where it is, and the staged entry of its name is refused rather than kept
// waiting for a move that can never happen.
bool IsImmovableLink(const std::optional<fs::Entry>& existing, const Failure& clearFailure) {
  return existing && existing->kind == fs::Kind::kLink && clearFailure.refusal == fs::Refusal::kLink;
}

}  // namespace

Overlay::Overlay(const OverlayTrees& trees, DiscardBatch& batch, LineSink& say)
    : trees_(trees), batch_(batch), say_(say) {
  if (!trees_.source) {
    listError_ = trees_.source.error();
    return;
  }
  Result<std::vector<fs::Entry>> entries = trees_.source->List();
  if (!entries) {
    listError_ = entries.error();
    return;
  }
  for (fs::Entry& entry : *entries) {
    const bool excluded = std::any_of(trees_.excluded.begin(), trees_.excluded.end(),
                                      [&](const WideString& name) { return fs::SameFileName(entry.name, name); });
    Planned planned;
    planned.action = ActionFor(entry, excluded);
    if (IsPlaced(planned.action) && trees_.destination) {
      Result<fs::Entry> existing = trees_.destination->Find(entry.name);
      if (existing) {
        planned.existing = std::move(*existing);
      } else if (existing.refusal() == fs::Refusal::kAlias) {
        // The name opens another installed entry: it is not that entry's to replace.
        planned.action = OverlayAction::kRefuseName;
      }
    }
    planned.entry = std::move(entry);
    planned_.push_back(std::move(planned));
  }
}

void Overlay::SetAside(Replacements& replacements) {
  if (!trees_.destination) return;
  std::vector<const fs::Entry*> entries;
  std::vector<Planned*> owners;
  for (Planned& planned : planned_) {
    if (!planned.existing) continue;
    entries.push_back(&*planned.existing);
    owners.push_back(&planned);
  }
  std::vector<Result<Replacement>> results =
      replacements.SetAside(*trees_.destination, trees_.destinationBelowRoot, entries);
  for (size_t i = 0; i < owners.size(); ++i) {
    if (results[i]) {
      owners[i]->aside.emplace(std::move(*results[i]));
    } else {
      owners[i]->clearFailure = results[i].failure();
    }
  }
}

bool Overlay::Blocked() const {
  return std::any_of(planned_.begin(), planned_.end(), [](const Planned& planned) {
    return planned.clearFailure.code != 0 && !IsImmovableLink(planned.existing, planned.clearFailure);
  });
}

bool SayNothingToLay(const OverlayTrees& trees, ErrorCode listError, LineSink& say) {
  say.Info(u"No file in path [%s].", trees.sourcePath);
  return listError == ERROR_FILE_NOT_FOUND || listError == ERROR_PATH_NOT_FOUND || listError == ERROR_DIRECTORY;
}

bool Overlay::Place(bool move, LeftInStaged* left) {
  if (listError_ != 0) return SayNothingToLay(trees_, listError_, say_);
  bool complete = true;
  for (Planned& planned : planned_) {
    if (!PlaceEntry(planned, move, left)) complete = false;
  }
  return complete;
}

bool Overlay::PlaceEntry(Planned& planned, bool move, LeftInStaged* left) {
  const fs::Entry& entry = planned.entry;
  if (planned.action == OverlayAction::kSkip) return true;
  const WideString src = fs::JoinBelow(trees_.sourcePath, entry.name);
  if (IsRefused(planned.action)) {
    SayRefusal(say_, planned.action, src, entry);
    if (left != nullptr) left->Refused(entry.name);
    return true;
  }
  const WideString dst = fs::JoinBelow(trees_.destinationPath, entry.name);
  if (planned.existing) {
    say_.Info(u"Removing old file [%s]", dst);
    if (planned.clearFailure.code != 0) {
      say_.Error(u"Remove old file failed, error [%d]", planned.clearFailure.code);
      if (!IsImmovableLink(planned.existing, planned.clearFailure)) return false;
      if (left != nullptr) left->Refused(entry.name);
      return true;
    }
  }
  say_.Info(u"Copying [%s] => [%s]", src, dst);
  if (!trees_.destination) {
    say_.Error(u"Copy file failed, error [%d]", trees_.destination.error());
    return false;
  }
  const bool placed = planned.action == OverlayAction::kPlaceDirectory ? PlaceFolder(planned, move, src, dst, left)
                                                                       : PlaceFile(planned, move, dst, left);
  // Not placed: what was set aside for it goes back, or is kept aside.
  planned.aside.reset();
  return placed;
}

// The entry stands whole in its place: what it replaces goes with the batch.
void Overlay::Placed(Planned& planned) {
  if (planned.aside) planned.aside->Commit();
}

bool Overlay::PlaceFile(Planned& planned, bool move, const WideString& dst, LeftInStaged* left) {
  const fs::Entry& entry = planned.entry;
  // A file with another name elsewhere is copied: the installed one has one name.
  if (move && planned.action == OverlayAction::kPlaceFile) {
    const Result<void> moved = fs::Rename(*trees_.source, entry, *trees_.destination, entry.name);
    if (moved) {
      Placed(planned);
      return true;
    }
    if (MayHaveArrived(moved)) TakeOutWhatArrived(entry, dst);
  }
  if (const Result<void> copied = PlaceFileCopy(batch_, *trees_.source, entry, *trees_.destination); !copied) {
    say_.Error(u"Copy file failed, error [%d]", copied.error());
    return false;
  }
  Placed(planned);
  if (left != nullptr) left->Copied(entry.name, entry);
  return true;
}

bool Overlay::PlaceFolder(Planned& planned, bool move, const WideString& src, const WideString& dst,
                          LeftInStaged* left) {
  const FolderMove moved = move ? MoveFolder(planned, src, dst) : FolderMove::kInSource;
  if (moved != FolderMove::kInSource) return moved == FolderMove::kPlaced;
  return trees_.source->Find(planned.entry.name) && CopyFolder(planned, *trees_.source, planned.entry, src, dst, left);
}

bool Overlay::CopyFolder(Planned& planned, const fs::Folder& from, const fs::Entry& entry, const WideString& src,
                         const WideString& dst, LeftInStaged* left) {
  OverlayCopy policy(src, dst, entry.name, left, say_);
  const Result<void> copied = PlaceFolderCopy(batch_, from, entry, *trees_.destination, policy);
  if (!copied) {
    if (!policy.said()) say_.Error(u"Copy file failed, error [%d]", copied.error());
    return false;
  }
  Placed(planned);
  return true;
}

// Where a rename by path moved something other than the entry checked (it
// was swapped meanwhile), that goes out of the installation again, as
// itself, with a line. A link the platform cannot move as itself (Wine)
// stays, and the line says where.
void Overlay::TakeOutWhatArrived(const fs::Entry& entry, const WideString& dst) {
  const Result<fs::Entry> arrived = trees_.destination->Find(entry.name);
  if (!arrived) return;
  if (arrived->kind == fs::Kind::kLink) {
    SayLinkNotFollowed(say_, dst, (arrived->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  } else {
    say_.Error(u"Entry changed while deployed [%s]", dst);
  }
  // Best effort: what stays is in the installation's own name, for the next start to replace.
  static_cast<void>(batch_.Take(*trees_.destination, *arrived));
}

// One rename, on the same volume: what a copy would have produced, in no time
// that grows with the folder's size. Whatever arrived is then looked at
// entry by entry; if anything in it is not placed as it is (a link, a file
// with more names, a name no path takes), the folder goes back and is copied.
Overlay::FolderMove Overlay::MoveFolder(Planned& planned, const WideString& src, const WideString& dst) {
  const fs::Entry& entry = planned.entry;
  const fs::Folder& source = *trees_.source;
  const fs::Folder& destination = *trees_.destination;
  if (const Result<void> moved = fs::Rename(source, entry, destination, entry.name); !moved) {
    if (MayHaveArrived(moved)) TakeOutWhatArrived(entry, dst);
    return FolderMove::kInSource;
  }
  std::vector<Line> lines;
  const Result<fs::Entry> placed = destination.Find(entry.name);
  if (placed) {
    const Result<fs::Folder> folder = destination.Child(*placed);
    if (folder && PlacedAsItIs(*folder, src, dst, lines)) {
      Placed(planned);
      // Back to back, with nothing between them: one turn at the log file for the lot.
      const SinkBurst burst(say_);
      for (const auto& [from, to] : lines) say_.Info(u"Copying [%s] => [%s]", from, to);
      return FolderMove::kPlaced;
    }
  }
  const Result<void> back = placed ? fs::Rename(destination, *placed, source, entry.name) : placed.failure();
  if (back) return FolderMove::kInSource;
  // It cannot go back (its name was taken meanwhile): out of the
  // installation into a folder of the batch, whole, and copied from there.
  const Result<fs::Folder> apart = placed ? NewBatchFolder(batch_) : placed.failure();
  const Result<void> taken = apart ? fs::Rename(destination, *placed, *apart, entry.name) : apart.failure();
  const Result<fs::Entry> copyFrom = taken ? apart->Find(entry.name) : taken.failure();
  if (!copyFrom) {
    say_.Error(u"Leftover not removed [%s], error [%d]", dst, back.error());
    return FolderMove::kFailed;
  }
  return CopyFolder(planned, *apart, *copyFrom, src, dst, nullptr) ? FolderMove::kPlaced : FolderMove::kFailed;
}
