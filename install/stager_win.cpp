#include "install/stager_win.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "fs/file_win.h"
#include "fs/folder_win.h"
#include "fs/path_win.h"
#include "fs/tree_win.h"
#include "install/deployment_lock_win.h"
#include "install/kept_record_win.h"
#include "install/paths.h"
#include "install/published_mark_win.h"
#include "install/refusal_lines_win.h"
#include "install/staging.h"
#include "win/wide.h"

namespace {

// Where a copy comes from: the update folder the stager was given, or the
// update staged before, combined with it.
enum class CopyFrom { kGivenUpdate, kStagedBefore };

// What the stager makes of each entry it copies into the staging folder. A
// link fails the copy (a launcher would refuse it, and its content would be
// missing); a name Windows cannot hold, or one that reaches an entry copied
// before it (its 8.3 alias, made where Windows could not make both), is
// skipped with a line. An entry of the update staged before that can never
// be read is skipped with a line too: it must not fail every later publish.
// With `names`, only the top-level entries of those names are copied, and a
// top-level link or unaddressable name among them is passed by unsaid.
class StagerCopy : public fs::CopyPolicy {
 public:
  StagerCopy(const fs::Folder& from, CopyFrom origin, LineSink& say, const std::vector<WideString>* names = nullptr)
      : from_(from), origin_(origin), say_(say), names_(names) {}

  // Whether a failure has said its line (else it was the listing of the top).
  bool said() const { return said_; }

  bool Wanted(WideStringView below, const fs::Entry& entry) override {
    return !Chosen(below) || std::find(names_->begin(), names_->end(), entry.name) != names_->end();
  }

  fs::CopyNext Refused(WideStringView below, const fs::Entry& entry, fs::CopyRefusal why) override {
    const WideString source = Source(below);
    switch (why) {
      case fs::CopyRefusal::kLink:
        if (Chosen(below)) return fs::CopyNext::kGoOn;
        say_.Error(u"A link cannot be staged [%s]", source);
        said_ = true;
        return fs::CopyNext::kStop;
      case fs::CopyRefusal::kName:
        if (Chosen(below)) return fs::CopyNext::kGoOn;
        say_.Info(u"Not staged, a name Windows cannot hold [%s]", source);
        return fs::CopyNext::kGoOn;
      case fs::CopyRefusal::kAlias:
        if (Chosen(below)) return Stop(source, ERROR_ALREADY_EXISTS);
        return SkipAlias(source);
      case fs::CopyRefusal::kUnreadable:
        break;
    }
    return NotReadable(source, entry, entry.openError);
  }

  fs::CopyNext Failed(WideStringView below, const fs::Entry& entry, fs::CopyStep step, ErrorCode error) override {
    const WideString source = Source(below);
    switch (step) {
      case fs::CopyStep::kCreate:
        if (error != ERROR_ALREADY_EXISTS || Chosen(below)) return Stop(source, error);
        return SkipAlias(source);
      case fs::CopyStep::kOpen:
        return Stop(source, error);
      case fs::CopyStep::kList:
        say_.Error(u"Cannot read [%s], error [%d]", source, error);
        said_ = true;
        return fs::CopyNext::kStop;
      case fs::CopyStep::kCopy:
        break;
    }
    if (error == ERROR_FILE_EXISTS && !Chosen(below)) return SkipAlias(source);
    return NotReadable(source, entry, error);
  }

 private:
  // A top-level entry of a copy of chosen names.
  bool Chosen(WideStringView below) const { return names_ != nullptr && below.find(u'\\') == WideStringView::npos; }
  WideString Source(WideStringView below) const { return from_.path() + u"\\" + WideString(below); }

  fs::CopyNext SkipAlias(const WideString& source) {
    say_.Info(u"Not staged, a name that reaches another entry [%s]", source);
    return fs::CopyNext::kGoOn;
  }

  fs::CopyNext Stop(const WideString& source, ErrorCode error) {
    say_.Error(u"Cannot copy [%s], error [%d]", source, error);
    said_ = true;
    return fs::CopyNext::kStop;
  }

