/*
 * Tests a path by querying its attributes; any failure counts as absent.
 */
#include "options/options_win.h"

#include <windows.h>

#include "win/wide.h"

bool PathExistsOnDisk(const WideString& path) {
  return GetFileAttributesW(AsWcstr(path)) != INVALID_FILE_ATTRIBUTES;
}
