#pragma once

#include "base/result.h"
#include "base/wide_string.h"

// Path forms and names as the platform compares them. Every path the layer
// hands to the platform is extended-length (Extended): names are taken as
// they are (a trailing dot or blank stays, "con" names a file), and no length
// limit cuts a path. The other helpers here take plain paths, for folders no
// untrusted party writes.
namespace fs {

// The extended-length form of an absolute path (forward slashes become
// backslashes); relative paths stay as they are.
WideString Extended(const WideString& path);

// Whether anything exists at `path` by the usual rules of Win32 paths (a
// relative path resolved against the current directory).
bool PathExists(const WideString& path);

// Names as the file system compares them: ordinal, ignoring case.
bool SameFileName(WideStringView a, WideStringView b);

// Creates the folder `path` and whichever of its parents are missing, by
// plain paths: for folders no untrusted party writes (a test's, a tool's,
// the installation's own platform folder). A file of that name fails with
// ERROR_DIRECTORY.
Result<void> CreateFolders(const WideString& path);

}  // namespace fs
