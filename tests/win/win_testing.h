#pragma once

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/wide_string.h"
#include "win/owned.h"

// The Win32 tests' ground floor: the test job, waits, scratch directories,
// programs started, held and waited for, the environment they inherit, and
// text in UTF-8. Message boxes: box_testing.h; files and trees:
// file_testing.h; debug lines: log_testing.h; the sample editor:
// editor_testing.h; installations: install_fixture.h; a launcher run as a
// user sees it: launch_testing.h; the splash: splash_testing.h; what only
// Wine's Unix side can make: unix_side.h; whole-tree mirroring and removal:
// tree_testing.h.
namespace wintest {

// How long a test waits for something that must happen (a window, a line, a
// record, a program's end): long enough that only a hang runs out of it, on a
// machine as loaded as it may be. No test waits this long when it passes.
inline constexpr DWORD kWaitMs = 120000;

// The exit code of a program the test ended itself.
inline constexpr UINT kEndedByTheTest = 86;

// Whether `done` holds, looked at again and again for up to `timeoutMs`.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = kWaitMs);

// Whether the tests run under Wine rather than Windows: Wine's ntdll exports
// wine_get_version, Windows' does not. Where the two take other roads (links
// above all: Wine's CreateSymbolicLinkW reports success and makes nothing), a
// fixture takes the platform's own road, and a case that only one of them can
// set up skips on the other and says why.
bool RunningUnderWine();

// Every Win32 test program runs inside a kill-on-close job of its own, set up
// before its first test: whatever it starts, directly or through a launcher
// or an editor, is in the job too (the launcher's own job nests inside it).
// When a test ends its processes are ended, and when the program ends for any
// reason (a crash, a time-out's kill) the job closes and takes the rest along:
// a hung child can never hold the test runner's output open.
HANDLE TestJob();

// Ends every process of the test job but this one and waits until they are
// gone; run after each test.
void EndTestProcesses();

// Sizes in bytes, as size_t: a product of them is never an int's first.
constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

// Directory of the running test executable (all built tools lie beside it in
// their own build folders; see ToolPath).
std::wstring ExeDir();

// Path of a program built by this project, found below the build tree.
std::wstring BuildOutput(const std::wstring& relativePath);

// A fresh directory below the prefix's temp folder, removed with its
// content when the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const std::wstring& hint = L"t");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

struct StartedProgram {
  UniqueHandle process;  // empty when the start failed
  UniqueHandle thread;
  DWORD id = 0;
  DWORD error = 0;  // GetLastError of a failed start
};

struct StartOptions {
  DWORD flags = 0;                          // with CREATE_SUSPENDED the caller resumes `thread`
  HANDLE output = nullptr;                  // standard output and error, inherited; none when null
  SECURITY_ATTRIBUTES* security = nullptr;  // the new process's own security
  std::wstring commandLine;                 // the whole line, when the program's name must not lead it
};

// Starts `exe` (a full path) with `arguments` after its quoted name, in its
// own folder: whatever goes wrong with a relative path stays there.
StartedProgram StartProgram(const std::wstring& exe, const std::wstring& arguments = L"",
                            const StartOptions& options = {});

// Exit code of a process that has ended within `timeoutMs`; STILL_ACTIVE otherwise.
DWORD WaitExitCode(HANDLE process, DWORD timeoutMs);

struct RunResult {
  DWORD exitCode = 0;
  std::string output;  // standard output and standard error, as bytes
  bool timedOut = false;
};

// Runs a program to its end, killed after `timeoutMs`, with its standard
// output and error in a file beside it. (Not a pipe: Wine hands the standard
// handles on even to children started without inheritance, the desktop
// process among them, and a pipe held by those never ends.)
RunResult RunProgram(const std::wstring& exe, const std::wstring& arguments, DWORD timeoutMs = kWaitMs);

// Security for a new process that everyone may do anything with but terminate
// (StartOptions::security): a leftover editor the launcher cannot end. The
// handle CreateProcessW returns still carries every right, so the test can.
class NoTerminateSecurity {
 public:
  NoTerminateSecurity();
  ~NoTerminateSecurity() { LocalFree(descriptor_); }
  NoTerminateSecurity(const NoTerminateSecurity&) = delete;
  NoTerminateSecurity& operator=(const NoTerminateSecurity&) = delete;
  // Null when the descriptor could not be made.
  SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

bool ProcessRunning(DWORD processId);
// Ends a process and waits until it is gone.
void EndProcess(DWORD processId);

// A thread of another program held still until the object goes: the test
// acts while that program stands where the thread was.
class SuspendedThread {
 public:
  explicit SuspendedThread(DWORD threadId);
  ~SuspendedThread() { Resume(); }
  SuspendedThread(const SuspendedThread&) = delete;
  SuspendedThread& operator=(const SuspendedThread&) = delete;
  bool held() const { return held_; }
  void Resume();

 private:
  UniqueHandle thread_;
  bool held_ = false;
};

// Environment variables for the programs a test starts (they inherit them);
// an empty value unsets one. Each gets its earlier value back when the scope ends.
class EnvScope {
 public:
  using Vars = std::vector<std::pair<std::wstring, std::wstring>>;
  explicit EnvScope(std::initializer_list<std::pair<std::wstring, std::wstring>> vars) : EnvScope(Vars(vars)) {}
  explicit EnvScope(const Vars& vars);
  ~EnvScope();
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  struct Saved {
    std::wstring name;
    bool wasSet;
    std::wstring value;
  };
  std::vector<Saved> saved_;
};

std::wstring FromUtf8(const std::string& text);
std::string ToUtf8(const std::wstring& text);
inline std::wstring W(const WideString& s) { return std::wstring(s.begin(), s.end()); }
inline WideString U(const std::wstring& s) { return WideString(s.begin(), s.end()); }

}  // namespace wintest
