#include "launcher/process_starter_win.h"

#include <windows.h>

#include "log/log_win.h"
#include "win/last_error.h"
#include "win/owned.h"
#include "win/wide.h"

namespace {

// The started editor's handles. Declared thread, process: the process handle
// closes first.
struct EditorProcess {
  UniqueHandle thread;
  UniqueHandle process;
};

// Creates the editor's process with our own environment and current
// directory, nothing inherited.
Result<EditorProcess> TryCreateProcess(const WideString& executable, const WideString& commandLine) {
  // What Windows reports for such a line; not every CreateProcessW checks it.
  if (commandLine.size() + 1 > kMaxEditorCommandLineUnits) return Failure{ERROR_FILENAME_EXCED_RANGE};
  // CreateProcessW may write into its command line, so it gets a copy.
  WideString buffer = commandLine;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(AsWcstr(executable), AsWbuf(buffer.data()), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return LastError();
  }
  return EditorProcess{UniqueHandle(info.hThread), UniqueHandle(info.hProcess)};
}

// The same, with a failure logged with its error code.
Result<EditorProcess> CreateEditorProcess(const WideString& executable, const WideString& commandLine) {
  Result<EditorProcess> editor = TryCreateProcess(executable, commandLine);
  if (!editor) LogError(u"CreateProcess failed [%d]", editor.error());
  return editor;
}

}  // namespace

Result<void> StartEditor(const WideString& executable, const WideString& commandLine) {
  LogInfo(u"executing cmd [%s] ...", commandLine);
  const Result<EditorProcess> editor = CreateEditorProcess(executable, commandLine);
  if (!editor) return Failure{editor.error()};
  return Success();
}

Result<void> StartEditorAndWait(const WideString& executable, const WideString& commandLine,
                                const std::function<void()>& whileRunning) {
  LogInfo(u"Run exe Wait executing cmd [%s] ...", commandLine);
  // Declared job, then the editor: the editor's handles close before the job.
  const UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) {
    const DWORD err = GetLastError();
    LogError(u"CreateJobObject failed [%d]", err);
    return Failure{err};
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    const DWORD err = GetLastError();
    LogError(u"SetInformationJobObject failed [%d]", err);
    return Failure{err};
  }
  const Result<EditorProcess> editor = CreateEditorProcess(executable, commandLine);
  if (!editor) return Failure{editor.error()};
  if (!AssignProcessToJobObject(job.get(), editor->process.get())) {
    const DWORD err = GetLastError();
    LogError(u"AssignProcessToJobObject failed [%d]", err);
    TerminateProcess(editor->process.get(), 1);
    return Failure{err};
  }
  if (whileRunning) whileRunning();
  WaitForSingleObject(editor->process.get(), INFINITE);
  // Closing the job last ends whatever the editor left running in it.
  return Success();
}
