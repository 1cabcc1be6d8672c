// Deployment benchmark. For three staged trees (2,000 files of ~100 MB in
// all, 2,000 files of ~1 GB, 20,000 small files), each deployed onto an
// installation that already holds every second file with other content, it
// times side by side, in one run:
//
//   launcher   the real launcher.exe: from its "Copy Directory" line to its
//              "executing cmd" line (the editor's start), read by a
//              debug-output listener;
//   moves      the deployment the launcher runs, called here (DeployUpdate);
//   copies     the previous deployment: every entry removed and copied
//              (MirrorDirectory, entries deleted on the spot), then the staged
//              tree deleted;
//   xcopy      xcopy /E /I /Y of the staged tree, then rmdir /S /Q of it.
//
// Every method starts from freshly written trees and must leave the whole
// staged content installed.
//
//   deploy_bench.exe WORK_DIR [ROUNDS]     (medians of ROUNDS, default 3; the
//                                           ~1 GB and 20,000-file trees are
//                                           timed once)
//
// The trees are written afresh before each timed run; under Wine the writes
// are flushed to disk first (sync), so that no method pays for the
// write-back of the one before.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "install/deploy_win.h"
#include "install/mirror_win.h"
#include "install/remove_win.h"
#include "launcher/settings.h"
#include "tools/dbwin_listener.h"
#include "win/owned.h"
#include "win/wide.h"

