#pragma once

#include "launcher/wide_string.h"

// True when the file system reports attributes for `path` (file or
// directory); a relative path is resolved against the current directory.
bool PathExistsOnDisk(const WideString& path);
