/*
 * Starts a sample editor through StartEditor and StartEditorAndWait and checks what reached it and
 * what was logged. The sample is steered by environment variables and writes its command line and
 * module path to a record file, which the first test compares for both ways of starting. The
 * second test puts a refusing function in the import slot of AssignProcessToJobObject and keeps
 * its own handle to the editor, so that the editor's end can be checked after the start has
 * returned.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/process_starter_win.h"
#include "tests/win/editor_testing.h"
#include "tests/win/file_testing.h"
#include "tests/win/log_testing.h"
#include "tests/win/win_testing.h"
#include "win/owned.h"

using namespace wintest;

// The import slot through which this program calls AssignProcessToJobObject.
extern "C" decltype(&AssignProcessToJobObject) __imp_AssignProcessToJobObject;

namespace {

std::wstring EditorPath() { return BuildOutput(SAMPLE_EDITOR_EXE); }

using StartFn = Result<void> (*)(const WideString&, const WideString&);
struct Mode {
  const char* name;
  StartFn start;
  std::wstring entryLine;  // the info line before the command line
};
const Mode kModes[] = {
    {"plain", StartEditor, L"[Info] executing cmd ["},
    {"waiting", [](const WideString& exe, const WideString& line) { return StartEditorAndWait(exe, line); },
     L"[Info] Run exe Wait executing cmd ["},
};

TEST(ProcessStarter, EditorGetsExactlyTheCommandLineInEitherMode) {
  ScratchDir dir(L"starter");
  const std::wstring record = dir / L"record.txt";
  const EnvScope env({{L"ORV_SAMPLE_RECORD", record}, {L"ORV_SAMPLE_EXIT_CODE", L"9"}});
  // The double space, the quotes, the non-ASCII path and the trailing spaces would each show up a
  // command line that was trimmed, requoted or badly converted.
  const std::wstring commandLine = L"C:\\Game\\Win\\ORVGame  -server=x \"D:\\工程 目录\\关卡.map\"  ";
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    LogCollector log;
    ASSERT_TRUE(log.Start());
    // The editor's exit code 9 does not make the start a failure.
    EXPECT_TRUE(mode.start(U(EditorPath()), U(commandLine)));
    const std::vector<std::wstring> lines = log.Stop();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], AsDebuggerSeesIt(mode.entryLine + commandLine + L"] ..."));
  }
  // The plain start does not wait: give its editor the time to record.
  const std::vector<EditorRecord> records = WaitForEditorRecords(record, 2, kWaitMs);
  // One record from each entry of kModes, both appended to the same file.
  ASSERT_EQ(records.size(), 2u);
  for (const EditorRecord& r : records) {
    EXPECT_EQ(r.commandLine, commandLine);
    EXPECT_EQ(r.modulePath, EditorPath());
  }
}

// A refused job assignment cannot be produced on demand under Wine (it nests
// jobs freely), so this test swaps the import for one that refuses.
HANDLE refusedEditor = nullptr;
BOOL WINAPI RefuseAssignment(HANDLE, HANDLE process) {
  // A duplicate stays valid whatever the caller does with its own handle; its rights suffice to
  // wait for the process and read its exit code.
  DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &refusedEditor,
                  SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0);
  // Set after DuplicateHandle, which could change the last error; ERROR_ACCESS_DENIED is the 5 in
  // the expected log line.
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

class ImportSwap {
 public:
  explicit ImportSwap(decltype(&AssignProcessToJobObject) replacement) : saved_(Set(replacement)) {}
  ~ImportSwap() { Set(saved_); }
  ImportSwap(const ImportSwap&) = delete;
  ImportSwap& operator=(const ImportSwap&) = delete;

 private:
  // Makes the slot's page writable for the one write, then restores its protection, and returns
  // the old pointer for the destructor to put back.
  static decltype(&AssignProcessToJobObject) Set(decltype(&AssignProcessToJobObject) value) {
    DWORD protection = 0;
    VirtualProtect(&__imp_AssignProcessToJobObject, sizeof(value), PAGE_READWRITE, &protection);
    const auto previous = __imp_AssignProcessToJobObject;
    __imp_AssignProcessToJobObject = value;
    VirtualProtect(&__imp_AssignProcessToJobObject, sizeof(value), protection, &protection);
    return previous;
  }
  decltype(&AssignProcessToJobObject) saved_;
};

TEST(ProcessStarter, RefusedAssignmentTerminatesTheStartedEditor) {
  const EnvScope env({{L"ORV_SAMPLE_RUN_MS", kRunsUntilEnded}});
  LogCollector log;
  ASSERT_TRUE(log.Start());
  bool started = true;
  {
    // The inner scope restores the real import before anything is checked.
    const ImportSwap swap(RefuseAssignment);
    started = StartEditorAndWait(U(EditorPath()), u"ORVGame").ok();
  }
  const std::vector<std::wstring> lines = log.Stop();
  UniqueHandle editor(refusedEditor);
  EXPECT_FALSE(started);
  ASSERT_TRUE(editor) << "the editor was never started";
  EXPECT_EQ(WaitExitCode(editor.get(), kWaitMs), 1u);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], L"[Error] AssignProcessToJobObject failed [5]");
}

}  // namespace
