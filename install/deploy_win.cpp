#include "install/deploy_win.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "fs/folder_win.h"
#include "fs/path_win.h"
#include "fs/tree_win.h"
#include "install/deployment_lock_win.h"
#include "install/discard_win.h"
#include "install/kept_record_win.h"
#include "install/mirror_win.h"
#include "install/paths.h"
#include "log/log_win.h"
#include "res/version.h"
#include "win/step_trace.h"

namespace {

constexpr WideStringView kExcludedName = u"update";

// The installation's platform folder, created when missing, as itself.
Result<fs::Folder> OpenGameRoot(const WideString& gameRoot) {
  Result<fs::Folder> root = fs::Folder::Open(gameRoot);
  if (!root && root.error() == ERROR_FILE_NOT_FOUND) {
    if (const Result<void> made = fs::CreateFolders(gameRoot); !made) return Failure{made.error()};
    root = fs::Folder::Open(gameRoot);
  }
  if (!root && root.error() == fs::kRefusedEntry) LogError(u"Linked directory not followed [%s]", gameRoot);
  return root;
}

// `path` relative to `root`, which it begins with: how it is reached below
// the installation's folder, step by step.
WideString Below(const WideString& root, const WideString& path) {
  return path.size() > root.size() ? path.substr(root.size() + 1) : WideString();
}

// A folder below the installation's root, each step as itself. Fails when it
// is missing, or, logged, when a link stands on the way (kRefusedEntry).
Result<fs::Folder> OpenBelowRoot(const fs::Folder& root, const WideString& path, bool create,
                                 fs::Folder::Sharing sharing = fs::Folder::Sharing::kShared) {
  fs::Walked walked = root.Walk(Below(root.path(), path), create, sharing);
  if (!walked.folder && walked.folder.error() == fs::kRefusedEntry) {
    LogError(u"Linked directory not followed [%s]", walked.stoppedAt);
  }
  return std::move(walked.folder);
}

bool IsLinked(const Result<fs::Folder>& folder) { return !folder && folder.error() == fs::kRefusedEntry; }

// The folder that holds the candidate `source`, and the candidate's name in it.
struct CandidatePlace {
  Result<fs::Folder> parent;
  WideString leaf;
};
CandidatePlace PlaceOf(const fs::Folder& root, const WideString& source) {
  const size_t cut = source.find_last_of(u"\\/");
  return {OpenBelowRoot(root, source.substr(0, cut), false), source.substr(cut + 1)};
}

// Says that the update stays staged for the next start, and leaves beside it
// the record of why (install/kept_record.h), which adds no line of its own.
void KeepUpdate(const fs::Folder& root, const WideString& source) {
  const WideString why = LastErrorLine();
  LogError(u"Update kept in [%s]: deployment incomplete", source);
  std::vector<WideString> record{u"[Info] Launcher " ORV_PRODUCT_VERSION_TEXT};
  if (!why.empty()) record.push_back(why);
  record.push_back(LastErrorLine());
  const CandidatePlace place = PlaceOf(root, source);
  if (place.parent) WriteKeptRecord(*place.parent, place.leaf, record);
}

// Whether the entry `entry` of `folder` is what the mirroring placed (or
// refused) as `key`, unchanged and with nothing added: then deleting it
// loses nothing.
bool Accounted(const fs::Folder& folder, const fs::Entry& entry, const WideString& key,
               const MirroredEntries& mirrored) {
  const auto it = mirrored.find(key);
  if (it == mirrored.end()) return false;
  const MirroredEntry& recorded = it->second;
  if (recorded.refused) return true;
  if (recorded.directory != (entry.kind == fs::Kind::kDirectory)) return false;
  if (!recorded.directory) {
    return (entry.kind == fs::Kind::kFile || entry.kind == fs::Kind::kLinkedFile) && recorded.size == entry.size &&
           recorded.writeTime == entry.writeTime;
  }
  const Result<fs::Folder> child = folder.Child(entry);
  if (!child) return false;
  const Result<std::vector<fs::Entry>> children = child->List(fs::Probe::kListing);
  if (!children) return false;
  for (const fs::Entry& grandchild : *children) {
    if (!Accounted(*child, grandchild, key + u"\\" + grandchild.name, mirrored)) return false;
  }
  return true;
}

// Takes an entry out of the staged tree into the discard batch, by one
// rename, whole. Written to between the check and the rename, it goes back.
// True when it left.
bool TakeOutEntry(const fs::Folder& folder, const fs::Entry& entry, const WideString& key, bool checked,
                  const MirroredEntries& mirrored, DiscardBatch& discard) {
  const Result<WideString> taken = discard.Take(folder, entry);
  if (!taken) {
    LogError(u"MoveFile failed [%d]", taken.error());
    return false;
  }
  const Result<fs::Entry> aside = discard.Find(*taken);
  if (!checked || (aside && Accounted(discard.folder(), *aside, key, mirrored))) return true;
  discard.PutBackOrKeepAside(*taken, folder, entry.name);
  return false;
}

// Takes what the deployment left in the staged tree out of it: the excluded
// entry, and entries it copied or refused. When everything there is
// accounted for, the staged tree leaves whole, by one rename (so a name that
// no path takes goes along); otherwise each accounted top-level entry leaves
// on its own, and an entry that holds anything the mirroring did not place
// (a stager still writing) stays staged, whole. A launcher killed meanwhile
// leaves whole top-level entries staged, which the next start deploys again
// unchanged.
void TakeOutDeployed(const fs::Folder& root, const WideString& source, const MirroredEntries& mirrored,
                     DiscardBatch& discard) {
  const size_t cut = source.find_last_of(u"\\/");
  const Result<fs::Folder> parent = OpenBelowRoot(root, source.substr(0, cut), false);
  if (!parent) return;
  const Result<fs::Entry> staged = parent->Find(source.substr(cut + 1));
  if (!staged) return;
  if (staged->kind != fs::Kind::kDirectory) {
    // A file or link where the staged tree belongs holds nothing to deploy.
    TakeOutEntry(*parent, *staged, source, false, mirrored, discard);
    return;
  }
  std::vector<fs::Entry> entries;
  std::vector<bool> accounted;
  {
    const Result<fs::Folder> tree = parent->Child(*staged);
    if (!tree) return;
    Result<std::vector<fs::Entry>> listed = tree->List(fs::Probe::kListing);
    if (!listed) return;
    entries = std::move(*listed);
    for (const fs::Entry& entry : entries) {
      accounted.push_back(fs::SameFileName(entry.name, kExcludedName) ||
                          Accounted(*tree, entry, source + u"\\" + entry.name, mirrored));
    }
  }
  const bool whole = std::find(accounted.begin(), accounted.end(), false) == accounted.end();
  // The staged tree's folders are closed here: a folder with open handles below it cannot be renamed.
  if (whole && discard.Take(*parent, *staged)) {
    static_cast<void>(RemoveKeptRecord(*parent, staged->name));
    return;
  }

  bool kept = false;
  {
    const Result<fs::Folder> tree = parent->Child(*staged);
    if (!tree) return;
    for (size_t i = 0; i < entries.size(); ++i) {
      const fs::Entry& entry = entries[i];
      const bool excluded = fs::SameFileName(entry.name, kExcludedName);
      if (!accounted[i] || !TakeOutEntry(*tree, entry, source + u"\\" + entry.name, !excluded, mirrored, discard)) {
        kept = true;
      }
    }
  }
  // Fails while anything is left, such as a file that arrived meanwhile.
  const Result<fs::Folder> emptied =
      kept ? Result<fs::Folder>(Failure{ERROR_DIR_NOT_EMPTY}) : parent->Child(*staged, fs::Folder::Sharing::kOwned);
  if (!emptied || !fs::RemoveEmptyFolder(*emptied)) {
    KeepUpdate(root, source);
    return;
  }
  static_cast<void>(RemoveKeptRecord(*parent, staged->name));
}

}  // namespace

