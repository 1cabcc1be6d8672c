#pragma once

#include <windows.h>

#include <string>

#include "tests/win/win_testing.h"
#include "win/owned.h"

// A launcher installation in a scratch directory, as the end-to-end and
// hardening tests and the launch-cost benchmark use it: <dir>\<launcher name>
// and the sample editor as <dir>\Win\ORVGame.exe (unless left out).
namespace wintest {

class Installation {
 public:
  // `launcherBuild`: the build's launcher to copy in (path below the build tree).
  explicit Installation(const std::wstring& hint, const std::wstring& launcherName = L"launcher.exe",
                        const std::wstring& launcherBuild = LAUNCHER_EXE, bool withEditor = true);

  const std::wstring& dir() const { return dir_.path(); }
  std::wstring operator/(const std::wstring& name) const { return dir_ / name; }
  const std::wstring& launcher() const { return launcher_; }
  std::wstring gameRoot() const { return dir_.path() + L"\\Win"; }
  std::wstring editor() const { return gameRoot() + L"\\" EDITOR_NAME L".exe"; }
  // Where a staged production update waits (default "binary").
  std::wstring stagedTree() const { return gameRoot() + L"\\Update\\" SERVER_HOST L"\\win"; }
  // Where the sample editor writes what it received (ORV_SAMPLE_RECORD).
  std::wstring record() const { return dir_ / L"record.txt"; }
  bool ok() const { return ok_; }

 private:
  ScratchDir dir_;
  std::wstring launcher_;
  bool ok_ = false;
};

struct StartedProgram {
  UniqueHandle process;  // empty when the start failed
  UniqueHandle thread;
  DWORD error = 0;       // GetLastError of a failed start
};

// Starts `exe` (a full path) with `arguments` after its quoted name, in its own
// folder, not inheriting handles.
// With CREATE_SUSPENDED the caller resumes `thread`.
StartedProgram StartProgram(const std::wstring& exe, const std::wstring& arguments, DWORD flags = 0);

// Exit code of a process that has ended within `timeoutMs`; STILL_ACTIVE otherwise.
DWORD WaitExitCode(HANDLE process, DWORD timeoutMs);

}  // namespace wintest
