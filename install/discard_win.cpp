#include "install/discard_win.h"

#include <atomic>
#include <vector>

#include "install/entries_win.h"
#include "install/paths.h"
#include "install/remove_win.h"
#include "log/log_win.h"
#include "win/wide.h"

namespace {

constexpr WideStringView kKeptSuffix = u".unplaced";

// A name no other launcher, nor this one, uses in the discard folder.
WideString UniqueName() {
  static std::atomic<uint32_t> counter{0};
  return DecimalText(GetCurrentProcessId()) + u"-" + DecimalText(static_cast<int64_t>(GetTickCount64())) + u"-" +
         DecimalText(counter++);
}

bool Move(const WideString& from, const WideString& to) {
  return MoveFileExW(AsWcstr(ExtendedLength(from)), AsWcstr(ExtendedLength(to)), 0) != 0;
}

// The discard folder, created when missing; empty when it lies behind a link.
WideString UsableDiscardFolder(const WideString& gameRoot, bool create) {
  const WideString folder = DiscardFolderFrom(gameRoot);
  if (const WideString link = FirstLinkBelow(gameRoot, folder); !link.empty()) {
    LogError(u"Linked directory not followed [%s]", link);
    return {};
  }
  if (create) CreateDirectoryW(AsWcstr(ExtendedLength(folder)), nullptr);
  return folder;
}

// Whether a launcher that still runs holds this batch open (without delete
// sharing, so that opening it for deletion fails with a sharing violation).
bool HeldByItsLauncher(const WideString& path) {
  UniqueHandle probe(CreateFileW(AsWcstr(ExtendedLength(path)), DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return !probe && GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

std::unique_ptr<DiscardBatch> DiscardBatch::Create(const WideString& gameRoot) {
  const WideString folder = UsableDiscardFolder(gameRoot, true);
  if (folder.empty()) return nullptr;
  const WideString path = folder + u"\\" + UniqueName();
  if (!CreateDirectoryW(AsWcstr(ExtendedLength(path)), nullptr)) {
    const DWORD err = GetLastError();
    LogError(u"CreateDirectory failed [%d]", err);
    return nullptr;
  }
  UniqueHandle pin(CreateFileW(AsWcstr(ExtendedLength(path)),
                               DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!pin) {
    const DWORD err = GetLastError();
    LogError(u"CreateFile failed [%d]", err);
    RemoveDirectoryW(AsWcstr(ExtendedLength(path)));
    return nullptr;
  }
  return std::unique_ptr<DiscardBatch>(new DiscardBatch(folder, path, std::move(pin)));
}

WideString DiscardBatch::Take(const WideString& path) {
  if (IsLink(GetFileAttributesW(AsWcstr(ExtendedLength(path))))) {
    SetLastError(ERROR_REPARSE_ATTRIBUTE_CONFLICT);
    return {};
  }
  const WideString target = path_ + u"\\" + DecimalText(taken_++);
  return Move(path, target) ? target : WideString();
}

void DiscardBatch::Delete() {
  if (!pin_) return;
  if (!RemoveOpenDirectoryTree(path_, pin_.get())) {
    const DWORD err = GetLastError();
    LogError(u"Leftover not removed [%s], error [%d]", path_, err);
  }
  pin_.reset();                                               // the deletion completes when the last handle goes
  RemoveDirectoryW(AsWcstr(ExtendedLength(discardFolder_)));  // only when empty
}

void RemoveLeftovers(const WideString& gameRoot) {
  const WideString folder = DiscardFolderFrom(gameRoot);
  if (!PathExists(folder)) return;
  if (UsableDiscardFolder(gameRoot, false).empty()) return;
  for (const ListedEntry& leftover : ListDirectory(folder)) {
    const WideString path = folder + u"\\" + leftover.name;
    if (WideStringView(leftover.name).ends_with(kKeptSuffix)) continue;
    if ((leftover.data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && HeldByItsLauncher(path)) continue;
    if (!RemoveDirectoryTree(path)) {
      const DWORD err = GetLastError();
      LogError(u"Leftover not removed [%s], error [%d]", path, err);
    }
  }
  RemoveDirectoryW(AsWcstr(ExtendedLength(folder)));  // only when empty
}

void KeepAside(const WideString& gameRoot, const WideString& path) {
  const WideString folder = UsableDiscardFolder(gameRoot, true);
  if (!folder.empty()) Move(path, folder + u"\\" + UniqueName() + WideString(kKeptSuffix));
}