  // An entry that could not be read: skipped when it comes from the update
  // staged before and never will be, else the copy stops.
  fs::CopyNext NotReadable(const WideString& source, const fs::Entry& entry, ErrorCode error) {
    if (origin_ == CopyFrom::kStagedBefore && fs::NeverReadable(entry, error)) {
      say_.Info(u"Not kept from the update staged before, it cannot be read [%s], error [%d]", source, error);
      return fs::CopyNext::kGoOn;
    }
    return Stop(source, error);
  }

  const fs::Folder& from_;
  CopyFrom origin_;
  LineSink& say_;
  const std::vector<WideString>* names_;
  bool said_ = false;
};

// Copies the folder `from` into the empty folder `to`, entry by entry, as
// StagerCopy says. A failure has said its line.
Result<void> CopyTree(const fs::Folder& from, const fs::Folder& to, CopyFrom origin, LineSink& say,
                      const std::vector<WideString>* names = nullptr) {
  StagerCopy policy(from, origin, say, names);
  const Result<void> copied = fs::CopyContent(from, to, policy);
  if (!copied && !policy.said()) say.Error(u"Cannot read [%s], error [%d]", from.path(), copied.error());
  return copied;
}

std::vector<WideString> Names(const std::vector<fs::Entry>& entries) {
  std::vector<WideString> names;
  names.reserve(entries.size());
  for (const fs::Entry& entry : entries) names.push_back(entry.name);
  return names;
}

// Copies the entries of `older` that `newer` lacks, as a deployment of
// `older` followed by one of `newer` would leave them. A failure has said
// its line (`unreadable`, naming `whose`, when a folder cannot be listed).
Result<void> AddMissing(const fs::Folder& older, const fs::Folder& newer, WideStringView unreadable,
                        const WideString& whose, LineSink& say) {
  const Result<std::vector<fs::Entry>> oldEntries = older.List(fs::Probe::kListing);
  const Result<std::vector<fs::Entry>> newEntries =
      oldEntries ? newer.List(fs::Probe::kListing) : Result<std::vector<fs::Entry>>(oldEntries.failure());
  if (!newEntries) {
    say.Error(unreadable, whose, newEntries.error());
    return newEntries.failure();
  }
  const std::vector<WideString> names = EntriesThatStay(Names(*oldEntries), Names(*newEntries), fs::SameFileName);
  return CopyTree(older, newer, CopyFrom::kStagedBefore, say, &names);
}

// Adds to the combination `combined` what of the staged update `old` a
// deployment of it followed by one of `combined` would leave: its top-level
// entries that `combined` lacks, and its fonts that `combined` lacks. A
// failure has said its line.
Result<void> AddWhatStays(const fs::Folder& old, const fs::Folder& combined, WideStringView serverHost, LineSink& say) {
  if (Result<void> copied = AddMissing(old, combined, u"Cannot read [%s], error [%d]", old.path(), say); !copied) {
    return copied;
  }
  // The top-level "update" entry carries the fonts, which are placed one by one.
  const Location fonts = FontsBelow(serverHost);
  const Result<fs::Folder> oldFonts = old.OpenBelow(fonts.text(), false);
  if (!oldFonts) return Success();
  const Result<fs::Folder> newFonts = combined.OpenBelow(fonts.text(), true);
  if (!newFonts) {
    say.Error(u"Cannot combine the fonts of [%s], error [%d]", old.path(), newFonts.error());
    return newFonts.failure();
  }
  return AddMissing(*oldFonts, *newFonts, u"Cannot combine the fonts of [%s], error [%d]", old.path(), say);
}

}  // namespace

Result<void> MoveStagerFolder(fs::Folder& folder, const fs::Folder& to, WideStringView name) {
  for (int retry = 0;; ++retry) {
    Result<void> moved = folder.MoveTo(to, name);
    const bool held = moved.error() == ERROR_SHARING_VIOLATION || moved.error() == ERROR_ACCESS_DENIED;
    if (moved || !held || retry == kStagerMoveRetries) return moved;
    Sleep(kStagerMoveRetryMs);
  }
}

