#include "tests/win/win_testing.h"

#include <gtest/gtest.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/win/unix_side.h"
#include "win/owned.h"

namespace wintest {

namespace {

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
  std::vector<char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 1024 * sizeof(ULONG_PTR));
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
  wchar_t image[MAX_PATH * 4] = {};
  DWORD size = MAX_PATH * 4;
  wchar_t windows[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (!QueryFullProcessImageNameW(process, 0, image, &size) || length == 0 || size <= length) return false;
  return image[length] == L'\\' &&
         CompareStringOrdinal(image, static_cast<int>(length), windows, static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

}  // namespace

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
  for (int round = 0; round < 50; ++round) {
    bool others = false;
    for (const DWORD id : JobProcessIds(job)) {
      if (id == GetCurrentProcessId()) continue;
      const UniqueHandle process(
          OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id));
      if (!process || IsSystemProgram(process.get())) continue;
      others = true;
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), 5000);
    }
    if (!others) return;
    Sleep(20);
  }
}

std::wstring ExeDir() {
  wchar_t buffer[4096] = {};
  GetModuleFileNameW(nullptr, buffer, 4096);
  std::wstring path(buffer);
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

namespace {

// Waits up to ten seconds for `done` to hold.
template <class Done>
bool Eventually(Done done) {
  for (int i = 0; i < 500; ++i, Sleep(20)) {
    if (done()) return true;
  }
  return false;
}

}  // namespace

bool IsLinkAt(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool MakeDirectoryLink(const std::wstring& link, const std::wstring& target) {
  if (!OnUnixSide()) {
    CreateSymbolicLinkW(link.c_str(), target.c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  } else if (!MakeSymbolicLink(link, target)) {
    return false;
  }
  return Eventually([&] { return IsLinkAt(link); });
}

bool RemoveDirectoryLink(const std::wstring& link) {
  if (!OnUnixSide()) return RemoveDirectoryW(link.c_str()) != 0;
  // Win32 deletes would act on the target under Wine.
  const std::string unixLink = ShellPath(link);
  return !unixLink.empty() && RunShell("rm -f " + unixLink) == 0;
}

namespace {

// Extended-length paths take every name as it is, odd ones included.
std::wstring AsIs(const std::wstring& path) { return path.size() > 2 && path[1] == L':' ? L"\\\\?\\" + path : path; }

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
      TerminateProcess(run.process.get(), 259);
      result.exitCode = WaitExitCode(run.process.get(), 5000);
    }
  }
  result.output = ReadFileText(outputPath);
  DeleteFileW(outputPath.c_str());
  return result;
}

bool ProcessRunning(DWORD processId) {
  const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
  return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

void EndProcess(DWORD processId) {
  const UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId));
  if (!process) return;
  TerminateProcess(process.get(), 0);
  WaitForSingleObject(process.get(), 10000);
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

bool WaitForMessageBox(const std::wstring& caption, DWORD timeoutMs, MessageBoxSeen& box) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    const HWND window = FindWindowW(L"#32770", caption.c_str());
    if (window != nullptr) {
      wchar_t text[4096] = {};
      const HWND label = GetDlgItem(window, 0xFFFF);
      if (label != nullptr && GetWindowTextW(label, text, 4096) > 0) {
        box.window = window;
        GetWindowThreadProcessId(window, &box.processId);
        box.text = text;
        return true;
      }
    }
    if (GetTickCount64() >= deadline) return false;
    Sleep(20);
  }
}

void PressButton(const MessageBoxSeen& box, int buttonId) {
  const HWND button = GetDlgItem(box.window, buttonId);
  PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

void Answer(const MessageBoxSeen& box, int buttonId) {
  PressButton(box, buttonId);
  for (int i = 0; i < 500 && IsWindow(box.window); ++i) Sleep(20);
}

BoxAnswerer::BoxAnswerer(std::wstring caption, int buttonId, DWORD processId)
    : thread_([this, caption = std::move(caption), buttonId, processId] {
        while (!stop_) {
          MessageBoxSeen box;
          if (!WaitForMessageBox(caption, 100, box) || (processId != 0 && box.processId != processId)) continue;
          answered_.push_back({box.processId, box.text, GetTickCount64()});
          Answer(box, buttonId);
          if (IsWindow(box.window)) return;  // the box does not react: stop answering
        }
      }) {}

BoxAnswerer::~BoxAnswerer() { Stop(); }

std::vector<BoxAnswerer::Answered> BoxAnswerer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return answered_;
}

std::wstring FromUtf8(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string ToUtf8(const std::wstring& text) {
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::vector<EditorRecord> ReadEditorRecords(const std::wstring& path) {
  const std::wstring text = FromUtf8(ReadFileText(path));
  std::vector<EditorRecord> records;
  size_t at = 0;
  // "key=" then either a number up to the line end, or "<length>:<text>" and a line end.
  auto expect = [&](const std::wstring& literal) {
    if (text.compare(at, literal.size(), literal) != 0) return false;
    at += literal.size();
    return true;
  };
  auto number = [&](wchar_t end, size_t& value) {
    const size_t stop = text.find(end, at);
    if (stop == std::wstring::npos || stop == at) return false;
    value = 0;
    for (size_t i = at; i < stop; ++i) {
      if (text[i] < L'0' || text[i] > L'9') return false;
      value = value * 10 + static_cast<size_t>(text[i] - L'0');
    }
    at = stop + 1;
    return true;
  };
  auto counted = [&](std::wstring& value) {
    size_t length = 0;
    if (!number(L':', length) || at + length >= text.size()) return false;
    value = text.substr(at, length);
    at += length;
    return expect(L"\n");
  };
  while (at < text.size()) {
    EditorRecord record;
    size_t pid = 0;
    size_t child = 0;
    if (!expect(L"record\npid=") || !number(L'\n', pid) || !expect(L"child=") || !number(L'\n', child) ||
        !expect(L"cmdline=") || !counted(record.commandLine) || !expect(L"module=") || !counted(record.modulePath) ||
        !expect(L"end\n")) {
      break;
    }
    record.processId = static_cast<DWORD>(pid);
    record.childProcessId = static_cast<DWORD>(child);
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<EditorRecord> WaitForEditorRecords(const std::wstring& path, size_t count, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  std::vector<EditorRecord> records = ReadEditorRecords(path);
  while (records.size() < count && GetTickCount64() < deadline) {
    Sleep(50);
    records = ReadEditorRecords(path);
  }
  return records;
}

ReadySignal MakeReadySignal() {
  static std::atomic<int> counter{0};
  ReadySignal signal;
  signal.name = L"orv-ready-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
  signal.event.reset(CreateEventW(nullptr, TRUE, FALSE, signal.name.c_str()));
  return signal;
}

}  // namespace wintest
