#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/win/deploy_testing.h"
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
    ASSERT_EQ(WaitForSingleObject(process.get(), 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 7u);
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
  const std::wstring ready = L"orv-sample-ready-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring state = L"orv-sample-state-" + std::to_wstring(GetCurrentProcessId());
  UniqueHandle readyEvent(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
  ASSERT_TRUE(readyEvent);
  const EnvScope env({{L"ORV_SAMPLE_RECORD", record},
                      {L"ORV_SAMPLE_RUN_MS", L"30000"},
                      {L"ORV_SAMPLE_CHILD", L"\"" + EditorPath() + L"\" child"},
                      {L"ORV_SAMPLE_CHILD_RUN_MS", L"30000"},
                      {L"ORV_SAMPLE_STATE_NAME", state},
                      {L"ORV_SAMPLE_STATE_BYTE", L"201"},
                      {L"ORV_SAMPLE_READY", ready}});
  UniqueHandle process = Start(EditorPath(), L"ORVGame parent");
  ASSERT_TRUE(process);
  ASSERT_EQ(WaitForSingleObject(readyEvent.get(), 20000), WAIT_OBJECT_0);

  UniqueHandle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, state.c_str()));
  ASSERT_TRUE(mapping);
  UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 1));
  ASSERT_TRUE(view);
  EXPECT_EQ(*static_cast<const unsigned char*>(view.get()), 201);

  // Only the parent records: the child runs without the record variable.
  const std::vector<EditorRecord> records = ReadEditorRecords(record);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].processId, GetProcessId(process.get()));
  ASSERT_NE(records[0].childProcessId, 0u);
  UniqueHandle child(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, records[0].childProcessId));
  ASSERT_TRUE(child);

  TerminateProcess(process.get(), 1);
  WaitForSingleObject(process.get(), 5000);
  EXPECT_EQ(WaitForSingleObject(child.get(), 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child outlives its parent";
  TerminateProcess(child.get(), 1);
  WaitForSingleObject(child.get(), 5000);
}

TEST(SampleEditor, WindowShowsTheCommandLineUntilItsTimeIsUp) {
  const EnvScope env({{L"ORV_SAMPLE_WINDOW", L"1"}, {L"ORV_SAMPLE_RUN_MS", L"3000"}});
  const std::wstring line = L"ORVGame -file_path=\"D:\\关卡.map\" ";
  UniqueHandle process = Start(EditorPath(), line);
  ASSERT_TRUE(process);
  HWND window = nullptr;
  for (int i = 0; i < 200 && window == nullptr; ++i) {
    window = FindWindowW(nullptr, L"ORV sample editor");
    if (window == nullptr) Sleep(50);
  }
  ASSERT_NE(window, nullptr);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  EXPECT_EQ(owner, GetProcessId(process.get()));
  // Another process's control: ask it for its text (GetWindowTextW would not).
  wchar_t text[512] = {};
  for (int i = 0; i < 100 && text[0] == 0; ++i) {
    const HWND edit = GetDlgItem(window, 1);
    DWORD_PTR ignored = 0;
    if (edit == nullptr ||
        !SendMessageTimeoutW(edit, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &ignored)) {
      Sleep(50);
    }
  }
  EXPECT_EQ(std::wstring(text), L"Command line:\r\n[" + line + L"]");
  EXPECT_EQ(WaitForSingleObject(process.get(), 20000), WAIT_OBJECT_0);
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
                      {L"ORV_SAMPLE_RUN_MS", L"600000"},
                      {L"ORV_SAMPLE_CHILD", L"\"" + EditorPath() + L"\" child"},
                      {L"ORV_SAMPLE_CHILD_RUN_MS", L"600000"}});
  UniqueHandle process = Start(EditorPath(), L"ORVGame parent");
  ASSERT_TRUE(process);
  const std::vector<EditorRecord> records = WaitForEditorRecords(record, 1, 10000);
  ASSERT_EQ(records.size(), 1u);
  UniqueHandle child(OpenProcess(SYNCHRONIZE, FALSE, records[0].childProcessId));
  ASSERT_TRUE(child);

  EndTestProcesses();
  EXPECT_EQ(WaitForSingleObject(process.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(child.get(), 0), WAIT_OBJECT_0);
}

}  // namespace