namespace {

// A stager's folder, owned: removable, and recognised by the next stager as
// belonging to a live one (which it is, while this handle is open).
Result<fs::Folder> Own(const fs::Folder& parent, const fs::Entry& entry) {
  return parent.Child(entry, fs::Folder::Sharing::kOwned);
}

// What to do with a dead stager's swap cut in two while something else holds
// the candidate's name: a publish leaves it for a later run (the update it
// set aside is in none of the candidates, so deleting it would lose it); a
// withdrawal deletes it with the rest, as it would the swap once finished.
enum class CutSwap { kKeep, kDelete };

// The folders one dead stager left, opened as its own (Sharing::kOwned).
struct DeadStager {
  WideString owner;
  std::array<std::optional<fs::Folder>, 4> folders;  // by StagerFolderKind
  bool whole = true;                                 // every folder of its was opened; else it is left as it is

  std::optional<fs::Folder>& operator[](StagerFolderKind kind) { return folders[static_cast<size_t>(kind)]; }
};

// The dead stagers' folders beside `leaf` in `parent`, by owner. A folder
// its stager still holds open cannot be opened so: it belongs to a live
// stager, whatever its process id, and all of that owner's folders stay.
std::vector<DeadStager> DeadStagers(const fs::Folder& parent, WideStringView leaf) {
  std::vector<DeadStager> dead;
  const Result<std::vector<fs::Entry>> listed = parent.List(fs::Probe::kListing);
  if (!listed) return dead;
  for (const fs::Entry& entry : *listed) {
    const std::optional<StagerFolder> folder = ParseStagerFolderName(leaf, entry.name);
    if (!folder) continue;
    auto stager = std::find_if(dead.begin(), dead.end(), [&](const DeadStager& d) { return d.owner == folder->owner; });
    if (stager == dead.end()) {
      dead.emplace_back();
      dead.back().owner = folder->owner;
      stager = std::prev(dead.end());
    }
    Result<fs::Folder> owned = Own(parent, entry);
    std::optional<fs::Folder>& slot = (*stager)[folder->kind];
    // Two entries of one kind and owner (names the platform tells apart only
    // by case): not a stager's own doing, left alone.
    if (!owned || slot.has_value()) {
      stager->whole = false;
      continue;
    }
    slot.emplace(std::move(*owned));
  }
  return dead;
}

// A dead stager that set an update aside while nothing holds the candidate's
// name was cut in its swap: its copy is published when it was made whole
// (".complete-"); otherwise the update it set aside goes back, as a copy
// that may lack entries is never published. Once its successor is in place,
// an update set aside goes with the rest of a dead stager's folders. Whether
// its folders may go now.
bool FinishSwap(DeadStager& stager, const fs::Folder& parent, WideStringView leaf, CutSwap cutSwap, LineSink& say) {
  std::optional<fs::Folder>& replaced = stager[StagerFolderKind::kReplaced];
  std::optional<fs::Folder>& complete = stager[StagerFolderKind::kComplete];
  if (!replaced) return true;
  const bool candidateFree = parent.Find(leaf).error() == ERROR_FILE_NOT_FOUND;
  if (complete && candidateFree) {
    if (!MoveStagerFolder(*complete, parent, leaf)) return false;
    complete.reset();
    say.Info(u"Finished the swap of an interrupted stager [%s]", parent.PathOf(leaf));
  } else if (complete) {
    if (cutSwap == CutSwap::kDelete) return true;
    say.Info(u"Kept the swap of an interrupted stager, the candidate's name is taken [%s]", replaced->path());
    return false;
  } else if (stager[StagerFolderKind::kStaging] && candidateFree) {
    if (!MoveStagerFolder(*replaced, parent, leaf)) return false;
    replaced.reset();
    say.Info(u"Put back the update an interrupted stager had set aside [%s]", parent.PathOf(leaf));
  }
  return true;
}

// Finishes or deletes what dead stagers left beside `leaf` in `parent`
// (FinishSwap). What cannot be done is met again by the next stager.
void FinishLeftovers(const fs::Folder& parent, WideStringView leaf, CutSwap cutSwap, LineSink& say) {
  for (DeadStager& stager : DeadStagers(parent, leaf)) {
    if (!stager.whole || !FinishSwap(stager, parent, leaf, cutSwap, say)) continue;
    for (std::optional<fs::Folder>& left : stager.folders) {
      if (left) static_cast<void>(fs::RemoveContentAndSelf(*left));
    }
  }
}

// Whether `inner` is `outer` or lies below it, as the platform names both.
bool Within(WideString inner, const WideString& outer) {
  std::replace(inner.begin(), inner.end(), u'/', u'\\');
  if (outer.empty() || inner.size() < outer.size()) return false;
  if (!fs::SameFileName(WideStringView(inner).substr(0, outer.size()), outer)) return false;
  return inner.size() == outer.size() || inner[outer.size()] == u'\\';
}

// The staged update a stager acts on, and where it lies.
struct Candidate {
  fs::Folder root;      // the installation's platform folder
  WideString gameRoot;  // its path, as launchers name it
  Location below;       // the candidate, below the root
  WideString path;      // its whole path, in lines
  WideString owner;     // this stager's owner token
};

// The candidate of `target`. The installation's platform folder must exist,
// as itself (a link is refused): nothing is created in a folder that is not
// an installation.
Result<Candidate> FindCandidate(const StagerTarget& target) {
  const Result<fs::Folder> install = fs::Folder::Open(target.installDir);
  if (!install) return install.failure();
  Result<fs::Folder> root = install->OpenBelow(target.platformDirName, false);
  if (!root) return root.failure();
  const WideString gameRoot = GameRootFromInstallDir(target.installDir, target.platformDirName);
  const UpdateCandidates candidates = UpdateCandidatesBelowGameRoot(target.binary, target.serverHost, fs::SameFileName);
  const Location& below = target.test ? candidates.test : candidates.production;
  return Candidate{std::move(*root), gameRoot, below, below.Below(gameRoot),
                   StagerOwnerToken(GetCurrentProcessId(), GetTickCount64())};
}

// Says why there is no candidate: a link where the installation's platform
// folder belongs fails; no such folder refuses the installation.
StagerOutcome NoCandidate(const StagerTarget& target, const Failure& failure, LineSink& say) {
  const WideString platformDir(target.platformDirName);
  if (failure.refusal == fs::Refusal::kLink) {
    SayLinkNotFollowed(say, target.installDir + u"\\" + platformDir);
    return StagerOutcome::kFailed;
  }
  say.Error(u"Not an installation [%s]: it has no folder %s", target.installDir, platformDir);
  return StagerOutcome::kRefused;
}

// The folder that holds the candidate, each step below the installation's
// root opened as itself (created when `create`). A link on the way is
// refused with a line naming it.
Result<fs::Folder> OpenCandidateParent(const Candidate& candidate, bool create, LineSink& say) {
  fs::Walked walked = candidate.root.Walk(candidate.below.parent(), create);
  SayIfLinked(say, walked);
  return std::move(walked.folder);
}

// Writes the mark of the folder `name` in `parent` as the mark of the
// candidate `leaf`, listing it through a handle opened for that alone.
Result<void> MarkWhole(const fs::Folder& parent, WideStringView leaf, WideStringView name) {
  const Result<fs::Entry> entry = parent.Find(name);
  if (!entry) return entry.failure();
  const Result<fs::Folder> tree = parent.Child(*entry);
  if (!tree) return tree.failure();
  return WritePublishedMark(parent, leaf, *tree, *entry);
}

// One publish, from the copy in the staging folder to the candidate's name.
class Publication {
 public:
  Publication(const Candidate& candidate, fs::Folder parent, fs::Folder staging, LineSink& say)
      : candidate_(candidate), parent_(std::move(parent)), staging_(std::move(staging)), say_(say) {}

