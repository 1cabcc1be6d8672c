// Deployment benchmark. For three staged trees (2,000 files of ~100 MB in
// all, 2,000 files of ~1 GB, 20,000 small files), each deployed onto an
// installation that already holds every second file with other content, it
// times side by side, in one run:
//
//   launcher   the real launcher.exe with a debug-output listener attached:
//              from its "Copy Directory" line to its "executing cmd" line (the
//              editor's start), as the listener receives them;
//   unlistened the real launcher.exe with no listener (a user's machine):
//              the same span, from the log file's own stamps of the two lines;
//   moves      the deployment the launcher runs, called here (DeployUpdate);
//   copies     the previous deployment: every entry removed and copied
//              (MirrorDirectory: replaced entries set aside, then deleted
//              with their batch), then the staged tree deleted;
//   xcopy      xcopy /E /I /Y of the staged tree, then rmdir /S /Q of it.
//
// Every method starts from freshly written trees and must leave the whole
// staged content installed.
//
// Then the update start: from the launcher's start to the editor's start (the
// stamp of its "executing cmd" line) with no listener, for a 100-file update
// published with stage_update.exe and for the same update copied into place
// by hand, interleaved.
//
//   deploy_bench.exe WORK_DIR [ROUNDS [TREES [LARGE]]]
//       medians of ROUNDS (default 3; the ~1 GB and 20,000-file trees are
//       timed once); TREES: how many of the three trees (default 3); LARGE:
//       files of 1 KiB in the large tree (default 0: none), about 50 to a
//       folder, deployed once by the launcher with no listener beside a
//       2,000-file tree of the same shape (median of ROUNDS): its span, its
//       time per file against the small tree's, the launcher's peak working
//       set, and whether that start's log file holds all its lines.
//
// The trees are written afresh before each timed run; under Wine the writes
// are flushed to disk first (sync), so that no method pays for the
// write-back of the one before.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "install/deploy_win.h"
#include "launcher/settings.h"
#include "log/log_win.h"
#include "tests/win/tree_testing.h"
#include "tools/dbwin_listener.h"
#include "win/owned.h"
#include "win/wide.h"

