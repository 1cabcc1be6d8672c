#include "install/remove_win.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>

#include "win/wide.h"

bool RemoveDirectoryTree(const WideString& path) {
  if (path.size() + 2 > kRemovePathListUnits) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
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
