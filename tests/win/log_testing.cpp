/*
 * Two ways to catch debug lines, plus helpers that run a program and compare its text.
 * LogCollector listens to the system-wide channel on its own thread, and its lines are read only
 * after that thread has been joined, so they need no lock. DebuggedRun starts a program as its
 * debugger and handles its debug events on one thread; its lines can be read during the run, so a
 * mutex guards them. RunLogged puts a collector around one program run: listen first, start, wait,
 * then stop and keep that process's lines.
 */
#include "tests/win/log_testing.h"

#include "tests/win/win_testing.h"

namespace wintest {

namespace {

// A collector asked to stop still takes what writers are about to hand it.
constexpr DWORD kLastLinesMs = 300;
// How often a waiting collector or debugger looks whether it should stop.
constexpr DWORD kPollMs = 1000;

// The first call only measures and the second converts. Lengths are passed explicitly, so no
// terminator is counted, and empty text gives 0 units and an empty result.
std::wstring FromAnsi(const std::string& text) {
  const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  return wide;
}

// The text a debuggee handed to OutputDebugString, read from its memory.
std::wstring DebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
  SIZE_T got = 0;
  if (info.fUnicode) {
    std::wstring text(info.nDebugStringLength, L'\0');
    ReadProcessMemory(process, info.lpDebugStringData, text.data(), text.size() * sizeof(wchar_t), &got);
    // Keeps only what was really read, then cuts at the first null; with no null, find gives npos
    // and substr keeps the whole text.
    text.resize(got / sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
  }
  std::string text(info.nDebugStringLength, '\0');
  ReadProcessMemory(process, info.lpDebugStringData, text.data(), text.size(), &got);
  text.resize(got);
  return FromAnsi(text.substr(0, text.find('\0')));
}

}  // namespace

// Destroying a thread that is still joinable would end the test process, so a collector left
// running is stopped here.
LogCollector::~LogCollector() {
  if (reader_.joinable()) Stop();
}

bool LogCollector::Start() {
  // A program writing a debug line holds the channel's objects open for that
  // moment (a listener must create them fresh): the channel is free once it
  // has let go.
  const bool open = WaitUntil([this] {
    listener_.emplace();
    if (listener_->Open()) return true;
    listener_.reset();
    return false;
  });
  if (!open) return false;
  // Manual reset: once set, the event stays set, so a stop asked for while the reader is busy with
  // a line is still seen at its next wait.
  stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop_) return false;
  reader_ = std::thread([this] {
    for (;;) {
      DbwinListener::Line line;
      const Result<DbwinListener::Wake> got = listener_->NextOr(stop_.get(), kPollMs, line);
      if (!got) return;
      if (*got == DbwinListener::Wake::kLine) {
        // The callback comes before the move, which empties the line.
        if (onLine_) onLine_(line);
        lines_.push_back(std::move(line));
      } else if (*got == DbwinListener::Wake::kOther) {
        // Asked to stop: take what is still coming, then end.
        while (listener_->Next(kLastLinesMs, line)) lines_.push_back(std::move(line));
        return;
      }
    }
  });
  return true;
}

std::vector<DbwinListener::Line> LogCollector::StopAll() {
  if (reader_.joinable()) {
    SetEvent(stop_.get());
    reader_.join();
  }
  listener_.reset();
  // Returns a copy, so a later call gives the same lines again.
  return lines_;
}

std::vector<std::wstring> LogCollector::Stop(DWORD pid) {
  std::vector<std::wstring> texts;
  for (const DbwinListener::Line& line : StopAll()) {
    if (line.pid != pid) continue;
    texts.push_back(TrimmedLineEnd(line.text));
  }
  return texts;
}

DebuggedRun::DebuggedRun(const std::wstring& exe, const std::wstring& arguments, OnLine onLine)
    : onLine_(std::move(onLine)), created_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  // Debug events go to the thread that started the program: it stays its debugger.
  debugger_ = std::thread([this, exe, arguments] { Debug(exe, arguments); });
  // Until this returns, process_, id_ and startError_ belong to the debugger thread; afterwards
  // the accessors can read them without a lock.
  WaitForSingleObject(created_.get(), INFINITE);
}

