#include "install/stager_win.h"

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "fs/folder_win.h"
#include "fs/path_win.h"
#include "fs/tree_win.h"
#include "install/deployment_lock_win.h"
#include "install/kept_record_win.h"
#include "install/paths.h"
#include "install/published_mark_win.h"
#include "install/staging.h"
#include "win/wide.h"

namespace {

WideString ErrorText(const WideString& what, const WideString& path, ErrorCode error) {
  return what + u" [" + path + u"], error [" + DecimalText(error) + u"]";
}

// Says what stopped the work, and returns that as the failure.
Failure Stop(const StagerSink& say, const WideString& what, const WideString& path, ErrorCode error) {
  say(ErrorText(what, path, error));
  return Failure{error};
}

// Where a copy comes from: the update folder the stager was given, or the
// update staged before, combined with it.
enum class CopyFrom { kGivenUpdate, kStagedBefore };

// Whether the entry cannot be read, however long one waits: a pipe under
// Wine, an entry whose rights deny the stager. Another program holding it
// open is not that.
bool NeverReadable(const fs::Entry& entry, ErrorCode copyError) {
  const ErrorCode error = entry.opened ? copyError : entry.openError;
  return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ||
         (!entry.opened && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION);
}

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
  StagerCopy(const fs::Folder& from, CopyFrom origin, const StagerSink& say,
             const std::vector<WideString>* names = nullptr)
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
        say_(u"A link cannot be staged [" + source + u"]");
        said_ = true;
        return fs::CopyNext::kStop;
      case fs::CopyRefusal::kName:
        if (Chosen(below)) return fs::CopyNext::kGoOn;
        say_(u"Not staged, a name Windows cannot hold [" + source + u"]");
        return fs::CopyNext::kGoOn;
      case fs::CopyRefusal::kAlias:
        if (Chosen(below)) return Stop(source, ERROR_ALREADY_EXISTS);
        say_(u"Not staged, a name that reaches another entry [" + source + u"]");
        return fs::CopyNext::kGoOn;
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
        say_(u"Not staged, a name that reaches another entry [" + source + u"]");
        return fs::CopyNext::kGoOn;
      case fs::CopyStep::kOpen:
        return Stop(source, error);
      case fs::CopyStep::kList:
        say_(ErrorText(u"Cannot read", source, error));
        said_ = true;
        return fs::CopyNext::kStop;
      case fs::CopyStep::kCopy:
        break;
    }
    if (error == ERROR_FILE_EXISTS && !Chosen(below)) {
      say_(u"Not staged, a name that reaches another entry [" + source + u"]");
      return fs::CopyNext::kGoOn;
    }
    return NotReadable(source, entry, error);
  }

 private:
  // A top-level entry of a copy of chosen names.
  bool Chosen(WideStringView below) const { return names_ != nullptr && below.find(u'\\') == WideStringView::npos; }
  WideString Source(WideStringView below) const { return from_.path() + u"\\" + WideString(below); }

  fs::CopyNext Stop(const WideString& source, ErrorCode error) {
    say_(ErrorText(u"Cannot copy", source, error));
    said_ = true;
    return fs::CopyNext::kStop;
  }

  // An entry that could not be read: skipped when it comes from the update
  // staged before and never will be, else the copy stops.
  fs::CopyNext NotReadable(const WideString& source, const fs::Entry& entry, ErrorCode error) {
    if (origin_ == CopyFrom::kStagedBefore && NeverReadable(entry, error)) {
      say_(ErrorText(u"Not kept from the update staged before, it cannot be read", source, error));
      return fs::CopyNext::kGoOn;
    }
    return Stop(source, error);
  }

  const fs::Folder& from_;
  CopyFrom origin_;
  const StagerSink& say_;
  const std::vector<WideString>* names_;
  bool said_ = false;
};

