#include "tests/win/win_testing.h"

#include <gtest/gtest.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "tests/win/file_testing.h"
#include "win/owned.h"

namespace wintest {

namespace {

// How often a wait looks again at what it waits for.
constexpr DWORD kPollMs = 20;
// Room for the ids of a job's processes; a test starts far fewer.
constexpr size_t kJobProcessCapacity = 1024;
// Rounds of ending the job's processes: one that starts another is ended in the next.
constexpr int kEndRounds = 50;
// Room for a path the system may give in its longest form.
constexpr DWORD kPathCapacity = 32768;

// Ends the test's processes after each test.
class EndProcessesAfterEachTest : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override { EndTestProcesses(); }
};

// Before main: the job exists, this process is in it, and the listener is in place.
const bool kTestJobReady = [] {
  if (TestJob() == nullptr) return false;
  testing::UnitTest::GetInstance()->listeners().Append(new EndProcessesAfterEachTest);
  return true;
}();

std::vector<DWORD> JobProcessIds(HANDLE job) {
  std::vector<char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + kJobProcessCapacity * sizeof(ULONG_PTR));
  auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(buffer.size()), nullptr) &&
      GetLastError() != ERROR_MORE_DATA) {
    return {};
  }
  std::vector<DWORD> ids;
  for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) ids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
  return ids;
}

// Programs of the system itself that the platform starts on demand for a
// process of the job (under Wine: the desktop process, services) serve every
// later test too; they end with the job, not with a test.
bool IsSystemProgram(HANDLE process) {
  std::wstring image(kPathCapacity, L'\0');
  DWORD size = kPathCapacity;
  wchar_t windows[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (!QueryFullProcessImageNameW(process, 0, image.data(), &size) || length == 0 || length >= MAX_PATH ||
      size <= length) {
    return false;
  }
  return image[length] == L'\\' && CompareStringOrdinal(image.data(), static_cast<int>(length), windows,
                                                        static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool RunningUnderWine() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

HANDLE TestJob() {
  // Never closed by us: the system closes it when this process ends, and
  // kill-on-close then ends everything still in the job.
  static const HANDLE job = [] {
    HANDLE created = CreateJobObjectW(nullptr, nullptr);
    if (created == nullptr) return HANDLE{nullptr};
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof(limits)) ||
        !AssignProcessToJobObject(created, GetCurrentProcess())) {
      CloseHandle(created);
      return HANDLE{nullptr};
    }
    return created;
  }();
  return job;
}

void EndTestProcesses() {
  const HANDLE job = TestJob();
  if (job == nullptr) return;
  // A process may start another while we end it: look again until only we are left.
  for (int round = 0; round < kEndRounds; ++round) {
    bool others = false;
    for (const DWORD id : JobProcessIds(job)) {
      if (id == GetCurrentProcessId()) continue;
      const UniqueHandle process(
          OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id));
      if (!process || IsSystemProgram(process.get())) continue;
      others = true;
      TerminateProcess(process.get(), kEndedByTheTest);
      WaitForSingleObject(process.get(), kWaitMs);
    }
    if (!others) return;
    Sleep(kPollMs);
  }
}

std::wstring ExeDir() {
  std::wstring path(kPathCapacity, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), kPathCapacity));
  return path.substr(0, path.rfind(L'\\'));
}

