/*
 * Runs the launch sequence end to end: each test builds its own scratch installation, stages
 * update trees in it or leaves them out, starts launch_host.exe there as a separate process, and
 * then checks the exit code, the debug lines, the files on disk or the records the sample editor
 * wrote. Settings for the sample editor travel through environment variables, so they must be in
 * place before the launcher starts. The two waiting-mode tests also share a named event with the
 * editor, which tells them when it is up and its process ids can be read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/win/editor_testing.h"
#include "tests/win/file_testing.h"
#include "tests/win/install_fixture.h"
#include "tests/win/log_testing.h"
#include "tests/win/win_testing.h"
#include "win/owned.h"

using namespace wintest;

namespace {

// A string object rather than the bare macro, so that a wide literal can be joined to it with +,
// which two literals do not allow.
const std::wstring kHost = SERVER_HOST;

// A scratch installation whose launcher is launch_host.exe, a stand-in that
// runs the launch sequence; the sample editor is Win\ORVGame.exe (left out on request).
Installation HostInstallation(bool withEditor = true) {
  // Calls in this namespace reach this function and not the one of the same name in wintest: the
  // using directive makes that one visible as if at global scope, where this one hides it.
  return Installation(L"安装 inst", L"launch_host.exe", LAUNCH_HOST_EXE, withEditor);
}

// Neither candidate folder exists here, so this pins down the fallback: the test candidate is the
// one named in the log, both lookups in it find nothing, and the editor is still started.
TEST(LaunchSequence, NothingStagedStartsTheEditorWithTheWholeWideCommandLine) {
  const Installation install = HostInstallation();
  ASSERT_TRUE(install.ok());
  // Outside the ANSI code page, and blanks at the end that must survive.
  const std::wstring document = install.dir() + L"\\关卡 ①.map";
  ASSERT_TRUE(WriteFileText(document, "level"));
  const std::wstring quoted = L"\"" + document + L"\"";
  const std::wstring rest = L" -x=1  ";
  const std::wstring arguments = quoted + rest;
  // A process takes its environment when it is created, so the record path must be set before the
  // launcher starts for the editor below it to inherit it.
  const EnvScope env({{L"ORV_SAMPLE_RECORD", install.record()}});

  const LoggedRun run = RunLauncher(install, arguments);
  EXPECT_EQ(run.exitCode, 0u);
  const std::wstring editorLine = install.EditorLine(DocumentPassedOn(quoted, rest));
  const std::wstring fonts = install.test() + L"\\" + kFontsBelowRoot;
  // The whole list is compared, so an extra, missing or reordered line fails too. The two "No
  // file" lines stand for the staged tree itself and for the fonts folder inside it.
  EXPECT_EQ(run.lines,
            AsDebuggerSeesIt({
                L"[Info] Copy Directory srcRoot[" + install.test() + L"].Path::GameRoot[" + install.gameRoot() + L"]",
                L"[Info] No file in path [" + install.test() + L"].",
                L"[Info] No file in path [" + fonts + L"].",
                L"[Info] executing cmd [" + editorLine + L"] ...",
            }));
  // Without -wait the launcher can end before the editor has written its record, so the record is
  // waited for and not read at once.
  const std::vector<EditorRecord> records = WaitForEditorRecords(install.record(), 1, kWaitMs);
  ASSERT_EQ(records.size(), 1u);
  // The editor's own view of its command line: characters lost to a code page or the two blanks
  // trimmed from the end would show up here.
  EXPECT_EQ(records[0].commandLine, editorLine);
  EXPECT_EQ(records[0].modulePath, install.editor());
}

// Each row gets a fresh installation and one launcher run. The first debug line names the source
// that was chosen, and the content of from.txt, "production" or "test", tells which tree really
// arrived.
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
    const Installation install = HostInstallation();
    ASSERT_TRUE(install.ok());
    // The expected paths keep the option's own spelling: for "/win64" the log must name the
    // production path ending in "/win64", although the folder on disk is the one staged as
    // "\win64".
    const std::wstring b = row.binary.empty() ? L"\\win" : row.binary;
    const std::wstring production = install.production(b);
    const std::wstring test = install.test(b);
    // The fixture's own helpers take backslashes only.
    std::wstring stagedB = b;
    std::replace(stagedB.begin(), stagedB.end(), L'/', L'\\');
    // The plain file takes precedence over stageProduction, so the fourth row writes a file at the
    // production path and no tree, even though both flags are set.
    if (row.productionIsPlainFile) {
      // Just the parent folder is made, since the last part of the path has to be the file.
      ASSERT_TRUE(MakeDirs(install.gameRoot() + L"\\Update\\" + kHost));
      ASSERT_TRUE(WriteFileText(production, "not a tree"));
    } else if (row.stageProduction) {
      ASSERT_TRUE(WriteTree(install.production(stagedB), {{L"from.txt", "production"}, {L"深 层\\a b.txt", "p"}}));
    }
    if (row.stageTest) {
      ASSERT_TRUE(WriteTree(install.test(stagedB), {{L"from.txt", "test"}, {L"t.txt", "t"}}));
    }

    const LoggedRun run = RunLauncher(install, row.binary.empty() ? L"" : L"-binary=" + row.binary);
    EXPECT_EQ(run.exitCode, 0u);
    const std::wstring chosen = row.expectProduction ? production : test;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines[0], AsDebuggerSeesIt(L"[Info] Copy Directory srcRoot[" + chosen + L"].Path::GameRoot[" +
                                             install.gameRoot() + L"]"));
    // In the fourth row this is the plain file: it is chosen because something stands at that
    // path, and it is removed like a deployed tree.
    EXPECT_FALSE(Exists(chosen)) << "the deployed source is removed";
    EXPECT_EQ(LinesStartingWith(run.lines, L"[Error]"), std::vector<std::wstring>{});
    const std::string deployed = ReadFileText(install.gameRoot() + L"\\from.txt");
    if (row.productionIsPlainFile) {
      // The test tree staged in the same row has a from.txt as well, so an empty result also shows
      // that the launcher did not fall back to it.
      EXPECT_EQ(deployed, "") << "nothing to deploy from a plain file";
    } else {
      EXPECT_EQ(deployed, row.expectProduction ? "production" : "test");
    }
    // Holds for the third and fourth rows, where the test tree lost to production and must still
    // be there with its full content.
    if (row.stageTest && row.expectProduction) {
      EXPECT_EQ(ReadTree(test), (Tree{{L"from.txt", "test"}, {L"t.txt", "t"}}));
    }
  }
}

// A test update staged beside a production one waits while the production
// one is deployed; the next start, finding no production update, deploys the
// test one on top of it.
TEST(LaunchSequence, ATestUpdateLeftBesideAProductionOneIsDeployedAtTheNextStartOnTop) {
  const Installation install = HostInstallation();
  ASSERT_TRUE(install.ok());
  // Both trees carry from.txt, to show that the later update overwrites it; p.txt and t.txt are in
  // one tree each, to show that the second deployment merges and does not replace.
  ASSERT_TRUE(WriteTree(install.production(), {{L"from.txt", "production"}, {L"p.txt", "p"}}));
  ASSERT_TRUE(WriteTree(install.test(), {{L"from.txt", "test"}, {L"t.txt", "t"}}));

  const LoggedRun first = RunLauncher(install);
  ASSERT_EQ(first.exitCode, 0u);
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\from.txt"), "production");
  EXPECT_EQ(ReadTree(install.test()), (Tree{{L"from.txt", "test"}, {L"t.txt", "t"}}));

  // The first start removed the production folder, so the same call without arguments now comes to
  // the test candidate.
  const LoggedRun second = RunLauncher(install);
  ASSERT_EQ(second.exitCode, 0u);
  ASSERT_FALSE(second.lines.empty());
  EXPECT_EQ(second.lines[0], AsDebuggerSeesIt(L"[Info] Copy Directory srcRoot[" + install.test() +
                                              L"].Path::GameRoot[" + install.gameRoot() + L"]"));
  EXPECT_EQ(LinesStartingWith(second.lines, L"[Error]"), std::vector<std::wstring>{});
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\from.txt"), "test");
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\t.txt"), "t");
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\p.txt"), "p") << "what the production update brought stays";
  EXPECT_FALSE(Exists(install.test()));
}

// Every start makes the installed fonts folder, staged update or not. The
// launcher spells it update\<host>\res\fonts; the platform compares names
// without regard to case and keeps the spelling the folder was made with.
TEST(LaunchSequence, EveryStartMakesTheInstalledFontsFolder) {
  struct Row {
    const char* name;
    std::wstring madeBefore;  // the update folder as made before the start; none when empty
    std::wstring spelled;     // as it is spelled afterwards
  };
  const Row rows[] = {{"fresh installation", L"", L"update"}, {"Update made before", L"Update", L"Update"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Installation install = HostInstallation();
    ASSERT_TRUE(install.ok());
    if (!row.madeBefore.empty()) {
      ASSERT_TRUE(MakeDirs(install.gameRoot() + L"\\" + row.madeBefore));
    }

    const LoggedRun run = RunLauncher(install);
    ASSERT_EQ(run.exitCode, 0u);
    Tree installed = ReadTree(install.gameRoot());
    // The count of 1 proves the editor was there; taking it out leaves nothing but folders to
    // compare.
    EXPECT_EQ(installed.erase(EDITOR_NAME L".exe"), 1u);
    const std::wstring host = row.spelled + L"\\" + kHost;
    // Names are compared as they are spelled on disk, so "Update" in the second row must survive
    // although the launcher asks for "update". Equality also rules out anything else left in the
    // platform folder.
    EXPECT_EQ(installed, (Tree{{row.spelled, kDirectory},
                               {host, kDirectory},
                               {host + L"\\res", kDirectory},
                               {host + L"\\res\\fonts", kDirectory}}));
  }
}

TEST(LaunchSequence, StagedUpdateFolderOnlyDeliversItsFontsEvenToAFreshInstallation) {
  const Installation install = HostInstallation();
  ASSERT_TRUE(install.ok());
  const std::wstring fonts = kFontsBelowRoot;
  // The last two entries must not arrive: one lies beside the fonts folder under the same host,
  // the other in a different folder below update. Together they show that nothing of the staged
  // update folder but its fonts is delivered.
  ASSERT_TRUE(WriteTree(install.production(), {
                                                  {L"bin\\editor.dll", "dll"},
                                                  {L"res 资源\\a.txt", "a"},
                                                  {fonts + L"\\字体 1.ttf", "font 1"},
                                                  {fonts + L"\\sub\\2.ttf", "font 2"},
                                                  {L"update\\" + kHost + L"\\res\\other.txt", "not deployed"},
                                                  {L"update\\other\\x.txt", "not deployed"},
                                              }));

  const LoggedRun run = RunLauncher(install, L"");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(LinesStartingWith(run.lines, L"[Error]"), std::vector<std::wstring>{});
  // The staged tree lay in Update\<host>\win; the fonts land in update\<host>\res\fonts,
  // the same folder by the platform's rules, whose name keeps its first spelling.
  const std::wstring fontsTarget = L"Update\\" + kHost + L"\\res\\fonts";
  Tree deployed = ReadTree(install.gameRoot());
  EXPECT_EQ(deployed.erase(EDITOR_NAME L".exe"), 1u);
  // An exact match, so it also shows that the emptied staging folder "win" and the folder for
  // set-aside files are gone once the launcher has ended.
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

// The waiting mode: the launcher waits for the editor, whatever its exit
// code, and the editor's job takes along the child it left running.
TEST(LaunchSequence, WaitingModeEndsWithTheEditorAndTakesItsChildAlong) {
  const Installation install = HostInstallation();
  ASSERT_TRUE(install.ok());
  // The event has to exist before the launch, because the editor gets its name through the
  // environment and signals it from another process.
  const ReadySignal ready = MakeReadySignal();
  ASSERT_TRUE(ready.event);
  const EnvScope env({{L"ORV_SAMPLE_RECORD", install.record()},
                      {L"ORV_SAMPLE_RUN_MS", kRunsUntilEnded},
                      {L"ORV_SAMPLE_CHILD", L"\"" + install.editor() + L"\" child"},
                      {L"ORV_SAMPLE_CHILD_RUN_MS", kRunsUntilEnded},
                      {L"ORV_SAMPLE_READY", ready.name}});
  // Collecting starts before the launcher does, since debug output written while nobody listens is
  // lost.
  LogCollector log;
  ASSERT_TRUE(log.Start());
  const StartedProgram launch = StartProgram(install.launcher(), L"-wait");
  ASSERT_TRUE(launch.process);
  ASSERT_EQ(WaitForSingleObject(ready.event.get(), kWaitMs), WAIT_OBJECT_0);
  // Read once, without waiting: this relies on the editor writing its record, child id included,
  // before it signals the event.
  const std::vector<EditorRecord> records = ReadEditorRecords(install.record());
  ASSERT_EQ(records.size(), 1u);
  // The handles are opened while both processes still run. An open handle keeps the process object
  // alive, so its end can be waited for later even if the process is long gone. The child is only
  // watched, so it needs no right to terminate.
  UniqueHandle editor(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, records[0].processId));
  UniqueHandle child(OpenProcess(SYNCHRONIZE, FALSE, records[0].childProcessId));
  ASSERT_TRUE(editor);
  ASSERT_TRUE(child);
  // A timeout of zero only polls: WAIT_TIMEOUT means the launcher is still running while the
  // editor is.
  EXPECT_EQ(WaitForSingleObject(launch.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the launcher did not wait for the editor";

  // Not zero, so that a launcher passing the editor's code on would fail the check for 0.
  constexpr UINT kEditorExitCode = 5;
  TerminateProcess(editor.get(), kEditorExitCode);
  EXPECT_EQ(WaitExitCode(launch.process.get(), kWaitMs), 0u) << "the editor's own exit code does not matter";
  const std::vector<std::wstring> lines = log.Stop(launch.id);
  // The test itself never ends the child, which is set to keep running, so its end must come from
  // the job. That may take a moment after the launcher's exit, hence the wait.
  EXPECT_EQ(WaitForSingleObject(child.get(), kWaitMs), WAIT_OBJECT_0) << "the child outlived the job";
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            AsDebuggerSeesIt(L"[Info] Run exe Wait executing cmd [" + install.EditorLine(L"-wait") + L"] ..."));
}

TEST(LaunchSequence, KilledWaitingLauncherTakesTheEditorWithIt) {
  const Installation install = HostInstallation();
  ASSERT_TRUE(install.ok());
  const ReadySignal ready = MakeReadySignal();
  ASSERT_TRUE(ready.event);
  const EnvScope env({{L"ORV_SAMPLE_RECORD", install.record()},
                      {L"ORV_SAMPLE_RUN_MS", kRunsUntilEnded},
                      {L"ORV_SAMPLE_READY", ready.name}});
  const StartedProgram launch = StartProgram(install.launcher(), L"-wait");
  ASSERT_TRUE(launch.process);
  ASSERT_EQ(WaitForSingleObject(ready.event.get(), kWaitMs), WAIT_OBJECT_0);
  const std::vector<EditorRecord> records = ReadEditorRecords(install.record());
  ASSERT_EQ(records.size(), 1u);
  UniqueHandle editor(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, records[0].processId));
  ASSERT_TRUE(editor);
  EXPECT_EQ(WaitForSingleObject(launch.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the launcher waits for the editor";

  // A terminated process runs none of its own cleanup, so the editor's end has to come from the
  // system as it closes the launcher's handles.
  TerminateProcess(launch.process.get(), kEndedByTheTest);
  // The result is kept and not checked at once, so that an editor still running is ended before
  // the failure is reported and does not outlive the test.
  const bool editorEnded = WaitForSingleObject(editor.get(), kWaitMs) == WAIT_OBJECT_0;
  if (!editorEnded) TerminateProcess(editor.get(), kEndedByTheTest);
  EXPECT_TRUE(editorEnded) << "the editor outlived the killed launcher";
}

}  // namespace