// Copies the folder `from` into the empty folder `to`, entry by entry, as
// StagerCopy says. A failure has said its line.
Result<void> CopyTree(const fs::Folder& from, const fs::Folder& to, CopyFrom origin, const StagerSink& say,
                      const std::vector<WideString>* names = nullptr) {
  StagerCopy policy(from, origin, say, names);
  const Result<void> copied = fs::CopyContent(from, to, policy);
  if (!copied && !policy.said()) say(ErrorText(u"Cannot read", from.path(), copied.error()));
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
// its line (`what` of `whose` when a folder cannot be listed).
Result<void> AddMissing(const fs::Folder& older, const fs::Folder& newer, const WideString& what,
                        const WideString& whose, const StagerSink& say) {
  const Result<std::vector<fs::Entry>> oldEntries = older.List(fs::Probe::kListing);
  if (!oldEntries) return Stop(say, what, whose, oldEntries.error());
  const Result<std::vector<fs::Entry>> newEntries = newer.List(fs::Probe::kListing);
  if (!newEntries) return Stop(say, what, whose, newEntries.error());
  const std::vector<WideString> names = EntriesThatStay(Names(*oldEntries), Names(*newEntries), fs::SameFileName);
  return CopyTree(older, newer, CopyFrom::kStagedBefore, say, &names);
}

// Adds to the combination `combined` what of the staged update `old` a
// deployment of it followed by one of `combined` would leave: its top-level
// entries that `combined` lacks, and its fonts that `combined` lacks. A
// failure has said its line.
Result<void> AddWhatStays(const fs::Folder& old, const fs::Folder& combined, WideStringView serverHost,
                          const StagerSink& say) {
  if (Result<void> copied = AddMissing(old, combined, u"Cannot read", old.path(), say); !copied) return copied;
  // The top-level "update" entry carries the fonts, which are placed one by one.
  const WideString fonts = FontsSourceDirFrom(u"", serverHost).substr(1);
  const Result<fs::Folder> oldFonts = old.OpenBelow(fonts, false);
  if (!oldFonts) return Success();
  const Result<fs::Folder> newFonts = combined.OpenBelow(fonts, true);
  if (!newFonts) return Stop(say, u"Cannot combine the fonts of", old.path(), newFonts.error());
  return AddMissing(*oldFonts, *newFonts, u"Cannot combine the fonts of", old.path(), say);
}

// A folder cannot be renamed while a file in it is open without delete
// sharing (a virus scanner, an indexer, a program reading the update): such
// a rename is tried again for a while before it counts as failed.
Result<void> MoveFolder(fs::Folder& folder, const fs::Folder& to, WideStringView name) {
  for (int attempt = 0;; ++attempt) {
    Result<void> moved = folder.MoveTo(to, name);
    if (moved || (moved.error() != ERROR_SHARING_VIOLATION && moved.error() != ERROR_ACCESS_DENIED) || attempt == 100) {
      return moved;
    }
    Sleep(100);
  }
}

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
  std::optional<fs::Folder> staging, complete, replaced, withdrawn;
  bool whole = true;  // every folder of its was opened; else it is left as it is
};

// The dead stagers' folders beside `leaf` in `parent`, by owner. A folder
// its stager still holds open cannot be opened so: it belongs to a live
// stager, whatever its process id, and all of that owner's folders stay.
std::vector<DeadStager> DeadStagers(const fs::Folder& parent, const WideString& leaf) {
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
    if (!owned) {
      stager->whole = false;
      continue;
    }
    std::optional<fs::Folder>* slot = nullptr;
    switch (folder->kind) {
      case StagerFolderKind::kStaging:
        slot = &stager->staging;
        break;
      case StagerFolderKind::kComplete:
        slot = &stager->complete;
        break;
      case StagerFolderKind::kReplaced:
        slot = &stager->replaced;
        break;
      case StagerFolderKind::kWithdrawn:
        slot = &stager->withdrawn;
        break;
    }
    // Two entries of one kind and owner (names the platform tells apart only
    // by case): not a stager's own doing, left alone.
    if (slot->has_value())
      stager->whole = false;
    else
      slot->emplace(std::move(*owned));
  }
  return dead;
}

// What stagers that ended early left beside `leaf` in `parent`, seen under
// the deployment lock. A dead stager that had set the update staged before
// aside while nothing holds the candidate's name was cut in its swap: its
// copy is published when it was made whole (".complete-"); otherwise the
// update it set aside goes back, as a copy that may lack entries is never
// published. Once its successor is in place, an update set aside goes with
// the rest of a dead stager's folders. What cannot be done is met again by
// the next stager.
void FinishLeftovers(const fs::Folder& parent, const WideString& leaf, CutSwap cutSwap, const StagerSink& say) {
  for (DeadStager& stager : DeadStagers(parent, leaf)) {
    if (!stager.whole) continue;
    if (stager.replaced) {
      const bool candidateFree = parent.Find(leaf).error() == ERROR_FILE_NOT_FOUND;
      if (stager.complete && candidateFree) {
        if (!MoveFolder(*stager.complete, parent, leaf)) continue;
        stager.complete.reset();
        say(u"Finished the swap of an interrupted stager [" + parent.PathOf(leaf) + u"]");
      } else if (stager.complete) {
        if (cutSwap == CutSwap::kKeep) {
          say(u"Kept the swap of an interrupted stager, the candidate's name is taken [" + stager.replaced->path() +
              u"]");
          continue;
        }
      } else if (stager.staging && candidateFree) {
        if (!MoveFolder(*stager.replaced, parent, leaf)) continue;
        stager.replaced.reset();
        say(u"Put back the update an interrupted stager had set aside [" + parent.PathOf(leaf) + u"]");
      }
    }
    for (std::optional<fs::Folder>* left : {&stager.staging, &stager.complete, &stager.replaced, &stager.withdrawn}) {
      if (*left) static_cast<void>(fs::RemoveContentAndSelf(**left));
    }
  }
}

