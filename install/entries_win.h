#pragma once

#include <windows.h>

#include <vector>

#include "base/wide_string.h"

// Small file-system helpers of the deployment, shared by removal, mirroring
// and the deployment itself.

// True when the file system reports attributes for `path` (a file or a
// directory alike), by the usual rules of Win32 paths: a relative path is
// resolved against the current directory, "." and ".." are resolved.
bool PathExists(const WideString& path);

// The same path in the form that lifts MAX_PATH and takes every name as it
// is, trailing dots, blanks and device names included (forward slashes, which
// that form does not read as separators, become backslashes). Relative paths
// stay as they are.
WideString ExtendedLength(const WideString& path);

// One entry of a directory as its listing reports it.
struct ListedEntry {
  WideString name;  // as it is, never mapped
  WIN32_FIND_DATAW data;
};

// The entries of `directory` ("." and ".." left out), listed through its
// extended-length path; empty when it cannot be listed.
std::vector<ListedEntry> ListDirectory(const WideString& directory);

// Whether a listed or queried entry is a link (junction, symbolic link): a
// reparse point that stands for another name. Tag 0 means the tag is unknown
// (attributes alone, or a platform that does not report it) and counts as a link.
bool IsLink(DWORD attributes, DWORD reparseTag = 0);

// Names as the file system compares them: ordinal, ignoring case.
bool SameFileName(WideStringView a, WideStringView b);

// The first existing component of `path` below `root` (root excluded, `path`
// included) that is a link; empty when there is none. Writing or deleting
// below such a component would act on whatever the link points at.
WideString FirstLinkBelow(const WideString& root, const WideString& path);

// Removes the link at `path` itself, never what it points at: the link is
// opened as a reparse point and deleted only when the opened object is one.
// Where the platform follows the link even then (Wine, for a symbolic link
// made from the Unix side), nothing is deleted and the last error is
// ERROR_NOT_A_REPARSE_POINT.
bool RemoveLinkItself(const WideString& path);
