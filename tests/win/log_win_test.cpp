// The launcher's log: its lines through the debugger channel and the monitor
// (dbmon.exe), and its log file with the real launcher.exe, every debug line
// stamped in %LOCALAPPDATA%\ORV\Logs\launcher.log, whole lines from
// concurrent launchers and on a full disk, the older file set aside past
// 1 MiB (replacing a link, never writing through it), a start past 16 MiB
// keeping its beginning and saying where it went, and a folder that
// cannot be used leaving the launch exactly as it is. Which lines each step
// writes: the program of that step.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log/log_win.h"
#include "tests/win/box_testing.h"
#include "tests/win/editor_testing.h"
#include "tests/win/file_testing.h"
#include "tests/win/install_fixture.h"
#include "tests/win/log_testing.h"
#include "tests/win/unix_side.h"
#include "tests/win/win_testing.h"
#include "tools/dbwin_listener.h"

using namespace wintest;

namespace {

// Past this size the log file is set aside as launcher.1.log.
constexpr size_t kSetAsideBytes = kMiB;

// Earlier lines of `bytes` bytes in all, a hundred bytes each.
std::string EarlierLines(size_t bytes) {
  constexpr size_t kLineBytes = 100;
  std::string earlier(bytes, 'x');
  for (size_t end = kLineBytes - 2; end + 1 < earlier.size(); end += kLineBytes) earlier.replace(end, 2, "\r\n");
  return earlier;
}

// A local-data folder of the test's own, which the launchers it starts inherit.
class LocalAppData {
 public:
  LocalAppData() : root_(dir_ / L"Local"), env_({{L"LOCALAPPDATA", root_}}) { MakeDirs(root_); }
  const std::wstring& root() const { return root_; }
  std::wstring logs() const { return root_ + L"\\ORV\\Logs"; }
  std::wstring file() const { return logs() + L"\\launcher.log"; }
  std::wstring older() const { return logs() + L"\\launcher.1.log"; }

