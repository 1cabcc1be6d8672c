// Runs the Win32 test programs one after another, on Windows as under Wine,
// with nothing but the folder they were unpacked in (run-tests.cmd calls it):
//
//   run_tests.exe LIST [--logs DIR] [--timeout SECONDS] [NAME...]
//
// LIST has one program a line: its name, its path (relative to LIST's folder,
// or absolute), its time limit in seconds and, optionally, its arguments,
// separated by tabs. Each program runs in its own folder, inside a
// kill-on-close job of its own: when it ends, or is killed at its limit,
// whatever it left running goes with the job. Its standard output and error
// go to DIR\<name>.log (default: the folder "logs" beside LIST). One line is
// printed per program, then "N passed, N failed, N skipped": programs passed
// and failed, and test cases skipped inside them. The exit code is 0 only when
// none failed. --timeout replaces every program's limit; NAMEs run only those.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "base/wide_string.h"
#include "win/owned.h"

namespace {

constexpr UINT kKilledAtItsLimit = 124;  // the exit code a program killed at its limit is given
constexpr DWORD kPathCapacity = 32768;
constexpr DWORD kPollMs = 20;
constexpr ULONGLONG kEndJobMs = 30000;        // the longest wait for a job's processes to be gone
constexpr size_t kJobProcessCapacity = 1024;  // room for the ids of a job's processes

struct Program {
  std::wstring name;
  std::wstring path;
  DWORD limitSeconds = 0;
  std::wstring arguments;
};

// What one program's run came to, read from its exit and its gtest output.
struct Outcome {
  bool started = false;
  DWORD startError = 0;
  bool killed = false;
  DWORD exitCode = 0;
  double seconds = 0;
  int passedCases = 0;
  int failedCases = 0;
  std::vector<std::string> failed;                           // "Suite.Case"
  std::vector<std::pair<std::string, std::string>> skipped;  // "Suite.Case", its reason
  std::string runningWhenKilled;                             // the case that was running at the kill
};

std::string Narrow(const std::wstring& text) { return Utf8FromUtf16(WideString(text.begin(), text.end())); }

std::wstring Wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

bool IsAbsolute(const std::wstring& path) {
  return (path.size() > 1 && path[1] == L':') || path.rfind(L"\\\\", 0) == 0;
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

std::wstring FullPath(const std::wstring& path) {
  std::wstring full(kPathCapacity, L'\0');
  const DWORD n = GetFullPathNameW(path.c_str(), kPathCapacity, full.data(), nullptr);
  if (n == 0 || n >= kPathCapacity) return path;
  full.resize(n);
  return full;
}

std::string ReadText(const std::wstring& path) {
  const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return {};
  std::string content;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file.get(), chunk, sizeof(chunk), &got, nullptr) && got > 0) content.append(chunk, got);
  return content;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    const size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

// The programs of LIST, or a message saying what is wrong with it.
bool ReadList(const std::wstring& list, std::vector<Program>& programs, std::string& why) {
  const UniqueHandle exists(
      CreateFileW(list.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!exists) {
    why = "cannot read " + Narrow(list) + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  const std::string text = ReadText(list);
  const std::wstring base = FolderOf(list);
  size_t at = 0;
  int number = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = Fields(line);
    const long limit = fields.size() >= 3 ? std::strtol(fields[2].c_str(), nullptr, 10) : 0;
    if (fields.size() < 3 || fields.size() > 4 || fields[0].empty() || fields[1].empty() || limit <= 0) {
      why = Narrow(list) + ", line " + std::to_string(number) +
            ": expected name, path, seconds and optional arguments, separated by tabs";
      return false;
    }
    Program program;
    program.name = Wide(fields[0]);
    program.path = Wide(fields[1]);
    for (wchar_t& c : program.path) c = c == L'/' ? L'\\' : c;
    if (!IsAbsolute(program.path)) program.path = base + L"\\" + program.path;
    program.limitSeconds = static_cast<DWORD>(limit);
    if (fields.size() == 4) program.arguments = Wide(fields[3]);
    programs.push_back(std::move(program));
  }
  return true;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A case's closing line of gtest's output: "[  SKIPPED ] Suite.Case (12 ms)".
// The summary lists the same names again, without a time.
bool CaseEnd(const std::string& line, const char* marker, std::string& name) {
  if (!StartsWith(line, marker) || line.size() < 4 || line.compare(line.size() - 4, 4, " ms)") != 0) return false;
  const size_t from = std::char_traits<char>::length(marker);
  const size_t open = line.rfind(" (");
  name = line.substr(from, open - from);
  return true;
}

// Reads the cases out of gtest's output (its text, which it flushes as it
// goes, so that a killed program's log still tells where it was).
void ReadCases(const std::string& log, Outcome& outcome) {
  std::string running;
  std::string reason;
  bool inSkip = false;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string name;
    if (StartsWith(line, "[ RUN      ] ")) {
      running = line.substr(13);
      reason.clear();
      inSkip = false;
    } else if (CaseEnd(line, "[       OK ] ", name)) {
      ++outcome.passedCases;
      running.clear();
    } else if (CaseEnd(line, "[  FAILED  ] ", name)) {
      ++outcome.failedCases;
      outcome.failed.push_back(name);
      running.clear();
    } else if (CaseEnd(line, "[  SKIPPED ] ", name)) {
      outcome.skipped.emplace_back(name, reason);
      running.clear();
      inSkip = false;
    } else if (!running.empty() && line.size() >= 9 && line.compare(line.size() - 9, 9, ": Skipped") == 0) {
      inSkip = true;
    } else if (inSkip && !line.empty()) {
      reason += (reason.empty() ? "" : " ") + line;
    }
  }
  outcome.runningWhenKilled = running;
}

// Ends everything in `job` and waits until it is gone: TerminateJobObject
// returns before its processes have ended, and a program started meanwhile
// would meet what they leave behind (under Wine: a desktop process that
// started in the job, half torn down).
void EndJob(HANDLE job) {
  TerminateJobObject(job, kKilledAtItsLimit);
  const ULONGLONG deadline = GetTickCount64() + kEndJobMs;
  for (;;) {
    std::vector<char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + kJobProcessCapacity * sizeof(ULONG_PTR));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(buffer.size()),
                                   nullptr) &&
        GetLastError() != ERROR_MORE_DATA) {
      return;
    }
    if (list->NumberOfProcessIdsInList == 0 || GetTickCount64() >= deadline) return;
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
      const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(list->ProcessIdList[i])));
      if (process) WaitForSingleObject(process.get(), kPollMs);
    }
    Sleep(kPollMs);
  }
}

