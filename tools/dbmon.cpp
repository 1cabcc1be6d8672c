// Debug-output monitor: prints the debugger-output lines of the system, or
// only those of one program that it starts and waits for.
//
//   dbmon.exe [--timeout=MS]             every line, "<pid>: <text>"
//   dbmon.exe [--timeout=MS] -- COMMAND  start COMMAND (passed on verbatim,
//                                        blanks included), print its lines,
//                                        exit with its exit code
//
// --timeout ends the watch after MS milliseconds; when the program was still
// running then, the exit code is 124, which no launcher code shares. Lines go
// to standard output in UTF-8, each debugger line as exactly one line: a
// control character inside it is shown as <LF>, <CR>, <TAB> or <U+XXXX>, so
// that no value can forge a line of its own (log/printable_line.h). Exit
// code 2: dbmon itself failed.
#include <windows.h>

#include <cwchar>
#include <string>

#include "base/utf8.h"
#include "log/printable_line.h"
#include "tools/dbwin_listener.h"
#include "win/owned.h"
#include "win/wide.h"

namespace {

void WriteUtf8(HANDLE out, const std::wstring& text) {
  const std::string utf8 = Utf8FromUtf16(WideStringView(AsU16(text.c_str()), text.size()));
  DWORD written = 0;
  WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

constexpr int kTimedOut = 124;

// Each debugger line as one line of output, control characters made visible.
std::wstring Printable(const std::wstring& text) {
  const WideString printable = PrintableLine(WideString(text.begin(), text.end()));
  return std::wstring(printable.begin(), printable.end());
}

// Skips the program name the way the C runtime does.
const wchar_t* SkipProgramName(const wchar_t* p) {
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  return p;
}

int Usage() {
  WriteUtf8(GetStdHandle(STD_ERROR_HANDLE), L"usage: dbmon.exe [--timeout=MS] [-- COMMAND LINE]\n");
  return 2;
}

}  // namespace

int wmain() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD timeoutMs = INFINITE;
  const wchar_t* childLine = nullptr;

  const wchar_t* p = SkipProgramName(GetCommandLineW());
  for (;;) {
    while (*p == L' ' || *p == L'\t') ++p;
    if (*p == 0) break;
    if (p[0] == L'-' && p[1] == L'-' && (p[2] == 0 || p[2] == L' ')) {
      childLine = p[2] ? p + 3 : p + 2;
      break;
    }
    if (std::wcsncmp(p, L"--timeout=", 10) == 0) {
      wchar_t* end = nullptr;
      timeoutMs = static_cast<DWORD>(std::wcstoul(p + 10, &end, 10));
      p = end;
      if (*p != 0 && *p != L' ') return Usage();
      continue;
    }
    return Usage();
  }
  if (childLine != nullptr && *childLine == 0) return Usage();

  DbwinListener listener;
  if (!listener.Open()) {
    WriteUtf8(GetStdHandle(STD_ERROR_HANDLE), L"dbmon: cannot listen (is another debugger-output monitor running?)\n");
    return 2;
  }

  UniqueHandle process;
  DWORD childPid = 0;
  if (childLine != nullptr) {
    std::wstring buffer(childLine);  // CreateProcessW may write into its command line
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      const DWORD err = GetLastError();
      WriteUtf8(GetStdHandle(STD_ERROR_HANDLE),
                L"dbmon: cannot start the program, error " + std::to_wstring(err) + L"\n");
      return 2;
    }
    process.reset(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    childPid = pi.dwProcessId;
  }

  const ULONGLONG deadline = timeoutMs == INFINITE ? 0 : GetTickCount64() + timeoutMs;
  bool timedOut = false;
  for (;;) {
    DWORD wait = INFINITE;
    if (deadline != 0) {
      const ULONGLONG now = GetTickCount64();
      timedOut = now >= deadline;
      if (timedOut) break;
      wait = static_cast<DWORD>(deadline - now);
    }
    DbwinListener::Line line;
    const Result<DbwinListener::Wake> woke = listener.NextOr(process.get(), wait, line);
    if (woke && *woke == DbwinListener::Wake::kLine) {
      if (childPid == 0) {
        WriteUtf8(out, std::to_wstring(line.pid) + L": " + Printable(line.text));
      } else if (line.pid == childPid) {
        WriteUtf8(out, Printable(line.text));
      }
      continue;
    }
    timedOut = woke && *woke == DbwinListener::Wake::kTimeout;
    break;  // the program ended, or the time is up
  }

  if (!process) return 0;
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process.get(), &code);
  return code == STILL_ACTIVE && timedOut ? kTimedOut : static_cast<int>(code);
}
