#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/settings.h"
#include "tests/win/deploy_testing.h"
#include "tests/win/win_testing.h"
#include "win/owned.h"

using namespace wintest;

namespace {

const std::wstring kHost = W(GetBuiltInSettings().serverHost);

// A scratch installation: <dir>\launch_host.exe stands in for the launcher,
// <dir>\Win\ORVGame.exe is the sample editor (left out on request).
class Installation {
 public:
  explicit Installation(bool withEditor = true) : dir_(L"安装 inst") {
    ok_ = MakeDirs(gameRoot()) &&
          CopyFileW((ExeDir() + L"\\" LAUNCH_HOST_EXE).c_str(), host().c_str(), FALSE) &&
          (!withEditor ||
           CopyFileW(BuildOutput(L"tools\\" SAMPLE_EDITOR_EXE).c_str(), editor().c_str(), FALSE));
  }
  bool ok() const { return ok_; }
  const std::wstring& dir() const { return dir_.path(); }
  std::wstring host() const { return dir() + L"\\launch_host.exe"; }
  std::wstring gameRoot() const { return dir() + L"\\Win"; }
  std::wstring editor() const { return gameRoot() + L"\\ORVGame.exe"; }
  std::wstring production(const std::wstring& b = L"\\win") const {
    return gameRoot() + L"\\Update\\" + kHost + b;
  }
  std::wstring test(const std::wstring& b = L"\\win") const {
    return gameRoot() + L"\\Update\\" + kHost + L"_test" + b;
  }
  std::wstring record() const { return dir() + L"\\record.txt"; }
  // The command line the editor gets for `passedOn` (built-in settings, no options that edit it).
  std::wstring EditorCommandLine(const std::wstring& passedOn) const {
    return gameRoot() + L"\\ORVGame  -server=" + kHost +
           L"  -wx_lobby=app_android -launcher=\"../launch_host.exe\" " + passedOn;
  }

 private:
  ScratchDir dir_;
  bool ok_ = false;
};

struct Launch {
  UniqueHandle process;
  UniqueHandle thread;
  DWORD id = 0;
};

Launch StartHost(const Installation& install, const std::wstring& arguments) {
  std::wstring commandLine = L"\"" + install.host() + L"\" " + arguments;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  Launch launch;
  if (CreateProcessW(install.host().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &si, &pi)) {
    launch.process.reset(pi.hProcess);
    launch.thread.reset(pi.hThread);
    launch.id = pi.dwProcessId;
  }
  return launch;
}

DWORD WaitExit(const Launch& launch, DWORD timeoutMs = 60000) {
  if (WaitForSingleObject(launch.process.get(), timeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(launch.process.get(), 259);
    WaitForSingleObject(launch.process.get(), 5000);
    return STILL_ACTIVE;
  }
  DWORD code = 0;
  GetExitCodeProcess(launch.process.get(), &code);
  return code;
}

struct Finished {
  DWORD exitCode = STILL_ACTIVE;
  std::vector<std::wstring> lines;
};

// Runs the host to its end and returns what it logged.
Finished RunHost(const Installation& install, const std::wstring& arguments) {
  Finished result;
  LogCollector log;
  if (!log.Start()) return result;
  const Launch launch = StartHost(install, arguments);
  if (!launch.process) return result;
  result.exitCode = WaitExit(launch);
  result.lines = log.Stop(launch.id);
  return result;
}

std::vector<std::wstring> Seen(std::vector<std::wstring> lines) {
  for (std::wstring& line : lines) line = AsDebuggerSeesIt(line);
  return lines;
}

TEST(LaunchSequence, NothingStagedStartsTheEditorWithTheWholeWideCommandLine) {
  Installation install;
  ASSERT_TRUE(install.ok());
  // Outside the ANSI code page, and blanks at the end that must survive.
  const std::wstring document = install.dir() + L"\\关卡 ①.map";
  ASSERT_TRUE(WriteFileText(document, "level"));
  const std::wstring arguments = L"\"" + document + L"\" -x=1  ";
  const EnvScope env({{L"ORV_SAMPLE_RECORD", install.record()}});

  const Finished run = RunHost(install, arguments);
  EXPECT_EQ(run.exitCode, 0u);
  const std::wstring editorLine = install.EditorCommandLine(L"-file_path=" + arguments);
  const std::wstring fonts = install.test() + L"\\update\\" + kHost + L"\\res\\fonts";
  EXPECT_EQ(run.lines, Seen({
      L"[Info] Copy Directory srcRoot[" + install.test() + L"].Path::GameRoot[" + install.gameRoot() + L"]",
      L"[Info] No file in path [" + install.test() + L"].",
      L"[Info] No file in path [" + fonts + L"].",
      L"[Info] executing cmd [" + editorLine + L"] ...",
  }));
  for (int i = 0; i < 200 && ReadEditorRecords(install.record()).empty(); ++i) Sleep(50);
  const std::vector<EditorRecord> records = ReadEditorRecords(install.record());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].commandLine, editorLine);
  EXPECT_EQ(records[0].modulePath, install.editor());
}