  // The update copied; then, under the deployment lock, the copy combined
  // with the update staged before and swapped in; then what it replaces goes.
  StagerOutcome Run(const fs::Folder& update, const WideString& updatePath, const StagerTarget& target);

 private:
  bool Combine(WideStringView serverHost);
  bool PrepareSwap(const WideString& completeName);
  StagerOutcome Swap(const WideString& updatePath, const StagerTarget& target, const Result<void>& marked);
  StagerOutcome Fail();
  WideStringView leaf() const { return candidate_.below.leaf(); }
  WideString FolderName(StagerFolderKind kind) const { return StagerFolderName(leaf(), kind, candidate_.owner); }

  const Candidate& candidate_;
  fs::Folder parent_;
  fs::Folder staging_;                  // the copy, owned until it is published
  std::optional<fs::Folder> replaced_;  // the update staged before, owned once found
  LineSink& say_;
};

// Every failure has said its line; the copy goes with it.
StagerOutcome Publication::Fail() {
  // Through a handle opened for that alone: once combined, the copy's own
  // handle may show its listing from before (Wine keeps a handle's first
  // listing), and what the combination added would stay.
  const WideString name = staging_.path().substr(staging_.path().rfind(u'\\') + 1);
  { const fs::Folder closed = std::move(staging_); }
  const Result<fs::Entry> copy = parent_.Find(name);
  const Result<fs::Folder> owned = copy ? Own(parent_, *copy) : copy.failure();
  // Best effort: what stays of it is a dead stager's folder to the next one.
  if (owned) static_cast<void>(fs::RemoveContentAndSelf(*owned));
  return StagerOutcome::kFailed;
}

// Finishes what dead stagers left, then adds to the copy what stays of the
// update staged before, if any.
bool Publication::Combine(WideStringView serverHost) {
  FinishLeftovers(parent_, leaf(), CutSwap::kKeep, say_);
  const Result<fs::Entry> old = parent_.Find(leaf());
  if (!old) return true;
  Result<fs::Folder> owned = Own(parent_, *old);
  if (!owned) {
    say_.Error(u"Cannot read the staged update [%s], error [%d]", candidate_.path, owned.error());
    return false;
  }
  replaced_.emplace(std::move(*owned));
  return AddWhatStays(*replaced_, staging_, serverHost, say_).ok();
}

// The copy is whole: renamed so in one step, it is one a later stager may
// publish if this one is cut short in the swap. Then the update staged
// before is set aside.
bool Publication::PrepareSwap(const WideString& completeName) {
  if (const Result<void> renamed = MoveStagerFolder(staging_, parent_, completeName); !renamed) {
    say_.Error(u"Cannot rename into place [%s], error [%d]", staging_.path(), renamed.error());
    return false;
  }
  if (!replaced_) return true;
  const Result<void> setAside = MoveStagerFolder(*replaced_, parent_, FolderName(StagerFolderKind::kReplaced));
  if (!setAside) {
    say_.Error(u"Cannot set aside the staged update [%s], error [%d]", candidate_.path, setAside.error());
  }
  return setAside.ok();
}

// The one rename that publishes the copy. When it fails, the update staged
// before goes back; when that fails too, both stay whole, the copy under its
// ".complete-" name: once the candidate's name is free, the next stager
// publishes the copy, and only then deletes the update it replaces.
StagerOutcome Publication::Swap(const WideString& updatePath, const StagerTarget& target, const Result<void>& marked) {
  if (target.beforeSwap) target.beforeSwap();
  if (const Result<void> placed = MoveStagerFolder(staging_, parent_, leaf()); !placed) {
    say_.Error(u"Cannot rename into place [%s], error [%d]", staging_.path(), placed.error());
    if (!replaced_) return Fail();
    if (const Result<void> back = MoveStagerFolder(*replaced_, parent_, leaf()); !back) {
      say_.Error(u"Cannot put back the update staged before, it stays in [%s], error [%d]", replaced_->path(),
                 back.error());
      return StagerOutcome::kFailed;
    }
    return Fail();
  }
  // The record of a start that kept the update before speaks of another update now.
  static_cast<void>(RemoveKeptRecord(parent_, leaf()));
  say_.Info(u"Staged [%s] as [%s]%s%s", updatePath, candidate_.path,
            replaced_ ? u", combined with the update staged there" : u"", target.hostFrom);
  if (!marked) {
    say_.Error(u"Not marked as published whole, a launcher pauses before deploying it [%s], error [%d]",
               candidate_.path, marked.error());
  }
  return StagerOutcome::kDone;
}

StagerOutcome Publication::Run(const fs::Folder& update, const WideString& updatePath, const StagerTarget& target) {
  if (!CopyTree(update, staging_, CopyFrom::kGivenUpdate, say_)) return Fail();
  {
    // No launcher deploys while the staged update is combined and swapped.
    const Result<DeploymentLock> lock = DeploymentLock::Take(candidate_.gameRoot);
    if (!lock) {
      say_.Error(u"Another program holds the installation's deployment lock; nothing staged");
      return Fail();
    }
    // The folder the copy went to must still be the one on the way from the
    // installation's root: nothing more is done through a link.
    const Result<fs::Folder> again = OpenCandidateParent(candidate_, false, say_);
    if (!again || !fs::SameFileName(again->finalPath(), parent_.finalPath())) {
      say_.Error(u"The staging folder moved while the update was copied; nothing staged");
      return Fail();
    }
    const WideString completeName = FolderName(StagerFolderKind::kComplete);
    if (!Combine(target.serverHost) || !PrepareSwap(completeName)) return Fail();
    // Made now, of the whole combination, before the one rename publishes
    // it: a launcher that finds it matching deploys without its pause. Listed
    // through a handle of its own: the copy's handle may show its listing
    // from before the combination (Wine keeps a handle's first listing).
    const Result<void> marked = MarkWhole(parent_, leaf(), completeName);
    if (const StagerOutcome swapped = Swap(updatePath, target, marked); swapped != StagerOutcome::kDone) {
      return swapped;
    }
  }
  if (replaced_) {
    if (const Result<void> removed = fs::RemoveContentAndSelf(*replaced_); !removed) {
      say_.Error(u"Cannot delete the replaced staged update [%s], error [%d]", replaced_->path(), removed.error());
    }
  }
  return StagerOutcome::kDone;
}

}  // namespace

