#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "launcher/process_starter_win.h"
#include "tests/win/deploy_testing.h"
#include "tests/win/win_testing.h"
#include "win/owned.h"

using namespace wintest;

// The import slot through which this program calls AssignProcessToJobObject.
extern "C" decltype(&AssignProcessToJobObject) __imp_AssignProcessToJobObject;

namespace {

std::wstring EditorPath() { return BuildOutput(SAMPLE_EDITOR_EXE); }

using StartFn = bool (*)(const WideString&, const WideString&);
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

// Unique names for the events and mappings of one test.
std::wstring Name(const wchar_t* what) {
  static int counter = 0;
  return std::wstring(L"orv-starter-") + what + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(counter++);
}

TEST(ProcessStarter, EditorGetsExactlyTheCommandLineInEitherMode) {
  ScratchDir dir(L"starter");
  const std::wstring record = dir / L"record.txt";
  const EnvScope env({{L"ORV_SAMPLE_RECORD", record}, {L"ORV_SAMPLE_EXIT_CODE", L"9"}});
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
  const std::vector<EditorRecord> records = WaitForEditorRecords(record, 2, 10000);
  ASSERT_EQ(records.size(), 2u);
  for (const EditorRecord& r : records) {
    EXPECT_EQ(r.commandLine, commandLine);
    EXPECT_EQ(r.modulePath, EditorPath());
  }
}

TEST(ProcessStarter, LongestCommandLineStartsAndOneUnitMoreFailsCleanly) {
  ScratchDir dir(L"starter");
  const std::wstring record = dir / L"record.txt";
  const EnvScope env({{L"ORV_SAMPLE_RECORD", record}});
  const std::wstring head = L"ORVGame ";
  const std::wstring longest = head + std::wstring(kMaxEditorCommandLineUnits - 1 - head.size(), L'a');
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    LogCollector log;
    ASSERT_TRUE(log.Start());
    EXPECT_FALSE(mode.start(U(EditorPath()), U(longest + L"b")));
    EXPECT_FALSE(mode.start(U(EditorPath()), U(longest + std::wstring(8000, L'c'))));
    const std::vector<std::wstring> errors = LinesStartingWith(log.Stop(), L"[Error] ");
    EXPECT_EQ(errors, std::vector<std::wstring>(2, L"[Error] CreateProcess failed [206]"));
  }
  EXPECT_TRUE(StartEditorAndWait(U(EditorPath()), U(longest)));
  const std::vector<EditorRecord> records = ReadEditorRecords(record);
  ASSERT_EQ(records.size(), 1u) << "only the line that fits starts an editor";
  EXPECT_EQ(records[0].commandLine, longest);
}

TEST(ProcessStarter, MissingEditorFailsWithFileNotFoundInEitherMode) {
  ScratchDir dir(L"starter");
  ASSERT_TRUE(MakeDirs(dir / L"Win"));
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    LogCollector log;
    ASSERT_TRUE(log.Start());
    EXPECT_FALSE(mode.start(U(dir / L"Win\\ORVGame.exe"), u"ORVGame -x"));
    const std::vector<std::wstring> lines = log.Stop();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], mode.entryLine + L"ORVGame -x] ...");
    EXPECT_EQ(lines[1], L"[Error] CreateProcess failed [2]");
  }
}

TEST(ProcessStarter, WaitingReturnsAfterTheEditorAndItsLeftChildEndWithTheJob) {
  ScratchDir dir(L"starter");
  const std::wstring record = dir / L"record.txt";
  const std::wstring ready = Name(L"ready");
  UniqueHandle readyEvent(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
  ASSERT_TRUE(readyEvent);
  const EnvScope env({{L"ORV_SAMPLE_RECORD", record},
                      {L"ORV_SAMPLE_RUN_MS", L"1500"},
                      {L"ORV_SAMPLE_EXIT_CODE", L"4"},
                      {L"ORV_SAMPLE_CHILD", L"\"" + EditorPath() + L"\" child"},
                      {L"ORV_SAMPLE_CHILD_RUN_MS", L"60000"},
                      {L"ORV_SAMPLE_READY", ready}});
  bool started = false;
  std::thread waiter([&] { started = StartEditorAndWait(U(EditorPath()), u"ORVGame -wait"); });
  ASSERT_EQ(WaitForSingleObject(readyEvent.get(), 20000), WAIT_OBJECT_0);
  const std::vector<EditorRecord> records = ReadEditorRecords(record);
  ASSERT_EQ(records.size(), 1u);
  UniqueHandle editor(OpenProcess(SYNCHRONIZE, FALSE, records[0].processId));
  UniqueHandle child(OpenProcess(SYNCHRONIZE, FALSE, records[0].childProcessId));
  ASSERT_TRUE(editor);
  ASSERT_TRUE(child);
  waiter.join();
  EXPECT_TRUE(started);
  EXPECT_EQ(WaitForSingleObject(editor.get(), 0), WAIT_OBJECT_0) << "returned before the editor ended";
  EXPECT_EQ(WaitForSingleObject(child.get(), 5000), WAIT_OBJECT_0) << "the child outlived the job";
}

// A refused job assignment cannot be produced on demand under Wine (it nests
// jobs freely), so this test swaps the import for one that refuses.
HANDLE refusedEditor = nullptr;
BOOL WINAPI RefuseAssignment(HANDLE, HANDLE process) {
  DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &refusedEditor,
                  SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0);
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
  const EnvScope env({{L"ORV_SAMPLE_RUN_MS", L"60000"}});
  LogCollector log;
  ASSERT_TRUE(log.Start());
  bool started = true;
  {
    const ImportSwap swap(RefuseAssignment);
    started = StartEditorAndWait(U(EditorPath()), u"ORVGame");
  }
  const std::vector<std::wstring> lines = log.Stop();
  UniqueHandle editor(refusedEditor);
  EXPECT_FALSE(started);
  ASSERT_TRUE(editor) << "the editor was never started";
  ASSERT_EQ(WaitForSingleObject(editor.get(), 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(editor.get(), &code);
  EXPECT_EQ(code, 1u);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], L"[Error] AssignProcessToJobObject failed [5]");
}

}  // namespace