TEST(LaunchSequence, ChoosesOneStagedCandidateDeploysItAndRemovesIt) {
  struct Row {
    const char* name;
    bool stageProduction;
    bool stageTest;
    bool productionIsPlainFile;
    std::wstring binary;  // value of "-binary=", empty: none
    bool expectProduction;
  };
  const Row rows[] = {
      {"only production", true, false, false, L"", true},
      {"only test", false, true, false, L"", false},
      {"both: production wins, test untouched", true, true, false, L"", true},
      {"plain file where production stands", true, true, true, L"", true},
      {"binary option picks another leaf", false, true, false, L"\\win64", false},
      {"binary option with a forward slash", true, false, false, L"/win64", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Installation install;
    ASSERT_TRUE(install.ok());
    const std::wstring b = row.binary.empty() ? L"\\win" : row.binary;
    const std::wstring production = install.production(b);
    const std::wstring test = install.test(b);
    // The fixture's own helpers take backslashes only.
    std::wstring stagedB = b;
    std::replace(stagedB.begin(), stagedB.end(), L'/', L'\\');
    if (row.productionIsPlainFile) {
      ASSERT_TRUE(MakeDirs(install.gameRoot() + L"\\Update\\" + kHost));
      ASSERT_TRUE(WriteFileText(production, "not a tree"));
    } else if (row.stageProduction) {
      ASSERT_TRUE(WriteTree(install.production(stagedB), {{L"from.txt", "production"}, {L"深 层\\a b.txt", "p"}}));
    }
    if (row.stageTest) {
      ASSERT_TRUE(WriteTree(install.test(stagedB), {{L"from.txt", "test"}, {L"t.txt", "t"}}));
    }

    const Finished run = RunHost(install, row.binary.empty() ? L"" : L"-binary=" + row.binary);
    EXPECT_EQ(run.exitCode, 0u);
    const std::wstring chosen = row.expectProduction ? production : test;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines[0], AsDebuggerSeesIt(L"[Info] Copy Directory srcRoot[" + chosen +
                                             L"].Path::GameRoot[" + install.gameRoot() + L"]"));
    EXPECT_FALSE(Exists(chosen)) << "the deployed source is removed";
    EXPECT_EQ(LinesStartingWith(run.lines, L"[Error]"), std::vector<std::wstring>{});
    const std::string deployed = ReadFileText(install.gameRoot() + L"\\from.txt");
    if (row.productionIsPlainFile) {
      EXPECT_EQ(deployed, "") << "nothing to deploy from a plain file";
    } else {
      EXPECT_EQ(deployed, row.expectProduction ? "production" : "test");
    }
    if (row.stageTest && row.expectProduction) {
      EXPECT_EQ(ReadTree(test), (Tree{{L"from.txt", "test"}, {L"t.txt", "t"}}));
    }
  }
}

