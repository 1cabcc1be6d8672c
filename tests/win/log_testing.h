#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/win/win_testing.h"
#include "tools/dbwin_listener.h"
#include "win/owned.h"

// Debug lines as the Win32 tests watch them: every program's lines through
// the system's debug-output channel, or one program's lines as its debugger,
// holding it at a chosen line; a program run to its end with its lines; and
// the helpers that read them.
namespace wintest {

// Gathers debugger lines on a thread of its own while the test runs code
// that writes them. A writer waits for the listener to take each line, and
// writers take turns through one system-wide lock: a callback that blocks
// holds the writer at its next line and every other writer at its first.
// Only one collector (or dbmon) can listen at a time.
class LogCollector {
 public:
  // Called on the collector's thread with each line as it arrives, before the
  // writer may go on past its next line: a test can act at that moment.
  using OnLine = std::function<void(const DbwinListener::Line&)>;

  explicit LogCollector(OnLine onLine = nullptr) : onLine_(std::move(onLine)) {}
  ~LogCollector();
  LogCollector(const LogCollector&) = delete;
  LogCollector& operator=(const LogCollector&) = delete;

  bool Start();
  // Stops once no line came for a moment and lets the channel go; returns the lines of `pid`
  // (default: this process) without their line ends, in order.
  std::vector<std::wstring> Stop(DWORD pid = GetCurrentProcessId());
  // Stops likewise; every process's lines, in the order they arrived.
  std::vector<DbwinListener::Line> StopAll();

 private:
  OnLine onLine_;
  std::optional<DbwinListener> listener_;  // closed once stopped: another may listen then
  std::thread reader_;
  UniqueHandle stop_;
  std::vector<DbwinListener::Line> lines_;
};

// A program run with this test as its debugger. Each debug line it writes
// reaches `onLine` while the whole program stands still at that very line:
// whatever comes before the line has been done, nothing after it. Its lines
// never pass through the debug-output channel, so holding it holds no other
// program, and a LogCollector may watch the others meanwhile.
class DebuggedRun {
 public:
  struct Line {
    HANDLE process = nullptr;  // the program, standing still
    DWORD threadId = 0;        // the thread that wrote it
    std::wstring text;         // without its line end
  };
  // Runs on the run's own thread; the program goes on when it returns.
  using OnLine = std::function<void(const Line&)>;

  // Starts `exe` (a full path) with `arguments`, in its own folder.
  DebuggedRun(const std::wstring& exe, const std::wstring& arguments, OnLine onLine = nullptr);
  // Ends the program if it still runs.
  ~DebuggedRun();
  DebuggedRun(const DebuggedRun&) = delete;
  DebuggedRun& operator=(const DebuggedRun&) = delete;

  bool started() const { return static_cast<bool>(process_); }
  DWORD startError() const { return startError_; }
  DWORD id() const { return id_; }
  HANDLE process() const { return process_.get(); }

  // Its exit code once it has ended within `timeoutMs`; STILL_ACTIVE otherwise.
  DWORD Wait(DWORD timeoutMs);
  // Its lines so far, in order.
  std::vector<std::wstring> Lines() const;

 private:
  void Debug(const std::wstring& exe, const std::wstring& arguments);

  OnLine onLine_;
  UniqueHandle created_;  // set once the start succeeded or failed
  UniqueHandle process_;
  DWORD id_ = 0;
  DWORD startError_ = 0;
  mutable std::mutex linesLock_;
  std::vector<std::wstring> lines_;
  std::thread debugger_;
};

// One run of a program to its end, with the debug lines it wrote.
struct LoggedRun {
  DWORD exitCode = STILL_ACTIVE;  // STILL_ACTIVE: it did not end in time and was killed
  DWORD processId = 0;
  std::vector<std::wstring> lines;  // without their line breaks

  std::vector<std::wstring> Errors() const;
};

// Runs `exe` with `arguments` and collects its debug lines; kills it after `timeoutMs`.
LoggedRun RunLogged(const std::wstring& exe, const std::wstring& arguments = L"", DWORD timeoutMs = kWaitMs);

// A debug line without its line break.
std::wstring TrimmedLineEnd(std::wstring text);

// The debugger channel carries ANSI text: what a listener shows of `text`, or of each line.
std::wstring AsDebuggerSeesIt(const std::wstring& text);
std::vector<std::wstring> AsDebuggerSeesIt(std::vector<std::wstring> lines);

// Lines of `lines` that begin with `prefix`.
std::vector<std::wstring> LinesStartingWith(const std::vector<std::wstring>& lines, const std::wstring& prefix);

// The lines one per line, UTF-8, for a failure message.
std::string Joined(const std::vector<std::wstring>& lines);

}  // namespace wintest
