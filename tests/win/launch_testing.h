#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/win/editor_testing.h"
#include "tests/win/install_fixture.h"
#include "tests/win/win_testing.h"

// A whole launch as a user and a debugger see it: the installation's real
// launcher run through dbmon.exe on a thread of its own, its debug lines as
// dbmon prints them, the boxes nobody expected answered and reported; and a
// waiting-mode launch held under way.
namespace wintest {

// Environment for the sample editor the launcher starts (it inherits ours).
EnvScope EditorEnvironment(const Installation& installation, const std::wstring& runMs = L"");

struct LaunchResult {
  DWORD exitCode = 0;
  bool timedOut = false;
  std::vector<std::string> lines;  // debug lines, UTF-8

  bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  size_t IndexOf(const std::string& line) const {
    return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
  }
};

// A launcher run through dbmon on a thread of its own, so the test can meanwhile
// look at windows and answer boxes.
class LauncherRun {
 public:
  LauncherRun(const Installation& installation, const std::wstring& arguments);
  ~LauncherRun();
  LauncherRun(const LauncherRun&) = delete;
  LauncherRun& operator=(const LauncherRun&) = delete;

  // Waits for the end of the run. Boxes the test did not answer itself are
  // answered (OK, or Cancel for the question) and listed in the result.
  LaunchResult Wait();

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
  RunResult run_;
};

LaunchResult RunMonitored(const Installation& installation, const std::wstring& arguments = L"");

// A waiting-mode launch of a fresh installation, once under way: its splash
// shown and its editor started, which runs until the test ends it.
struct WaitingLaunch {
  explicit WaitingLaunch(const std::wstring& hint = L"e2e", const std::wstring& launcherBuild = LAUNCHER_EXE);
  bool underWay() const { return splash != nullptr && editor.processId != 0; }

  Installation installation;
  EnvScope environment;
  LauncherRun run;
  HWND splash = nullptr;
  EditorRecord editor;
};

}  // namespace wintest