TEST(LaunchSequence, StagedUpdateFolderOnlyDeliversItsFontsEvenToAFreshInstallation) {
  Installation install;
  ASSERT_TRUE(install.ok());
  const std::wstring fonts = L"update\\" + kHost + L"\\res\\fonts";
  ASSERT_TRUE(WriteTree(install.production(), {
      {L"bin\\editor.dll", "dll"},
      {L"res 资源\\a.txt", "a"},
      {fonts + L"\\字体 1.ttf", "font 1"},
      {fonts + L"\\sub\\2.ttf", "font 2"},
      {L"update\\" + kHost + L"\\res\\other.txt", "not deployed"},
      {L"update\\other\\x.txt", "not deployed"},
  }));

  const Finished run = RunHost(install, L"");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(LinesStartingWith(run.lines, L"[Error]"), std::vector<std::wstring>{});
  // The staged tree lay in Update\<host>\win; the fonts land in update\<host>\res\fonts,
  // the same folder by the platform's rules, whose name keeps its first spelling.
  const std::wstring fontsTarget = L"Update\\" + kHost + L"\\res\\fonts";
  Tree deployed = ReadTree(install.gameRoot());
  EXPECT_EQ(deployed.erase(L"ORVGame.exe"), 1u);
  EXPECT_EQ(deployed, (Tree{
      {L"bin", kDirectory},
      {L"bin\\editor.dll", "dll"},
      {L"res 资源", kDirectory},
      {L"res 资源\\a.txt", "a"},
      {L"Update", kDirectory},
      {L"Update\\" + kHost, kDirectory},
      {L"Update\\" + kHost + L"\\res", kDirectory},
      {fontsTarget, kDirectory},
      {fontsTarget + L"\\字体 1.ttf", "font 1"},
      {fontsTarget + L"\\sub", kDirectory},
      {fontsTarget + L"\\sub\\2.ttf", "font 2"},
  }));
}

