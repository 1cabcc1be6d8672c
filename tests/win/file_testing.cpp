#include "tests/win/file_testing.h"

#include "tests/win/unix_side.h"
#include "tests/win/win_testing.h"
#include "win/owned.h"

namespace wintest {

std::wstring AsIs(const std::wstring& path) { return path.size() > 2 && path[1] == L':' ? L"\\\\?\\" + path : path; }

bool WriteFileText(const std::wstring& path, const std::string& content) {
  UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) != 0 &&
         written == content.size();
}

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

bool MakeDirs(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const size_t slash = path.rfind(L'\\');
  if (slash != std::wstring::npos && slash > 2) MakeDirs(path.substr(0, slash));
  return CreateDirectoryW(path.c_str(), nullptr) != 0;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(AsIs(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsLinkAt(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(AsIs(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool MakeDirectoryLink(const std::wstring& link, const std::wstring& target) {
  if (!OnUnixSide()) {
    CreateSymbolicLinkW(link.c_str(), target.c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  } else if (!MakeSymbolicLink(link, target)) {
    return false;
  }
  // Wine may show a link made from the Unix side a moment later.
  return WaitUntil([&] { return IsLinkAt(link); });
}

bool RemoveDirectoryLink(const std::wstring& link) {
  if (!OnUnixSide()) return RemoveDirectoryW(link.c_str()) != 0;
  // Win32 deletes would act on the target under Wine.
  const std::string unixLink = ShellPath(link);
  return !unixLink.empty() && RunShell("rm -f " + unixLink) == 0;
}

DWORD NamesOf(const std::wstring& path) {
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
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    RemoveDirectoryLink(path);
    return;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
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
      if (name != L"." && name != L"..") RemoveEntry(path + L"\\" + name, data.dwFileAttributes);
    } while (FindNextFileW(find.get(), &data));
  }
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
  if (!unixPath.empty() && RunShell("rm -rf " + unixPath) == 0) return;
  RemoveEntry(path, attributes);
}

bool WriteTree(const std::wstring& root, const Tree& tree) {
  if (!MakeDirs(root)) return false;
  for (const auto& [relative, content] : tree) {
    const std::wstring path = root + L"\\" + relative;
    if (content == kDirectory) {
      if (!MakeDirs(path)) return false;
    } else if (!MakeDirs(path.substr(0, path.rfind(L'\\'))) || !WriteFileText(path, content)) {
      return false;
    }
  }
  return true;
}

namespace {

void ReadTreeInto(const std::wstring& root, const std::wstring& prefix, Tree& tree) {
  WIN32_FIND_DATAW data;
  UniqueFind find(FindFirstFileW((root + L"\\*").c_str(), &data));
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
  const Tree entries = tree;
  for (const auto& [path, content] : entries) {
    for (size_t at = path.find(L'\\'); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
      tree[path.substr(0, at)] = kDirectory;
    }
  }
  return tree;
}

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
    if (!expected.count(path)) out += " extra " + ToUtf8(path) + ";";
  }
  return out;
}

}  // namespace wintest