 private:
  ScratchDir dir_{L"appdata"};
  std::wstring root_;
  EnvScope env_;
};

struct FileLine {
  std::string stamp;  // "2026-12-17 00:12:57.123"
  DWORD pid = 0;
  std::wstring text;
};

// The lines of a log file's `content`; a line that is not
// "<stamp> [<pid>] <text>\r\n" fails the test.
std::vector<FileLine> ParseLogFile(const std::string& content) {
  static const std::regex shape(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \[(\d+)\] ([^\r\n]*))");
  std::vector<FileLine> lines;
  size_t at = 0;
  while (at < content.size()) {
    const size_t end = content.find("\r\n", at);
    if (end == std::string::npos) {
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

std::string LocalNow() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char text[32];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond, t.wMilliseconds);
  return text;
}

std::vector<std::wstring> Texts(const std::vector<FileLine>& lines, DWORD pid) {
  std::vector<std::wstring> texts;
  for (const FileLine& line : lines) {
    if (line.pid == pid) texts.push_back(line.text);
  }
  return texts;
}

// What the start line says before the module: the launcher's version with
// its commit, then the settings built into it (this build's).
const std::wstring kStartLineHead =
    L"[Info] Launcher " PRODUCT_VERSION L", server [" SERVER_HOST L"], editor [" PLATFORM_DIR_NAME L"\\" EDITOR_NAME
    L".exe], lobby [" LOBBY_ARGUMENT L"], extra arguments [" EXTRA_EDITOR_ARGUMENTS L"], API versions [" +
    std::to_wstring(EDITOR_API_VERSION) + L" " + std::to_wstring(ACTUAL_BINARY_API_VERSION) + L" " +
    std::to_wstring(FILE_PATH_API_VERSION) + L"], module [";

// The line a start writes first, to the file alone: the head above, its
// module and its command line as the system gave it.
std::wstring StartLine(const std::wstring& launcher, const std::wstring& arguments) {
  return kStartLineHead + launcher + L"], command line [\"" + launcher + L"\" " + arguments + L"]";
}

// A launch's lines in the file, after the start line they must begin with.
std::vector<std::wstring> AfterStartLine(std::vector<std::wstring> texts) {
  if (texts.empty() || !texts.front().starts_with(L"[Info] Launcher ")) {
    ADD_FAILURE() << "no start line first";
    return texts;
  }
  texts.erase(texts.begin());
  return texts;
}

TEST(LogFile, EveryDebugLineStampedInOrder) {
  const LocalAppData appData;
  const Installation install(L"logfile");
  ASSERT_TRUE(install.ok());
  const EnvScope editor({{L"ORV_SAMPLE_RECORD", install.record()}});
  const std::string before = LocalNow();
  const LoggedRun run = RunLauncher(install, L"-mode=x");
  const std::string after = LocalNow();
  ASSERT_EQ(run.exitCode, 0u);
  ASSERT_GE(run.lines.size(), 3u);

  const std::vector<FileLine> lines = ReadLogFile(appData.file());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().text, StartLine(install.launcher(), L"-mode=x"));
  EXPECT_EQ(AfterStartLine(Texts(lines, run.processId)), run.lines);
  EXPECT_EQ(lines.size(), run.lines.size() + 1) << "only the launcher's lines";
  for (const FileLine& line : lines) {
    EXPECT_LE(before, line.stamp);
    EXPECT_LE(line.stamp, after);
  }
  EXPECT_EQ(lines.back().text, L"[Info] launcher will exit");
  EXPECT_FALSE(Exists(appData.older()));
}

// Launchers started together, each deploying an update of its own
// installation: every line of each is in the file whole and in its order,
// the lines of a folder moved in whole too, which keep the turn at the file
// for a burst.
TEST(LogFile, ConcurrentLaunchersWriteWholeLines) {
  const LocalAppData appData;
  constexpr int kLaunchers = 6;
  // A long argument makes long lines, which would show a torn write.
  constexpr size_t kArgumentUnits = 700;
  Tree update;
  for (int i = 0; i < 40; ++i) update[L"levels\\level " + std::to_wstring(i) + L".lvl"] = "level";
  std::vector<std::unique_ptr<Installation>> installs;
  for (int i = 0; i < kLaunchers; ++i) {
    installs.push_back(std::make_unique<Installation>(L"logfile", L"launcher-" + std::to_wstring(i) + L".exe"));
    ASSERT_TRUE(installs.back()->ok() && WriteTree(installs.back()->stagedTree(), update));
  }
  LogCollector log;
  ASSERT_TRUE(log.Start());
  std::vector<StartedProgram> runs;
  for (const auto& install : installs) {
    runs.push_back(StartProgram(install->launcher(), std::wstring(kArgumentUnits, L'a')));
    ASSERT_TRUE(runs.back().process);
  }
  for (const StartedProgram& run : runs) EXPECT_EQ(WaitExitCode(run.process.get(), kWaitMs), 0u);
  std::map<DWORD, std::vector<std::wstring>> debugLines;
  for (const DbwinListener::Line& line : log.StopAll()) debugLines[line.pid].push_back(TrimmedLineEnd(line.text));

  const std::vector<FileLine> lines = ReadLogFile(appData.file());
  size_t expected = 0;
  for (const StartedProgram& run : runs) {
    SCOPED_TRACE(run.id);
    EXPECT_EQ(AfterStartLine(Texts(lines, run.id)), debugLines[run.id]);
    EXPECT_GE(LinesStartingWith(debugLines[run.id], L"[Info] Copying [").size(), update.size());
    expected += debugLines[run.id].size() + 1;
  }
  EXPECT_EQ(lines.size(), expected);
}

// Past 1 MiB the file becomes launcher.1.log (replacing the older one)
// before a start's first line, never in the middle of a start: a file of
// exactly 1 MiB takes the whole start (and the next start sets it aside), so
// a start's lines always sit in one file, its start line first. No line is
// split between the two files.
TEST(LogFile, OlderFileSetAsidePastOneMebibyteBeforeAStartNeverDuringIt) {
  struct Row {
    const char* name;
    size_t size;
    bool setAside;
  };
  const Row rows[] = {{"exactly 1 MiB: the whole start goes on in it", kSetAsideBytes, false},
                      {"one byte more: set aside before the start line", kSetAsideBytes + 1, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const LocalAppData appData;
    const Installation install(L"logfile");
    ASSERT_TRUE(install.ok() && MakeDirs(appData.logs()));
    const std::string earlier = EarlierLines(row.size);
    ASSERT_TRUE(WriteFileText(appData.file(), earlier));
    ASSERT_TRUE(WriteFileText(appData.older(), "the oldest lines\r\n"));
    // A start that writes lines enough to cross the size by itself.
    Tree update;
    for (int i = 0; i < 40; ++i) update[L"f" + std::to_wstring(i) + L".txt"] = "new";
    ASSERT_TRUE(WriteTree(install.stagedTree(), update));
    const EnvScope editor({{L"ORV_SAMPLE_RECORD", install.record()}});
    const LoggedRun run = RunLauncher(install);
    ASSERT_EQ(run.exitCode, 0u);

    std::vector<std::wstring> current = {StartLine(install.launcher(), L"")};
    current.insert(current.end(), run.lines.begin(), run.lines.end());
    const std::string file = ReadFileText(appData.file());
    if (row.setAside) {
      EXPECT_EQ(ReadFileText(appData.older()), earlier) << "the older file is the one set aside";
      EXPECT_EQ(Texts(ReadLogFile(appData.file()), run.processId), current);
    } else {
      EXPECT_EQ(ReadFileText(appData.older()), "the oldest lines\r\n");
      ASSERT_EQ(file.substr(0, earlier.size()), earlier);
      EXPECT_EQ(Texts(ParseLogFile(file.substr(earlier.size())), run.processId), current);
    }
  }
}

// A start that alone writes past 16 MiB is set aside in its middle, so that
// no disk fills up: the new file opens with a line of its own that says
// where the start's beginning went, and no line is lost or split. Past the
// limit again, the older file keeps the beginning: the middle goes, and the
// file says so.
TEST(LogFile, AStartPastSixteenMebibytesSaysWhereItsBeginningWent) {
  const std::wstring setAside =
      L"[Info] Log file past 16 MiB, set aside as launcher.1.log: this start's earlier lines are there";
  const std::wstring emptied =
      L"[Info] Log file past 16 MiB again, emptied: this start's lines after those in launcher.1.log are lost up to "
      L"here";
  struct Row {
    const char* name;
    int lines;  // about 1 KiB each
    const std::wstring& mark;
  };
  const Row rows[] = {{"past the limit once: set aside", 18000, setAside},
                      {"past it twice: the middle dropped", 36000, emptied}};
  const std::wstring filler(960, L'x');
  const auto numbered = [&](size_t number) { return L"[Info] line " + std::to_wstring(number) + L" " + filler; };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const LocalAppData appData;
    const StartedProgram run = StartProgram(BuildOutput(LOG_PROBE_EXE), L"--past-limit " + std::to_wstring(row.lines));
    ASSERT_TRUE(run.process);
    ASSERT_EQ(WaitExitCode(run.process.get(), kWaitMs), 0u);

    const std::vector<std::wstring> older = Texts(ReadLogFile(appData.older()), run.id);
    const std::vector<std::wstring> newer = Texts(ReadLogFile(appData.file()), run.id);
    ASSERT_GE(older.size(), 2u);
    ASSERT_GE(newer.size(), 2u);
    EXPECT_EQ(older.front(), L"[Info] Launcher probe, a start that writes past the limit");
    EXPECT_EQ(older.back(), numbered(older.size() - 2)) << "the beginning whole, in order";
    EXPECT_EQ(newer.front(), row.mark);
    EXPECT_EQ(newer.back(), numbered(row.lines - 1));
    if (&row.mark == &setAside) {
      EXPECT_EQ(newer[1], numbered(older.size() - 1)) << "the line after the mark follows the older file's last";
      EXPECT_EQ(older.size() + newer.size(), size_t{static_cast<size_t>(row.lines)} + 2);
    } else {
      EXPECT_EQ(newer[1], numbered(row.lines - newer.size() + 1)) << "from the mark on, every line to the last";
      EXPECT_LT(older.size() + newer.size(), size_t{static_cast<size_t>(row.lines)}) << "the middle is gone";
    }
  }
}

// launcher.1.log as a link to a file outside: setting the full file aside
// replaces the link itself, and the file it pointed at stays as it was.
TEST(LogFile, OlderFileAsALinkIsReplacedNeverWrittenThrough) {
  if (const std::string why = WhyNoSymbolicLinks(); !why.empty()) GTEST_SKIP() << why;
  const LocalAppData appData;
  const ScratchDir outside(L"outside");
  const Installation install(L"logfile");
  ASSERT_TRUE(install.ok() && MakeDirs(appData.logs()) && WriteFileText(outside / L"t.txt", "outside file"));
  const std::string earlier = EarlierLines(kSetAsideBytes + 1);
  ASSERT_TRUE(WriteFileText(appData.file(), earlier));
  ASSERT_TRUE(MakeSymbolicLink(appData.older(), outside / L"t.txt"));
  const EnvScope editor({{L"ORV_SAMPLE_RECORD", install.record()}});
  const LoggedRun run = RunLauncher(install);
  ASSERT_EQ(run.exitCode, 0u);
  EXPECT_EQ(ReadTree(outside.path()), (Tree{{L"t.txt", "outside file"}}));
  EXPECT_EQ(ReadFileText(appData.older()), earlier);
  EXPECT_EQ(AfterStartLine(Texts(ReadLogFile(appData.file()), run.processId)), run.lines);
}

// A disk that fills up under the log: a line that does not fit is not
// written at all, so every line in the file stays whole, and the next
// launcher's first line starts a line of its own.
TEST(LogFile, AFullDiskLeavesWholeLinesOnly) {
  const LocalAppData appData;
  const Installation install(L"logfile");
  ASSERT_TRUE(install.ok() && MakeDirs(appData.root() + L"\\mount"));
  constexpr size_t kDiskBytes = 256 * kKiB;
  // The file's last page of this size keeps room for less than a line.
  constexpr size_t kPageBytes = 4 * kKiB;
  constexpr size_t kRoomLeft = 40;
  const SmallDisk disk(appData.root() + L"\\mount", kDiskBytes);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  // The log folders on the small disk (its mount point shows as a link).
  const std::wstring local = appData.root() + L"\\mount\\Local";
  ASSERT_TRUE(MakeDirs(local + L"\\ORV\\Logs"));
  const EnvScope onSmallDisk({{L"LOCALAPPDATA", local}, {L"ORV_SAMPLE_RECORD", install.record()}});
  const std::wstring file = local + L"\\ORV\\Logs\\launcher.log";
  // Earlier lines that leave a few bytes of the file's last page; then the
  // rest of the disk taken, so that no line of a launch fits whole.
  const std::string earlierLine = "2026-12-17 00:00:00.000 [1] [Info] an earlier line of forty-eight\r\n";
  std::string earlier;
  while (earlier.size() + earlierLine.size() < kPageBytes - kRoomLeft) earlier += earlierLine;
  ASSERT_TRUE(WriteFileText(file, earlier));
  ASSERT_TRUE(SmallDisk::Fill(appData.root() + L"\\mount\\filler"));

  const LoggedRun first = RunLauncher(install);
  ASSERT_EQ(first.exitCode, 0u);
  const std::vector<FileLine> lines = ReadLogFile(file);  // fails on a cut or glued line
  EXPECT_LT(Texts(lines, first.processId).size(), first.lines.size()) << "the disk was not full";

  ASSERT_TRUE(DeleteFileW((appData.root() + L"\\mount\\filler").c_str()));
  const LoggedRun second = RunLauncher(install);
  ASSERT_EQ(second.exitCode, 0u);
  EXPECT_EQ(AfterStartLine(Texts(ReadLogFile(file), second.processId)), second.lines);
}

// A start refused (another launcher of its name runs) or declined (the user
// keeps the leftover editor) writes no debugger line of its own before it
// ends, but leaves its start line in the file.
TEST(LogFile, ARefusedOrDeclinedStartLeavesItsLine) {
  const LocalAppData appData;
  Installation install(L"logfile");
  ASSERT_TRUE(install.ok());
  const ReadySignal ready = MakeReadySignal();
  const EnvScope editor({{L"ORV_SAMPLE_RECORD", install.record()}, {L"ORV_SAMPLE_READY", ready.name}});
  // A leftover editor of this installation, which the user keeps.
  const StartedProgram leftover = StartProgram(install.AddEditor(L"version-1"));
  ASSERT_TRUE(leftover.process && WaitForSingleObject(ready.event.get(), kWaitMs) == WAIT_OBJECT_0);
  // Another launcher of the same name runs: its single-instance mutex exists.
  UniqueHandle holder(CreateMutexW(nullptr, FALSE, L"launcher.exe"));
  ASSERT_TRUE(holder);

  BoxAnswerer refusals(kErrorCaption, IDOK);
  const LoggedRun refused = RunLauncher(install, L"-refused");
  refusals.Stop();
  EXPECT_EQ(refused.exitCode, 1u);

  holder.reset();
  BoxAnswerer declines(kQuestionCaption, IDCANCEL);
  const LoggedRun declined = RunLauncher(install, L"-declined");
  declines.Stop();
  EXPECT_EQ(declined.exitCode, 0u);

  const std::vector<FileLine> lines = ReadLogFile(appData.file());
  EXPECT_EQ(Texts(lines, refused.processId), (std::vector<std::wstring>{StartLine(install.launcher(), L"-refused")}));
  const std::vector<std::wstring> declinedLines = Texts(lines, declined.processId);
  ASSERT_FALSE(declinedLines.empty());
  EXPECT_EQ(declinedLines.front(), StartLine(install.launcher(), L"-declined"));
  EXPECT_EQ(AfterStartLine(declinedLines), declined.lines);
}

// A log folder that cannot be used: the launch is the same as with one that
// can, line for line, and nothing is written through a link or outside.
TEST(LogFile, UnusableFolderLeavesTheLaunchUnchanged) {
  // Rows below make a symbolic link and a second name.
  if (const std::string why = WhyNoSymbolicLinks(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = WhyNoHardLinks(); !why.empty()) GTEST_SKIP() << why;
  const Installation install(L"logfile");
  ASSERT_TRUE(install.ok());
  const EnvScope editor({{L"ORV_SAMPLE_RECORD", install.record()}});
  std::vector<std::wstring> usualLines;
  {
    const LocalAppData appData;
    const LoggedRun usual = RunLauncher(install, L"-mode=x");
    ASSERT_EQ(usual.exitCode, 0u);
    ASSERT_FALSE(usual.lines.empty());
    ASSERT_EQ(AfterStartLine(Texts(ReadLogFile(appData.file()), usual.processId)), usual.lines);
    usualLines = usual.lines;
  }

  const ScratchDir outside(L"outside");
  const Tree outsideTree = {{L"t.txt", "outside file"}};
  ASSERT_TRUE(WriteTree(outside.path(), outsideTree));
  struct Row {
    const char* name;
    std::function<bool(const LocalAppData&)> arrange;
    bool rootStaysMissing;  // the launcher makes no LOCALAPPDATA of its own
  };
  const Row rows[] = {
      {"file held open by another program without sharing", nullptr, false},
      {"ORV is a file", [](const LocalAppData& a) { return WriteFileText(a.root() + L"\\ORV", "not a folder"); },
       false},
      {"launcher.log is a folder", [](const LocalAppData& a) { return MakeDirs(a.file()); }, false},
      {"ORV is a link to a folder outside",
       [&](const LocalAppData& a) { return MakeDirectoryLink(a.root() + L"\\ORV", outside.path()); }, false},
      {"Logs is a link to a folder outside",
       [&](const LocalAppData& a) {
         return MakeDirs(a.root() + L"\\ORV") && MakeDirectoryLink(a.logs(), outside.path());
       },
       false},
      {"LOCALAPPDATA names a missing folder",
       [](const LocalAppData& a) { return RemoveDirectoryW(a.root().c_str()) != 0; }, true},
      // Under Wine a link to a file looks like the file itself: made from the Unix side.
      {"launcher.log is a link to a file outside",
       [&](const LocalAppData& a) { return MakeDirs(a.logs()) && MakeSymbolicLink(a.file(), outside / L"t.txt"); },
       false},
      {"launcher.log is a second name of a file outside",
       [&](const LocalAppData& a) { return MakeDirs(a.logs()) && MakeHardLink(a.file(), outside / L"t.txt"); }, false},
      {"launcher.log is a link to a file outside that is not there",
       [&](const LocalAppData& a) { return MakeDirs(a.logs()) && MakeSymbolicLink(a.file(), outside / L"gone.txt"); },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const LocalAppData appData;
    UniqueHandle heldOpen;
    if (row.arrange) {
      ASSERT_TRUE(row.arrange(appData));
    } else {
      ASSERT_TRUE(MakeDirs(appData.logs()));
      heldOpen.reset(CreateFileW(appData.file().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(heldOpen);
    }
    const size_t editorsBefore = ReadEditorRecords(install.record()).size();
    const LoggedRun run = RunLauncher(install, L"-mode=x");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.lines, usualLines);
    EXPECT_EQ(WaitForEditorRecords(install.record(), editorsBefore + 1, kWaitMs).size(), editorsBefore + 1);
    EXPECT_EQ(ReadTree(outside.path()), outsideTree) << "written through a link";
    EXPECT_EQ(Exists(appData.root()), !row.rootStaysMissing);
    if (heldOpen) {
      LARGE_INTEGER size{};
      EXPECT_TRUE(GetFileSizeEx(heldOpen.get(), &size) && size.QuadPart == 0);
    }
  }
}

}  // namespace

namespace {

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