std::wstring BuildOutput(const std::wstring& relativePath) {
  // Tests live in <build>\tests\win; every other output is below <build>.
  std::wstring dir = ExeDir();
  dir = dir.substr(0, dir.rfind(L'\\'));
  dir = dir.substr(0, dir.rfind(L'\\'));
  std::wstring path = dir + L"\\" + relativePath;
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

ScratchDir::ScratchDir(const std::wstring& hint) {
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  path_ = std::wstring(temp) + L"orv-" + hint + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(counter++);
  RemoveTree(path_);
  MakeDirs(path_);
}

ScratchDir::~ScratchDir() { RemoveTree(path_); }

StartedProgram StartProgram(const std::wstring& exe, const std::wstring& arguments, const StartOptions& options) {
  // CreateProcessW may write into its command line.
  std::wstring commandLine = options.commandLine.empty() ? L"\"" + exe + L"\" " + arguments : options.commandLine;
  const std::wstring folder = exe.substr(0, exe.rfind(L'\\'));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  if (options.output != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = options.output;
    startup.hStdError = options.output;
  }
  PROCESS_INFORMATION info{};
  StartedProgram started;
  if (!CreateProcessW(exe.c_str(), commandLine.data(), options.security, nullptr, options.output != nullptr,
                      options.flags, nullptr, folder.c_str(), &startup, &info)) {
    started.error = GetLastError();
    return started;
  }
  started.process.reset(info.hProcess);
  started.thread.reset(info.hThread);
  started.id = info.dwProcessId;
  return started;
}

DWORD WaitExitCode(HANDLE process, DWORD timeoutMs) {
  if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process, &code);
  return code;
}

RunResult RunProgram(const std::wstring& exe, const std::wstring& arguments, DWORD timeoutMs) {
  RunResult result;
  const std::wstring outputPath = exe + L".output.txt";
  {
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    const UniqueHandle output(CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    StartOptions options;
    options.output = output.get();
    const StartedProgram run = output ? StartProgram(exe, arguments, options) : StartedProgram{};
    if (!run.process) {
      result.exitCode = static_cast<DWORD>(-1);
      return result;
    }
    result.exitCode = WaitExitCode(run.process.get(), timeoutMs);
    if (result.exitCode == STILL_ACTIVE) {
      result.timedOut = true;
      TerminateProcess(run.process.get(), kEndedByTheTest);
      result.exitCode = WaitExitCode(run.process.get(), kWaitMs);
    }
  }
  result.output = ReadFileText(outputPath);
  DeleteFileW(outputPath.c_str());
  return result;
}

bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    if (done()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(kPollMs);
  }
}

SuspendedThread::SuspendedThread(DWORD threadId)
    : thread_(OpenThread(THREAD_SUSPEND_RESUME, FALSE, threadId)),
      held_(thread_ && SuspendThread(thread_.get()) != static_cast<DWORD>(-1)) {}

void SuspendedThread::Resume() {
  if (held_) ResumeThread(thread_.get());
  held_ = false;
}

bool ProcessRunning(DWORD processId) {
  const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
  return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

void EndProcess(DWORD processId) {
  const UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId));
  if (!process) return;
  TerminateProcess(process.get(), kEndedByTheTest);
  WaitForSingleObject(process.get(), kWaitMs);
}

EnvScope::EnvScope(const Vars& vars) {
  for (const auto& [name, value] : vars) {
    Saved saved{name, false, {}};
    const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size > 0) {
      saved.value.resize(size);
      saved.value.resize(GetEnvironmentVariableW(name.c_str(), saved.value.data(), size));
      saved.wasSet = true;
    }
    saved_.push_back(std::move(saved));
    SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
  }
}

NoTerminateSecurity::NoTerminateSecurity() {
  // Deny PROCESS_TERMINATE (0x0001) to everyone, allow everything else.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;0x0001;;;WD)(A;;0x1FFFFF;;;WD)", SDDL_REVISION_1,
                                                            &descriptor_, nullptr)) {
    descriptor_ = nullptr;
  }
  attributes_ = {sizeof(attributes_), descriptor_, FALSE};
}

EnvScope::~EnvScope() {
  // Backwards: a name set twice gets the value it had before the first.
  std::for_each(saved_.rbegin(), saved_.rend(), [](const Saved& saved) {
    SetEnvironmentVariableW(saved.name.c_str(), saved.wasSet ? saved.value.c_str() : nullptr);
  });
}

std::wstring FromUtf8(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string ToUtf8(const std::wstring& text) { return Utf8FromUtf16(U(text)); }

}  // namespace wintest
