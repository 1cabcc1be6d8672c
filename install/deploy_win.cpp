#include "install/deploy_win.h"

#include <windows.h>

#include <atomic>
#include <vector>

#include "install/entries_win.h"
#include "install/mirror_win.h"
#include "install/paths.h"
#include "install/remove_win.h"
#include "log/log.h"
#include "win/owned.h"
#include "win/wide.h"

namespace {

// Long enough for another launcher to deploy a large update; a launcher that
// waits longer starts the editor and leaves the update for the next start.
constexpr DWORD kDeploymentLockWaitMs = 5 * 60 * 1000;

constexpr WideStringView kExcludedName = u"update";
// A discarded entry that could not go back to the staged tree: never deleted.
constexpr WideStringView kUnplacedSuffix = u".unplaced";

bool Exists(const WideString& path) {
  return GetFileAttributesW(AsWcstr(ExtendedLength(path))) != INVALID_FILE_ATTRIBUTES;
}

// Held while one launcher deploys. Named after the installation, not after
// the launcher's file: renamed copies of a launcher exclude each other here.
class DeploymentLock {
 public:
  explicit DeploymentLock(const WideString& gameRoot) {
    WideString upper = gameRoot;
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, AsWcstr(gameRoot), static_cast<int>(gameRoot.size()),
                  AsWbuf(upper.data()), static_cast<int>(upper.size()), nullptr, nullptr, 0);
    mutex_.reset(CreateMutexW(nullptr, FALSE, AsWcstr(DeploymentLockNameFrom(upper))));
    if (!mutex_) {
      const DWORD err = GetLastError();
      LogError(u"Deployment lock not taken [%d]", err);
      return;
    }
    // WAIT_ABANDONED: a launcher died while deploying; the lock is ours now.
    const DWORD waited = WaitForSingleObject(mutex_.get(), kDeploymentLockWaitMs);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      held_ = true;
    } else {
      const DWORD err = waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
      LogError(u"Deployment lock not taken [%d]", err);
    }
  }
  ~DeploymentLock() {
    if (held_) ReleaseMutex(mutex_.get());
  }
  DeploymentLock(const DeploymentLock&) = delete;
  DeploymentLock& operator=(const DeploymentLock&) = delete;
  explicit operator bool() const { return held_; }

 private:
  UniqueHandle mutex_;
  bool held_ = false;
};

struct Listed {
  WideString name;
  WIN32_FIND_DATAW data;
};

// The entries of a directory, "." and ".." left out; names taken as they are.
std::vector<Listed> ListDirectory(const WideString& directory) {
  std::vector<Listed> entries;
  WIN32_FIND_DATAW data;
  UniqueFind find(FindFirstFileW(AsWcstr(ExtendedLength(directory) + u"\\*"), &data));
  if (!find) return entries;
  do {
    const WideString name = AsU16(data.cFileName);
    if (name != u"." && name != u"..") entries.push_back({name, data});
  } while (FindNextFileW(find.get(), &data));
  return entries;
}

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
  for (const Listed& child : ListDirectory(actual)) {
    if (!Accounted(actual + u"\\" + child.name, key + u"\\" + child.name, child.data, mirrored)) return false;
  }
  return true;
}

bool Accounted(const WideString& actual, const WideString& key, const MirroredEntries& mirrored) {
  WIN32_FIND_DATAW data;
  UniqueFind find(FindFirstFileW(AsWcstr(ExtendedLength(actual)), &data));
  return find && Accounted(actual, key, data, mirrored);
}

// A name in the discard folder that no other removal, of this launcher or of
// another one, uses.
WideString DiscardName() {
  static std::atomic<uint32_t> counter{0};
  return DecimalText(GetCurrentProcessId()) + u"-" + DecimalText(static_cast<int64_t>(GetTickCount64())) + u"-" +
         DecimalText(counter++);
}

bool Move(const WideString& from, const WideString& to) {
  return MoveFileExW(AsWcstr(ExtendedLength(from)), AsWcstr(ExtendedLength(to)), 0) != 0;
}

void RemoveDiscarded(const WideString& path) {
  if (!RemoveDirectoryTree(path)) {
    const DWORD err = GetLastError();
    LogError(u"Leftover not removed [%s], error [%d]", path, err);
  }
}

// The discard folder, when it can be used: it must not lie behind a link.
bool UsableDiscardFolder(const WideString& gameRoot, const WideString& discard) {
  if (const WideString link = FirstLinkBelow(gameRoot, discard); !link.empty()) {
    LogError(u"Linked directory not followed [%s]", link);
    return false;
  }
  return true;
}

// Deletes what earlier starts left in the discard folder (a launcher killed
// while deleting, or a deletion that failed): each leftover costs at most one
// error line per start and never blocks a deployment.
void RemoveLeftovers(const WideString& gameRoot) {
  const WideString discard = DiscardFolderFrom(gameRoot);
  if (!Exists(discard) || !UsableDiscardFolder(gameRoot, discard)) return;
  for (const Listed& leftover : ListDirectory(discard)) {
    if (WideStringView(leftover.name).ends_with(kUnplacedSuffix)) continue;
    RemoveDiscarded(discard + u"\\" + leftover.name);
  }
  RemoveDirectoryW(AsWcstr(ExtendedLength(discard)));  // only when empty
}

