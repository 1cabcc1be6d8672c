#include <gtest/gtest.h>

#include <thread>

#include "fs/path_win.h"
#include "log/log_win.h"
#include "options/options.h"
#include "tests/win/file_testing.h"
#include "tests/win/win_testing.h"
#include "tools/dbwin_listener.h"

using namespace wintest;

namespace {

TEST(OptionsOnDisk, FirstTokenExistenceUsesRealFiles) {
  ScratchDir dir(L"opt");
  const std::wstring file = dir / L"My Level 关卡.map";
  const std::wstring folder = dir / L"工程 目录";
  ASSERT_TRUE(WriteFileText(file, "x"));
  ASSERT_TRUE(MakeDirs(folder));

  struct Row {
    const char* name;
    std::wstring commandLine;
    std::wstring expectedFilePath;  // empty: no "file_path" entry
  };
  const Row rows[] = {
      {"quoted file with blanks and Chinese", L"\"" + file + L"\" -wait", file},
      {"quoted directory", L"\"" + folder + L"\"", folder},
      {"missing file", L"\"" + dir / L"missing.map" + L"\" -wait", L""},
      {"existing file not first", L"-wait \"" + file + L"\"", L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OptionTable table;
    ParseCommandLine(U(row.commandLine), false, table, fs::PathExists);
    const WideString* value = FindOption(table, u"file_path");
    if (row.expectedFilePath.empty()) {
      EXPECT_EQ(value, nullptr);
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(*value, U(row.expectedFilePath));
    }
  }
}

TEST(OptionsOnDisk, RelativeNameResolvesAgainstCurrentDirectory) {
  ScratchDir dir(L"rel");
  ASSERT_TRUE(WriteFileText(dir / L"doc.map", "x"));
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
  EXPECT_TRUE(fs::PathExists(u"doc.map"));
  EXPECT_FALSE(fs::PathExists(u"other.map"));
  SetCurrentDirectoryW(previous);
  EXPECT_FALSE(fs::PathExists(u"doc.map"));
}

// The installation's paths come from the program's own module path: a probe
// copied to paths the test chose says where it lies. (Wine starts no program
// from a path past MAX_PATH, so the cut of a path past the 1,024-unit buffer
// cannot be shown here.)
TEST(InstallationOnDisk, PathsFollowTheModuleWhereverItLies) {
  ScratchDir dir(L"paths");
  // A folder that makes the probe's path `units` long.
  const auto folderFor = [&](const std::wstring& file, size_t units) {
    return dir.path() + L"\\" + std::wstring(units - dir.path().size() - 2 - file.size(), L'd');
  };
  struct Row {
    const char* name;
    std::wstring folder;
    std::wstring file;
  };
  const Row rows[] = {
      {"blanks and Chinese", dir / L"安装 目录", L"启动 器.exe"},
      {"the longest path a program starts from", folderFor(L"launcher.exe", MAX_PATH - 1), L"launcher.exe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::wstring probe = row.folder + L"\\" + row.file;
    ASSERT_TRUE(MakeDirs(row.folder));
    ASSERT_TRUE(CopyFileW(BuildOutput(PATHS_PROBE_EXE).c_str(), probe.c_str(), FALSE));
    const RunResult run = RunProgram(probe, L"");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(FromUtf8(run.output), probe + L"\n" + row.file + L"\n" + row.folder + L"\n");
  }
}

TEST(DebugLog, LinesReachTheDebuggerOneCallEach) {
  DbwinListener listener;
  ASSERT_TRUE(listener.Open());
  std::thread writer([] {
    LogInfo(u"launcher will exit");
    LogError(u"CreateProcess failed [%d]", 2);
  });
  std::wstring seen[2];
  for (std::wstring& text : seen) {
    DbwinListener::Line line;
    ASSERT_TRUE(listener.Next(kWaitMs, line));
    EXPECT_EQ(line.pid, GetCurrentProcessId());
    text = line.text;
  }
  writer.join();
  EXPECT_EQ(seen[0], L"[Info] launcher will exit\r\n");
  EXPECT_EQ(seen[1], L"[Error] CreateProcess failed [2]\r\n");
}

TEST(DebugLog, MonitorShowsAProgramsLines) {
  const RunResult run = RunProgram(BuildOutput(DBMON_EXE), L"-- \"" + BuildOutput(LOG_PROBE_EXE) + L"\"");
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 7u) << run.output;
  const std::string expected =
      "[Info] launcher will exit\n"
      "[Error] CreateProcess failed [2]\n"
      "[Error] Copy file failed, error [-1]\n"
      "[Info] No file in path [].\n"
      "[Info] " +
      std::string(1023, 'a') +
      "\n"
      "[Info] [" +
      std::string(1022, 'b') +
      "\n"
      "[Info] Copying [C:\\a b] => [D:\\c]\n"
      // One line of output for one debugger line: the value cannot forge another.
      "[Info] executing cmd [a<CR><LF>[Error] forged<TAB>b<U+001B>] ...\n";
  EXPECT_EQ(run.output, expected);
}

// A watch whose time runs out while its program still runs ends with a code
// of its own, which no launcher code (0, 1, 3) shares, even as 8 bits.
TEST(DebugLog, MonitorThatTimesOutSaysSoWithItsOwnCode) {
  const RunResult run =
      RunProgram(BuildOutput(DBMON_EXE), L"--timeout=300 -- \"" + BuildOutput(LOG_PROBE_EXE) + L"\" --wait");
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 124u) << run.output;
}

}  // namespace