namespace {

struct Shape {
  std::string name;
  int files;
  size_t fileBytes;
  int rounds;         // 0: as many as asked
  int perFolder = 0;  // files to a folder, about; 0: the rest in 18 x 10 folders
};

// 200 files at the top, the rest in nested folders: 18 x 10, or 40 x as
// many as it takes for `perFolder` files each.
std::vector<std::wstring> TreeEntries(const Shape& shape, std::vector<std::wstring>& dirs) {
  std::vector<std::wstring> files;
  files.reserve(std::max(shape.files, 200));
  for (int i = 0; i < 200; ++i) files.push_back(L"top " + std::to_wstring(i) + L".dat");
  const int rest = std::max(shape.files - 200, 0);
  const int outerCount = shape.perFolder > 0 ? 40 : 18;
  const int innerCount = shape.perFolder > 0 ? std::max(1, (rest / shape.perFolder + 39) / 40) : 10;
  const int perDir = rest / (outerCount * innerCount);
  for (int a = 0; a < outerCount; ++a) {
    const std::wstring outer = L"a " + std::to_wstring(a);
    dirs.push_back(outer);
    for (int b = 0; b < innerCount; ++b) {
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
// `startedAt` (when given) receives the local time just before its start,
// `peakWorkingSet` the most memory it held at once.
int Run(const std::wstring& exe, const std::wstring& arguments, SYSTEMTIME* startedAt = nullptr,
        SIZE_T* peakWorkingSet = nullptr) {
  std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
  UniqueHandle nul(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  SetHandleInformation(nul.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = nul.get();
  si.hStdError = nul.get();
  PROCESS_INFORMATION pi{};
  if (startedAt != nullptr) GetLocalTime(startedAt);
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    return -1;
  }
  UniqueHandle process(pi.hProcess);
  UniqueHandle thread(pi.hThread);
  // The peak read while it runs as well: under Wine a process that has
  // ended may no longer tell it.
  SIZE_T peak = 0;
  const auto samplePeak = [&] {
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof(memory);
    if (GetProcessMemoryInfo(process.get(), &memory, sizeof(memory))) peak = std::max(peak, memory.PeakWorkingSetSize);
  };
  while (WaitForSingleObject(process.get(), peakWorkingSet != nullptr ? 100 : INFINITE) == WAIT_TIMEOUT) samplePeak();
  if (peakWorkingSet != nullptr) {
    samplePeak();
    *peakWorkingSet = peak;
  }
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
  std::wstring commandLine = L"/bin/sh -c \"sync && touch /tmp/orv-deploy-bench-synced\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(L"Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return;
  }
  // Wine starts a Unix program with no process of its own: it hands back no
  // process handle, and what the thread's slot then holds is no handle of
  // ours (closing it once closed the debug listener's event, which had that
  // number).
  if (pi.hProcess != nullptr) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  for (int i = 0; i < 600 && GetFileAttributesW(mark) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  DeleteFileW(mark);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A local time in seconds, on the scale the log file's stamps use.
double Seconds(const SYSTEMTIME& time) {
  FILETIME file{};
  SystemTimeToFileTime(&time, &file);
  return static_cast<double>((uint64_t{file.dwHighDateTime} << 32) | file.dwLowDateTime) / 1e7;
}

// The stamp of the first line of the log file `content` whose debugger line
// begins with `prefix`: "2026-12-17 00:12:57.123 [4242] <debugger line>".
std::optional<double> StampOf(const std::string& content, const std::string& prefix) {
  for (size_t at = 0; at < content.size();) {
    const size_t end = std::min(content.find("\r\n", at), content.size());
    const std::string line = content.substr(at, end - at);
    at = end + 2;
    const size_t text = line.find("] ");
    if (line.size() < 23 || text == std::string::npos || line.compare(text + 2, prefix.size(), prefix) != 0) continue;
    SYSTEMTIME time{};
    int fields[7] = {};
    if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &fields[0], &fields[1], &fields[2], &fields[3], &fields[4],
                    &fields[5], &fields[6]) != 7) {
      return std::nullopt;
    }
    time.wYear = static_cast<WORD>(fields[0]);
    time.wMonth = static_cast<WORD>(fields[1]);
    time.wDay = static_cast<WORD>(fields[2]);
    time.wHour = static_cast<WORD>(fields[3]);
    time.wMinute = static_cast<WORD>(fields[4]);
    time.wSecond = static_cast<WORD>(fields[5]);
    time.wMilliseconds = static_cast<WORD>(fields[6]);
    return Seconds(time);
  }
  return std::nullopt;
}

std::string ReadAll(const std::wstring& path) {
  UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  std::string content;
  char chunk[65536];
  DWORD got = 0;
  while (file && ReadFile(file.get(), chunk, sizeof(chunk), &got, nullptr) && got > 0) content.append(chunk, got);
  return content;
}

// The launcher's log file, in a local-data folder of the benchmark's own
// that every launcher it starts inherits.
class LogFolder {
 public:
  explicit LogFolder(const std::wstring& root) : root_(root) {
    SetEnvironmentVariableW(L"LOCALAPPDATA", root_.c_str());
  }
  // Empty, for the next run.
  void Clear() const {
    RemoveTree(root_);
    CreateDirectoryW(root_.c_str(), nullptr);
  }
  std::string Content() const { return ReadAll(root_ + L"\\ORV\\Logs\\launcher.log"); }
  std::string Older() const { return ReadAll(root_ + L"\\ORV\\Logs\\launcher.1.log"); }
  // Whether the one start of a cleared folder left all its lines together:
  // its start line, its "Copy Directory" line and its last line in the file;
  // or, set aside past the limit mid-start, the rest opening with a line
  // that says so.
  std::string Verdict() const {
    const std::string content = Content();
    const std::string older = Older();
    const bool startHere = content.find("] Launcher ") != std::string::npos;
    const bool endHere = content.find("[Info] launcher will exit") != std::string::npos;
    if (older.empty()) {
      return startHere && endHere && StampOf(content, "[Info] Copy Directory srcRoot[") ? "whole, in one file"
                                                                                        : "NOT whole";
    }
    const bool marked = content.find("16 MiB") != std::string::npos && content.find("16 MiB") < content.find("\r\n");
    return endHere && marked && older.find("] Launcher ") != std::string::npos
               ? "set aside past 16 MiB mid-start, the rest marked"
               : "NOT whole: split without a mark";
  }
  uint64_t Bytes() const { return Content().size() + Older().size(); }
  // Seconds from the "Copy Directory" line to the "executing cmd" line.
  double DeploymentSpan() const {
    const std::string content = Older() + Content();
    const std::optional<double> from = StampOf(content, "[Info] Copy Directory srcRoot[");
    const std::optional<double> to = StampOf(content, "[Info] executing cmd [");
    return from && to ? *to - *from : -1;
  }
  // Seconds from `started` to the "executing cmd" line.
  double EditorStartAfter(const SYSTEMTIME& started) const {
    const std::optional<double> to = StampOf(Content(), "[Info] executing cmd [");
    return to ? *to - Seconds(started) : -1;
  }

 private:
  std::wstring root_;
};

// 100 files of 10 KiB: 40 at the top, 60 in three folders.
bool WriteSmallUpdate(const std::wstring& root) {
  const std::string content(size_t{10} * 1024, 'u');
  if (!MakeDirs(root)) return false;
  for (int i = 0; i < 100; ++i) {
    std::wstring name = L"small " + std::to_wstring(i) + L".dat";
    if (i >= 40) {
      const std::wstring dir = root + L"\\d " + std::to_wstring(i % 3);
      CreateDirectoryW(dir.c_str(), nullptr);
      name = L"d " + std::to_wstring(i % 3) + L"\\" + name;
    }
    if (!WriteBytes(root + L"\\" + name, content)) return false;
  }
  return true;
}

// Copies the tree `from` into the new folder `to`, as a hand or another tool would.
bool CopyTreeByHand(const std::wstring& from, const std::wstring& to) {
  if (!CreateDirectoryW(to.c_str(), nullptr)) return false;
  WIN32_FIND_DATAW data;
  const UniqueFind find(FindFirstFileW((from + L"\\*").c_str(), &data));
  if (!find) return false;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool copied = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                            ? CopyTreeByHand(from + L"\\" + name, to + L"\\" + name)
                            : CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), TRUE) != 0;
    if (!copied) return false;
  } while (FindNextFileW(find.get(), &data));
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: deploy_bench.exe WORK_DIR [ROUNDS [TREES]]\n");
    return 2;
  }
  const std::wstring work = argv[1];
  const int rounds = argc > 2 ? std::max(1, _wtoi(argv[2])) : 3;
  const int trees = argc > 3 ? std::clamp(_wtoi(argv[3]), 0, 3) : 3;
  const int large = argc > 4 ? std::max(0, _wtoi(argv[4])) : 0;
  const std::wstring launcher = Dir(ExeDir()) + L"\\launcher.exe";
  const std::wstring stager = ExeDir() + L"\\stage_update.exe";
  const std::wstring editor = ExeDir() + L"\\" + Wide(GetBuiltInSettings().editorExeName) + L".exe";
  const std::wstring installDir = work + L"\\installation";
  const std::wstring gameRoot = installDir + L"\\Win";
  const std::wstring staged = gameRoot + L"\\Update\\" + Wide(GetBuiltInSettings().serverHost) + L"\\win";
  const std::wstring xcopy = [] {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system);
  }();
  const LogFolder log(work + L".appdata");
  std::optional<Listener> listener(std::in_place);
  if (!listener->ok()) {
    std::fprintf(stderr, "another debug-output listener runs\n");
    return 1;
  }
  const auto install = [&] {
    return CopyFileW(launcher.c_str(), (installDir + L"\\launcher.exe").c_str(), FALSE) &&
           CopyFileW(editor.c_str(), (gameRoot + editor.substr(editor.rfind(L'\\'))).c_str(), FALSE);
  };

  const Shape shapes[] = {
      {"2,000 files, ~100 MB", 2000, size_t{50} * 1024, 0},
      {"2,000 files, ~1 GB", 2000, size_t{500} * 1024, 1},
      {"20,000 files of 1 KiB", 20000, 1024, 1},
  };
  enum Method { kLauncher, kUnlistened, kMoves, kCopies, kXcopy, kMethods };
  const char* methods[kMethods] = {"launcher", "unlistened", "moves", "copies", "xcopy + rmdir"};
  if (trees > 0) {
    std::printf("deployment spans, half the files replacing installed ones; median of %d rounds (1 for the larger)\n",
                rounds);
    std::printf("  %-22s %10s %10s %10s %10s %14s %10s %10s %10s\n", "tree", methods[0], methods[1], methods[2],
                methods[3], methods[4], "launcher/x", "unlisten/x", "copies/x");
  }
  for (const Shape& shape : std::vector<Shape>(shapes, shapes + trees)) {
    std::vector<double> times[kMethods];
    for (int round = 0; round < (shape.rounds ? shape.rounds : rounds); ++round) {
      for (int method = 0; method < kMethods; ++method) {
        RemoveTree(work);
        if (!WriteTree(shape, gameRoot, true, 'o') || !WriteTree(shape, staged, false, 'n') || !install()) {
          std::fprintf(stderr, "cannot write the trees below %ls\n", work.c_str());
          return 1;
        }
        log.Clear();
        FlushWrites();
        double span = -1;
        if (method == kLauncher) {
          listener->Reset();
          if (Run(installDir + L"\\launcher.exe", L"") != 0) return 1;
          span = listener->Span();
        } else if (method == kUnlistened) {
          // Nobody takes the debug lines: the system drops each at once.
          listener.reset();
          if (Run(installDir + L"\\launcher.exe", L"") != 0) return 1;
          span = log.DeploymentSpan();
          listener.emplace();
          if (!listener->ok()) return 1;
        } else {
          const double start = Now();
          if (method == kMoves) {
            const WideString host(GetBuiltInSettings().serverHost);
            std::unique_ptr<DiscardBatch> discarded = DeployUpdate(
                OpenGameRoot(AsU16(gameRoot.c_str())), Location(u"Update\\" + host + u"\\win"), host, DebugLog());
            span = Now() - start;
            if (discarded) discarded->Delete(DebugLog());
          } else if (method == kCopies) {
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
          std::fprintf(stderr, "%s: %s did not deploy the whole tree\n", shape.name.c_str(), methods[method]);
          return 1;
        }
        times[method].push_back(span);
      }
    }
    const double x = Median(times[kXcopy]);
    std::printf("  %-22s %9.3fs %9.3fs %9.3fs %9.3fs %13.3fs %10.3f %10.3f %10.2f\n", shape.name.c_str(),
                Median(times[kLauncher]), Median(times[kUnlistened]), Median(times[kMoves]), Median(times[kCopies]), x,
                Median(times[kLauncher]) / x, Median(times[kUnlistened]) / x, Median(times[kCopies]) / x);
    std::fflush(stdout);
  }

  // The large tree and a small one of the same shape, with no listener.
  if (large > 0) {
    listener.reset();
    const Shape small{"2,000 files of 1 KiB", 2000, 1024, 0, 50};
    const Shape big{std::to_string(large) + " files of 1 KiB", large, 1024, 1, 50};
    std::printf(
        "large tree: the launcher with no listener, about 50 files to a folder, half replacing installed "
        "ones;\n  the small tree median of %d, the large one once\n",
        rounds);
    std::printf("  %-26s %8s %10s %10s %8s %12s  %s\n", "tree", "folders", "span", "per file", "/small", "peak memory",
                "its log file");
    double smallPerFile = 0;
    for (const Shape* shape : {&small, &big}) {
      std::vector<double> spans;
      SIZE_T peak = 0;
      std::string verdict;
      std::vector<std::wstring> dirs;
      TreeEntries(*shape, dirs);
      for (int round = 0; round < (shape == &small ? rounds : 1); ++round) {
        RemoveTree(work);
        if (!WriteTree(*shape, gameRoot, true, 'o') || !WriteTree(*shape, staged, false, 'n') || !install()) {
          std::fprintf(stderr, "cannot write the trees below %ls\n", work.c_str());
          return 1;
        }
        log.Clear();
        FlushWrites();
        SIZE_T runPeak = 0;
        if (Run(installDir + L"\\launcher.exe", L"", nullptr, &runPeak) != 0) return 1;
        const double span = log.DeploymentSpan();
        if (span < 0 || !Deployed(*shape, gameRoot)) {
          std::fprintf(stderr, "%s: the launcher did not deploy the whole tree\n", shape->name.c_str());
          return 1;
        }
        spans.push_back(span);
        peak = std::max(peak, runPeak);
        verdict = log.Verdict() + ", " + std::to_string(log.Bytes() / 1024) + " KiB";
      }
      const double perFile = Median(spans) / shape->files;
      if (shape == &small) smallPerFile = perFile;
      std::printf("  %-26s %8zu %9.3fs %7.3f ms %8.2f %8.1f MiB  %s\n", shape->name.c_str(), dirs.size(), Median(spans),
                  perFile * 1000, perFile / smallPerFile, static_cast<double>(peak) / (1024 * 1024), verdict.c_str());
      std::fflush(stdout);
    }
  }

  // The update start, with no listener: published whole by the stager, or
  // copied into place by hand (the launcher pauses first).
  listener.reset();
  const int startRounds = std::max(rounds, 5);
  std::vector<double> starts[2];
  for (int round = 0; round < startRounds; ++round) {
    for (int way = 0; way < 2; ++way) {
      const bool published = way == 0;
      RemoveTree(work);
      const std::wstring source = work + L"\\update source";
      if (!MakeDirs(gameRoot) || !install() || !WriteSmallUpdate(source) || !MakeDirs(Dir(staged))) return 1;
      const bool stagedOk =
          published ? Run(stager, L"\"" + source + L"\" \"" + installDir + L"\"") == 0 : CopyTreeByHand(source, staged);
      log.Clear();
      SYSTEMTIME started{};
      if (!stagedOk || Run(installDir + L"\\launcher.exe", L"", &started) != 0) {
        std::fprintf(stderr, "update start: the launcher or the staging failed\n");
        return 1;
      }
      const double span = log.EditorStartAfter(started);
      if (span < 0 || GetFileAttributesW((gameRoot + L"\\d 2\\small 98.dat").c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "update start: the update was not deployed\n");
        return 1;
      }
      starts[way].push_back(span);
    }
  }
  const double publishedStart = Median(starts[0]);
  const double copiedStart = Median(starts[1]);
  std::printf("update start: launcher start to editor start, 100 files, no listener; median of %d\n", startRounds);
  std::printf("  %-40s %9.3fs\n", "published with stage_update.exe", publishedStart);
  std::printf("  %-40s %9.3fs\n", "copied into place by hand", copiedStart);
  std::printf("  %-40s %9.2f\n", "published / copied", publishedStart / copiedStart);
  RemoveTree(work);
  log.Clear();
  return 0;
}