StagerOutcome PublishUpdate(const fs::Folder& update, const WideString& updatePath, const StagerTarget& target,
                            LineSink& say) {
  const Result<Candidate> found = FindCandidate(target);
  if (!found) return NoCandidate(target, found.failure(), say);
  const Candidate& candidate = *found;
  const WideString stagingFolder = candidate.path.substr(0, candidate.path.find_last_of(u"\\/"));
  // The update folder must not hold the staging folder: the copy would copy
  // itself until its paths grew too long.
  if (Within(Location(WideString(candidate.below.parent())).Below(candidate.root.finalPath()), update.finalPath())) {
    say.Error(u"Refused update folder [%s]: it holds the staging folder [%s]", updatePath, stagingFolder);
    return StagerOutcome::kRefused;
  }
  // The new update, under a name no launcher takes for one, while launchers
  // go on as they please. Owned by this stager until it is published.
  Result<fs::Folder> parent = OpenCandidateParent(candidate, true, say);
  if (!parent) {
    if (parent.refusal() != fs::Refusal::kLink) {
      say.Error(u"Cannot create the folder of [%s], error [%d]", candidate.path, parent.error());
    }
    return StagerOutcome::kFailed;
  }
  const WideString stagingName = StagerFolderName(candidate.below.leaf(), StagerFolderKind::kStaging, candidate.owner);
  Result<fs::Folder> staging = parent->Create(stagingName, fs::Folder::Sharing::kOwned);
  if (!staging) {
    say.Error(u"Cannot create [%s], error [%d]", parent->PathOf(stagingName), staging.error());
    return StagerOutcome::kFailed;
  }
  Publication publication(candidate, std::move(*parent), std::move(*staging), say);
  return publication.Run(update, updatePath, target);
}

