// The launcher's log file, with the real launcher.exe: every debug line
// stamped in %LOCALAPPDATA%\ORV\Logs\launcher.log, whole lines from
// concurrent launchers, the older file set aside past 1 MiB, and a folder that
// cannot be used leaving the launch exactly as it is.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/win/deploy_testing.h"
#include "tests/win/install_fixture.h"
#include "tests/win/win_testing.h"

using namespace wintest;

namespace {

// A local-data folder of the test's own, which the launchers it starts inherit.
class LocalAppData {
 public:
  // The launcher is expected to create ORV\Logs itself: only the Local folder is made here, and
  // the path methods below build strings without touching the disk.
  LocalAppData() : root_(dir_ / L"Local"), env_({{L"LOCALAPPDATA", root_}}) { MakeDirs(root_); }
  const std::wstring& root() const { return root_; }
  std::wstring logs() const { return root_ + L"\\ORV\\Logs"; }
  std::wstring file() const { return logs() + L"\\launcher.log"; }
  std::wstring older() const { return logs() + L"\\launcher.1.log"; }

 private:
  // Declaration order matters: root_ is built from dir_ and env_ from root_. Destruction runs the
  // other way, so env_ goes first and the scratch folder last.
  ScratchDir dir_{L"appdata"};
  std::wstring root_;
  EnvScope env_;
};

// One parsed line of the log. The text is converted from UTF-8 to wide so that it compares
// directly with the captured debug lines.
struct FileLine {
  std::string stamp;  // "2026-12-17 00:12:57.123"
  DWORD pid = 0;
  std::wstring text;
};

// The lines of a log file's `content`; a line that is not
// "<stamp> [<pid>] <text>\r\n" fails the test.
std::vector<FileLine> ParseLogFile(const std::string& content) {
  // Static, so the pattern is compiled once. The text group takes no \r or \n, so a stray one
  // inside a line makes the whole match fail; empty text is accepted as long as the space after
  // the bracket is there.
  static const std::regex shape(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \[(\d+)\] ([^\r\n]*))");
  std::vector<FileLine> lines;
  size_t at = 0;
  while (at < content.size()) {
    // For "A\r\nB\r\n" the ends found are 1 and 4, and `at` goes 0, 3, 6, which is the size and
    // stops the loop. Empty content gives no lines and no failure.
    const size_t end = content.find("\r\n", at);
    if (end == std::string::npos) {
      // ADD_FAILURE records the failure and carries on, where a fatal ASSERT could not be used in
      // a function that returns a value. The caller still gets the lines parsed so far.
      ADD_FAILURE() << "unterminated last line: " << content.substr(at);
      break;
    }
    const std::string line = content.substr(at, end - at);
    std::smatch match;
    if (!std::regex_match(line, match, shape)) {
      ADD_FAILURE() << "malformed line: " << line;
    } else {
      lines.push_back({match[1], static_cast<DWORD>(std::stoul(match[2])), FromUtf8(match[3])});
    }
    at = end + 2;
  }
  return lines;
}

std::vector<FileLine> ReadLogFile(const std::wstring& path) { return ParseLogFile(ReadFileText(path)); }

// Local time in the shape of the file's stamps. The fields are zero-padded to fixed widths, so
// comparing two such strings as text also orders them by time.
std::string LocalNow() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char text[32];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond, t.wMilliseconds);
  return text;
}

// Keeps the file's order, so comparing the result with one launcher's debug lines checks both
// content and sequence, even when other processes wrote in between.
std::vector<std::wstring> Texts(const std::vector<FileLine>& lines, DWORD pid) {
  std::vector<std::wstring> texts;
  for (const FileLine& line : lines) {
    if (line.pid == pid) texts.push_back(line.text);
  }
  return texts;
}

TEST(LogFile, EveryDebugLineStampedInOrder) {
  const LocalAppData appData;
  const Installation install(L"logfile");
  ASSERT_TRUE(install.ok());
  const EnvScope editor({{L"ORV_SAMPLE_RECORD", install.record()}});
  // Taken on either side of the run, so each stamp must fall between the two, ends included.
  const std::string before = LocalNow();
  const LoggedRun run = RunLauncher(install, L"-mode=x");
  const std::string after = LocalNow();
  ASSERT_EQ(run.exitCode, 0u);
  ASSERT_GE(run.lines.size(), 3u);

  const std::vector<FileLine> lines = ReadLogFile(appData.file());
  EXPECT_EQ(Texts(lines, run.processId), run.lines);
  // Texts drops lines of other processes, so the comparison above cannot notice them; the total
  // count does.
  EXPECT_EQ(lines.size(), run.lines.size()) << "only the launcher's lines";
  for (const FileLine& line : lines) {
    EXPECT_LE(before, line.stamp);
    EXPECT_LE(line.stamp, after);
  }
  EXPECT_EQ(lines.back().text, L"[Info] launcher will exit");
  EXPECT_FALSE(Exists(appData.older()));
}

