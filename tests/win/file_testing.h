#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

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

// Links, as each platform makes them. On Windows through its own calls:
// CreateSymbolicLinkW (a folder link where the target is a folder; without
// privilege where Developer Mode allows it), a junction through
// FSCTL_SET_REPARSE_POINT, CreateHardLinkW. Under Wine, whose
// CreateSymbolicLinkW reports success and makes nothing and whose junctions
// fail (50), from the Unix side (unix_side.h): a Unix link to a folder shows
// as a reparse point, one to a file looks like the file. Each points only
// inside the test's own scratch folder.

// Why this platform, as the tests run, can make no symbolic link, or no
// second name: empty when it can. A case that needs one skips with it.
std::string WhyNoSymbolicLinks();
std::string WhyNoHardLinks();

// A symbolic link at `link` to `target`: a Windows path, or a path relative
// to the link's folder written with '/' ("../outside/t.txt") when `relative`.
// On Windows a target that is not there gives a folder link when its last
// name has no dot, else a file link.
bool MakeSymbolicLink(const std::wstring& link, const std::wstring& target, bool relative = false);
// Relative symbolic links in `folder`: each pair the link's path below it and
// its target, relative to the link's folder with '/'. Under Wine one script.
bool MakeRelativeLinks(const std::wstring& folder, const std::vector<std::pair<std::string, std::string>>& links);
// A second name `link` for the file `target`.
bool MakeHardLink(const std::wstring& link, const std::wstring& target);
// A junction at `link` (whose parent exists) to the folder `target`; under
// Wine a Unix link to it.
bool MakeJunction(const std::wstring& link, const std::wstring& target);

// A directory link at `link` (whose parent exists) pointing to `target`: a
// junction (MakeJunction), which Windows lets any user make. True when `link`
// then shows as a reparse point.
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
