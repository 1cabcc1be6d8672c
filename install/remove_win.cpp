#include "install/remove_win.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "install/entries_win.h"
#include "install/names.h"
#include "win/owned.h"
#include "win/wide.h"

namespace {

// The shell's delete walk builds "<directory>\*" and child paths in MAX_PATH
// buffers. A longer path there is cut to an empty or relative one, and the
// shell then deletes the contents of the current directory instead (seen
// under Wine). It also follows directory links into their targets (seen under
// Wine) and resolves names with a trailing dot or blank, or device names, to
// other entries. Trees with any of these, or with read-only entries, which
// not every shell deletes, are deleted by our own walk.
constexpr size_t kShellPathLimit = MAX_PATH - 3;

bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

struct Child {
  WideString path;
  WideString name;
  DWORD attributes;
  DWORD reparseTag;
};

// Calls visit(child) for each entry of a directory until it returns false;
// false then.
template <class Visit>
bool ForEachChild(const WideString& directory, Visit visit) {
  WIN32_FIND_DATAW data;
  UniqueFind find(FindFirstFileW(AsWcstr(ExtendedLength(directory) + u"\\*"), &data));
  if (!find) return true;
  do {
    const WideString name = AsU16(data.cFileName);
    if (name == u"." || name == u"..") continue;
    const DWORD tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
    if (!visit(Child{directory + u"\\" + name, name, data.dwFileAttributes, tag})) return false;
  } while (FindNextFileW(find.get(), &data));
  return true;
}

bool ShellCanDelete(const WideString& path, DWORD attributes, DWORD reparseTag) {
  if (path.size() > kShellPathLimit || (attributes & FILE_ATTRIBUTE_READONLY)) return false;
  if (IsLink(attributes, reparseTag)) return false;
  if (!IsDirectory(attributes)) return true;
  return ForEachChild(path, [](const Child& child) {
    return IsAddressableName(child.name) && ShellCanDelete(child.path, child.attributes, child.reparseTag);
  });
}

// Removes a directory that is open as `directory` (pinned: without delete
// sharing it can be neither renamed nor replaced by a link meanwhile), its
// children first; they are deleted by path, which the pinned parent keeps
// pointing into it.
bool DeleteOpenDirectory(const WideString& path, HANDLE directory, DWORD attributes);

// Depth first, read-only entries included (the shell deletes those too). A
// link is removed itself, never walked into. Goes on past a failure so that as
// little as possible stays behind; false then, with the first error as the
// last error.
bool DeleteTree(const WideString& path, DWORD attributes, DWORD reparseTag) {
  if (IsLink(attributes, reparseTag)) return RemoveLinkItself(path);
  const WideString extended = ExtendedLength(path);
  if (!IsDirectory(attributes)) {
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      SetFileAttributesW(AsWcstr(extended), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    return DeleteFileW(AsWcstr(extended)) != 0;
  }
  UniqueHandle directory(CreateFileW(AsWcstr(extended),
                                     DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!directory) return false;
  FILE_ATTRIBUTE_TAG_INFO opened{};
  if (!GetFileInformationByHandleEx(directory.get(), FileAttributeTagInfo, &opened, sizeof(opened))) return false;
  if (IsLink(opened.FileAttributes, opened.ReparseTag)) {
    // Became a link since it was listed: the open handle is the link itself.
    FILE_DISPOSITION_INFO dispose{TRUE};
    return SetFileInformationByHandle(directory.get(), FileDispositionInfo, &dispose, sizeof(dispose)) != 0;
  }
  return DeleteOpenDirectory(path, directory.get(), opened.FileAttributes);
}

// The children of an open directory, listed through its handle: the listing
// is of the very directory that will be deleted, whatever its path names now.
std::vector<Child> ListOpenDirectory(const WideString& path, HANDLE directory) {
  std::vector<Child> children;
  alignas(FILE_ID_BOTH_DIR_INFO) unsigned char buffer[64 * 1024];
  FILE_INFO_BY_HANDLE_CLASS request = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(directory, request, buffer, sizeof(buffer))) {
    request = FileIdBothDirectoryInfo;
    for (size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      const WideString name(AsU16(entry->FileName), entry->FileNameLength / sizeof(wchar_t));
      if (name != u"." && name != u"..") {
        // For a reparse point the EA size field holds its tag.
        const DWORD tag = (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? entry->EaSize : 0;
        children.push_back(Child{path + u"\\" + name, name, entry->FileAttributes, tag});
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  return children;
}

bool DeleteOpenDirectory(const WideString& path, HANDLE directory, DWORD attributes) {
  DWORD firstError = ERROR_SUCCESS;
  for (const Child& child : ListOpenDirectory(path, directory)) {
    if (!DeleteTree(child.path, child.attributes, child.reparseTag) && firstError == ERROR_SUCCESS) {
      firstError = GetLastError();
    }
  }
  if (firstError != ERROR_SUCCESS) {
    SetLastError(firstError);
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_DIRECTORY;
    SetFileInformationByHandle(directory, FileBasicInfo, &basic, sizeof(basic));
  }
  FILE_DISPOSITION_INFO dispose{TRUE};
  return SetFileInformationByHandle(directory, FileDispositionInfo, &dispose, sizeof(dispose)) != 0;
}

// What the listing of `path`'s parent reports for it: attributes and reparse tag.
bool QueryEntry(const WideString& path, DWORD& attributes, DWORD& reparseTag) {
  WIN32_FIND_DATAW data;
  UniqueFind find(FindFirstFileW(AsWcstr(ExtendedLength(path)), &data));
  if (!find) return false;
  attributes = data.dwFileAttributes;
  reparseTag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
  return true;
}

}  // namespace

bool RemoveOpenDirectoryTree(const WideString& path, HANDLE directory) {
  FILE_ATTRIBUTE_TAG_INFO opened{};
  if (!GetFileInformationByHandleEx(directory, FileAttributeTagInfo, &opened, sizeof(opened))) return false;
  return DeleteOpenDirectory(path, directory, opened.FileAttributes);
}

bool RemoveDirectoryTree(const WideString& path) {
  if (path.size() + 2 > kRemovePathListUnits) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  DWORD attributes = 0;
  DWORD reparseTag = 0;
  // A name with wildcards would list other entries; the shell then fails on it as well.
  const bool exists = path.find_first_of(u"*?") == WideString::npos && QueryEntry(path, attributes, reparseTag);
  if (exists && !ShellCanDelete(path, attributes, reparseTag)) {
    const bool removed = DeleteTree(path, attributes, reparseTag);
    // A removal that worked leaves no stale error behind for the caller.
    if (removed) SetLastError(ERROR_SUCCESS);
    return removed;
  }
  if (!exists && path.size() > kShellPathLimit) return false;

  // One path, then the empty entry that ends the list: zeros fill the rest.
  char16_t list[kRemovePathListUnits] = {};
  std::copy(path.begin(), path.end(), list);

  SHFILEOPSTRUCTW request{};
  request.hwnd = nullptr;
  request.wFunc = FO_DELETE;
  request.pFrom = AsWbuf(list);
  request.pTo = nullptr;
  request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  const int result = SHFileOperationW(&request);
  // The shell's result is the error to report; its own last error need not be.
  if (result != 0) SetLastError(static_cast<DWORD>(result));
  return result == 0;
}
