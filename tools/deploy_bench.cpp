// Deployment benchmark: mirrors a staged tree into an installation with the
// launcher's own MirrorDirectory and copies the same tree with xcopy, each
// onto an identical installation, and prints both times and their ratio.
//
//   deploy_bench.exe WORK_DIR [ROUNDS]
//
// The staged tree holds 2,000 files of 4 KiB: 200 at its top and 1,800 in
// nested folders (a NN\b N\file NN.dat). The installation already holds
// every second one of them, with other content, so half the files replace
// existing ones. WORK_DIR is emptied first and removed at the end.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "install/mirror_win.h"
#include "win/owned.h"
#include "win/wide.h"

namespace {

constexpr int kTopFiles = 200;
constexpr int kOuterDirs = 18;
constexpr int kInnerDirs = 10;
constexpr int kFilesPerDir = 10;
constexpr size_t kFileBytes = 4096;

bool WriteBytes(const std::wstring& path, char fill) {
  const std::string content(kFileBytes, fill);
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file && WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                           nullptr) && written == content.size();
}

// Every file of the staged tree, relative, with the folders before their files.
std::vector<std::wstring> TreeEntries(std::vector<std::wstring>& dirs) {
  std::vector<std::wstring> files;
  for (int i = 0; i < kTopFiles; ++i) files.push_back(L"top " + std::to_wstring(i) + L".dat");
  for (int a = 0; a < kOuterDirs; ++a) {
    const std::wstring outer = L"a " + std::to_wstring(a);
    dirs.push_back(outer);
    for (int b = 0; b < kInnerDirs; ++b) {
      const std::wstring inner = outer + L"\\b " + std::to_wstring(b);
      dirs.push_back(inner);
      for (int f = 0; f < kFilesPerDir; ++f) files.push_back(inner + L"\\file " + std::to_wstring(f) + L".dat");
    }
  }
  return files;
}

// Writes the tree below `root`: all files, or every second one (`everySecond`).
bool WriteTree(const std::wstring& root, bool everySecond, char fill) {
  std::vector<std::wstring> dirs;
  const std::vector<std::wstring> files = TreeEntries(dirs);
  CreateDirectoryW(root.c_str(), nullptr);
  for (const std::wstring& dir : dirs) CreateDirectoryW((root + L"\\" + dir).c_str(), nullptr);
  for (size_t i = 0; i < files.size(); ++i) {
    if (everySecond && i % 2 == 1) continue;
    if (!WriteBytes(root + L"\\" + files[i], fill)) return false;
  }
  return true;
}

void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  UniqueFind find(FindFirstFileW((path + L"\\*").c_str(), &data));
  if (find) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find.get(), &data));
  }
  find.reset();
  RemoveDirectoryW(path.c_str());
}

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Runs xcopy to its end; false when it could not start or failed.
bool RunXcopy(const std::wstring& source, const std::wstring& destination) {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring exe = std::wstring(system) + L"\\xcopy.exe";
  std::wstring commandLine = L"\"" + exe + L"\" \"" + source + L"\" \"" + destination + L"\" /E /I /Y /Q";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // Its listing is not part of the work measured: output goes nowhere.
  UniqueHandle nul(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  SetHandleInformation(nul.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = nul.get();
  si.hStdError = nul.get();
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return false;
  }
  UniqueHandle process(pi.hProcess);
  UniqueHandle thread(pi.hThread);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.get(), &code);
  return code == 0;
}

// Whether `destination` now holds every staged file with the staged content.
bool Deployed(const std::wstring& destination) {
  std::vector<std::wstring> dirs;
  for (const std::wstring& file : TreeEntries(dirs)) {
    UniqueHandle handle(CreateFileW((destination + L"\\" + file).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    char first = 0;
    DWORD got = 0;
    if (!handle || !ReadFile(handle.get(), &first, 1, &got, nullptr) || got != 1 || first != 'n') {
      return false;
    }
  }
  return true;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: deploy_bench.exe WORK_DIR [ROUNDS]\n");
    return 2;
  }
  const std::wstring work = argv[1];
  const int rounds = argc > 2 ? std::max(1, _wtoi(argv[2])) : 3;
  const std::wstring staged = work + L"\\staged";
  const std::wstring target = work + L"\\installation";
  RemoveTree(work);
  CreateDirectoryW(work.c_str(), nullptr);
  if (!WriteTree(staged, false, 'n')) {
    std::fprintf(stderr, "cannot write the staged tree\n");
    return 1;
  }

  std::vector<double> mirror;
  std::vector<double> xcopy;
  for (int round = 0; round < rounds; ++round) {
    for (const bool useMirror : {true, false}) {
      RemoveTree(target);
      if (!WriteTree(target, true, 'o')) return 1;
      LARGE_INTEGER start;
      LARGE_INTEGER end;
      QueryPerformanceCounter(&start);
      const bool ok = useMirror ? MirrorDirectory(AsU16(staged.c_str()), AsU16(target.c_str()), {})
                                : RunXcopy(staged, target);
      QueryPerformanceCounter(&end);
      if (!ok || !Deployed(target)) {
        std::fprintf(stderr, "%s did not deploy the whole tree\n", useMirror ? "MirrorDirectory" : "xcopy");
        return 1;
      }
      (useMirror ? mirror : xcopy).push_back(Seconds(start, end));
    }
  }
  RemoveTree(work);
  const double m = Median(mirror);
  const double x = Median(xcopy);
  std::printf("deployment of 2000 files (1000 replacing existing ones), median of %d rounds\n", rounds);
  std::printf("  MirrorDirectory   %8.3f s\n", m);
  std::printf("  xcopy /E /I /Y    %8.3f s\n", x);
  std::printf("  ratio mirror/xcopy %7.2f\n", m / x);
  return 0;
}