Outcome Run(const Program& program, const std::wstring& logPath) {
  Outcome outcome;
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  // A file, not a pipe: a child that inherits the handle and outlives its
  // job's end can never hold the run up.
  const UniqueHandle log(CreateFileW(logPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  const UniqueHandle nothing(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  const UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!log || !job || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    outcome.startError = GetLastError();
    return outcome;
  }
  // CreateProcessW may write into its command line.
  std::wstring commandLine = L"\"" + program.path + L"\" " + program.arguments;
  const std::wstring folder = FolderOf(program.path);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing.get();
  startup.hStdOutput = log.get();
  startup.hStdError = log.get();
  PROCESS_INFORMATION info{};
  const ULONGLONG began = GetTickCount64();
  // Suspended until it is in the job: nothing it starts can escape it.
  if (!CreateProcessW(program.path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                      folder.c_str(), &startup, &info)) {
    outcome.startError = GetLastError();
    return outcome;
  }
  const UniqueHandle process(info.hProcess);
  const UniqueHandle thread(info.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    outcome.startError = GetLastError();
    TerminateProcess(process.get(), kKilledAtItsLimit);
    return outcome;
  }
  outcome.started = true;
  ResumeThread(thread.get());
  if (WaitForSingleObject(process.get(), program.limitSeconds * 1000) == WAIT_TIMEOUT) {
    outcome.killed = true;
    EndJob(job.get());
    WaitForSingleObject(process.get(), INFINITE);
  }
  GetExitCodeProcess(process.get(), &outcome.exitCode);
  // Whatever it left running ends with it, before the next program starts.
  EndJob(job.get());
  outcome.seconds = static_cast<double>(GetTickCount64() - began) / 1000.0;
  return outcome;
}

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f s", seconds);
  return text;
}

// Where the programs run, said first: the tests take other branches under
// Wine, and on Windows the launcher's cases need an elevated prompt (its
// manifest asks for administrator rights) and the symbolic-link cases either
// that or Developer Mode.
std::string Platform() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  using WineVersionFn = const char*(CDECL*)();
  // Through void(*)(), the sanctioned detour from the generic function pointer.
  if (const auto wine =
          reinterpret_cast<WineVersionFn>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "wine_get_version")))) {
    std::string text = "under Wine ";
    text += wine();
    text += ": the tests take Wine's branches";
    return text;
  }
  using VersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  const auto version =
      reinterpret_cast<VersionFn>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  std::string text = "on Windows";
  if (version != nullptr && version(&info) == 0) {
    const char* separator = " ";
    for (const DWORD part : {info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber}) {
      text += separator;
      text += std::to_string(part);
      separator = ".";
    }
  }
  UniqueHandle token;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
    if (GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) {
      text += elevation.TokenIsElevated ? ", elevated"
                                        : ", not elevated: every case that starts the launcher fails (it asks for "
                                          "administrator rights); run from an elevated prompt";
    }
  }
  return text;
}