// Whether `inner` is `outer` or lies below it, as the platform names both.
bool Within(const WideString& inner, const WideString& outer) {
  if (outer.empty() || inner.size() < outer.size()) return false;
  if (!fs::SameFileName(WideStringView(inner).substr(0, outer.size()), outer)) return false;
  return inner.size() == outer.size() || inner[outer.size()] == u'\\';
}

// The staged update a stager acts on, and where it lies.
struct Candidate {
  fs::Folder root;             // the installation's platform folder
  WideString gameRoot;         // its path, as launchers name it
  WideString path;             // the candidate's whole path
  WideString parentBelowRoot;  // the folder that holds it, below the root
  WideString leaf;             // its name in that folder
  WideString owner;            // this stager's owner token
};

// The candidate of `target`. The installation's platform folder must exist,
// as itself (a link fails with fs::kRefusedEntry): nothing is created
// in a folder that is not an installation.
Result<Candidate> FindCandidate(const StagerTarget& target) {
  const Result<fs::Folder> install = fs::Folder::Open(target.installDir);
  if (!install) return Failure{install.error()};
  Result<fs::Folder> root = install->OpenBelow(target.platformDirName, false);
  if (!root) return Failure{root.error()};
  const WideString gameRoot = GameRootFromInstallDir(target.installDir, target.platformDirName);
  const UpdateSourceCandidates candidates =
      UpdateSourceCandidatesFromGameRoot(gameRoot, target.binary, target.serverHost, fs::SameFileName);
  const WideString& path = target.test ? candidates.test : candidates.production;
  const size_t cut = path.rfind(u'\\');
  return Candidate{std::move(*root),
                   gameRoot,
                   path,
                   path.substr(gameRoot.size() + 1, cut - gameRoot.size() - 1),
                   path.substr(cut + 1),
                   StagerOwnerToken(GetCurrentProcessId(), GetTickCount64())};
}

// Says why there is no candidate: a link where the installation's platform
// folder belongs fails; no such folder refuses the installation.
StagerOutcome NoCandidate(const StagerTarget& target, ErrorCode error, const StagerSink& say) {
  const WideString platformDir(target.platformDirName);
  if (error == fs::kRefusedEntry) {
    say(u"Linked directory not followed [" + target.installDir + u"\\" + platformDir + u"]");
    return StagerOutcome::kFailed;
  }
  say(u"Not an installation [" + target.installDir + u"]: it has no folder " + platformDir);
  return StagerOutcome::kRefused;
}

// The folder that holds the candidate, each step below the installation's
// root opened as itself (created when `create`). A link on the way fails with
// fs::kRefusedEntry and a line naming it.
Result<fs::Folder> OpenCandidateParent(const Candidate& candidate, bool create, const StagerSink& say) {
  fs::Walked walked = candidate.root.Walk(candidate.parentBelowRoot, create);
  if (!walked.folder && walked.folder.error() == fs::kRefusedEntry) {
    say(u"Linked directory not followed [" + walked.stoppedAt + u"]");
  }
  return std::move(walked.folder);
}

// Writes the mark of the folder `name` in `parent` as the mark of the
// candidate `leaf`, listing it through a handle opened for that alone.
Result<void> MarkWhole(const fs::Folder& parent, WideStringView leaf, WideStringView name) {
  const Result<fs::Entry> entry = parent.Find(name);
  if (!entry) return Failure{entry.error()};
  const Result<fs::Folder> tree = parent.Child(*entry);
  if (!tree) return Failure{tree.error()};
  return WritePublishedMark(parent, leaf, *tree, *entry);
}

}  // namespace

