/*
 * Makes, reads, compares and removes scratch files, links and trees for the Win32 tests. Link work
 * takes one of two routes: Win32 calls on Windows, Unix-side helpers or shell commands under Wine.
 * A tree travels as a map: WriteTree puts it on disk, ReadTree turns a folder back into one,
 * WithFolders adds the implied folders to an expected map, and Differences compares the two.
 * Reading and removal test the reparse attribute before the directory attribute, which keeps them
 * out of a link's target. Failure shows in return values, except that RemoveTree reports nothing.
 */
#include "tests/win/file_testing.h"

#include <winioctl.h>

#include <functional>

#include "tests/win/unix_side.h"
#include "tests/win/win_testing.h"
#include "win/owned.h"

namespace wintest {

// Only a drive-letter path gets the prefix, so one that already has it passes through unchanged.
// The extended form turns off Win32 path parsing: a path given here must be absolute, with
// backslashes and no ".." left to resolve.
std::wstring AsIs(const std::wstring& path) { return path.size() > 2 && path[1] == L':' ? L"\\\\?\\" + path : path; }

// Replaces an existing file's content; the parent folder must exist already. A short write counts
// as failure.
bool WriteFileText(const std::wstring& path, const std::string& content) {
  UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) != 0 &&
         written == content.size();
}

// A file that cannot be opened and an empty one both give an empty string; a read error midway
// gives what was read so far. Sharing writes lets it read a file that another handle still has
// open for writing, if that handle shares reads.
std::string ReadFileText(const std::wstring& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return {};
  std::string content;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file.get(), chunk, sizeof(chunk), &got, nullptr) && got > 0) content.append(chunk, got);
  return content;
}