int Usage(const std::string& why) {
  std::fprintf(stderr, "run_tests: %s\nusage: run_tests.exe LIST [--logs DIR] [--timeout SECONDS] [NAME...]\n",
               why.c_str());
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring list;
  std::wstring logs;
  DWORD timeout = 0;
  std::vector<std::wstring> only;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if ((argument == L"--logs" || argument == L"--timeout") && i + 1 < argc) {
      const std::wstring value = argv[++i];
      if (argument == L"--logs") {
        logs = value;
      } else {
        timeout = static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 10));
        if (timeout == 0) return Usage("--timeout takes a number of seconds");
      }
    } else if (argument.rfind(L"--", 0) == 0) {
      return Usage("unknown option " + Narrow(argument));
    } else if (list.empty()) {
      list = FullPath(argument);
    } else {
      only.push_back(argument);
    }
  }
  if (list.empty()) return Usage("no list of programs");
  std::vector<Program> programs;
  std::string why;
  if (!ReadList(list, programs, why)) return Usage(why);
  for (const std::wstring& name : only) {
    bool known = false;
    for (const Program& program : programs) known = known || program.name == name;
    if (!known) return Usage("no program " + Narrow(name) + " in " + Narrow(list));
  }
  logs = FullPath(logs.empty() ? FolderOf(list) + L"\\logs" : logs);
  CreateDirectoryW(logs.c_str(), nullptr);

  // Under Wine the desktop process starts on demand, as a child of the first
  // program that shows a window: started inside a program's job, it ends with
  // that job, and the programs this runner starts later meet what it left (X
  // errors, no window shown). Asked for here, it starts outside every job.
  GetDesktopWindow();
  Print("run_tests: " + Platform() + "\n");
  int passed = 0;
  int failed = 0;
  size_t skipped = 0;
  for (const Program& program : programs) {
    if (!only.empty()) {
      bool chosen = false;
      for (const std::wstring& name : only) chosen = chosen || program.name == name;
      if (!chosen) continue;
    }
    Program run = program;
    if (timeout != 0) run.limitSeconds = timeout;
    const std::wstring logPath = logs + L"\\" + program.name + L".log";
    Outcome outcome = Run(run, logPath);
    // Under Wine a start has failed once with 1359 (an internal error) while
    // the machine was busy; a program that exists is given a second try, and
    // one that is missing is not.
    if (!outcome.started && outcome.startError != ERROR_FILE_NOT_FOUND && outcome.startError != ERROR_PATH_NOT_FOUND) {
      Sleep(1000);
      outcome = Run(run, logPath);
    }
    ReadCases(ReadText(logPath), outcome);
    const bool ok = outcome.started && !outcome.killed && outcome.exitCode == 0;
    if (ok) {
      ++passed;
    } else {
      ++failed;
    }
    skipped += outcome.skipped.size();
    std::string line = std::string(ok ? "PASS  " : "FAIL  ") + Narrow(program.name) + "  (";
    if (!outcome.started) {
      line += "not started, error " + std::to_string(outcome.startError);
    } else {
      const int cases = outcome.passedCases + outcome.failedCases + static_cast<int>(outcome.skipped.size());
      line += std::to_string(cases) + (cases == 1 ? " case, " : " cases, ") + std::to_string(outcome.failedCases) +
              " failed, " + std::to_string(outcome.skipped.size()) + " skipped, " + Seconds(outcome.seconds);
      if (outcome.killed) {
        line += "; killed at its limit of " + std::to_string(run.limitSeconds) + " s";
        if (!outcome.runningWhenKilled.empty()) line += " in " + outcome.runningWhenKilled;
      } else if (outcome.exitCode != 0) {
        line += "; exit code " + std::to_string(outcome.exitCode);
      }
    }
    line += ")\n";
    for (const std::string& name : outcome.failed) line += "      failed  " + name + "\n";
    for (const auto& [name, reason] : outcome.skipped) line += "      skipped " + name + ": " + reason + "\n";
    if (!ok) line += "      log: " + Narrow(logPath) + "\n";
    Print(line);
  }
  Print(std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " + std::to_string(skipped) +
        " skipped\n");
  return failed == 0 ? 0 : 1;
}