// Launchers of other names on one installation, started together: every line
// of each is in the file whole and in its order.
TEST(LogFile, ConcurrentLaunchersWriteWholeLines) {
  const LocalAppData appData;
  const Installation install(L"logfile");
  ASSERT_TRUE(install.ok());
  const EnvScope editor({{L"ORV_SAMPLE_RECORD", install.record()}});
  std::vector<std::wstring> launchers;
  for (int i = 0; i < 6; ++i) {
    launchers.push_back(install / (L"launcher-" + std::to_wstring(i) + L".exe"));
    ASSERT_TRUE(CopyFileW(install.launcher().c_str(), launchers.back().c_str(), FALSE));
  }
  LogCollector log;
  // The collector has to be listening before the first launcher starts, or early debug lines would
  // be missing from the comparison.
  ASSERT_TRUE(log.Start());
  std::vector<StartedProgram> runs;
  for (const std::wstring& launcher : launchers) {
    // A long argument makes long lines, which would show a torn write.
    runs.push_back(StartProgram(launcher, std::wstring(700, L'a')));
    ASSERT_TRUE(runs.back().process);
  }
  // Waiting begins only once all six are started, so that their runs can overlap. The collector is
  // stopped after this, when the launchers have exited.
  for (const StartedProgram& run : runs) EXPECT_EQ(WaitExitCode(run.process.get(), 60000), 0u);
  std::map<DWORD, std::vector<std::wstring>> debugLines;
  for (const DbwinListener::Line& line : log.StopAll()) debugLines[line.pid].push_back(TrimmedLineEnd(line.text));

  const std::vector<FileLine> lines = ReadLogFile(appData.file());
  size_t expected = 0;
  for (const StartedProgram& run : runs) {
    SCOPED_TRACE(run.id);
    // A launcher with no captured lines gets an empty entry from the map here, which the minimum
    // of three below then rejects.
    EXPECT_EQ(Texts(lines, run.id), debugLines[run.id]);
    EXPECT_GE(debugLines[run.id].size(), 3u);
    expected += debugLines[run.id].size();
  }
  // With five lines from each of the six launchers, the file must hold exactly 30; a line under
  // any other process id breaks the sum.
  EXPECT_EQ(lines.size(), expected);
}

