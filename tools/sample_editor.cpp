// Sample editor, built as ORVGame.exe: a stand-in for the real editor that the
// launcher starts. It records what it received and behaves as its environment
// (inherited from the launcher) asks:
//
//   ORV_SAMPLE_RECORD      file to which one record is appended (see below)
//   ORV_SAMPLE_RUN_MS      how long to keep running, in ms (default 0: exit at once)
//   ORV_SAMPLE_EXIT_CODE   exit code (default 0)
//   ORV_SAMPLE_CHILD       command line of a child to start and leave running
//   ORV_SAMPLE_CHILD_RUN_MS  ORV_SAMPLE_RUN_MS given to that child (default: inherited)
//   ORV_SAMPLE_STATE_NAME  name of a page-file backed mapping (4096 bytes) held while running
//   ORV_SAMPLE_STATE_BYTE  first byte written into it (decimal 0..255, default 0)
//   ORV_SAMPLE_READY       name of an event set once all of the above is in place
//   ORV_SAMPLE_WINDOW=1    show a window with the command line; runs until closed
//                          or until ORV_SAMPLE_RUN_MS (when given) has elapsed
//
// The child gets this environment without ORV_SAMPLE_CHILD (no recursion) and
// without RECORD, READY, EXIT_CODE, STATE_NAME, STATE_BYTE and WINDOW, so a
// sample editor started as the child only runs and holds nothing of its parent.
//
// The record is written in one append once everything is set up, in UTF-8:
//   record
//   pid=<decimal process id>
//   child=<decimal process id of the child, 0 when none was started>
//   cmdline=<length in UTF-16 units>:<GetCommandLineW, exactly>
//   module=<length in UTF-16 units>:<GetModuleFileNameW>
//   end
// The lengths keep trailing blanks and line breaks inside the texts unambiguous.
#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/utf8.h"
#include "win/last_error.h"
#include "win/owned.h"

