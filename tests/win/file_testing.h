#pragma once

#include <windows.h>

#include <map>
#include <string>

// Files, folders, links and whole trees as the Win32 tests make and read
// them. Paths are Windows paths; a drive-letter path is taken as it is (its
// extended-length form), so names ending in a dot or blank stay reachable.
namespace wintest {

// The same path in its extended-length form, which takes every name as it is.
std::wstring AsIs(const std::wstring& path);

bool WriteFileText(const std::wstring& path, const std::string& content);
std::string ReadFileText(const std::wstring& path);
bool MakeDirs(const std::wstring& path);
// Removes a tree; links in it are removed as links, never walked into.
void RemoveTree(const std::wstring& path);

// Whether anything stands at `path` (a file, a folder, a link that shows).
bool Exists(const std::wstring& path);

// A directory link at `link` (whose parent exists) pointing to `target`.
// Win32 code under Wine cannot make one, so there it is a symbolic link made
// from the Unix side, which Win32 code sees as a directory with
// FILE_ATTRIBUTE_REPARSE_POINT; elsewhere a directory symbolic link.
// True when `link` then shows as a reparse point.
bool MakeDirectoryLink(const std::wstring& link, const std::wstring& target);
// Removes such a link itself; its target stays.
bool RemoveDirectoryLink(const std::wstring& link);
bool IsLinkAt(const std::wstring& path);

// How many names the file at `path` has (1: no other name); 0 when it cannot be read.
DWORD NamesOf(const std::wstring& path);

// A tree as relative path -> file content; directories map to kDirectory,
// links to kLink (never walked into).
using Tree = std::map<std::wstring, std::string>;
inline const std::string kDirectory = "<dir>";
inline const std::string kLink = "<link>";

bool WriteTree(const std::wstring& root, const Tree& tree);
Tree ReadTree(const std::wstring& root);
// `tree` with every folder on the way to its entries, as WriteTree makes them
// and ReadTree reads them back.
Tree WithFolders(Tree tree);

// The paths on which `actual` differs from `expected`, empty when none: a
// readable failure for trees of hundreds of files.
std::string Differences(const Tree& actual, const Tree& expected);

}  // namespace wintest
