/*
 * Lists directories, recognises links and deletes them without touching their targets.
 * ExtendedLength prepares the paths for listing, link search and link removal, so those calls take
 * each name literally. IsLink decides what FirstLinkBelow stops at, while RemoveLinkItself checks
 * the object it has opened instead of relying on an earlier look at the path.
 */
#include "install/entries_win.h"

#include <algorithm>

#include "win/owned.h"
#include "win/wide.h"

bool PathExists(const WideString& path) { return GetFileAttributesW(AsWcstr(path)) != INVALID_FILE_ATTRIBUTES; }

std::vector<ListedEntry> ListDirectory(const WideString& directory) {
  std::vector<ListedEntry> entries;
  WIN32_FIND_DATAW data;
  UniqueFind find(FindFirstFileW(AsWcstr(ExtendedLength(directory) + u"\\*"), &data));
  if (!find) return entries;
  // FindFirstFileW has already filled in the first entry, so it is handled before the next is
  // asked for.
  do {
    const WideString name = AsU16(data.cFileName);
    if (name != u"." && name != u"..") entries.push_back({name, data});
  } while (FindNextFileW(find.get(), &data));
  return entries;
}

WideString ExtendedLength(const WideString& path) {
  if (path.starts_with(u"\\\\?\\")) return path;
  WideString extended;
  // Needs the separator after the colon: "C:name" is relative to the drive's current directory and
  // is returned unchanged.
  if (path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/')) {
    extended = u"\\\\?\\" + path;
  } else if (path.starts_with(u"\\\\")) {
    // "\\server\share" becomes "\\?\UNC\server\share": the two leading backslashes give way to the
    // prefix.
    extended = u"\\\\?\\UNC\\" + path.substr(2);
  } else {
    return path;
  }
  std::replace(extended.begin(), extended.end(), u'/', u'\\');
  return extended;
}

bool IsLink(DWORD attributes, DWORD reparseTag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  // Other reparse points (deduplicated or cloud files) are the data they hold.
  return reparseTag == 0 || IsReparseTagNameSurrogate(reparseTag);
}

bool SameFileName(WideStringView a, WideStringView b) {
  return CompareStringOrdinal(AsWchars(a), static_cast<int>(a.size()), AsWchars(b), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

WideString FirstLinkBelow(const WideString& root, const WideString& path) {
  if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0) return {};
  // Stops at each separator and at the end of the path: for root "C:\g" and path "C:\g\a\b" it
  // tests "C:\g\a" (at 6), then "C:\g\a\b" (at 8).
  for (size_t at = root.size() + 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != u'\\' && path[at] != u'/') continue;
    const WideString component = path.substr(0, at);
    const DWORD attributes = GetFileAttributesW(AsWcstr(ExtendedLength(component)));
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};  // nothing below a missing name
    // No tag is at hand here, so any reparse point counts as a link.
    if (IsLink(attributes)) return component;
  }
  return {};
}

bool RemoveLinkItself(const WideString& path) {
  // Backup semantics let the call open directories, which junctions are.
  UniqueHandle link(CreateFileW(AsWcstr(ExtendedLength(path)), DELETE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!link) return false;
  FILE_ATTRIBUTE_TAG_INFO opened{};
  if (!GetFileInformationByHandleEx(link.get(), FileAttributeTagInfo, &opened, sizeof(opened))) return false;
  if ((opened.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    // The platform opened the target instead of the link: deleting would act on it.
    SetLastError(ERROR_NOT_A_REPARSE_POINT);
    return false;
  }
  // Only marks the link; it goes when the handles on it are closed, ours on return.
  FILE_DISPOSITION_INFO dispose{TRUE};
  return SetFileInformationByHandle(link.get(), FileDispositionInfo, &dispose, sizeof(dispose)) != 0;
}
