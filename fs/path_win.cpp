/*
 * Rewrites absolute paths to extended-length form and, using it, makes a folder chain by recursing
 * up to the nearest parent that exists.
 */
#include "fs/path_win.h"

#include <windows.h>

#include <algorithm>

#include "win/wide.h"

namespace fs {

WideString Extended(const WideString& path) {
  if (path.starts_with(u"\\\\?\\")) return path;
  WideString extended;
  // "C:/a" becomes "\\?\C:\a"; "C:a" is relative to the drive's current directory and stays as it
  // is.
  if (path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/')) {
    extended = u"\\\\?\\" + path;
  } else if (path.starts_with(u"\\\\") || path.starts_with(u"//")) {
    extended = u"\\\\?\\UNC\\" + path.substr(2);
  } else {
    return path;
  }
  // The prefix turns off the platform's own slash conversion, so a forward slash left here would
  // not separate folders.
  std::replace(extended.begin(), extended.end(), u'/', u'\\');
  return extended;
}

Result<void> CreateFolders(const WideString& path) {
  const WideString extended = Extended(path);
  const DWORD attributes = GetFileAttributesW(AsWcstr(extended));
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Success();
    return Failure{ERROR_DIRECTORY};
  }
  // For "C:\a\b" the cut at 4 makes "C:\a" first; there the cut is at 2, which ends the recursion
  // before the bare drive.
  const size_t slash = path.rfind(u'\\');
  // A parent that cannot be made fails the folder's own creation below.
  if (slash != WideString::npos && slash > 2) static_cast<void>(CreateFolders(path.substr(0, slash)));
  if (CreateDirectoryW(AsWcstr(extended), nullptr)) return Success();
  const DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS) return Success();
  return Failure{err};
}

bool PathExists(const WideString& path) { return GetFileAttributesW(AsWcstr(path)) != INVALID_FILE_ATTRIBUTES; }

bool SameFileName(WideStringView a, WideStringView b) {
  // Explicit lengths, since a view need not end in a null.
  return CompareStringOrdinal(AsWchars(a), static_cast<int>(a.size()), AsWchars(b), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace fs