DebuggedRun::~DebuggedRun() {
  if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
    // Killing the program brings the exit event that ends the loop in Debug; without it the join
    // below would wait as long as the program runs.
    TerminateProcess(process_.get(), kEndedByTheTest);
  }
  if (debugger_.joinable()) debugger_.join();
}

void DebuggedRun::Debug(const std::wstring& exe, const std::wstring& arguments) {
  StartOptions options;
  options.flags = DEBUG_ONLY_THIS_PROCESS;
  StartedProgram started = StartProgram(exe, arguments, options);
  startError_ = started.error;
  process_ = std::move(started.process);
  id_ = started.id;
  SetEvent(created_.get());
  if (!process_) return;
  for (;;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, kPollMs)) {
      // Its end is an event too; a program gone without one has nothing more to say.
      if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return;
      continue;
    }
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        // The debugger owns the file handle that comes with this event and with each DLL load, and
        // it may be null.
        if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT:
        // The system's breakpoint at the start is ours; every other exception is the program's own.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
          // Hands the exception to the program's own handlers; DBG_CONTINUE would mark it as dealt
          // with and change how the program behaves.
          status = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      case OUTPUT_DEBUG_STRING_EVENT: {
        Line line{process_.get(), event.dwThreadId, TrimmedLineEnd(DebugString(process_.get(), event.u.DebugString))};
        {
          // Held only for the push, so that onLine_ can call Lines() without a deadlock.
          const std::lock_guard<std::mutex> hold(linesLock_);
          lines_.push_back(line.text);
        }
        if (onLine_) onLine_(line);
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT:
        // The ending process is held until this event is continued, so it must come before the
        // return.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        return;
      default:
        break;
    }
    // Only now does the program run on, after onLine_ has returned.
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
}

DWORD DebuggedRun::Wait(DWORD timeoutMs) { return process_ ? WaitExitCode(process_.get(), timeoutMs) : STILL_ACTIVE; }

std::vector<std::wstring> DebuggedRun::Lines() const {
  const std::lock_guard<std::mutex> hold(linesLock_);
  return lines_;
}

std::wstring TrimmedLineEnd(std::wstring text) {
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return text;
}

std::wstring AsDebuggerSeesIt(const std::wstring& text) {
  const int bytes =
      WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), ansi.data(), bytes, nullptr, nullptr);
  return FromAnsi(ansi);
}

std::vector<std::wstring> AsDebuggerSeesIt(std::vector<std::wstring> lines) {
  for (std::wstring& line : lines) line = AsDebuggerSeesIt(line);
  return lines;
}

std::vector<std::wstring> LinesStartingWith(const std::vector<std::wstring>& lines, const std::wstring& prefix) {
  std::vector<std::wstring> found;
  for (const std::wstring& line : lines) {
    // A line shorter than the prefix never matches: "[Err" against "[Error]" compares unequal.
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  }
  return found;
}

std::string Joined(const std::vector<std::wstring>& lines) {
  std::string text;
  for (const std::wstring& line : lines) text += ToUtf8(line) + "\n";
  return text;
}

std::vector<std::wstring> LoggedRun::Errors() const { return LinesStartingWith(lines, L"[Error]"); }

LoggedRun RunLogged(const std::wstring& exe, const std::wstring& arguments, DWORD timeoutMs) {
  LoggedRun run;
  LogCollector log;
  // Listening starts before the program does, so its first line is not missed. A failure here or
  // at the start returns no lines and STILL_ACTIVE.
  if (!log.Start()) return run;
  const StartedProgram started = StartProgram(exe, arguments);
  if (!started.process) return run;
  run.processId = started.id;
  run.exitCode = WaitExitCode(started.process.get(), timeoutMs);
  if (run.exitCode == STILL_ACTIVE) {
    TerminateProcess(started.process.get(), kEndedByTheTest);
    // Waits for the killed program to be gone before collecting; exitCode keeps STILL_ACTIVE to
    // show the timeout.
    WaitForSingleObject(started.process.get(), kWaitMs);
  }
  run.lines = log.Stop(started.id);
  return run;
}

}  // namespace wintest