StagerOutcome WithdrawUpdate(const StagerTarget& target, LineSink& say) {
  const Result<Candidate> found = FindCandidate(target);
  if (!found) return NoCandidate(target, found.failure(), say);
  const Candidate& candidate = *found;
  const WideStringView leaf = candidate.below.leaf();

  const Result<DeploymentLock> lock = DeploymentLock::Take(candidate.gameRoot);
  if (!lock) {
    say.Error(u"Another program holds the installation's deployment lock; nothing withdrawn");
    return StagerOutcome::kFailed;
  }
  const Result<fs::Folder> parent = OpenCandidateParent(candidate, false, say);
  if (!parent && parent.refusal() == fs::Refusal::kLink) return StagerOutcome::kFailed;
  if (parent) {
    // A dead stager's swap cut in two would publish again: finished first, then withdrawn.
    FinishLeftovers(*parent, leaf, CutSwap::kDelete, say);
    // A mark without its update counts for nothing, but goes with it; so does the record of a kept one.
    static_cast<void>(RemovePublishedMark(*parent, leaf));
    static_cast<void>(RemoveKeptRecord(*parent, leaf));
  }
  const Result<fs::Entry> staged = parent ? parent->Find(leaf) : parent.failure();
  if (!staged) {
    say.Info(u"Nothing staged [%s]", candidate.path);
    return StagerOutcome::kDone;
  }
  // One rename takes it away from every launcher; deleting it may take longer.
  const WideString withdrawn = StagerFolderName(leaf, StagerFolderKind::kWithdrawn, candidate.owner);
  if (const Result<void> renamed = fs::Rename(*parent, *staged, *parent, withdrawn); !renamed) {
    say.Error(u"Cannot withdraw [%s], error [%d]", candidate.path, renamed.error());
    return StagerOutcome::kFailed;
  }
  const Result<fs::Entry> aside = parent->Find(withdrawn);
  const Result<void> removed = aside ? fs::Remove(*parent, *aside) : Result<void>(aside.failure());
  if (!removed) {
    say.Error(u"Withdrawn, but not yet deleted [%s], error [%d]", parent->PathOf(withdrawn), removed.error());
  }
  say.Info(u"Withdrawn [%s]", candidate.path);
  return StagerOutcome::kDone;
}

