#include "launcher/process_starter_win.h"

#include <windows.h>

#include "log/log_win.h"
#include "win/owned.h"
#include "win/wide.h"

namespace {

// Creates the process: ERROR_SUCCESS, or the error of the failed creation.
DWORD TryCreateProcess(const WideString& executable, const WideString& commandLine, PROCESS_INFORMATION& info) {
  // What Windows reports for such a line; not every CreateProcessW checks it.
  if (commandLine.size() + 1 > kMaxEditorCommandLineUnits) return ERROR_FILENAME_EXCED_RANGE;
  // CreateProcessW may write into its command line, so it gets a copy.
  WideString buffer = commandLine;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  info = PROCESS_INFORMATION{};
  if (!CreateProcessW(AsWcstr(executable), AsWbuf(buffer.data()), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    const DWORD err = GetLastError();
    return err;
  }
  return ERROR_SUCCESS;
}

// Creates the editor's process with our own environment and current
// directory, nothing inherited; logs a failure with its error code.
bool CreateEditorProcess(const WideString& executable, const WideString& commandLine, PROCESS_INFORMATION& info) {
  const DWORD err = TryCreateProcess(executable, commandLine, info);
  if (err == ERROR_SUCCESS) return true;
  LogError(u"CreateProcess failed [%d]", err);
  return false;
}

}  // namespace

bool StartEditor(const WideString& executable, const WideString& commandLine) {
  LogInfo(u"executing cmd [%s] ...", commandLine);
  PROCESS_INFORMATION info;
  if (!CreateEditorProcess(executable, commandLine, info)) return false;
  // Declared thread, process: the process handle closes first.
  UniqueHandle thread(info.hThread);
  UniqueHandle process(info.hProcess);
  return true;
}

bool StartEditorAndWait(const WideString& executable, const WideString& commandLine,
                        const std::function<void()>& whileRunning) {
  LogInfo(u"Run exe Wait executing cmd [%s] ...", commandLine);
  // Declared job, thread, process: they close in the reverse order.
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) {
    const DWORD err = GetLastError();
    LogError(u"CreateJobObject failed [%d]", err);
    return false;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    const DWORD err = GetLastError();
    LogError(u"SetInformationJobObject failed [%d]", err);
    return false;
  }
  PROCESS_INFORMATION info;
  if (!CreateEditorProcess(executable, commandLine, info)) return false;
  UniqueHandle thread(info.hThread);
  UniqueHandle process(info.hProcess);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    const DWORD err = GetLastError();
    LogError(u"AssignProcessToJobObject failed [%d]", err);
    TerminateProcess(process.get(), 1);
    return false;
  }
  if (whileRunning) whileRunning();
  WaitForSingleObject(process.get(), INFINITE);
  // Closing the job last ends whatever the editor left running in it.
  return true;
}
