#include "install/remove_win.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>

#include "win/owned.h"
#include "win/wide.h"

namespace {

// The shell's delete walk builds "<directory>\*" and child paths in MAX_PATH
// buffers. A longer path there is cut to an empty or relative one, and the
// shell then deletes the contents of the current directory instead (seen
// under Wine). Trees with such paths are deleted by our own walk, and so are
// trees with read-only entries, which not every shell deletes.
constexpr size_t kShellPathLimit = MAX_PATH - 3;

bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
// A junction or directory link is removed itself, never walked into.
bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// The same path in the form that lifts MAX_PATH for the file functions.
WideString ExtendedLength(const WideString& path) {
  if (path.starts_with(u"\\\\?\\")) return path;
  if (path.size() >= 3 && path[1] == u':' && path[2] == u'\\') return u"\\\\?\\" + path;
  if (path.starts_with(u"\\\\")) return u"\\\\?\\UNC\\" + path.substr(2);
  return path;
}

// Calls visit(childPath, attributes) for each entry of a directory until it
// returns false; false then.
template <class Visit>
bool ForEachChild(const WideString& directory, Visit visit) {
  WIN32_FIND_DATAW data;
  UniqueFind find(FindFirstFileW(AsWcstr(ExtendedLength(directory) + u"\\*"), &data));
  if (!find) return true;
  do {
    const WideString name = AsU16(data.cFileName);
    if (name == u"." || name == u"..") continue;
    if (!visit(directory + u"\\" + name, data.dwFileAttributes)) return false;
  } while (FindNextFileW(find.get(), &data));
  return true;
}

bool ShellCanDelete(const WideString& path, DWORD attributes) {
  if (path.size() > kShellPathLimit || (attributes & FILE_ATTRIBUTE_READONLY)) return false;
  if (!IsDirectory(attributes) || IsLink(attributes)) return true;
  return ForEachChild(path, [](const WideString& child, DWORD childAttributes) {
    return ShellCanDelete(child, childAttributes);
  });
}

// Depth first, read-only entries included (the shell deletes those too).
// Stops at the first failure with its error as the last error.
bool DeleteTree(const WideString& path, DWORD attributes) {
  const WideString extended = ExtendedLength(path);
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(AsWcstr(extended), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!IsDirectory(attributes)) return DeleteFileW(AsWcstr(extended)) != 0;
  if (!IsLink(attributes) && !ForEachChild(path, DeleteTree)) return false;
  return RemoveDirectoryW(AsWcstr(extended)) != 0;
}

}  // namespace

bool RemoveDirectoryTree(const WideString& path) {
  if (path.size() + 2 > kRemovePathListUnits) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  const DWORD attributes = GetFileAttributesW(AsWcstr(ExtendedLength(path)));
  if (attributes != INVALID_FILE_ATTRIBUTES && !ShellCanDelete(path, attributes)) {
    return DeleteTree(path, attributes);
  }
  if (attributes == INVALID_FILE_ATTRIBUTES && path.size() > kShellPathLimit) return false;

  // One path, then the empty entry that ends the list: zeros fill the rest.
  char16_t list[kRemovePathListUnits] = {};
  std::copy(path.begin(), path.end(), list);

  SHFILEOPSTRUCTW request{};
  request.hwnd = nullptr;
  request.wFunc = FO_DELETE;
  request.pFrom = AsWbuf(list);
  request.pTo = nullptr;
  request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  return SHFileOperationW(&request) == 0;
}