// Takes the entries that the deployment placed, and the excluded one, out of
// the staged tree and deletes them. Each leaves the tree whole, by one
// rename, before it is deleted: a launcher killed meanwhile leaves whole
// top-level entries staged, which the next start deploys again unchanged.
// An entry that holds anything the mirroring did not place (a stager still
// writing) stays staged, whole.
void RemoveDeployedEntries(const WideString& source, const WideString& gameRoot,
                           const MirroredEntries& mirrored) {
  if (!Exists(source)) return;
  const WideString discard = DiscardFolderFrom(gameRoot);
  if (!UsableDiscardFolder(gameRoot, discard)) {
    LogError(u"Update kept in [%s]: deployment incomplete", source);
    return;
  }
  CreateDirectoryW(AsWcstr(ExtendedLength(discard)), nullptr);

  bool kept = false;
  std::vector<WideString> discarded;
  if ((GetFileAttributesW(AsWcstr(ExtendedLength(source))) & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // A plain file where the staged tree belongs holds nothing to deploy.
    const WideString target = discard + u"\\" + DiscardName();
    if (Move(source, target)) {
      RemoveDiscarded(target);
    } else {
      const DWORD err = GetLastError();
      LogError(u"MoveFile failed [%d]", err);
    }
    return;
  }
  for (const Listed& entry : ListDirectory(source)) {
    const WideString staged = source + u"\\" + entry.name;
    const bool excluded = SameFileName(entry.name, kExcludedName);
    if (!excluded && !Accounted(staged, staged, entry.data, mirrored)) {
      kept = true;
      continue;
    }
    if (IsLink(entry.data.dwFileAttributes, ReparseTag(entry.data))) {
      // Never renamed: some platforms rename the target instead (seen under Wine).
      if (!RemoveLinkItself(staged)) {
        const DWORD err = GetLastError();
        LogError(u"Leftover not removed [%s], error [%d]", staged, err);
      }
      continue;
    }
    const WideString target = discard + u"\\" + DiscardName();
    if (!Move(staged, target)) {
      const DWORD err = GetLastError();
      LogError(u"MoveFile failed [%d]", err);
      kept = true;
      continue;
    }
    // Written to between the check and the rename: it goes back, whole.
    if (!excluded && !Accounted(target, staged, mirrored)) {
      kept = true;
      if (!Move(target, staged)) {
        const DWORD err = GetLastError();
        LogError(u"MoveFile failed [%d]", err);
        Move(target, target + WideString(kUnplacedSuffix));
      }
      continue;
    }
    discarded.push_back(target);
  }
  // Fails while anything is left, such as a file that arrived meanwhile.
  if (kept || (!RemoveDirectoryW(AsWcstr(ExtendedLength(source))) && GetLastError() == ERROR_DIR_NOT_EMPTY)) {
    LogError(u"Update kept in [%s]: deployment incomplete", source);
  }
  for (const WideString& target : discarded) RemoveDiscarded(target);
  RemoveDirectoryW(AsWcstr(ExtendedLength(discard)));  // only when empty
}

bool DeployFonts(const WideString& updateSourceDir, const WideString& gameRoot, const BuiltInSettings& settings) {
  const WideString target = FontsTargetDirFrom(gameRoot, settings);
  if (const WideString link = FirstLinkBelow(gameRoot, target); !link.empty()) {
    LogError(u"Linked directory not followed [%s]", link);
    return false;
  }
  return MirrorDirectory(FontsSourceDirFrom(updateSourceDir, settings), target, ExcludedNames{});
}

}  // namespace

void DeployUpdate(const WideString& updateSourceDir, const WideString& gameRoot, const BuiltInSettings& settings) {
  LogInfo(u"Copy Directory srcRoot[%s].Path::GameRoot[%s]", updateSourceDir, gameRoot);
  const DeploymentLock lock(gameRoot);
  if (!lock) return;
  RemoveLeftovers(gameRoot);
  // A staged tree reached through a link is not ours to deploy or delete.
  if (const WideString link = FirstLinkBelow(gameRoot, updateSourceDir); !link.empty()) {
    LogError(u"Linked directory not followed [%s]", link);
    return;
  }
  MirroredEntries mirrored;
  const bool treeDeployed =
      MirrorDirectory(updateSourceDir, gameRoot, ExcludedNames{WideString(kExcludedName)}, &mirrored);
  const bool fontsDeployed = DeployFonts(updateSourceDir, gameRoot, settings);
  // A replaced entry is removed before its copy is made, so after a failed
  // copy the staged tree holds the only good version: it stays, whole, and
  // the next start deploys it again.
  if (!treeDeployed || !fontsDeployed) {
    LogError(u"Update kept in [%s]: deployment incomplete", updateSourceDir);
    return;
  }
  RemoveDeployedEntries(updateSourceDir, gameRoot, mirrored);
}