namespace {

// Says the lines of the record a start left beside an update it kept.
void SayKeptRecord(const Candidate& candidate, const std::vector<std::string>& lines, LineSink& say) {
  say.Info(u"Kept after an incomplete deployment [%s]: the next start deploys it again. The launcher's record:",
           candidate.path);
  for (const std::string& line : lines) {
    // The record is UTF-8; a sequence that is not becomes U+FFFD.
    const int units = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
    WideString wide(static_cast<size_t>(units > 0 ? units : 0), u'\0');
    if (units > 0) {
      MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), AsWbuf(wide.data()), units);
    }
    say.Info(u"  %s", wide);
  }
}

}  // namespace

StagedState ReportStagedState(const StagerTarget& target, LineSink& say) {
  const Result<Candidate> found = FindCandidate(target);
  if (!found) {
    return NoCandidate(target, found.failure(), say) == StagerOutcome::kRefused ? StagedState::kRefused
                                                                                : StagedState::kFailed;
  }
  const Candidate& candidate = *found;
  const WideStringView leaf = candidate.below.leaf();
  const Result<fs::Folder> parent = OpenCandidateParent(candidate, false, say);
  if (!parent && parent.refusal() == fs::Refusal::kLink) return StagedState::kFailed;
  if (!parent || !parent->Find(leaf)) {
    say.Info(u"Nothing staged [%s]", candidate.path);
    return StagedState::kNothing;
  }
  if (const Result<std::vector<std::string>> kept = ReadKeptRecord(*parent, leaf); kept) {
    SayKeptRecord(candidate, *kept, say);
    return StagedState::kKept;
  }
  if (IsPublishedWhole(*parent, leaf)) {
    say.Info(u"Staged [%s], published whole: the next start deploys it without pausing", candidate.path);
    return StagedState::kPublishedWhole;
  }
  say.Info(u"Staged [%s], not published whole: the next start pauses before deploying it", candidate.path);
  return StagedState::kNotPublishedWhole;
}
