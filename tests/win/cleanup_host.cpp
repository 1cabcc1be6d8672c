// Stands in for the launcher's start-up step: runs the stale-process cleanup
// from wherever it was copied to (its folder is the installation) and reports
// its outcome by the exit code.
//
// With ORV_HOST_HOLD_PAUSE=<name> and ORV_HOST_PAUSE_RECORD=<file> in its
// environment, every pause the cleanup takes first appends its length in ms
// and a line break to <file>, sets the event <name>-paused and waits for the
// event <name>-go: the test acts while the cleanup stands at its pause,
// whatever the machine's speed.
#include <windows.h>

#include <string>

#include "cleanup/cleanup_win.h"
#include "win/owned.h"

// The import slot through which this program calls Sleep.
extern "C" decltype(&Sleep) __imp_Sleep;

namespace {

decltype(&Sleep) realSleep = nullptr;
std::wstring holdName;
std::wstring recordPath;

// An environment variable's value; empty when it is not set.
std::wstring Env(const wchar_t* name) {
  std::wstring value(GetEnvironmentVariableW(name, nullptr, 0), L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
  return value;
}

void WINAPI HeldSleep(DWORD ms) {
  const UniqueHandle file(CreateFileW(recordPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  const std::string length = std::to_string(ms) + "\n";
  DWORD written = 0;
  if (file) WriteFile(file.get(), length.data(), static_cast<DWORD>(length.size()), &written, nullptr);
  const UniqueHandle paused(OpenEventW(EVENT_MODIFY_STATE, FALSE, (holdName + L"-paused").c_str()));
  const UniqueHandle go(OpenEventW(SYNCHRONIZE, FALSE, (holdName + L"-go").c_str()));
  if (paused && go) {
    SetEvent(paused.get());
    WaitForSingleObject(go.get(), INFINITE);
  }
  realSleep(ms);
}

// Sends this program's calls of Sleep through HeldSleep.
void HoldPauses() {
  realSleep = __imp_Sleep;
  DWORD protection = 0;
  VirtualProtect(&__imp_Sleep, sizeof(__imp_Sleep), PAGE_READWRITE, &protection);
  __imp_Sleep = HeldSleep;
  VirtualProtect(&__imp_Sleep, sizeof(__imp_Sleep), protection, &protection);
}

}  // namespace

int wmain() {
  holdName = Env(L"ORV_HOST_HOLD_PAUSE");
  recordPath = Env(L"ORV_HOST_PAUSE_RECORD");
  if (!holdName.empty() && !recordPath.empty()) HoldPauses();
  const Result<CleanupOutcome> cleanup = CleanUpStaleEditorProcesses();
  if (!cleanup) return 11;
  switch (*cleanup) {
    case CleanupOutcome::kGoOn:
      return 10;
    case CleanupOutcome::kDeclined:
      return 12;
  }
  return 13;  // no outcome the cleanup knows
}