// Past 1 MiB the file becomes launcher.1.log (replacing the older one)
// before the next line: a file of exactly 1 MiB takes one more line first.
// No line is split between the two files.
TEST(LogFile, OlderFileSetAsidePastOneMebibyte) {
  struct Row {
    const char* name;
    size_t size;
    // How many of the launcher's lines still go to the full file; the rest belong in the new
    // launcher.log.
    size_t linesBeforeSettingAside;
  };
  const Row rows[] = {{"exactly 1 MiB: one more line, then set aside", 1024 * 1024, 1},
                      {"one byte more: set aside at once", 1024 * 1024 + 1, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const LocalAppData appData;
    const Installation install(L"logfile");
    ASSERT_TRUE(install.ok() && MakeDirs(appData.logs()));
    std::string earlier(row.size, 'x');
    // Puts a line end at bytes 98 and 99, 198 and 199 and so on, making lines of 100 bytes without
    // changing the size. At 1048576 bytes the last 76 stay unterminated, which is harmless because
    // the launcher's lines are parsed from an offset.
    for (size_t i = 98; i + 1 < earlier.size(); i += 100) earlier.replace(i, 2, "\r\n");
    ASSERT_TRUE(WriteFileText(appData.file(), earlier));
    ASSERT_TRUE(WriteFileText(appData.older(), "the oldest lines\r\n"));
    const EnvScope editor({{L"ORV_SAMPLE_RECORD", install.record()}});
    const LoggedRun run = RunLauncher(install);
    ASSERT_EQ(run.exitCode, 0u);
    // Strictly greater, so at least one line is left for the new launcher.log.
    ASSERT_GT(run.lines.size(), row.linesBeforeSettingAside);

    const std::string older = ReadFileText(appData.older());
    // Also shows that "the oldest lines" were replaced. It must be fatal: if the file were shorter
    // than `earlier`, the substr from that offset below would throw.
    ASSERT_EQ(older.substr(0, earlier.size()), earlier) << "the older file is the one set aside";
    const std::vector<std::wstring> first(run.lines.begin(), run.lines.begin() + row.linesBeforeSettingAside);
    const std::vector<std::wstring> rest(run.lines.begin() + row.linesBeforeSettingAside, run.lines.end());
    // Only the tail is parsed, since the filler would fail the line shape. In the second row the
    // tail must hold none of this launcher's lines.
    EXPECT_EQ(Texts(ParseLogFile(older.substr(earlier.size())), run.processId), first);
    EXPECT_EQ(Texts(ReadLogFile(appData.file()), run.processId), rest);
  }
}

// A log folder that cannot be used: the launch is the same as with one that
// can, line for line, and nothing is written through a link or outside.
TEST(LogFile, UnusableFolderLeavesTheLaunchUnchanged) {
  const Installation install(L"logfile");
  ASSERT_TRUE(install.ok());
  const EnvScope editor({{L"ORV_SAMPLE_RECORD", install.record()}});
  std::vector<std::wstring> usualLines;
  {
    // The reference run, in a scope of its own so that its folder setting ends before the rows set
    // theirs. It uses the same argument as they do, because the lines are compared whole.
    const LocalAppData appData;
    const LoggedRun usual = RunLauncher(install, L"-mode=x");
    ASSERT_EQ(usual.exitCode, 0u);
    ASSERT_FALSE(usual.lines.empty());
    ASSERT_EQ(Texts(ReadLogFile(appData.file()), usual.processId), usual.lines);
    usualLines = usual.lines;
  }

  const ScratchDir outside(L"outside");
  struct Row {
    const char* name;
    // Null means the row needs a handle kept open during the run, which the loop sets up itself.
    std::function<bool(const LocalAppData&)> arrange;
  };
  const Row rows[] = {
      {"file held open by another program without sharing", nullptr},
      {"ORV is a file", [](const LocalAppData& a) { return WriteFileText(a.root() + L"\\ORV", "not a folder"); }},
      {"launcher.log is a folder", [](const LocalAppData& a) { return MakeDirs(a.file()); }},
      {"ORV is a link to a folder outside",
       [&](const LocalAppData& a) { return MakeDirectoryLink(a.root() + L"\\ORV", outside.path()); }},
      {"Logs is a link to a folder outside",
       [&](const LocalAppData& a) {
         return MakeDirs(a.root() + L"\\ORV") && MakeDirectoryLink(a.logs(), outside.path());
       }},
      {"LOCALAPPDATA names a missing folder",
       [](const LocalAppData& a) { return RemoveDirectoryW(a.root().c_str()) != 0; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const LocalAppData appData;
    // Declared after appData, so the handle closes before the folder that holds the file is
    // cleaned up.
    UniqueHandle heldOpen;
    if (row.arrange) {
      ASSERT_TRUE(row.arrange(appData));
    } else {
      ASSERT_TRUE(MakeDirs(appData.logs()));
      // Share mode 0 makes other attempts to open the file for reading or writing fail while this
      // handle lives. CREATE_ALWAYS leaves it empty, which the size check at the end relies on.
      heldOpen.reset(CreateFileW(appData.file().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(heldOpen);
    }
    // The rows share one installation and its record, so the check is for one more entry than
    // before, not for a fixed number.
    const size_t editorsBefore = ReadEditorRecords(install.record()).size();
    const LoggedRun run = RunLauncher(install, L"-mode=x");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.lines, usualLines);
    EXPECT_EQ(WaitForEditorRecords(install.record(), editorsBefore + 1, 10000).size(), editorsBefore + 1);
    EXPECT_EQ(ReadTree(outside.path()), Tree{}) << "written through a link";
    if (std::string(row.name).starts_with("LOCALAPPDATA")) {
      // The launcher must not create the missing local-data folder itself.
      EXPECT_FALSE(Exists(appData.root()));
    }
    if (heldOpen) {
      LARGE_INTEGER size{};
      // Asked through the handle already held, since the file cannot be opened again for reading
      // while it is unshared.
      EXPECT_TRUE(GetFileSizeEx(heldOpen.get(), &size) && size.QuadPart == 0);
    }
  }
}

}  // namespace