TEST(LaunchSequence, IncompleteDeploymentKeepsTheStagedTreeForTheNextStart) {
  Installation install;
  ASSERT_TRUE(install.ok());
  const Tree staged{{L"a.txt", "new a"}, {L"busy.dll", "new busy"}, {L"sub\\b.txt", "new b"}};
  ASSERT_TRUE(WriteTree(install.production(), staged));
  ASSERT_TRUE(WriteFileText(install.gameRoot() + L"\\busy.dll", "old busy"));
  UniqueHandle busy(CreateFileW((install.gameRoot() + L"\\busy.dll").c_str(), GENERIC_READ,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(busy);

  const Finished first = RunHost(install, L"");
  EXPECT_EQ(first.exitCode, 0u) << "the editor still starts";
  const std::vector<std::wstring> errors = LinesStartingWith(first.lines, L"[Error]");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(LinesStartingWith(errors, L"[Error] Remove old file failed, error [").size(), 1u);
  EXPECT_EQ(errors[1], AsDebuggerSeesIt(L"[Error] Update kept in [" + install.production() +
                                        L"]: deployment incomplete"));
  EXPECT_EQ(ReadTree(install.production()), (Tree{{L"a.txt", "new a"}, {L"busy.dll", "new busy"},
                                                   {L"sub", kDirectory}, {L"sub\\b.txt", "new b"}}));
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\a.txt"), "new a") << "the walk went on";
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\busy.dll"), "old busy");

  busy.reset();
  const Finished second = RunHost(install, L"");
  EXPECT_EQ(second.exitCode, 0u);
  EXPECT_EQ(LinesStartingWith(second.lines, L"[Error]"), std::vector<std::wstring>{});
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\busy.dll"), "new busy");
  EXPECT_FALSE(Exists(install.production()));
}

TEST(LaunchSequence, WaitingModeEndsWithTheEditorAndTakesItsChildAlong) {
  Installation install;
  ASSERT_TRUE(install.ok());
  const std::wstring ready = L"orv-launch-ready-" + std::to_wstring(GetCurrentProcessId());
  UniqueHandle readyEvent(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
  ASSERT_TRUE(readyEvent);
  const EnvScope env({{L"ORV_SAMPLE_RECORD", install.record()},
                      {L"ORV_SAMPLE_RUN_MS", L"1500"},
                      {L"ORV_SAMPLE_EXIT_CODE", L"5"},
                      {L"ORV_SAMPLE_CHILD", L"\"" + install.editor() + L"\" child"},
                      {L"ORV_SAMPLE_CHILD_RUN_MS", L"60000"},
                      {L"ORV_SAMPLE_READY", ready}});
  LogCollector log;
  ASSERT_TRUE(log.Start());
  const Launch launch = StartHost(install, L"-wait");
  ASSERT_TRUE(launch.process);
  ASSERT_EQ(WaitForSingleObject(readyEvent.get(), 30000), WAIT_OBJECT_0);
  const std::vector<EditorRecord> records = ReadEditorRecords(install.record());
  ASSERT_EQ(records.size(), 1u);
  UniqueHandle editor(OpenProcess(SYNCHRONIZE, FALSE, records[0].processId));
  UniqueHandle child(OpenProcess(SYNCHRONIZE, FALSE, records[0].childProcessId));
  ASSERT_TRUE(editor);
  ASSERT_TRUE(child);
  EXPECT_EQ(WaitExit(launch), 0u) << "the editor's own exit code does not matter";
  const std::vector<std::wstring> lines = log.Stop(launch.id);
  EXPECT_EQ(WaitForSingleObject(editor.get(), 0), WAIT_OBJECT_0) << "the launcher ended before the editor";
  EXPECT_EQ(WaitForSingleObject(child.get(), 5000), WAIT_OBJECT_0) << "the child outlived the job";
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), AsDebuggerSeesIt(L"[Info] Run exe Wait executing cmd [" +
                                           install.EditorCommandLine(L"-wait") + L"] ..."));
}

TEST(LaunchSequence, KilledWaitingLauncherTakesTheEditorWithIt) {
  Installation install;
  ASSERT_TRUE(install.ok());
  const std::wstring ready = L"orv-launch-ready-kill-" + std::to_wstring(GetCurrentProcessId());
  UniqueHandle readyEvent(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
  ASSERT_TRUE(readyEvent);
  const EnvScope env({{L"ORV_SAMPLE_RECORD", install.record()},
                      {L"ORV_SAMPLE_RUN_MS", L"60000"},
                      {L"ORV_SAMPLE_READY", ready}});
  const Launch launch = StartHost(install, L"-wait");
  ASSERT_TRUE(launch.process);
  ASSERT_EQ(WaitForSingleObject(readyEvent.get(), 30000), WAIT_OBJECT_0);
  const std::vector<EditorRecord> records = ReadEditorRecords(install.record());
  ASSERT_EQ(records.size(), 1u);
  UniqueHandle editor(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, records[0].processId));
  ASSERT_TRUE(editor);
  EXPECT_EQ(WaitForSingleObject(launch.process.get(), 500), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the launcher waits for the editor";

  TerminateProcess(launch.process.get(), 1);
  const bool editorEnded = WaitForSingleObject(editor.get(), 10000) == WAIT_OBJECT_0;
  if (!editorEnded) TerminateProcess(editor.get(), 1);
  EXPECT_TRUE(editorEnded) << "the editor outlived the killed launcher";
}

// A failed start as the user meets it: the box, its text, OK; then exit code 3,
// handed back directly or through the splash window's close request.
void ExpectFailedStart(const Installation& install, const std::wstring& arguments,
                       const std::wstring& errorLine) {
  for (const bool splash : {false, true}) {
    SCOPED_TRACE(splash ? "with a window" : "without a window");
    const EnvScope env({{L"ORV_HOST_SPLASH", splash ? L"1" : L"0"}});
    LogCollector log;
    ASSERT_TRUE(log.Start());
    const Launch launch = StartHost(install, arguments);
    ASSERT_TRUE(launch.process);
    MessageBoxSeen box;
    ASSERT_TRUE(WaitForMessageBox(L"启动失败", 60000, box));
    EXPECT_EQ(box.processId, launch.id);
    const std::wstring expected =
        L"错误命令行：\n" + install.EditorCommandLine(arguments) + L"\n\n请使用最新包覆盖安装！";
    EXPECT_EQ(box.text, expected.substr(0, box.text.size()));
    EXPECT_GE(box.text.size(), std::min<size_t>(expected.size(), 4000));
    EXPECT_EQ(WaitForSingleObject(launch.process.get(), 300), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the launcher waits for the user";
    PressButton(box, IDOK);
    EXPECT_EQ(WaitExit(launch), 3u);
    EXPECT_EQ(LinesStartingWith(log.Stop(launch.id), L"[Error]"), std::vector<std::wstring>{errorLine});
  }
}

TEST(LaunchSequence, MissingEditorIsReportedToTheUserWithExitCode3) {
  Installation install(false);
  ASSERT_TRUE(install.ok());
  ExpectFailedStart(install, L"-mode=x", L"[Error] CreateProcess failed [2]");
}

TEST(LaunchSequence, CommandLineBeyondThePlatformLimitFailsCleanly) {
  Installation install;
  ASSERT_TRUE(install.ok());
  ExpectFailedStart(install, std::wstring(40000, L'a'), L"[Error] CreateProcess failed [206]");
}

}  // namespace