StagerOutcome PublishUpdate(const fs::Folder& update, const WideString& updatePath, const StagerTarget& target,
                            const StagerSink& say) {
  const Result<Candidate> found = FindCandidate(target);
  if (!found) return NoCandidate(target, found.error(), say);
  const Candidate& candidate = *found;
  const WideString& leaf = candidate.leaf;

  // The update folder must not hold the staging folder: the copy would copy
  // itself until its paths grew too long.
  if (Within(candidate.root.finalPath() + u"\\" + candidate.parentBelowRoot, update.finalPath())) {
    say(u"Refused update folder [" + updatePath + u"]: it holds the staging folder [" +
        candidate.path.substr(0, candidate.path.rfind(u'\\')) + u"]");
    return StagerOutcome::kRefused;
  }

  // The new update, under a name no launcher takes for one, while launchers
  // go on as they please. Owned by this stager until it is published.
  Result<fs::Folder> parent = OpenCandidateParent(candidate, true, say);
  if (!parent) {
    if (parent.error() != fs::kRefusedEntry) {
      say(ErrorText(u"Cannot create the folder of", candidate.path, parent.error()));
    }
    return StagerOutcome::kFailed;
  }
  const WideString stagingName = StagerFolderName(leaf, StagerFolderKind::kStaging, candidate.owner);
  Result<fs::Folder> staging = parent->Create(stagingName, fs::Folder::Sharing::kOwned);
  if (!staging) {
    say(ErrorText(u"Cannot create", parent->PathOf(stagingName), staging.error()));
    return StagerOutcome::kFailed;
  }
  Result<fs::Folder> replaced = Failure{ERROR_FILE_NOT_FOUND};  // no update staged before, until one is found
  // Every failure below has said its line; the copy goes with it.
  const auto fail = [&] {
    // Best effort: what stays of it is a dead stager's folder to the next one.
    static_cast<void>(fs::RemoveContentAndSelf(*staging));
    return StagerOutcome::kFailed;
  };
  if (!CopyTree(update, *staging, CopyFrom::kGivenUpdate, say)) return fail();

  {
    // No launcher deploys while the staged update is combined and swapped.
    const Result<DeploymentLock> lock = DeploymentLock::Take(candidate.gameRoot);
    if (!lock) {
      say(u"Another program holds the installation's deployment lock; nothing staged");
      return fail();
    }
    // The folder the copy went to must still be the one on the way from the
    // installation's root: nothing more is done through a link.
    const Result<fs::Folder> again = OpenCandidateParent(candidate, false, say);
    if (!again || !fs::SameFileName(again->finalPath(), parent->finalPath())) {
      say(u"The staging folder moved while the update was copied; nothing staged");
      return fail();
    }
    FinishLeftovers(*parent, leaf, CutSwap::kKeep, say);
    const Result<fs::Entry> old = parent->Find(leaf);
    if (old) {
      replaced = parent->Child(*old, fs::Folder::Sharing::kOwned);
      if (!replaced) {
        say(ErrorText(u"Cannot read the staged update", candidate.path, replaced.error()));
        return fail();
      }
      if (!AddWhatStays(*replaced, *staging, target.serverHost, say)) return fail();
    }
    // The copy is whole: renamed so in one step, it is one a later stager may
    // publish if this one is cut short in the swap.
    const WideString completeName = StagerFolderName(leaf, StagerFolderKind::kComplete, candidate.owner);
    if (const Result<void> renamed = MoveFolder(*staging, *parent, completeName); !renamed) {
      say(ErrorText(u"Cannot rename into place", staging->path(), renamed.error()));
      return fail();
    }
    if (replaced) {
      const Result<void> setAside =
          MoveFolder(*replaced, *parent, StagerFolderName(leaf, StagerFolderKind::kReplaced, candidate.owner));
      if (!setAside) {
        say(ErrorText(u"Cannot set aside the staged update", candidate.path, setAside.error()));
        return fail();
      }
    }
    // Made now, of the whole combination, before the one rename publishes
    // it: a launcher that finds it matching deploys without its pause. Listed
    // through a handle of its own: the copy's handle may show its listing
    // from before the combination (Wine keeps a handle's first listing).
    const Result<void> marked = MarkWhole(*parent, leaf, completeName);
    const ErrorCode markError = marked.error();
    if (target.beforeSwap) target.beforeSwap();
    if (const Result<void> placed = MoveFolder(*staging, *parent, leaf); !placed) {
      say(ErrorText(u"Cannot rename into place", staging->path(), placed.error()));
      if (!replaced) return fail();
      if (const Result<void> back = MoveFolder(*replaced, *parent, leaf); !back) {
        // Both stay whole, the copy under its ".complete-" name: once the
        // candidate's name is free, the next stager publishes the copy, and
        // only then deletes the update it replaces.
        say(ErrorText(u"Cannot put back the update staged before, it stays in", replaced->path(), back.error()));
        return StagerOutcome::kFailed;
      }
      return fail();
    }
    // The record of a start that kept the update before speaks of another update now.
    static_cast<void>(RemoveKeptRecord(*parent, leaf));
    say(u"Staged [" + updatePath + u"] as [" + candidate.path + u"]" +
        (old ? u", combined with the update staged there" : u"") + WideString(target.hostFrom));
    if (!marked) {
      say(ErrorText(u"Not marked as published whole, a launcher pauses before deploying it", candidate.path,
                    markError));
    }
  }
  if (replaced) {
    if (const Result<void> removed = fs::RemoveContentAndSelf(*replaced); !removed) {
      say(ErrorText(u"Cannot delete the replaced staged update", replaced->path(), removed.error()));
    }
  }
  return StagerOutcome::kDone;
}

