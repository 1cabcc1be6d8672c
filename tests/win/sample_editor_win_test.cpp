// The test's own tools: the sample editor that stands in for the editor (its
// record, its state, its child, its window), and the test job that ends what
// a test started. What the launcher gives the editor: editor_start_win_test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/win/editor_testing.h"
#include "tests/win/file_testing.h"
#include "tests/win/win_testing.h"
#include "win/owned.h"

using namespace wintest;

namespace {

std::wstring EditorPath() { return BuildOutput(SAMPLE_EDITOR_EXE); }

// Starts the sample editor with exactly `commandLine`.
UniqueHandle Start(const std::wstring& application, const std::wstring& commandLine) {
  StartOptions options;
  options.commandLine = commandLine;
  return std::move(StartProgram(application, L"", options).process);
}

TEST(SampleEditor, RecordsTheExactCommandLineAndExitsWithTheCodeAsked) {
  ScratchDir dir(L"editor");
  const std::wstring record = dir / L"记录 file.txt";
  const EnvScope env({{L"ORV_SAMPLE_RECORD", record}, {L"ORV_SAMPLE_EXIT_CODE", L"7"}});
  const std::wstring lines[] = {
      L"\"" + EditorPath() + L"\" \"D:\\工程 目录\\关卡 1.map\" -wait   ",
      L"ORVGame\t\"x\n y\"  ",  // a line break and a tab inside, blanks after
  };
  for (const std::wstring& line : lines) {
    UniqueHandle process = Start(EditorPath(), line);
    ASSERT_TRUE(process);
    EXPECT_EQ(WaitExitCode(process.get(), kWaitMs), 7u);
  }
  const std::vector<EditorRecord> records = ReadEditorRecords(record);
  ASSERT_EQ(records.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(records[i].commandLine, lines[i]);
    EXPECT_EQ(records[i].modulePath, EditorPath());
    EXPECT_NE(records[i].processId, 0u);
    EXPECT_EQ(records[i].childProcessId, 0u);
  }
}

TEST(SampleEditor, PublishesItsStateSignalsReadyAndLeavesItsChildRunning) {
  ScratchDir dir(L"editor");
  const std::wstring record = dir / L"record.txt";
  constexpr unsigned char kStateByte = 201;
  const ReadySignal ready = MakeReadySignal();
  ASSERT_TRUE(ready.event);
  const std::wstring state = L"orv-sample-state-" + std::to_wstring(GetCurrentProcessId());
  const EnvScope env({{L"ORV_SAMPLE_RECORD", record},
                      {L"ORV_SAMPLE_RUN_MS", kRunsUntilEnded},
                      {L"ORV_SAMPLE_CHILD", L"\"" + EditorPath() + L"\" child"},
                      {L"ORV_SAMPLE_CHILD_RUN_MS", kRunsUntilEnded},
                      {L"ORV_SAMPLE_STATE_NAME", state},
                      {L"ORV_SAMPLE_STATE_BYTE", std::to_wstring(kStateByte)},
                      {L"ORV_SAMPLE_READY", ready.name}});
  UniqueHandle process = Start(EditorPath(), L"ORVGame parent");
  ASSERT_TRUE(process);
  ASSERT_EQ(WaitForSingleObject(ready.event.get(), kWaitMs), WAIT_OBJECT_0);

  UniqueHandle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, state.c_str()));
  ASSERT_TRUE(mapping);
  UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 1));
  ASSERT_TRUE(view);
  EXPECT_EQ(*static_cast<const unsigned char*>(view.get()), kStateByte);

  // Only the parent records: the child runs without the record variable.
  const std::vector<EditorRecord> records = ReadEditorRecords(record);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].processId, GetProcessId(process.get()));
  ASSERT_NE(records[0].childProcessId, 0u);
  UniqueHandle child(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, records[0].childProcessId));
  ASSERT_TRUE(child);

  TerminateProcess(process.get(), kEndedByTheTest);
  ASSERT_EQ(WaitForSingleObject(process.get(), kWaitMs), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(child.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child outlives its parent";
}

// The window shows the command line it got and stays until the user closes
// it; with a run time given, it goes by itself once that is up.
TEST(SampleEditor, WindowShowsTheCommandLineUntilClosedOrItsTimeIsUp) {
  // How long one ask for the text may take.
  constexpr UINT kAskMs = 2000;
  constexpr WPARAM kTextCapacity = 512;
  const std::wstring line = L"ORVGame -file_path=\"D:\\关卡.map\" ";
  {
    const EnvScope env({{L"ORV_SAMPLE_WINDOW", L"1"}, {L"ORV_SAMPLE_RUN_MS", kRunsUntilEnded}});
    UniqueHandle process = Start(EditorPath(), line);
    ASSERT_TRUE(process);
    HWND window = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (window = FindWindowW(nullptr, L"ORV sample editor")) != nullptr; }));
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    EXPECT_EQ(owner, GetProcessId(process.get()));
    // Another process's control: ask it for its text (GetWindowTextW would not).
    wchar_t text[kTextCapacity] = {};
    EXPECT_TRUE(WaitUntil([&] {
      const HWND edit = GetDlgItem(window, 1);
      DWORD_PTR ignored = 0;
      return edit != nullptr &&
             SendMessageTimeoutW(edit, WM_GETTEXT, kTextCapacity, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                                 kAskMs, &ignored) &&
             text[0] != 0;
    }));
    EXPECT_EQ(std::wstring(text), L"Command line:\r\n[" + line + L"]");
    EXPECT_EQ(WaitForSingleObject(process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "gone before it was closed";
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitExitCode(process.get(), kWaitMs), 0u);
  }
  const EnvScope env({{L"ORV_SAMPLE_WINDOW", L"1"}, {L"ORV_SAMPLE_RUN_MS", L"1"}});
  UniqueHandle process = Start(EditorPath(), line);
  ASSERT_TRUE(process);
  EXPECT_EQ(WaitExitCode(process.get(), kWaitMs), 0u) << "its time was up, yet it ran on";
}

}  // namespace

namespace {

// The test program's own job: an editor and the child it left behind, both
// started from here, end with the test, not with the test runner's patience.
TEST(TestJob, ProcessesATestStartedEndWithIt) {
  BOOL inJob = FALSE;
  ASSERT_TRUE(IsProcessInJob(GetCurrentProcess(), TestJob(), &inJob));
  EXPECT_TRUE(inJob);

  ScratchDir dir(L"job");
  const std::wstring record = dir / L"record.txt";
  const EnvScope env({{L"ORV_SAMPLE_RECORD", record},
                      {L"ORV_SAMPLE_RUN_MS", kRunsUntilEnded},
                      {L"ORV_SAMPLE_CHILD", L"\"" + EditorPath() + L"\" child"},
                      {L"ORV_SAMPLE_CHILD_RUN_MS", kRunsUntilEnded}});
  UniqueHandle process = Start(EditorPath(), L"ORVGame parent");
  ASSERT_TRUE(process);
  const std::vector<EditorRecord> records = WaitForEditorRecords(record, 1, kWaitMs);
  ASSERT_EQ(records.size(), 1u);
  UniqueHandle child(OpenProcess(SYNCHRONIZE, FALSE, records[0].childProcessId));
  ASSERT_TRUE(child);

  EndTestProcesses();
  EXPECT_EQ(WaitForSingleObject(process.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(child.get(), 0), WAIT_OBJECT_0);
}

}  // namespace
