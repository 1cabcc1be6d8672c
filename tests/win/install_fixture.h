#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/win/win_testing.h"

// A launcher installation in a scratch directory: <dir>\<launcher name> (the
// launcher, or a test host built to run one of its steps) and the sample
// editor as <dir>\Win\ORVGame.exe (unless left out).
namespace wintest {

class Installation {
 public:
  // `launcherBuild`: the program copied in as the launcher (a path below the build tree).
  explicit Installation(const std::wstring& hint, const std::wstring& launcherName = L"launcher.exe",
                        const std::wstring& launcherBuild = LAUNCHER_EXE, bool withEditor = true);

  const std::wstring& dir() const { return dir_.path(); }
  std::wstring operator/(const std::wstring& name) const { return dir_ / name; }
  const std::wstring& launcher() const { return launcher_; }
  std::wstring gameRoot() const { return dir_.path() + L"\\Win"; }
  std::wstring editor() const { return gameRoot() + L"\\" EDITOR_NAME L".exe"; }
  // The staged-update candidates for a value `b` of the option "binary".
  std::wstring production(const std::wstring& b = L"\\win") const { return gameRoot() + L"\\Update\\" SERVER_HOST + b; }
  std::wstring test(const std::wstring& b = L"\\win") const {
    return gameRoot() + L"\\Update\\" SERVER_HOST L"_test" + b;
  }
  // Where a staged production update waits (default "binary").
  std::wstring stagedTree() const { return production(); }
  // Where the sample editor writes what it received (ORV_SAMPLE_RECORD).
  std::wstring record() const { return dir_ / L"record.txt"; }
  bool ok() const { return ok_; }

  // The sample editor copied to <dir>\<folder>\ORVGame.exe, where a leftover
  // editor of an earlier run would lie; its path.
  std::wstring AddEditor(const std::wstring& folder);

 private:
  ScratchDir dir_;
  std::wstring launcher_;
  bool ok_ = false;
};

// One run of a program to its end, with the debug lines it wrote.
struct LoggedRun {
  DWORD exitCode = STILL_ACTIVE;  // STILL_ACTIVE: it did not end in time and was killed
  DWORD processId = 0;
  std::vector<std::wstring> lines;  // without their line breaks

  std::vector<std::wstring> Errors() const;
};

// Runs `exe` with `arguments` and collects its debug lines; kills it after `timeoutMs`.
LoggedRun RunLogged(const std::wstring& exe, const std::wstring& arguments = L"", DWORD timeoutMs = 120000);

// The installation's launcher, likewise.
inline LoggedRun RunLauncher(const Installation& installation, const std::wstring& arguments = L"") {
  return RunLogged(installation.launcher(), arguments);
}

}  // namespace wintest
