#include "install/mirror_win.h"

#include <windows.h>

#include <algorithm>

#include "install/entries_win.h"
#include "install/mirror.h"
#include "install/remove_win.h"
#include "log/log.h"
#include "win/owned.h"
#include "win/wide.h"

namespace {

bool Exists(const WideString& path) {
  return GetFileAttributesW(AsWcstr(path)) != INVALID_FILE_ATTRIBUTES;
}

// Creates `path` and whichever of its parents are missing. The outcome shows
// later: copying into a destination that could not be made fails entry by entry.
void CreateDirectoryWithParents(const WideString& path) {
  if (path.empty() || Exists(path)) return;
  const size_t slash = path.rfind(u'\\');
  if (slash != WideString::npos && slash > 0) CreateDirectoryWithParents(path.substr(0, slash));
  CreateDirectoryW(AsWcstr(path), nullptr);
}

uint64_t Join(DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; }

void Record(MirroredEntries* mirrored, const WideString& src, const WIN32_FIND_DATAW& entry, bool refused) {
  if (mirrored == nullptr) return;
  (*mirrored)[src] = MirroredEntry{refused, (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                                   Join(entry.nFileSizeHigh, entry.nFileSizeLow),
                                   Join(entry.ftLastWriteTime.dwHighDateTime, entry.ftLastWriteTime.dwLowDateTime)};
}

// Mirrors one listed entry; false when it could not be mirrored completely.
bool MirrorEntry(const WIN32_FIND_DATAW& entry, const WideString& source, const WideString& destination,
                 const ExcludedNames& excludedNames, MirroredEntries* mirrored) {
  const WideString name = AsU16(entry.cFileName);
  const bool excluded = std::any_of(excludedNames.begin(), excludedNames.end(),
                                    [&](const WideString& excludedName) { return SameFileName(name, excludedName); });
  const DWORD tag = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? entry.dwReserved0 : 0;
  const MirrorEntryAction action = ClassifyMirrorEntry(
      name, (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, IsLink(entry.dwFileAttributes, tag), excluded);
  if (action == MirrorEntryAction::kSkip) return true;
  const WideString src = source + u"\\" + name;
  if (action == MirrorEntryAction::kRefuseLink) {
    LogError((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? u"Linked directory not followed [%s]"
                                                                 : u"Linked file not followed [%s]",
             src);
    Record(mirrored, src, entry, true);
    return true;
  }
  if (action == MirrorEntryAction::kRefuseName) {
    LogError(u"Name not deployable [%s]", src);
    Record(mirrored, src, entry, true);
    return true;
  }
  const WideString dst = destination + u"\\" + name;
  if (Exists(dst)) {
    LogInfo(u"Removing old file [%s]", dst);
    if (!RemoveDirectoryTree(dst)) {
      const DWORD err = GetLastError();
      LogError(u"Remove old file failed, error [%d]", err);
      return false;
    }
  }
  LogInfo(u"Copying [%s] => [%s]", src, dst);
  if (action == MirrorEntryAction::kMirrorDirectory) {
    if (!CreateDirectoryW(AsWcstr(dst), nullptr)) {
      const DWORD err = GetLastError();
      if (err != ERROR_ALREADY_EXISTS) {
        LogError(u"Copy file failed, error [%d]", err);
        return false;
      }
    }
    Record(mirrored, src, entry, false);
    return MirrorDirectory(src, dst, ExcludedNames{}, mirrored);
  }
  if (!CopyFileW(AsWcstr(src), AsWcstr(dst), TRUE)) {
    const DWORD err = GetLastError();
    LogError(u"Copy file failed, error [%d]", err);
    return false;
  }
  Record(mirrored, src, entry, false);
  return true;
}

}  // namespace

bool MirrorDirectory(const WideString& source, const WideString& destination,
                     const ExcludedNames& excludedNames, MirroredEntries* mirrored) {
  CreateDirectoryWithParents(destination);

  WIN32_FIND_DATAW entry;
  UniqueFind listing(FindFirstFileW(AsWcstr(source + u"\\*.*"), &entry));
  if (!listing) {
    const DWORD err = GetLastError();
    LogInfo(u"No file in path [%s].", source);
    // Nothing staged is no failure; a staged directory we cannot read is.
    const DWORD attributes = GetFileAttributesW(AsWcstr(source));
    return err == ERROR_FILE_NOT_FOUND || attributes == INVALID_FILE_ATTRIBUTES ||
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  bool complete = true;
  do {
    if (!MirrorEntry(entry, source, destination, excludedNames, mirrored)) complete = false;
  } while (FindNextFileW(listing.get(), &entry));
  const DWORD end = GetLastError();
  // A listing that broke off may have left entries behind.
  return complete && end == ERROR_NO_MORE_FILES;
}
