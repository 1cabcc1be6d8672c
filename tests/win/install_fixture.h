#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/win/file_testing.h"
#include "tests/win/log_testing.h"
#include "tests/win/win_testing.h"

// A launcher installation in a scratch directory: <dir>\<launcher name> (the
// launcher, or a test host built to run one of its steps) and the sample
// editor as the installation's editor (unless left out); runs of it with
// their debug lines.
namespace wintest {

// Where a staged update's tree carries the fonts, and where the fonts are
// installed, below the staged tree's and the installation's platform folder.
inline const std::wstring kFontsBelowRoot = L"update\\" SERVER_HOST L"\\res\\fonts";

class Installation {
 public:
  // `launcherBuild`: the program copied in as the launcher (a path below the build tree).
  explicit Installation(const std::wstring& hint, const std::wstring& launcherName = L"launcher.exe",
                        const std::wstring& launcherBuild = LAUNCHER_EXE, bool withEditor = true);

  const std::wstring& dir() const { return dir_.path(); }
  std::wstring operator/(const std::wstring& name) const { return dir_ / name; }
  const std::wstring& launcher() const { return launcher_; }
  const std::wstring& launcherName() const { return launcherName_; }
  std::wstring gameRoot() const { return dir_.path() + L"\\" PLATFORM_DIR_NAME; }
  std::wstring editor() const { return gameRoot() + L"\\" EDITOR_NAME L".exe"; }
  // The staged-update candidates for a value `b` of the option "binary".
  std::wstring production(const std::wstring& b = L"\\win") const { return gameRoot() + L"\\Update\\" SERVER_HOST + b; }
  std::wstring test(const std::wstring& b = L"\\win") const {
    return gameRoot() + L"\\Update\\" SERVER_HOST L"_test" + b;
  }
  // Where a staged production update waits (default "binary").
  std::wstring stagedTree() const { return production(); }
  // Where the installed fonts lie.
  std::wstring fonts() const { return gameRoot() + L"\\" + kFontsBelowRoot; }
  // Where the deployment keeps what it set aside until it is deleted.
  std::wstring discard() const { return gameRoot() + L"\\Update\\.discarded"; }
  // Where the sample editor writes what it received (ORV_SAMPLE_RECORD).
  std::wstring record() const { return dir_ / L"record.txt"; }
  // The command line the installation's launcher gives its editor for `passedOn`.
  std::wstring EditorLine(const std::wstring& passedOn) const;
  bool ok() const { return ok_; }

  // The sample editor copied to <dir>\<folder>\<editor>.exe, where a leftover
  // editor of an earlier run would lie; its path.
  std::wstring AddEditor(const std::wstring& folder);

 private:
  ScratchDir dir_;
  std::wstring launcherName_;
  std::wstring launcher_;
  bool ok_ = false;
};

// A scratch installation whose launcher is launch_host.exe, a stand-in that
// runs the launch sequence; the sample editor is Win\ORVGame.exe (left out on request).
inline Installation HostInstallation(bool withEditor = true) {
  return Installation(L"安装 inst", L"launch_host.exe", LAUNCH_HOST_EXE, withEditor);
}

// The installation below `gameRoot` as its user sees it: every entry but the
// editor and the update folder (staged trees, what waits for deletion, and
// the installed fonts, read on their own where a test needs them).
Tree InstalledTree(const std::wstring& gameRoot);

// The installation's launcher run to its end, with the debug lines it wrote (RunLogged).
inline LoggedRun RunLauncher(const Installation& installation, const std::wstring& arguments = L"") {
  return RunLogged(installation.launcher(), arguments);
}

}  // namespace wintest
