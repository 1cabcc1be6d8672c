#include "tests/win/unix_side.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "tests/win/file_testing.h"
#include "tests/win/win_testing.h"
#include "win/owned.h"

namespace wintest {

namespace {

// Wine's own export that maps a Windows path to its Unix path; absent on Windows.
using UnixPathFn = char*(CDECL*)(const wchar_t*);
UnixPathFn WineUnixPathFunction() {
  // Through void(*)(), the sanctioned detour from the generic function pointer.
  static const auto fn = reinterpret_cast<UnixPathFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  return fn;
}

// A sh word that stands for `text` as it is.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  // Within single quotes sh expands nothing; a quote itself closes the word, adds an escaped quote
  // and reopens it, so it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

bool OnUnixSide() { return WineUnixPathFunction() != nullptr; }

std::wstring UnixPathOf(const std::wstring& path) {
  if (!OnUnixSide()) return {};
  char* unix = WineUnixPathFunction()(path.c_str());
  if (unix == nullptr) return {};
  std::wstring converted = FromUtf8(unix);
  // The export's string lies on the process heap and is freed here, once converted holds its own
  // copy.
  HeapFree(GetProcessHeap(), 0, unix);
  return converted;
}

// Only the parent is converted, so the last component need not exist and is appended as spelled.
// The path needs a backslash.
std::wstring UnixPathBeside(const std::wstring& path) {
  const size_t slash = path.rfind(L'\\');
  const std::wstring parent = UnixPathOf(path.substr(0, slash));
  return parent.empty() ? parent : parent + L"/" + path.substr(slash + 1);
}

// A failed conversion stays empty instead of becoming '', so callers can test for it.
std::string ShellPath(const std::wstring& path) {
  const std::wstring unix = UnixPathBeside(path);
  return unix.empty() ? std::string() : Quoted(ToUtf8(unix));
}

int RunShell(const std::string& script) {
  if (!OnUnixSide()) return -1;
  // The script in a file of its own, which says when it has ended: Wine
  // starts a Unix program as it starts a Windows one, but its handle does
  // not follow the program.
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring base =
      std::wstring(temp) + L"orv-sh-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
  const std::wstring scriptFile = base + L".sh";
  const std::wstring statusFile = base + L".status";
  if (!WriteFileText(scriptFile, "")) return -1;
  const std::wstring unixScript = UnixPathOf(scriptFile);
  const std::string status = ToUtf8(UnixPathBeside(statusFile));
  if (!WriteFileText(scriptFile, "(\n" + script + "\n) >/dev/null 2>&1\necho $? > " + Quoted(status + ".tmp") +
                                     "\nmv " + Quoted(status + ".tmp") + " " + Quoted(status) + "\n")) {
    return -1;
  }
  std::wstring commandLine = L"\"Z:\\bin\\sh\" \"" + unixScript + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(L"Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    DeleteFileW(scriptFile.c_str());
    return -1;
  }
  // Wine starts a Unix program with no process of its own: it hands back no
  // process handle, and what the thread's slot then holds is no handle of
  // ours (closing it closed whatever handle of this process had that number).
  if (info.hProcess != nullptr) {
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  int result = -1;
  WaitUntil([&] {
    const std::string text = ReadFileText(statusFile);
    if (text.empty()) return false;
    result = std::atoi(text.c_str());
    return true;
  });
  DeleteFileW(scriptFile.c_str());
  DeleteFileW(statusFile.c_str());
  return result;
}

bool MakeUnixSymbolicLink(const std::wstring& link, const std::wstring& target, bool relative) {
  const std::string to = relative ? Quoted(ToUtf8(target)) : ShellPath(target);
  const std::string at = ShellPath(link);
  // An empty word must not reach ln: with one operand left, it would make a link in the shell's
  // current folder.
  return !to.empty() && !at.empty() && RunShell("ln -s " + to + " " + at) == 0;
}

bool MakeUnixHardLink(const std::wstring& link, const std::wstring& target) {
  const std::string to = ShellPath(target);
  const std::string at = ShellPath(link);
  return !to.empty() && !at.empty() && RunShell("ln " + to + " " + at) == 0;
}

bool MakeUnixNamedFile(const std::wstring& folder, const std::string& unixName, const std::string& content) {
  // The added x makes folder the parent that gets converted; '/t/f/x' is later cut and closed
  // again as '/t/f'.
  const std::string dir = ShellPath(folder + L"\\x");
  if (dir.empty()) return false;
  // The name's bytes as printf escapes: a line break survives the shell.
  std::string escaped;
  for (const unsigned char c : unixName) {
    char octal[8];
    std::snprintf(octal, sizeof(octal), "\\%03o", c);
    escaped += octal;
  }
  const std::string parent = dir.substr(0, dir.size() - 3) + "'";  // the folder: "/x'" dropped
  // Command substitution strips trailing line breaks, so an x guards the name's end and is then
  // cut off.
  return RunShell("name=$(printf '" + escaped + "x'); name=${name%x}; printf %s " + Quoted(content) + " > " + parent +
                  "/\"$name\"") == 0;
}

SmallDisk::SmallDisk(const std::wstring& path, size_t bytes) {
  if (!OnUnixSide()) {
    why_ = "Wine only: a small disk that fills up is a tmpfs mounted from Wine's Unix side";
    return;
  }
  unixPath_ = ShellPath(path);
  const int status = RunShell("mount -t tmpfs -o size=" + std::to_string(bytes) + " orv-small-disk " + unixPath_);
  mounted_ = status == 0;
  if (!mounted_) why_ = "mounting a tmpfs was refused (exit status " + std::to_string(status) + "); run as root";
}

bool SmallDisk::Fill(const std::wstring& file, unsigned long long leaveBytes) {
  ULARGE_INTEGER free{};
  const std::wstring folder = file.substr(0, file.rfind(L'\\'));
  if (!GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr) || free.QuadPart < leaveBytes) return false;
  const UniqueHandle filler(
      CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!filler) return false;
  const std::string block(4096, 'f');
  unsigned long long left = free.QuadPart - leaveBytes;
  for (;;) {
    // With leaveBytes 0 the reported free space is ignored, and a failed or short write ends the
    // loop as success. Otherwise 10000 free and 1000 to leave gives chunks of 4096, 4096 and 808,
    // then 0.
    const DWORD chunk = leaveBytes == 0 ? 4096 : static_cast<DWORD>(std::min<unsigned long long>(left, 4096));
    if (chunk == 0) return true;
    DWORD written = 0;
    if (!WriteFile(filler.get(), block.data(), chunk, &written, nullptr) || written != chunk) return leaveBytes == 0;
    left -= written;
  }
}

SmallDisk::~SmallDisk() {
  // The lazy unmount is the fallback for a disk still in use.
  if (mounted_) RunShell("umount " + unixPath_ + " || umount -l " + unixPath_);
}

}  // namespace wintest
