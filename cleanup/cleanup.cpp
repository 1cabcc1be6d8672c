/*
 * Tests a process image path for a prefix; an empty prefix would match every path.
 */
#include "cleanup/cleanup.h"

bool IsStaleEditorImagePath(WideStringView imagePath, WideStringView versionDirPrefix) {
  return imagePath.starts_with(versionDirPrefix);
}
