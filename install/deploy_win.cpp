#include "install/deploy_win.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "install/deployment_lock_win.h"
#include "install/discard_win.h"
#include "install/entries_win.h"
#include "install/mirror_win.h"
#include "install/paths.h"
#include "install/remove_win.h"
#include "log/log_win.h"
#include "win/owned.h"
#include "win/wide.h"

namespace {

constexpr WideStringView kExcludedName = u"update";

DWORD ReparseTag(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
}

uint64_t Join(DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; }

// Whether the entry at `actual` is what the mirroring placed (or refused) as
// `key`, unchanged and with nothing added: then deleting it loses nothing.
bool Accounted(const WideString& actual, const WideString& key, const WIN32_FIND_DATAW& data,
               const MirroredEntries& mirrored) {
  const auto it = mirrored.find(key);
  if (it == mirrored.end()) return false;
  const MirroredEntry& entry = it->second;
  if (entry.refused) return true;
  const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (directory != entry.directory || IsLink(data.dwFileAttributes, ReparseTag(data))) return false;
  if (!directory) {
    return entry.size == Join(data.nFileSizeHigh, data.nFileSizeLow) &&
           entry.writeTime == Join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
  }
  for (const ListedEntry& child : ListDirectory(actual)) {
    if (!Accounted(actual + u"\\" + child.name, key + u"\\" + child.name, child.data, mirrored)) return false;
  }
  return true;
}

// The same for an entry of the discard batch, queried by its path: a listing
// would open the batch, which its pin keeps closed to others.
bool Accounted(const WideString& actual, const WideString& key, const MirroredEntries& mirrored) {
  WIN32_FILE_ATTRIBUTE_DATA queried;
  if (!GetFileAttributesExW(AsWcstr(ExtendedLength(actual)), GetFileExInfoStandard, &queried)) return false;
  WIN32_FIND_DATAW data{};
  data.dwFileAttributes = queried.dwFileAttributes;
  data.ftLastWriteTime = queried.ftLastWriteTime;
  data.nFileSizeHigh = queried.nFileSizeHigh;
  data.nFileSizeLow = queried.nFileSizeLow;
  return Accounted(actual, key, data, mirrored);
}

// Takes what the deployment left in the staged tree out of it, into the
// discard batch: the excluded entry, and entries it copied or refused. Each
// leaves by one rename, whole: a launcher killed meanwhile leaves whole
// top-level entries staged, which the next start deploys again unchanged. An
// entry that holds anything the mirroring did not place (a stager still
// writing) stays staged, whole.
void DiscardDeployedEntries(const WideString& source, const WideString& gameRoot, const MirroredEntries& mirrored,
                            DiscardBatch& discard) {
  const DWORD attributes = GetFileAttributesW(AsWcstr(ExtendedLength(source)));
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // A plain file where the staged tree belongs holds nothing to deploy.
    if (discard.Take(source).empty()) {
      const DWORD err = GetLastError();
      LogError(u"MoveFile failed [%d]", err);
    }
    return;
  }
  bool kept = false;
  for (const ListedEntry& entry : ListDirectory(source)) {
    const WideString staged = source + u"\\" + entry.name;
    const bool excluded = SameFileName(entry.name, kExcludedName);
    if (!excluded && !Accounted(staged, staged, entry.data, mirrored)) {
      kept = true;
      continue;
    }
    if (IsLink(entry.data.dwFileAttributes, ReparseTag(entry.data))) {
      if (!RemoveLinkItself(staged)) {
        const DWORD err = GetLastError();
        LogError(u"Leftover not removed [%s], error [%d]", staged, err);
      }
      continue;
    }
    const WideString target = discard.Take(staged);
    if (target.empty()) {
      const DWORD err = GetLastError();
      LogError(u"MoveFile failed [%d]", err);
      kept = true;
      continue;
    }
    // Written to between the check and the rename: it goes back, whole.
    if (!excluded && !Accounted(target, staged, mirrored)) {
      kept = true;
      if (!MoveFileExW(AsWcstr(ExtendedLength(target)), AsWcstr(ExtendedLength(staged)), 0)) {
        const DWORD err = GetLastError();
        LogError(u"MoveFile failed [%d]", err);
        KeepAside(gameRoot, target);
      }
    }
  }
  // Fails while anything is left, such as a file that arrived meanwhile.
  if (kept || (!RemoveDirectoryW(AsWcstr(ExtendedLength(source))) && GetLastError() == ERROR_DIR_NOT_EMPTY)) {
    LogError(u"Update kept in [%s]: deployment incomplete", source);
  }
}

}  // namespace

std::unique_ptr<DiscardBatch> DeployUpdate(const WideString& updateSourceDir, const WideString& gameRoot,
                                           WideStringView serverHost) {
  LogInfo(u"Copy Directory srcRoot[%s].Path::GameRoot[%s]", updateSourceDir, gameRoot);
  const DeploymentLock lock(gameRoot);
  if (!lock) return nullptr;
  RemoveLeftovers(gameRoot);
  // A staged tree reached through a link is not ours to deploy or delete.
  if (const WideString link = FirstLinkBelow(gameRoot, updateSourceDir); !link.empty()) {
    LogError(u"Linked directory not followed [%s]", link);
    return nullptr;
  }
  // Nothing staged, nothing to set aside.
  std::unique_ptr<DiscardBatch> discard = PathExists(updateSourceDir) ? DiscardBatch::Create(gameRoot) : nullptr;
  const WideString fontsTarget = FontsTargetDirFrom(gameRoot, serverHost);
  const WideString fontsLink = FirstLinkBelow(gameRoot, fontsTarget);

  // First every installed entry to be replaced goes out of the way, then the
  // staged entries come in. When one of them cannot go, everything is copied
  // instead of moved, so that the staged tree stays whole for the next start.
  Mirroring tree(updateSourceDir, gameRoot, ExcludedNames{WideString(kExcludedName)}, discard.get());
  std::optional<Mirroring> fonts;
  if (fontsLink.empty())
    fonts.emplace(FontsSourceDirFrom(updateSourceDir, serverHost), fontsTarget, ExcludedNames{}, discard.get());
  const bool move = discard != nullptr && !tree.Blocked() && !(fonts && fonts->Blocked());

  MirroredEntries mirrored;
  const bool treeDeployed = tree.Place(move, &mirrored);
  bool fontsDeployed = false;
  if (fonts) {
    fontsDeployed = fonts->Place(move, nullptr);
  } else {
    LogError(u"Linked directory not followed [%s]", fontsLink);
  }
  // A replaced entry is gone before its new version is in place, so after a
  // failure the staged tree holds the only good version: it stays, and the
  // next start deploys it again.
  if (!treeDeployed || !fontsDeployed || discard == nullptr) {
    if (PathExists(updateSourceDir)) LogError(u"Update kept in [%s]: deployment incomplete", updateSourceDir);
    return discard;
  }
  DiscardDeployedEntries(updateSourceDir, gameRoot, mirrored, *discard);
  return discard;
}