namespace {

constexpr wchar_t kWindowTitle[] = L"ORV sample editor";
constexpr UINT_PTR kRunTimer = 1;

// Value of an environment variable; nothing when it is not set.
std::optional<std::wstring> GetEnv(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  std::wstring value;
  while (size != 0) {
    value.assign(size, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, value.data(), size);
    if (got < size) {
      value.resize(got);
      return value;
    }
    size = got;  // it grew in between: retry with the new size
  }
  return std::nullopt;
}

// Value of an environment variable that is set and not empty.
std::optional<std::wstring> GetNonEmptyEnv(const wchar_t* name) {
  std::optional<std::wstring> value = GetEnv(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

DWORD GetEnvNumber(const wchar_t* name, DWORD fallback) {
  const std::optional<std::wstring> text = GetNonEmptyEnv(name);
  if (!text) return fallback;
  return static_cast<DWORD>(std::wcstoul(text->c_str(), nullptr, 10));
}

Result<std::wstring> GetOwnModulePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got == 0) return LastError();
    if (got < buffer.size()) {
      buffer.resize(got);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string ToUtf8(const std::wstring& text) {
  return Utf8FromUtf16(WideStringView(reinterpret_cast<const char16_t*>(text.c_str()), text.size()));
}

std::string Field(const char* key, const std::wstring& text) {
  return std::string(key) + "=" + std::to_string(text.size()) + ":" + ToUtf8(text) + "\n";
}

// One WriteFile with FILE_APPEND_DATA, so records of several runs never interleave.
void AppendRecord(const std::wstring& path, DWORD childId, const std::wstring& commandLine,
                  const std::wstring& modulePath) {
  const std::string record = "record\npid=" + std::to_string(GetCurrentProcessId()) +
                             "\nchild=" + std::to_string(childId) + "\n" + Field("cmdline", commandLine) +
                             Field("module", modulePath) + "end\n";
  UniqueHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  DWORD written = 0;
  WriteFile(file.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
}

// Starts the child and lets it run on its own; returns its process id.
Result<DWORD> StartChild(std::wstring commandLine) {
  for (const wchar_t* name : {L"ORV_SAMPLE_CHILD", L"ORV_SAMPLE_RECORD", L"ORV_SAMPLE_READY", L"ORV_SAMPLE_EXIT_CODE",
                              L"ORV_SAMPLE_STATE_NAME", L"ORV_SAMPLE_STATE_BYTE", L"ORV_SAMPLE_WINDOW"}) {
    SetEnvironmentVariableW(name, nullptr);
  }
  if (const std::optional<std::wstring> childRunMs = GetEnv(L"ORV_SAMPLE_CHILD_RUN_MS")) {
    SetEnvironmentVariableW(L"ORV_SAMPLE_RUN_MS", childRunMs->c_str());
  }
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into its command line.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return LastError();
  }
  UniqueHandle process(pi.hProcess);
  UniqueHandle thread(pi.hThread);
  return pi.dwProcessId;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE: {
      const HWND text = GetDlgItem(window, 1);
      if (text) MoveWindow(text, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
      return 0;
    }
    case WM_TIMER:
      if (wParam == kRunTimer) DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Shows the command line it got until the user closes the window (or runMs elapses).
void RunWindow(HINSTANCE instance, const std::wstring& commandLine, DWORD runMs, int show) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"OrvSampleEditor";
  if (!RegisterClassExW(&wc)) return;
  const HWND window = CreateWindowExW(0, wc.lpszClassName, kWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                      CW_USEDEFAULT, 720, 240, nullptr, nullptr, instance, nullptr);
  if (!window) return;
  const std::wstring shown = L"Command line:\r\n[" + commandLine + L"]";
  CreateWindowExW(0, L"EDIT", shown.c_str(),
                  WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0, 0, 0, window,
                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(1)), instance, nullptr);
  if (runMs > 0) SetTimer(window, kRunTimer, runMs, nullptr);
  ShowWindow(window, show == SW_HIDE ? SW_SHOWNORMAL : show);
  UpdateWindow(window);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

// The platform declares the entry point (winbase.h): its parameters keep the names given there.
int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int nShowCmd) {
  const std::wstring commandLine = GetCommandLineW();
  // An unreadable path is recorded empty: the record shows what there is.
  const Result<std::wstring> ownPath = GetOwnModulePath();
  const std::wstring modulePath = ownPath ? *ownPath : std::wstring();
  const DWORD runMs = GetEnvNumber(L"ORV_SAMPLE_RUN_MS", 0);
  const DWORD exitCode = GetEnvNumber(L"ORV_SAMPLE_EXIT_CODE", 0);

  UniqueHandle state;
  UniqueView stateView;
  if (const std::optional<std::wstring> stateName = GetNonEmptyEnv(L"ORV_SAMPLE_STATE_NAME")) {
    state.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, stateName->c_str()));
    if (state) stateView.reset(MapViewOfFile(state.get(), FILE_MAP_WRITE, 0, 0, 0));
    if (stateView) {
      *static_cast<unsigned char*>(stateView.get()) =
          static_cast<unsigned char>(GetEnvNumber(L"ORV_SAMPLE_STATE_BYTE", 0));
    }
  }

  const std::optional<std::wstring> recordPath = GetNonEmptyEnv(L"ORV_SAMPLE_RECORD");
  const std::optional<std::wstring> readyName = GetNonEmptyEnv(L"ORV_SAMPLE_READY");
  const bool windowed = GetEnv(L"ORV_SAMPLE_WINDOW") == L"1";

  // Starting the child clears these variables from our own environment as well.
  DWORD childId = 0;  // the record's "none was started", whatever stopped it
  if (const std::optional<std::wstring> childLine = GetNonEmptyEnv(L"ORV_SAMPLE_CHILD")) {
    if (const Result<DWORD> child = StartChild(*childLine)) childId = *child;
  }

  if (recordPath) AppendRecord(*recordPath, childId, commandLine, modulePath);
  UniqueHandle ready;
  if (readyName) {
    ready.reset(CreateEventW(nullptr, TRUE, FALSE, readyName->c_str()));
    if (ready) SetEvent(ready.get());
  }

  if (windowed) {
    RunWindow(hInstance, commandLine, runMs, nShowCmd);
  } else if (runMs > 0) {
    Sleep(runMs);
  }
  return static_cast<int>(exitCode);
}