std::unique_ptr<DiscardBatch> DeployUpdate(const WideString& updateSourceDir, const WideString& gameRoot,
                                           WideStringView serverHost) {
  LogInfo(u"Copy Directory srcRoot[%s].Path::GameRoot[%s]", updateSourceDir, gameRoot);
  // Only this deployment's error lines can say why it kept the update.
  ForgetLastErrorLine();
  TraceStep("deploy: first line logged");
  const Result<DeploymentLock> lock = DeploymentLock::Take(gameRoot);
  if (!lock) return nullptr;
  TraceStep("deploy: lock taken");
  const Result<fs::Folder> root = OpenGameRoot(gameRoot);
  if (!root) return nullptr;
  TraceStep("deploy: root opened");

  std::unique_ptr<DiscardBatch> discard;
  MirroredEntries mirrored;
  bool deployed = false;
  bool staged = false;
  {
    // Every folder is opened step by step below the installation's root: a
    // staged tree, the fonts or their target reached through a link are not
    // ours to deploy or delete.
    // Held while it is deployed: nobody renames it or puts a link in its place meanwhile.
    const Result<fs::Folder> source = OpenBelowRoot(*root, updateSourceDir, false, fs::Folder::Sharing::kHeld);
    if (IsLinked(source)) return nullptr;
    // A plain file where the staged tree belongs holds nothing to deploy, but goes.
    staged = source || source.error() == ERROR_DIRECTORY;
    Result<fs::Folder> fontsSource = Failure{source.error()};
    if (source) {
      const WideString fontsSourceDir = FontsSourceDirFrom(updateSourceDir, serverHost);
      fs::Walked walked = source->Walk(Below(updateSourceDir, fontsSourceDir), false);
      if (IsLinked(walked.folder)) LogError(u"Linked directory not followed [%s]", walked.stoppedAt);
      fontsSource = std::move(walked.folder);
    }
    TraceStep("deploy: staged tree looked up");
    const WideString fontsTargetDir = FontsTargetDirFrom(gameRoot, serverHost);
    const Result<fs::Folder> fontsTarget = OpenBelowRoot(*root, fontsTargetDir, true);
    const bool fontsLinked = IsLinked(fontsTarget);
    TraceStep("deploy: fonts target opened");

    // What earlier launchers left goes first. Nothing staged, nothing to set
    // aside; without a batch nothing replaced could be put back, so nothing
    // is deployed.
    Result<fs::Folder> discardFolder = OpenDiscardFolder(*root, staged);
    TraceStep("deploy: discard folder looked up");
    if (discardFolder) RemoveLeftovers(*discardFolder, *root);
    TraceStep("deploy: leftovers removed");
    if (staged) {
      if (discardFolder) {
        Result<std::unique_ptr<DiscardBatch>> made = DiscardBatch::Create(std::move(*discardFolder), root->path());
        if (made) {
          discard = std::move(*made);
        } else {
          LogError(u"CreateDirectory failed [%d]", made.error());
        }
      }
      if (!discard) {
        KeepUpdate(*root, updateSourceDir);
        return nullptr;
      }
    } else if (discardFolder) {
      const WideString path = discardFolder->path();
      { const fs::Folder closed = std::move(*discardFolder); }  // no handle of ours may be open on it
      RemoveDiscardFolderIfEmpty(path);
    }

    // First every installed entry to be replaced goes out of the way, then the
    // staged entries come in. When one of them cannot go, everything is copied
    // instead of moved, so that the staged tree stays whole for the next start.
    Mirroring tree(updateSourceDir, gameRoot, ExcludedNames{WideString(kExcludedName)});
    tree.Plan(source, root);
    Mirroring fonts(FontsSourceDirFrom(updateSourceDir, serverHost), fontsTargetDir, ExcludedNames{});
    fonts.Plan(fontsSource, fontsTarget);
    if (discard) {
      tree.SetAside(*discard);
      if (!fontsLinked) fonts.SetAside(*discard);
    }
    TraceStep("deploy: planned");
    const bool move = discard != nullptr && !tree.Blocked() && !fonts.Blocked();

    const bool treeDeployed = tree.Place(move, &mirrored);
    // Fonts through a link stay where they are: the line above said why.
    const bool fontsDeployed = !fontsLinked && fonts.Place(move, nullptr);
    // Whatever was not replaced went back: a later start puts nothing back.
    if (discard) discard->MarkPlaced();
    deployed = treeDeployed && fontsDeployed && !IsLinked(fontsSource);
    TraceStep("deploy: placed");
  }
  // A replaced entry is gone before its new version is in place, so after a
  // failure the staged tree holds the only good version: it stays, and the
  // next start deploys it again.
  if (!staged) return discard;
  if (!deployed) {
    KeepUpdate(*root, updateSourceDir);
    return discard;
  }
  TakeOutDeployed(*root, updateSourceDir, mirrored, *discard);
  return discard;
}
