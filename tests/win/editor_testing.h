#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "win/owned.h"

// The sample editor (tools/sample_editor.cpp, installed as the editor) as the
// Win32 tests drive it, and the command line a launcher of this build gives
// the editor.
namespace wintest {

// ORV_SAMPLE_RUN_MS for an editor that runs until the test ends it (the test
// job ends it at the latest).
inline const std::wstring kRunsUntilEnded = L"3600000";

// One run of the sample editor, as it recorded it (ORV_SAMPLE_RECORD).
struct EditorRecord {
  std::wstring commandLine;  // GetCommandLineW, exactly
  std::wstring modulePath;   // GetModuleFileNameW
  DWORD processId = 0;
  DWORD childProcessId = 0;  // 0: no child started
};

// Records appended to `path` by sample editors, oldest first; empty when the
// file is missing. A malformed record ends the list.
std::vector<EditorRecord> ReadEditorRecords(const std::wstring& path);

// The records at `path` once there are `count` of them, or those there are
// when `timeoutMs` have passed.
std::vector<EditorRecord> WaitForEditorRecords(const std::wstring& path, size_t count, DWORD timeoutMs);

// Whether `count` records are at `path` within kWaitMs.
bool WaitForRecords(const std::wstring& path, size_t count);

// A manual-reset event under a name no other test process uses, for a sample
// editor to set once it runs (ORV_SAMPLE_READY).
struct ReadySignal {
  std::wstring name;
  UniqueHandle event;
};
ReadySignal MakeReadySignal();

// The platform's limit on a command line, its terminating NUL included.
inline constexpr size_t kCommandLineLimitUnits = 32767;

// What a launcher of this build passes on for a line that names a document
// first (`document`, quoted) and then holds `rest`: "-file_path=" put in
// front, or, where the build's file path API differs from the editor's, the
// document argument dropped.
std::wstring DocumentPassedOn(const std::wstring& document, const std::wstring& rest = L"");

// The command line a launcher of this build, named `launcherName`, gives the
// editor of the installation whose platform folder is `gameRoot`, passing on
// `passedOn` (a line no option edits): the order docs/integration.md gives,
// filled with the build's own settings.
std::wstring EditorCommandLine(const std::wstring& gameRoot, const std::wstring& launcherName,
                               const std::wstring& passedOn);

}  // namespace wintest