namespace {

struct Shape {
  const char* name;
  int files;
  size_t fileBytes;
  int rounds;  // 0: as many as asked
};

// 200 files at the top, the rest in 18 x 10 nested folders.
std::vector<std::wstring> TreeEntries(const Shape& shape, std::vector<std::wstring>& dirs) {
  std::vector<std::wstring> files;
  files.reserve(std::max(shape.files, 200));
  for (int i = 0; i < 200; ++i) files.push_back(L"top " + std::to_wstring(i) + L".dat");
  const int perDir = (shape.files - 200) / 180;
  for (int a = 0; a < 18; ++a) {
    const std::wstring outer = L"a " + std::to_wstring(a);
    dirs.push_back(outer);
    for (int b = 0; b < 10; ++b) {
      const std::wstring inner = outer + L"\\b " + std::to_wstring(b);
      dirs.push_back(inner);
      for (int f = 0; f < perDir; ++f) files.push_back(inner + L"\\file " + std::to_wstring(f) + L".dat");
    }
  }
  return files;
}

bool WriteBytes(const std::wstring& path, const std::string& content) {
  UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file && WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
         written == content.size();
}

bool MakeDirs(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const size_t slash = path.rfind(L'\\');
  if (slash != std::wstring::npos && slash > 2) MakeDirs(path.substr(0, slash));
  return CreateDirectoryW(path.c_str(), nullptr) != 0;
}

// Writes the tree below `root`: all files, or every second one (`everySecond`).
bool WriteTree(const Shape& shape, const std::wstring& root, bool everySecond, char fill) {
  std::vector<std::wstring> dirs;
  const std::vector<std::wstring> files = TreeEntries(shape, dirs);
  const std::string content(shape.fileBytes, fill);
  if (!MakeDirs(root)) return false;
  for (const std::wstring& dir : dirs) CreateDirectoryW((root + L"\\" + dir).c_str(), nullptr);
  for (size_t i = 0; i < files.size(); ++i) {
    if (everySecond && i % 2 == 1) continue;
    if (!WriteBytes(root + L"\\" + files[i], content)) return false;
  }
  return true;
}

// Whether `destination` holds every staged file with the staged content.
bool Deployed(const Shape& shape, const std::wstring& destination) {
  std::vector<std::wstring> dirs;
  for (const std::wstring& file : TreeEntries(shape, dirs)) {
    UniqueHandle handle(CreateFileW((destination + L"\\" + file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    char first = 0;
    DWORD got = 0;
    if (!handle || !ReadFile(handle.get(), &first, 1, &got, nullptr) || got != 1 || first != 'n') return false;
  }
  return true;
}

std::wstring Wide(const WideString& text) { return std::wstring(text.begin(), text.end()); }

std::wstring Dir(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

std::wstring ExeDir() {
  wchar_t buffer[4096] = {};
  GetModuleFileNameW(nullptr, buffer, 4096);
  return Dir(buffer);
}

double Now() {
  LARGE_INTEGER counter;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Runs a program to its end with its output discarded; its exit code, or -1.
int Run(const std::wstring& exe, const std::wstring& arguments) {
  std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
  UniqueHandle nul(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  SetHandleInformation(nul.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = nul.get();
  si.hStdError = nul.get();
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    return -1;
  }
  UniqueHandle process(pi.hProcess);
  UniqueHandle thread(pi.hThread);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}

// Takes every debug line while it lives, so that a writer is handled the same
// in every method; notes when lines of interest arrive.
class Listener {
 public:
  Listener() {
    if (!listener_.Open()) return;
    thread_ = std::thread([this] {
      DbwinListener::Line line;
      while (!stop_) {
        if (!listener_.Next(100, line)) continue;
        if (line.text.starts_with(L"[Info] Copy Directory srcRoot[")) copyDirectory_ = Now();
        if (line.text.starts_with(L"[Info] executing cmd [")) editorStart_ = Now();
      }
    });
  }
  ~Listener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool ok() const { return thread_.joinable(); }
  void Reset() { copyDirectory_ = editorStart_ = 0; }
  double Span() const { return copyDirectory_ > 0 && editorStart_ > 0 ? editorStart_ - copyDirectory_ : -1; }

 private:
  DbwinListener listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<double> copyDirectory_{0};
  std::atomic<double> editorStart_{0};
};

void RemoveTree(const std::wstring& path) { RemoveDirectoryTree(AsU16(path.c_str())); }

// Under Wine: the Unix sync, which Wine starts like a Windows program. Its
// handle does not follow it, so it leaves a mark when it is done. Elsewhere
// nothing.
void FlushWrites() {
  const wchar_t* mark = L"Z:\\tmp\\orv-deploy-bench-synced";
  if (GetFileAttributesW(L"Z:\\bin\\sh") == INVALID_FILE_ATTRIBUTES) return;
  DeleteFileW(mark);
  Run(L"Z:\\bin\\sh", L"-c \"sync && touch /tmp/orv-deploy-bench-synced\"");
  for (int i = 0; i < 600 && GetFileAttributesW(mark) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  DeleteFileW(mark);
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
  const std::wstring launcher = Dir(ExeDir()) + L"\\launcher.exe";
  const std::wstring editor = ExeDir() + L"\\" + Wide(GetBuiltInSettings().editorExeName) + L".exe";
  const std::wstring installDir = work + L"\\installation";
  const std::wstring gameRoot = installDir + L"\\Win";
  const std::wstring staged = gameRoot + L"\\Update\\" + Wide(GetBuiltInSettings().serverHost) + L"\\win";
  const std::wstring xcopy = [] {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system);
  }();
  Listener listener;
  if (!listener.ok()) {
    std::fprintf(stderr, "another debug-output listener runs\n");
    return 1;
  }

  const Shape shapes[] = {
      {"2,000 files, ~100 MB", 2000, size_t{50} * 1024, 0},
      {"2,000 files, ~1 GB", 2000, size_t{500} * 1024, 1},
      {"20,000 files of 1 KiB", 20000, 1024, 1},
  };
  const char* methods[] = {"launcher", "moves", "copies", "xcopy + rmdir"};
  std::printf("deployment spans, half the files replacing installed ones; median of %d rounds (1 for the larger)\n",
              rounds);
  std::printf("  %-22s %10s %10s %10s %14s %14s %14s\n", "tree", methods[0], methods[1], methods[2], methods[3],
              "launcher/xcopy", "copies/xcopy");
  for (const Shape& shape : shapes) {
    std::vector<double> times[4];
    for (int round = 0; round < (shape.rounds ? shape.rounds : rounds); ++round) {
      for (int method = 0; method < 4; ++method) {
        RemoveTree(work);
        if (!WriteTree(shape, gameRoot, true, 'o') || !WriteTree(shape, staged, false, 'n') ||
            !CopyFileW(launcher.c_str(), (installDir + L"\\launcher.exe").c_str(), FALSE) ||
            !CopyFileW(editor.c_str(), (gameRoot + editor.substr(editor.rfind(L'\\'))).c_str(), FALSE)) {
          std::fprintf(stderr, "cannot write the trees below %ls\n", work.c_str());
          return 1;
        }
        FlushWrites();
        double span = -1;
        if (method == 0) {
          listener.Reset();
          if (Run(installDir + L"\\launcher.exe", L"") != 0) return 1;
          span = listener.Span();
        } else {
          const double start = Now();
          if (method == 1) {
            std::unique_ptr<DiscardBatch> discarded =
                DeployUpdate(AsU16(staged.c_str()), AsU16(gameRoot.c_str()), GetBuiltInSettings().serverHost);
            span = Now() - start;
            if (discarded) discarded->Delete();
          } else if (method == 2) {
            MirrorDirectory(AsU16(staged.c_str()), AsU16(gameRoot.c_str()), {u"update"});
            RemoveDirectoryTree(AsU16(staged.c_str()));
            span = Now() - start;
          } else {
            const bool ok =
                Run(xcopy + L"\\xcopy.exe", L"\"" + staged + L"\" \"" + gameRoot + L"\" /E /I /Y /Q") == 0 &&
                Run(xcopy + L"\\cmd.exe", L"/c rmdir /S /Q \"" + staged + L"\"") == 0;
            span = ok ? Now() - start : -1;
          }
        }
        if (span < 0 || !Deployed(shape, gameRoot)) {
          std::fprintf(stderr, "%s: %s did not deploy the whole tree\n", shape.name, methods[method]);
          return 1;
        }
        times[method].push_back(span);
      }
    }
    const double x = Median(times[3]);
    std::printf("  %-22s %9.3fs %9.3fs %9.3fs %13.3fs %14.2f %14.2f\n", shape.name, Median(times[0]), Median(times[1]),
                Median(times[2]), x, Median(times[0]) / x, Median(times[2]) / x);
    std::fflush(stdout);
  }
  RemoveTree(work);
  return 0;
}
