#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/win/file_testing.h"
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

// What a launcher shows its user: the splash, found as a user's tools find it
// (null when there is none), and its boxes' captions and texts.
HWND FindSplash();
inline const std::wstring kErrorCaption = L"错误";
inline const std::wstring kFailedStartCaption = L"启动失败";
inline const std::wstring kQuestionCaption = L"操作确认";
inline const std::wstring kWarningCaption = L"警告";
inline const std::wstring kAnotherLauncherText = L"另一个启动器正在启动中！";
inline const std::wstring kLeftoverQuestionText = L"检测到存在之前的进程,是否强制关闭？";
// The failed start's box for an editor command line.
inline std::wstring FailedStartText(const std::wstring& editorLine) {
  return L"错误命令行：\n" + editorLine + L"\n\n请使用最新包覆盖安装！";
}

// The installation below `gameRoot` as its user sees it: every entry but the
// editor and the update folder (staged trees, what waits for deletion, and
// the installed fonts, read on their own where a test needs them).
Tree InstalledTree(const std::wstring& gameRoot);

// One run of a program to its end, with the debug lines it wrote.
struct LoggedRun {
  DWORD exitCode = STILL_ACTIVE;  // STILL_ACTIVE: it did not end in time and was killed
  DWORD processId = 0;
  std::vector<std::wstring> lines;  // without their line breaks

  std::vector<std::wstring> Errors() const;
};

// Runs `exe` with `arguments` and collects its debug lines; kills it after `timeoutMs`.
LoggedRun RunLogged(const std::wstring& exe, const std::wstring& arguments = L"", DWORD timeoutMs = kWaitMs);

// The installation's launcher, likewise.
inline LoggedRun RunLauncher(const Installation& installation, const std::wstring& arguments = L"") {
  return RunLogged(installation.launcher(), arguments);
}

}  // namespace wintest
