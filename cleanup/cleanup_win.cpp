#include "cleanup/cleanup_win.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <vector>

#include "cleanup/cleanup.h"
#include "cleanup/editor_state_win.h"
#include "install/paths_win.h"
#include "log/log_win.h"
#include "win/last_error.h"
#include "win/message_box.h"
#include "win/owned.h"
#include "win/wide.h"

namespace {

// One question per process: a user who confirmed once lets every further
// match be terminated without being asked again.
bool CleanupConfirmationAsked = false;

constexpr DWORD kImagePathCapacity = 260;
constexpr DWORD kPauseBeforeCleanupMs = 2000;
constexpr int kTerminatedExitCode = 1;

enum class Walk { kNext, kStop };

constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
// The process list of any machine fits far below this; a list that does not counts as empty.
constexpr size_t kMostProcessListBytes = size_t{64} << 20;

// Calls `visit` with the ID of every running process, in the system's
// order, until it answers kStop. Without the list it counts as empty. The
// list is the one a tool-help snapshot copies (CreateToolhelp32Snapshot asks
// the system the same question): asked directly, it is one call, where the
// snapshot and its walk cost about 2 ms under Wine for a handful of processes.
template <class Visit>
void ForEachProcess(Visit visit) {
  std::vector<unsigned char> list(size_t{64} * 1024);
  NTSTATUS status = 0;
  for (;;) {
    ULONG needed = 0;
    status = NtQuerySystemInformation(SystemProcessInformation, list.data(), static_cast<ULONG>(list.size()), &needed);
    if (status != kStatusInfoLengthMismatch || list.size() >= kMostProcessListBytes) break;
    list.resize(std::max<size_t>(list.size() * 2, needed));
  }
  if (status < 0) return;
  for (size_t at = 0; at + sizeof(SYSTEM_PROCESS_INFORMATION) <= list.size();) {
    const auto* process = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(list.data() + at);
    const auto processId = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(process->UniqueProcessId));
    if (visit(processId) == Walk::kStop || process->NextEntryOffset == 0) break;
    at += process->NextEntryOffset;
  }
}

// A process whose path cannot be read (ended, refused, too long) never matches,
// nor does the launcher itself, whose file may be named "version-..." too.
bool IsStaleEditorProcess(DWORD processId, const WideString& versionDirPrefix) {
  if (processId == GetCurrentProcessId()) return false;
  const Result<WideString> path = GetProcessImagePath(processId);
  return path && IsStaleEditorImagePath(*path, versionDirPrefix);
}

// False when the user declines (Cancel, Esc, closing the box, or no box at all).
bool ConfirmTermination() {
  if (CleanupConfirmationAsked) return true;  // asked and confirmed: a decline stops the walk
  CleanupConfirmationAsked = true;
  return ShowMessageBox(u"检测到存在之前的进程,是否强制关闭？", u"操作确认",
                        MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2) == IDOK;
}

// Does not wait for the process to end.
Result<void> TerminateStaleProcess(DWORD processId) {
  const UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, processId));
  if (!process) return LastError();
  if (!TerminateProcess(process.get(), kTerminatedExitCode)) return LastError();
  return Success();
}

}  // namespace

Result<WideString> GetProcessImagePath(DWORD processId) {
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
  if (!process) return LastError();
  // A fixed buffer: a longer path fails the query, and that process is passed over.
  char16_t buffer[kImagePathCapacity] = {};
  DWORD size = kImagePathCapacity;
  if (!QueryFullProcessImageNameW(process.get(), 0, AsWbuf(buffer), &size)) return LastError();
  buffer[kImagePathCapacity - 1] = u'\0';
  return WideString(buffer);
}

DWORD CountStaleEditorProcesses() {
  const WideString prefix = VersionDirPrefixFrom(GetInstallDir());
  DWORD count = 0;
  ForEachProcess([&](DWORD processId) {
    if (IsStaleEditorProcess(processId, prefix)) ++count;
    return Walk::kNext;
  });
  return count;
}

Result<CleanupOutcome> CleanUpStaleEditorProcesses() {
  if (!EditorStateAllowsCleanup()) return CleanupOutcome::kGoOn;
  if (CountStaleEditorProcesses() == 0) return CleanupOutcome::kGoOn;
  // Leftovers that are shutting down get time to end on their own; the walk
  // below looks afresh and finds only those still running.
  Sleep(kPauseBeforeCleanupMs);

  const WideString prefix = VersionDirPrefixFrom(GetInstallDir());
  Result<CleanupOutcome> outcome = CleanupOutcome::kGoOn;
  ForEachProcess([&](DWORD processId) {
    if (!IsStaleEditorProcess(processId, prefix)) return Walk::kNext;
    LogInfo(u"Terminating Process ID: %d", processId);
    if (!ConfirmTermination()) {
      outcome = CleanupOutcome::kDeclined;
      return Walk::kStop;
    }
    if (const Result<void> terminated = TerminateStaleProcess(processId); !terminated) {
      LogError(u"Failed to terminate process ID: %d", processId);
      outcome = Failure{terminated.error()};
      return Walk::kStop;
    }
    LogInfo(u"Terminated Process ID: %d", processId);
    return Walk::kNext;
  });
  return outcome;
}
