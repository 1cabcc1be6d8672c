#include "tests/win/install_fixture.h"

#include "tests/win/deploy_testing.h"

namespace wintest {

Installation::Installation(const std::wstring& hint, const std::wstring& launcherName,
                           const std::wstring& launcherBuild, bool withEditor)
    : dir_(hint), launcher_(dir_.path() + L"\\" + launcherName) {
  ok_ = MakeDirs(gameRoot()) && CopyFileW(BuildOutput(launcherBuild).c_str(), launcher_.c_str(), FALSE) &&
        (!withEditor || CopyFileW(BuildOutput(SAMPLE_EDITOR_EXE).c_str(), editor().c_str(), FALSE));
}

std::wstring Installation::AddEditor(const std::wstring& folder) {
  std::wstring exe = dir_ / folder + L"\\" EDITOR_NAME L".exe";
  if (!MakeDirs(dir_ / folder) || !CopyFileW(BuildOutput(SAMPLE_EDITOR_EXE).c_str(), exe.c_str(), FALSE)) ok_ = false;
  return exe;
}

std::vector<std::wstring> LoggedRun::Errors() const { return LinesStartingWith(lines, L"[Error]"); }

LoggedRun RunLogged(const std::wstring& exe, const std::wstring& arguments, DWORD timeoutMs) {
  LoggedRun run;
  LogCollector log;
  if (!log.Start()) return run;
  const StartedProgram started = StartProgram(exe, arguments);
  if (!started.process) return run;
  run.processId = started.id;
  run.exitCode = WaitExitCode(started.process.get(), timeoutMs);
  if (run.exitCode == STILL_ACTIVE) {
    TerminateProcess(started.process.get(), 259);
    WaitForSingleObject(started.process.get(), 10000);
  }
  run.lines = log.Stop(started.id);
  return run;
}

}  // namespace wintest
