#include "install/deploy_win.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "fs/fs_win.h"
#include "install/deployment_lock_win.h"
#include "install/discard_win.h"
#include "install/mirror_win.h"
#include "install/paths.h"
#include "log/log_win.h"

namespace {

constexpr WideStringView kExcludedName = u"update";

// The installation's platform folder, created when missing, as itself.
std::optional<fs::Folder> OpenGameRoot(const WideString& gameRoot) {
  std::optional<fs::Folder> root = fs::Folder::Open(gameRoot);
  if (!root && GetLastError() == ERROR_FILE_NOT_FOUND && fs::CreateFolders(gameRoot)) {
    root = fs::Folder::Open(gameRoot);
  }
  if (!root && GetLastError() == ERROR_NOT_A_REPARSE_POINT) LogError(u"Linked directory not followed [%s]", gameRoot);
  return root;
}

// `path` relative to `root`, which it begins with: how it is reached below
// the installation's folder, step by step.
WideString Below(const WideString& root, const WideString& path) {
  return path.size() > root.size() ? path.substr(root.size() + 1) : WideString();
}

// A folder below the installation's root, each step as itself. Empty when it
// is missing (with the error), or, logged, when a link stands on the way.
std::optional<fs::Folder> OpenBelowRoot(const fs::Folder& root, const WideString& path, bool create, DWORD& error,
                                        bool& linked, fs::Folder::Sharing sharing = fs::Folder::Sharing::kShared) {
  WideString stoppedAt;
  std::optional<fs::Folder> folder = root.OpenBelow(Below(root.path(), path), create, sharing, &stoppedAt);
  error = folder ? ERROR_SUCCESS : GetLastError();
  linked = error == ERROR_NOT_A_REPARSE_POINT;
  if (linked) LogError(u"Linked directory not followed [%s]", stoppedAt);
  return folder;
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
  const std::optional<fs::Folder> child = folder.Child(entry);
  std::vector<fs::Entry> children;
  if (!child || !child->List(children, fs::Probe::kListing)) return false;
  for (const fs::Entry& grandchild : children) {
    if (!Accounted(*child, grandchild, key + u"\\" + grandchild.name, mirrored)) return false;
  }
  return true;
}

// Takes an entry out of the staged tree into the discard batch, by one
// rename, whole. Written to between the check and the rename, it goes back.
// True when it left.
bool TakeOutEntry(const fs::Folder& folder, const fs::Entry& entry, const WideString& key, bool checked,
                  const MirroredEntries& mirrored, DiscardBatch& discard) {
  const std::optional<WideString> taken = discard.Take(folder, entry);
  if (!taken) {
    const DWORD err = GetLastError();
    LogError(u"MoveFile failed [%d]", err);
    return false;
  }
  const std::optional<fs::Entry> aside = discard.Find(*taken);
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
  DWORD error = ERROR_SUCCESS;
  bool linked = false;
  const std::optional<fs::Folder> parent = OpenBelowRoot(root, source.substr(0, cut), false, error, linked);
  const std::optional<fs::Entry> staged = parent ? parent->Find(source.substr(cut + 1)) : std::nullopt;
  if (!staged) return;
  if (staged->kind != fs::Kind::kDirectory) {
    // A file or link where the staged tree belongs holds nothing to deploy.
    TakeOutEntry(*parent, *staged, source, false, mirrored, discard);
    return;
  }
  std::vector<fs::Entry> entries;
  std::vector<bool> accounted;
  {
    const std::optional<fs::Folder> tree = parent->Child(*staged);
    if (!tree || !tree->List(entries, fs::Probe::kListing)) return;
    for (const fs::Entry& entry : entries) {
      accounted.push_back(fs::SameFileName(entry.name, kExcludedName) ||
                          Accounted(*tree, entry, source + u"\\" + entry.name, mirrored));
    }
  }
  const bool whole = std::find(accounted.begin(), accounted.end(), false) == accounted.end();
  // The staged tree's folders are closed here: a folder with open handles below it cannot be renamed.
  if (whole && discard.Take(*parent, *staged)) return;

  bool kept = false;
  {
    const std::optional<fs::Folder> tree = parent->Child(*staged);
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
  const std::optional<fs::Folder> emptied = kept ? std::nullopt : parent->Child(*staged, fs::Folder::Sharing::kOwned);
  if (!emptied || !fs::RemoveEmptyFolder(*emptied)) LogError(u"Update kept in [%s]: deployment incomplete", source);
}

}  // namespace

std::unique_ptr<DiscardBatch> DeployUpdate(const WideString& updateSourceDir, const WideString& gameRoot,
                                           WideStringView serverHost) {
  LogInfo(u"Copy Directory srcRoot[%s].Path::GameRoot[%s]", updateSourceDir, gameRoot);
  const DeploymentLock lock(gameRoot);
  if (!lock) return nullptr;
  const std::optional<fs::Folder> root = OpenGameRoot(gameRoot);
  if (!root) return nullptr;

  std::unique_ptr<DiscardBatch> discard;
  MirroredEntries mirrored;
  bool deployed = false;
  bool staged = false;
  {
    // Every folder is opened step by step below the installation's root: a
    // staged tree, the fonts or their target reached through a link are not
    // ours to deploy or delete.
    DWORD sourceError = ERROR_SUCCESS;
    bool linked = false;
    // Held while it is deployed: nobody renames it or puts a link in its place meanwhile.
    const std::optional<fs::Folder> source =
        OpenBelowRoot(*root, updateSourceDir, false, sourceError, linked, fs::Folder::Sharing::kHeld);
    if (linked) return nullptr;
    // A plain file where the staged tree belongs holds nothing to deploy, but goes.
    staged = source.has_value() || sourceError == ERROR_DIRECTORY;
    DWORD fontsSourceError = sourceError;
    std::optional<fs::Folder> fontsSource;
    if (source) {
      WideString stoppedAt;
      const WideString fontsSourceDir = FontsSourceDirFrom(updateSourceDir, serverHost);
      fontsSource =
          source->OpenBelow(Below(updateSourceDir, fontsSourceDir), false, fs::Folder::Sharing::kShared, &stoppedAt);
      fontsSourceError = fontsSource ? ERROR_SUCCESS : GetLastError();
      if (fontsSourceError == ERROR_NOT_A_REPARSE_POINT) LogError(u"Linked directory not followed [%s]", stoppedAt);
    }
    DWORD fontsError = ERROR_SUCCESS;
    bool fontsLinked = false;
    const WideString fontsTargetDir = FontsTargetDirFrom(gameRoot, serverHost);
    const std::optional<fs::Folder> fontsTarget = OpenBelowRoot(*root, fontsTargetDir, true, fontsError, fontsLinked);

    // What earlier launchers left goes first. Nothing staged, nothing to set
    // aside; without a batch nothing replaced could be put back, so nothing
    // is deployed.
    std::optional<fs::Folder> discardFolder = OpenDiscardFolder(*root, staged);
    if (discardFolder) RemoveLeftovers(*discardFolder, *root);
    if (staged) {
      if (discardFolder) discard = DiscardBatch::Create(std::move(*discardFolder), root->path());
      if (!discard) {
        LogError(u"Update kept in [%s]: deployment incomplete", updateSourceDir);
        return nullptr;
      }
    } else if (discardFolder) {
      const WideString path = discardFolder->path();
      discardFolder.reset();
      RemoveDiscardFolderIfEmpty(path);
    }

    // First every installed entry to be replaced goes out of the way, then the
    // staged entries come in. When one of them cannot go, everything is copied
    // instead of moved, so that the staged tree stays whole for the next start.
    Mirroring tree(updateSourceDir, gameRoot, ExcludedNames{WideString(kExcludedName)});
    tree.Plan(source ? &*source : nullptr, sourceError, &*root, ERROR_SUCCESS);
    Mirroring fonts(FontsSourceDirFrom(updateSourceDir, serverHost), fontsTargetDir, ExcludedNames{});
    fonts.Plan(fontsSource ? &*fontsSource : nullptr, fontsSourceError, fontsTarget ? &*fontsTarget : nullptr,
               fontsError);
    if (discard) {
      tree.SetAside(*discard);
      if (!fontsLinked) fonts.SetAside(*discard);
    }
    const bool move = discard != nullptr && !tree.Blocked() && !fonts.Blocked();

    const bool treeDeployed = tree.Place(move, &mirrored);
    // Fonts through a link stay where they are: the line above said why.
    const bool fontsDeployed = !fontsLinked && fonts.Place(move, nullptr);
    // Whatever was not replaced went back: a later start puts nothing back.
    if (discard) discard->MarkPlaced();
    deployed = treeDeployed && fontsDeployed && fontsSourceError != ERROR_NOT_A_REPARSE_POINT;
  }
  // A replaced entry is gone before its new version is in place, so after a
  // failure the staged tree holds the only good version: it stays, and the
  // next start deploys it again.
  if (!staged) return discard;
  if (!deployed) {
    LogError(u"Update kept in [%s]: deployment incomplete", updateSourceDir);
    return discard;
  }
  TakeOutDeployed(*root, updateSourceDir, mirrored, *discard);
  return discard;
}