StagerOutcome WithdrawUpdate(const StagerTarget& target, const StagerSink& say) {
  const Result<Candidate> found = FindCandidate(target);
  if (!found) return NoCandidate(target, found.error(), say);
  const Candidate& candidate = *found;
  const WideString& leaf = candidate.leaf;

  const Result<DeploymentLock> lock = DeploymentLock::Take(candidate.gameRoot);
  if (!lock) {
    say(u"Another program holds the installation's deployment lock; nothing withdrawn");
    return StagerOutcome::kFailed;
  }
  const Result<fs::Folder> parent = OpenCandidateParent(candidate, false, say);
  if (!parent) {
    if (parent.error() == fs::kRefusedEntry) return StagerOutcome::kFailed;
    say(u"Nothing staged [" + candidate.path + u"]");
    return StagerOutcome::kDone;
  }
  // A dead stager's swap cut in two would publish again: finished first, then withdrawn.
  FinishLeftovers(*parent, leaf, CutSwap::kDelete, say);
  // A mark without its update counts for nothing, but goes with it; so does the record of a kept one.
  static_cast<void>(RemovePublishedMark(*parent, leaf));
  static_cast<void>(RemoveKeptRecord(*parent, leaf));
  const Result<fs::Entry> staged = parent->Find(leaf);
  if (!staged) {
    say(u"Nothing staged [" + candidate.path + u"]");
    return StagerOutcome::kDone;
  }
  // One rename takes it away from every launcher; deleting it may take longer.
  const WideString withdrawn = StagerFolderName(leaf, StagerFolderKind::kWithdrawn, candidate.owner);
  if (const Result<void> renamed = fs::Rename(*parent, *staged, *parent, withdrawn); !renamed) {
    say(ErrorText(u"Cannot withdraw", candidate.path, renamed.error()));
    return StagerOutcome::kFailed;
  }
  const Result<fs::Entry> aside = parent->Find(withdrawn);
  const Result<void> removed = aside ? fs::Remove(*parent, *aside) : Result<void>(Failure{aside.error()});
  if (!removed) say(ErrorText(u"Withdrawn, but not yet deleted", parent->PathOf(withdrawn), removed.error()));
  say(u"Withdrawn [" + candidate.path + u"]");
  return StagerOutcome::kDone;
}

StagedState ReportStagedState(const StagerTarget& target, const StagerSink& say) {
  const Result<Candidate> found = FindCandidate(target);
  if (!found) {
    return NoCandidate(target, found.error(), say) == StagerOutcome::kRefused ? StagedState::kRefused
                                                                              : StagedState::kFailed;
  }
  const Candidate& candidate = *found;
  const Result<fs::Folder> parent = OpenCandidateParent(candidate, false, say);
  if (!parent && parent.error() == fs::kRefusedEntry) return StagedState::kFailed;
  if (!parent || !parent->Find(candidate.leaf)) {
    say(u"Nothing staged [" + candidate.path + u"]");
    return StagedState::kNothing;
  }
  if (const Result<std::vector<std::string>> kept = ReadKeptRecord(*parent, candidate.leaf); kept) {
    say(u"Kept after an incomplete deployment [" + candidate.path +
        u"]: the next start deploys it again. The launcher's record:");
    for (const std::string& line : *kept) {
      // The record is UTF-8; a sequence that is not becomes U+FFFD.
      const int units = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
      WideString wide(static_cast<size_t>(units > 0 ? units : 0), u'\0');
      if (units > 0) {
        MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), AsWbuf(wide.data()), units);
      }
      say(u"  " + wide);
    }
    return StagedState::kKept;
  }
  if (IsPublishedWhole(candidate.gameRoot, candidate.path)) {
    say(u"Staged [" + candidate.path + u"], published whole: the next start deploys it without pausing");
    return StagedState::kPublishedWhole;
  }
  say(u"Staged [" + candidate.path + u"], not published whole: the next start pauses before deploying it");
  return StagedState::kNotPublishedWhole;
}
