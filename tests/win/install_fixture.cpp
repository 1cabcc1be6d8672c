#include "tests/win/install_fixture.h"

namespace wintest {

Installation::Installation(const std::wstring& hint, const std::wstring& launcherName,
                           const std::wstring& launcherBuild, bool withEditor)
    : dir_(hint), launcher_(dir_.path() + L"\\" + launcherName) {
  ok_ = MakeDirs(gameRoot()) && CopyFileW(BuildOutput(launcherBuild).c_str(), launcher_.c_str(), FALSE) &&
        (!withEditor || CopyFileW(BuildOutput(SAMPLE_EDITOR_EXE).c_str(), editor().c_str(), FALSE));
}

StartedProgram StartProgram(const std::wstring& exe, const std::wstring& arguments, DWORD flags) {
  // CreateProcessW may write into its command line.
  std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
  // Run in the program's own folder: whatever goes wrong with a relative path
  // then stays inside the scratch installation, never in the developer's tree.
  const std::wstring folder = exe.substr(0, exe.rfind(L'\\'));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  StartedProgram started;
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr, folder.c_str(),
                      &startup, &info)) {
    started.error = GetLastError();
    return started;
  }
  started.process.reset(info.hProcess);
  started.thread.reset(info.hThread);
  return started;
}

DWORD WaitExitCode(HANDLE process, DWORD timeoutMs) {
  if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process, &code);
  return code;
}

}  // namespace wintest
