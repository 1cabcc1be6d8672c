#pragma once

#include "base/wide_string.h"

// A leftover editor process runs from below InstallDir\version-. The test is
// textual and case-sensitive: the image path must begin with the prefix, unit
// by unit, so versions\, version12\ and Version-1\ are not leftovers.
bool IsStaleEditorImagePath(WideStringView imagePath, WideStringView versionDirPrefix);