// Anything already at `path` counts as success, even a file.
bool MakeDirs(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const size_t slash = path.rfind(L'\\');
  // Stops at the drive root: in "C:\a" the last backslash is at index 2, so no call is made for
  // "C:". The parent's result can be ignored, because without a parent the CreateDirectoryW below
  // fails too.
  if (slash != std::wstring::npos && slash > 2) MakeDirs(path.substr(0, slash));
  return CreateDirectoryW(path.c_str(), nullptr) != 0;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(AsIs(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsLinkAt(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(AsIs(path).c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would pass
  // for a link.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

namespace {

// A symbolic link's target as Windows reads it: '\\' between names.
std::wstring WindowsTarget(std::wstring target) {
  for (wchar_t& c : target) c = c == L'/' ? L'\\' : c;
  return target;
}

// CreateSymbolicLinkW without privilege where the system allows it; a system
// from before that flag refuses it as a parameter, and is asked again without.
bool CreateWindowsSymbolicLink(const std::wstring& link, const std::wstring& target, bool folder) {
  const DWORD kind = folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    return true;
  // Any other error, such as a missing privilege, ends here with the last error intact, which
  // Probe then reads.
  return GetLastError() == ERROR_INVALID_PARAMETER && CreateSymbolicLinkW(link.c_str(), target.c_str(), kind);
}

// The mount-point form of REPARSE_DATA_BUFFER (ntifs.h), which the Win32
// headers leave out: a junction's target is a substitute name in NT form
// ("\\??\\C:\\...") and a print name, each followed by a null.
struct MountPointHeader {
  DWORD reparseTag;
  WORD reparseDataLength;
  WORD reserved;
  // Offsets and lengths are in bytes. Offsets count from the end of this header, where the names
  // begin, and lengths leave out the closing nulls.
  WORD substituteNameOffset;
  WORD substituteNameLength;
  WORD printNameOffset;
  WORD printNameLength;
};
constexpr DWORD kReparseHeaderBytes = 8;  // tag, length, reserved: not counted in reparseDataLength

// For the target "C:\t" the substitute name has 8 characters and the print name 4. With their
// nulls they take 28 bytes, so the buffer is 16 + 28 = 44 bytes, reparseDataLength is 44 - 8 = 36,
// and the print name starts at offset 16 + 2 = 18.
bool MakeWindowsJunction(const std::wstring& link, const std::wstring& target) {
  wchar_t full[MAX_PATH] = {};
  const DWORD length = GetFullPathNameW(target.c_str(), MAX_PATH, full, nullptr);
  // When the path does not fit, GetFullPathNameW returns the size it needs, hence the upper check.
  // The folder is made last in the condition, so a failure here leaves nothing to clean up.
  if (length == 0 || length >= MAX_PATH || !CreateDirectoryW(link.c_str(), nullptr)) return false;
  const std::wstring substitute = L"\\??\\" + std::wstring(full);
  const std::wstring print = full;
  const size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(MountPointHeader) + names);
  // Zeroing also sets substituteNameOffset, as the substitute name comes first.
  MountPointHeader header{};
  header.reparseTag = IO_REPARSE_TAG_MOUNT_POINT;
  header.reparseDataLength = static_cast<WORD>(sizeof(MountPointHeader) - kReparseHeaderBytes + names);
  header.substituteNameLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  header.printNameOffset = static_cast<WORD>(header.substituteNameLength + sizeof(wchar_t));
  header.printNameLength = static_cast<WORD>(print.size() * sizeof(wchar_t));
  CopyMemory(buffer.data(), &header, sizeof(header));
  CopyMemory(buffer.data() + sizeof(header), substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  CopyMemory(buffer.data() + sizeof(header) + header.printNameOffset, print.c_str(),
             (print.size() + 1) * sizeof(wchar_t));
  bool made = false;
  {
    // Opening a folder needs FILE_FLAG_BACKUP_SEMANTICS. The handle shares nothing, so the
    // enclosing block closes it before the RemoveDirectoryW below, which would otherwise fail.
    const UniqueHandle folder(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    DWORD returned = 0;
    made = folder && DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                                     static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  }
  if (!made) RemoveDirectoryW(link.c_str());
  return made;
}

// What a probe in a scratch folder of its own says: empty when `make` made
// its link there, else what was missing.
std::string Probe(const char* what,
                  const std::function<bool(const std::wstring& link, const std::wstring& target)>& make) {
  const ScratchDir probe(L"probe");
  if (!WriteFileText(probe / L"t.txt", "probe")) return std::string("no scratch folder to try ") + what + " in";
  if (make(probe / L"l.txt", probe / L"t.txt")) return {};
  // Read before the message is built, since later calls may change the last error.
  const DWORD error = GetLastError();
  std::string why = std::string(what) + " cannot be made here (error " + std::to_string(error) + ")";
  if (error == ERROR_PRIVILEGE_NOT_HELD) {
    why += ": no privilege to make symbolic links; run from an elevated prompt, or turn Developer Mode on";
  }
  return why;
}

}  // namespace

std::string WhyNoSymbolicLinks() {
  // The static runs the probe once per process, and later calls return the same answer. Only a
  // link to a file is tried.
  static const std::string why =
      RunningUnderWine()
          ? (OnUnixSide() ? std::string() : "under Wine without a Unix side: no symbolic links")
          : Probe("a symbolic link (CreateSymbolicLinkW)",
                  [](const std::wstring& l, const std::wstring& t) { return CreateWindowsSymbolicLink(l, t, false); });
  return why;
}

std::string WhyNoHardLinks() {
  static const std::string why =
      RunningUnderWine() ? (OnUnixSide() ? std::string() : "under Wine without a Unix side: no second names")
                         : Probe("a second name (CreateHardLinkW)", [](const std::wstring& l, const std::wstring& t) {
                             return CreateHardLinkW(l.c_str(), t.c_str(), nullptr) != 0;
                           });
  return why;
}

bool MakeSymbolicLink(const std::wstring& link, const std::wstring& target, bool relative) {
  if (RunningUnderWine()) return MakeUnixSymbolicLink(link, target, relative);
  const std::wstring text = WindowsTarget(target);
  // Used only to look the target up; the link itself stores `text`. For the link "C:\s\a\l" and
  // the target "../outside/t.txt" this is "C:\s\a\..\outside\t.txt", which Win32 resolves to
  // "C:\s\outside\t.txt".
  const std::wstring resolved = relative ? link.substr(0, link.rfind(L'\\')) + L"\\" + text : text;
  const DWORD attributes = GetFileAttributesW(resolved.c_str());  // not as-is: ".." must resolve
  const std::wstring last = resolved.substr(resolved.rfind(L'\\') + 1);
  // Windows fixes a link as file or folder when it is made, so the kind must be settled here even
  // for a target that is not there: "gone" gives a folder link, "gone.txt" a file link.
  const bool folder = attributes != INVALID_FILE_ATTRIBUTES ? (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                                            : last.find(L'.') == std::wstring::npos;
  return CreateWindowsSymbolicLink(link, text, folder);
}

bool MakeRelativeLinks(const std::wstring& folder, const std::vector<std::pair<std::string, std::string>>& links) {
  if (!RunningUnderWine()) {
    for (const auto& [link, target] : links) {
      // Stops at the first failure; links made before it stay.
      if (!MakeSymbolicLink(folder + L"\\" + WindowsTarget(FromUtf8(link)), FromUtf8(target), true)) return false;
    }
    return true;
  }
  // One script for them all: a Unix program's start is the costly part.
  const std::string at = ShellPath(folder);
  if (at.empty()) return false;
  std::string script = "cd " + at;
  // The && chain ends at the first command that fails. Single quotes keep blanks in names whole,
  // so the names themselves must hold no single quote.
  for (const auto& [link, target] : links) script += " && ln -s '" + target + "' '" + link + "'";
  return RunShell(script) == 0;
}

bool MakeHardLink(const std::wstring& link, const std::wstring& target) {
  if (RunningUnderWine()) return MakeUnixHardLink(link, target);
  return CreateHardLinkW(link.c_str(), target.c_str(), nullptr) != 0;
}

bool MakeJunction(const std::wstring& link, const std::wstring& target) {
  return RunningUnderWine() ? MakeUnixSymbolicLink(link, target) : MakeWindowsJunction(link, target);
}

bool MakeDirectoryLink(const std::wstring& link, const std::wstring& target) {
  // If the wait below fails, the link may still be there, so false does not mean that nothing was
  // made.
  if (!MakeJunction(link, target)) return false;
  // Wine may show a link made from the Unix side a moment later.
  return WaitUntil([&] { return IsLinkAt(link); });
}

bool RemoveDirectoryLink(const std::wstring& link) {
  if (!RunningUnderWine()) return RemoveDirectoryW(AsIs(link).c_str()) != 0;
  // Win32 deletes would act on the target under Wine.
  const std::string unixLink = ShellPath(link);
  // rm -f also succeeds when nothing is there, whereas RemoveDirectoryW above fails for a missing
  // link.
  return !unixLink.empty() && RunShell("rm -f " + unixLink) == 0;
}

DWORD NamesOf(const std::wstring& path) {
  // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so a symbolic link gives the count of its target.
  // Backup semantics let folders open too.
  const UniqueHandle file(CreateFileW(AsIs(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FILE_STANDARD_INFO standard{};
  if (!file || !GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof(standard))) return 0;
  return standard.NumberOfLinks;
}

namespace {

// Removes an entry with the attributes its listing showed: a link whose
// target went first no longer shows through its path.
void RemoveEntry(const std::wstring& path, DWORD attributes) {
  const std::wstring asIs = AsIs(path);
  // Must come before the directory case: a folder link carries both attributes, and listing it
  // would delete the target's content.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // On Windows a link to a file is removed as a file, a folder link as a folder.
    if (!RunningUnderWine() && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      DeleteFileW(asIs.c_str());
    } else {
      RemoveDirectoryLink(path);
    }
    return;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    // Windows refuses to delete a read-only entry. Only that bit is cleared: 0x21 becomes 0x20.
    SetFileAttributesW(asIs.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(asIs.c_str());
    return;
  }
  WIN32_FIND_DATAW data;
  UniqueFind find(FindFirstFileW((asIs + L"\\*").c_str(), &data));
  if (find) {
    do {
      const std::wstring name = data.cFileName;
      // Skipping "." and ".." keeps the recursion from re-entering this folder or climbing to its
      // parent.
      if (name != L"." && name != L"..") RemoveEntry(path + L"\\" + name, data.dwFileAttributes);
    } while (FindNextFileW(find.get(), &data));
  }
  // The open search holds the folder, so it must be closed before the folder can be removed.
  find.reset();
  RemoveDirectoryW(asIs.c_str());
}

}  // namespace

void RemoveTree(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(AsIs(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // From the Unix side a tree goes whole: links as links, and names Windows
  // cannot hold too, which Win32 calls would follow or fail on.
  const std::string unixPath = OnUnixSide() ? ShellPath(path) : std::string();
  // Without a shell path, or when rm fails, the Win32 walk below takes over.
  if (!unixPath.empty() && RunShell("rm -rf " + unixPath) == 0) return;
  RemoveEntry(path, attributes);
}

bool WriteTree(const std::wstring& root, const Tree& tree) {
  if (!MakeDirs(root)) return false;
  for (const auto& [relative, content] : tree) {
    const std::wstring path = root + L"\\" + relative;
    // The marker is compared as content, so a file whose text is exactly "<dir>" cannot be written
    // through a tree.
    if (content == kDirectory) {
      if (!MakeDirs(path)) return false;
    } else if (!MakeDirs(path.substr(0, path.rfind(L'\\'))) || !WriteFileText(path, content)) {
      return false;
    }
  }
  return true;
}

namespace {

// `prefix` is the path from the tree's root to this folder, empty or ending in a backslash. For
// "a\b.txt" the nested call gets the prefix "a\" and stores the key "a\b.txt".
void ReadTreeInto(const std::wstring& root, const std::wstring& prefix, Tree& tree) {
  WIN32_FIND_DATAW data;
  UniqueFind find(FindFirstFileW((root + L"\\*").c_str(), &data));
  // A missing root therefore reads as an empty tree, just like an empty folder.
  if (!find) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring relative = prefix + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      tree[relative] = kLink;
    } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      tree[relative] = kDirectory;
      ReadTreeInto(root + L"\\" + name, relative + L"\\", tree);
    } else {
      tree[relative] = ReadFileText(root + L"\\" + name);
    }
  } while (FindNextFileW(find.get(), &data));
}

}  // namespace

Tree ReadTree(const std::wstring& root) {
  Tree tree;
  ReadTreeInto(root, L"", tree);
  return tree;
}

Tree WithFolders(Tree tree) {
  // Walks a copy, so folders added to `tree` are not visited in turn.
  const Tree entries = tree;
  for (const auto& [path, content] : entries) {
    for (size_t at = path.find(L'\\'); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
      // "a\b\c.txt" adds "a" and then "a\b". An entry already at such a path is overwritten with
      // kDirectory.
      tree[path.substr(0, at)] = kDirectory;
    }
  }
  return tree;
}

// With expected {a: 1, b: 2} and actual {a: 9, c: 3} the result is " changed a; missing b; extra
// c;".
std::string Differences(const Tree& actual, const Tree& expected) {
  std::string out;
  for (const auto& [path, content] : expected) {
    const auto it = actual.find(path);
    if (it == actual.end()) {
      out += " missing " + ToUtf8(path) + ";";
    } else if (it->second != content) {
      out += " changed " + ToUtf8(path) + ";";
    }
  }
  for (const auto& [path, content] : actual) {
    // Presence is enough here, as the first loop has compared the content of shared paths.
    if (!expected.count(path)) out += " extra " + ToUtf8(path) + ";";
  }
  return out;
}

}  // namespace wintest
