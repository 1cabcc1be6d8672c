// The whole launcher under Wine against staged trees and installations that
// whoever can write there made hostile, or that an unlucky user left behind:
// names in other letter cases, links, names Win32 paths cannot address,
// leftovers that cannot be deleted, a second launcher of the same
// installation, a stager still writing, and odd values of "-binary".
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "fs/entry_kind.h"
#include "install/deployment_lock_win.h"
#include "tests/win/file_testing.h"
#include "tests/win/install_fixture.h"
#include "tests/win/log_testing.h"
#include "tests/win/win_testing.h"

namespace {

using namespace wintest;

TEST(StagedNames, TheExcludedEntryInAnyLetterCaseNeverReplacesTheUpdateFolder) {
  for (const std::wstring name : {L"UPDATE", L"Update", L"uPdAtE"}) {
    SCOPED_TRACE(ToUtf8(name));
    Installation install(L"case");
    ASSERT_TRUE(install.ok());
    ASSERT_TRUE(WriteTree(install.fonts(), {{L"old.ttf", "installed font"}}));
    ASSERT_TRUE(WriteTree(install.stagedTree(), {{L"a.txt", "new a"}, {name + L"\\x.txt", "not deployed"}}));

    const LoggedRun run = RunLauncher(install);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.Errors(), std::vector<std::wstring>{}) << Joined(run.lines);
    EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\a.txt"), "new a");
    EXPECT_EQ(ReadTree(install.fonts()), (Tree{{L"old.ttf", "installed font"}}));
    EXPECT_FALSE(Exists(install.gameRoot() + L"\\Update\\x.txt"));
    EXPECT_FALSE(Exists(install.stagedTree()));
  }
}

TEST(Links, NeverFollowedWhenReplacingDeployingOrDeletingStagedEntries) {
  struct Row {
    const char* name;
    std::wstring installedLink;  // below GameRoot, pointing outside
    std::wstring stagedLink;     // below the staged tree, pointing outside
    Tree installed;
    Tree staged;
    size_t refusalLines;  // a staged link's error line, unless it lies where nothing is walked
  };
  const Row rows[] = {
      {"installed entry is a link", L"levels", L"", {}, {{L"levels\\a.lvl", "new"}, {L"b.txt", "b"}}, 0},
      {"link inside a replaced installed directory",
       L"data\\evil",
       L"",
       {{L"data\\old.txt", "old"}},
       {{L"data\\new.txt", "new"}, {L"b.txt", "b"}},
       0},
      // The excluded entry is never walked.
      {"link inside the staged update entry", L"", L"update\\evil", {}, {{L"update\\x.txt", "x"}, {L"b.txt", "b"}}, 0},
      {"link in a staged directory", L"", L"dir\\evil", {}, {{L"dir\\x.txt", "x"}, {L"b.txt", "b"}}, 1},
      {"link at the staged tree's top", L"", L"evil", {}, {{L"b.txt", "b"}}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Declared first, so it goes last: links to it are removed while they still show.
    ScratchDir outside(L"outside");
    Installation install(L"links");
    ASSERT_TRUE(install.ok());
    const Tree outsideTree = {{L"o.txt", "outside"}, {L"sub", kDirectory}, {L"sub\\p.txt", "outside too"}};
    ASSERT_TRUE(WriteTree(outside.path(), outsideTree));
    ASSERT_TRUE(WriteTree(install.gameRoot(), row.installed));
    ASSERT_TRUE(WriteTree(install.stagedTree(), row.staged));
    const std::wstring installedLink = install.gameRoot() + L"\\" + row.installedLink;
    const std::wstring stagedLink = install.stagedTree() + L"\\" + row.stagedLink;
    for (const auto& [link, wanted] :
         {std::pair{installedLink, !row.installedLink.empty()}, std::pair{stagedLink, !row.stagedLink.empty()}}) {
      if (!wanted) continue;
      ASSERT_TRUE(MakeDirs(link.substr(0, link.rfind(L'\\'))));
      ASSERT_TRUE(MakeDirectoryLink(link, outside.path()));
    }

    const LoggedRun run = RunLauncher(install);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(ReadTree(outside.path()), outsideTree) << "written or deleted through a link\n" << Joined(run.lines);
    EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\b.txt"), "b") << Joined(run.lines);
    if (!row.stagedLink.empty()) {
      // Refused with its error line; the rest is deployed and leaves the
      // staged tree, so the update does not wait for the next start.
      EXPECT_EQ(LinesStartingWith(run.Errors(), L"[Error] Linked directory not followed [" + stagedLink + L"]").size(),
                row.refusalLines)
          << Joined(run.lines);
      for (const auto& [path, content] : row.staged) {
        if (path.rfind(L"update\\", 0) == 0) continue;
        EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\" + path), content) << ToUtf8(path);
        EXPECT_FALSE(Exists(install.stagedTree() + L"\\" + path)) << ToUtf8(path) << "\n" << Joined(run.lines);
      }
      EXPECT_FALSE(Exists(install.gameRoot() + L"\\" + row.stagedLink)) << "a staged link is never deployed";
    } else {
      // Replaced as an entry where the platform removes a link as itself;
      // where it cannot (Wine follows it), the removal fails and nothing moves.
      if (IsLinkAt(installedLink)) {
        EXPECT_EQ(LinesStartingWith(run.Errors(), L"[Error] Remove old file failed, error [" +
                                                      std::to_wstring(fs::kRefusedEntry) + L"]")
                      .size(),
                  1u)
            << Joined(run.lines);
      } else {
        for (const auto& [path, content] : row.staged) {
          EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\" + path), content) << ToUtf8(path);
        }
      }
    }
    // What is left behind is links only; the test removes them as links.
    for (const std::wstring& link : {installedLink, stagedLink}) {
      if (IsLinkAt(link)) RemoveDirectoryLink(link);
    }
  }
}

// Creates a file or directory whose name Win32 paths would change.
bool CreateAsIs(const std::wstring& path, bool directory) {
  if (directory) return CreateDirectoryW(AsIs(path).c_str(), nullptr) != 0;
  const UniqueHandle file(
      CreateFileW(AsIs(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(file);
}

TEST(StagedNames, NamesWin32PathsCannotAddressAreRefusedAndTouchNothing) {
  Installation install(L"names");
  ASSERT_TRUE(install.ok());
  const Tree installed = {
      {L"a", "installed a"}, {L"b", "installed b"}, {L"lv", kDirectory}, {L"lv\\keep.txt", "installed lv"}};
  ASSERT_TRUE(WriteTree(install.gameRoot(), installed));
  const std::wstring staged = install.stagedTree();
  ASSERT_TRUE(WriteTree(staged, {{L"ok.txt", "ok"}, {L"d\\inner.txt", "inner"}}));
  const std::vector<std::pair<std::wstring, bool>> refused = {
      {L"a.", false},      {L"b ", false},   {L"lv.", true},       {L"con", false}, {L"nul", false},
      {L"aux.txt", false}, {L"com1", false}, {L"lpt1.txt", false}, {L"prn", false}, {L"d\\x.", false}};
  for (const auto& [name, directory] : refused)
    ASSERT_TRUE(CreateAsIs(staged + L"\\" + name, directory)) << ToUtf8(name);
  ASSERT_TRUE(CreateAsIs(staged + L"\\lv.\\x.txt", false));

  const LoggedRun run = RunLauncher(install);
  EXPECT_EQ(run.exitCode, 0u);
  for (const auto& [name, directory] : refused) {
    EXPECT_EQ(LinesStartingWith(run.Errors(), L"[Error] Name not deployable [" + staged + L"\\" + name + L"]").size(),
              1u)
        << ToUtf8(name) << "\n"
        << Joined(run.lines);
  }
  Tree expected = installed;
  expected[L"ok.txt"] = "ok";
  expected[L"d"] = kDirectory;
  expected[L"d\\inner.txt"] = "inner";
  EXPECT_EQ(InstalledTree(install.gameRoot()), expected);
  // The staged tree went, its odd names deleted as they are.
  EXPECT_FALSE(Exists(staged)) << Joined(run.lines);

  const LoggedRun again = RunLauncher(install);
  EXPECT_EQ(again.Errors(), std::vector<std::wstring>{}) << Joined(again.lines);

  // The stager skips the same names, each with its line, and publishes the rest.
  const ScratchDir updates(L"updates");
  const std::wstring update = updates / L"update";
  ASSERT_TRUE(WriteTree(update, {{L"ok.txt", "ok"}, {L"d\\inner.txt", "inner"}}));
  for (const auto& [name, directory] : refused)
    ASSERT_TRUE(CreateAsIs(update + L"\\" + name, directory)) << ToUtf8(name);
  const RunResult stager = RunProgram(BuildOutput(STAGE_UPDATE_EXE), L"\"" + update + L"\" \"" + install.dir() + L"\"");
  EXPECT_EQ(stager.exitCode, 0u) << stager.output;
  for (const auto& [name, directory] : refused) {
    const std::wstring line = L"Not staged, a name Windows cannot hold [" + update + L"\\" + name + L"]\r\n";
    EXPECT_NE(FromUtf8(stager.output).find(line), std::wstring::npos) << ToUtf8(name) << "\n" << stager.output;
  }
  EXPECT_EQ(ReadTree(staged), (Tree{{L"ok.txt", "ok"}, {L"d", kDirectory}, {L"d\\inner.txt", "inner"}}));
}

TEST(Leftovers, OneThatCannotBeDeletedCostsOneLinePerStartAndBlocksNothing) {
  Installation install(L"leftover");
  ASSERT_TRUE(install.ok());
  const std::wstring discard = install.discard();
  // Left by earlier starts: one that goes, one that another program holds
  // open, and the held remains of an older scheme beside the staged tree.
  ASSERT_TRUE(WriteTree(discard, {{L"loose\\x.txt", "x"}, {L"stuck\\held.txt", "held"}}));
  ASSERT_TRUE(WriteTree(install.stagedTree() + L".removing", {{L"held.txt", "held"}}));
  ASSERT_TRUE(WriteTree(install.stagedTree(), {{L"a.txt", "new a"}}));
  const std::wstring stuck = discard + L"\\stuck";
  {
    const UniqueHandle held(CreateFileW((stuck + L"\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const UniqueHandle heldOld(CreateFileW((install.stagedTree() + L".removing\\held.txt").c_str(), GENERIC_READ,
                                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held && heldOld);

    const LoggedRun first = RunLauncher(install);
    EXPECT_EQ(first.exitCode, 0u);
    EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\a.txt"), "new a");
    EXPECT_FALSE(Exists(install.stagedTree())) << Joined(first.lines);
    EXPECT_FALSE(Exists(discard + L"\\loose"));
    ASSERT_EQ(first.Errors().size(), 1u) << Joined(first.lines);
    EXPECT_EQ(LinesStartingWith(first.Errors(), L"[Error] Leftover not removed [" + stuck + L"], error [").size(), 1u)
        << Joined(first.lines);

    // The user changes the deployed file; the next start must not deploy over it.
    ASSERT_TRUE(WriteFileText(install.gameRoot() + L"\\a.txt", "changed by the user"));
    const LoggedRun second = RunLauncher(install);
    EXPECT_EQ(second.exitCode, 0u);
    EXPECT_EQ(second.Errors().size(), 1u) << Joined(second.lines);
    EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\a.txt"), "changed by the user");
  }
  const LoggedRun third = RunLauncher(install);
  EXPECT_EQ(third.Errors(), std::vector<std::wstring>{}) << Joined(third.lines);
  EXPECT_FALSE(Exists(discard)) << "the stuck leftover goes once nobody holds it";
}

// A staged tree of 900 files in 30 directories, large enough (29 MB) that
// deploying it takes a while.
Tree ManyFiles() {
  Tree tree;
  const std::string filler(32 * kKiB, 'x');
  for (int d = 0; d < 30; ++d) {
    for (int f = 0; f < 30; ++f) {
      tree[L"d" + std::to_wstring(d) + L"\\f" + std::to_wstring(f) + L".bin"] = std::to_string(d * 100 + f) + filler;
    }
  }
  return tree;
}

bool IsDeploymentLine(const std::wstring& line) {
  return line.starts_with(L"[Info] Copying [") || line.starts_with(L"[Info] Removing old file [");
}

// Two launchers of other names on one installation, both having chosen the
// staged update: one deploys it whole, then (if anything is left) the other,
// never both at once. The test holds the deployment lock until each has said
// which update it deploys, its last line before the lock: they meet there.
TEST(Deployment, TwoLaunchersOfOneInstallationNeverDeployAtOnce) {
  Installation install(L"two");
  ASSERT_TRUE(install.ok());
  const std::wstring second = install.dir() + L"\\launcher2.exe";
  ASSERT_TRUE(CopyFileW(install.launcher().c_str(), second.c_str(), FALSE));
  const Tree staged = ManyFiles();
  ASSERT_TRUE(WriteTree(install.stagedTree(), staged));

  std::optional<Result<DeploymentLock>> lock(std::in_place, DeploymentLock::Take(U(install.gameRoot())));
  ASSERT_TRUE(lock->ok());
  const std::wstring chosen =
      L"[Info] Copy Directory srcRoot[" + install.stagedTree() + L"].Path::GameRoot[" + install.gameRoot() + L"]";
  std::atomic<int> choices{0};
  const UniqueHandle bothChose(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  LogCollector log([&](const DbwinListener::Line& line) {
    if (TrimmedLineEnd(line.text) == AsDebuggerSeesIt(chosen) && ++choices == 2) SetEvent(bothChose.get());
  });
  ASSERT_TRUE(log.Start());
  const StartedProgram one = StartProgram(install.launcher());
  const StartedProgram two = StartProgram(second);
  ASSERT_TRUE(one.process && two.process);
  EXPECT_EQ(WaitForSingleObject(bothChose.get(), kWaitMs), WAIT_OBJECT_0) << "the launchers did not both choose it";
  lock.reset();
  EXPECT_EQ(WaitExitCode(one.process.get(), kWaitMs), 0u);
  EXPECT_EQ(WaitExitCode(two.process.get(), kWaitMs), 0u);

  // The deployments' lines, in the order they came: one launcher's whole
  // deployment, then (if any) the other's, never the two interleaved.
  std::vector<DWORD> deployers;
  for (const DbwinListener::Line& line : log.StopAll()) {
    if (!IsDeploymentLine(line.text)) continue;
    if (deployers.empty() || deployers.back() != line.pid) deployers.push_back(line.pid);
  }
  ASSERT_FALSE(deployers.empty());
  EXPECT_LE(deployers.size(), 2u) << "the deployments of the two launchers interleaved";

  size_t missing = 0;
  for (const auto& [path, content] : staged) {
    if (ReadFileText(install.gameRoot() + L"\\" + path) != content) ++missing;
  }
  EXPECT_EQ(missing, 0u) << "of " << staged.size() << " files";
  EXPECT_FALSE(Exists(install.stagedTree()));
}

// Another program deploying into the installation for a while (the test,
// holding the deployment lock for seconds after the launcher has come to
// it): the launcher waits it out, then deploys.
TEST(Deployment, ALauncherWaitsOutAnotherProgramsDeployment) {
  // Far longer than a moment, far shorter than the launcher's patience.
  constexpr DWORD kOtherDeploymentMs = 3000;
  Installation install(L"waits");
  ASSERT_TRUE(install.ok());
  ASSERT_TRUE(WriteTree(install.stagedTree(), {{L"a.txt", "new a"}}));

  std::optional<Result<DeploymentLock>> lock(std::in_place, DeploymentLock::Take(U(install.gameRoot())));
  ASSERT_TRUE(lock->ok());
  const std::wstring chosen =
      L"[Info] Copy Directory srcRoot[" + install.stagedTree() + L"].Path::GameRoot[" + install.gameRoot() + L"]";
  const UniqueHandle cameToTheLock(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  LogCollector log([&](const DbwinListener::Line& line) {
    if (TrimmedLineEnd(line.text) == AsDebuggerSeesIt(chosen)) SetEvent(cameToTheLock.get());
  });
  ASSERT_TRUE(log.Start());
  const StartedProgram launcher = StartProgram(install.launcher());
  ASSERT_TRUE(launcher.process);
  ASSERT_EQ(WaitForSingleObject(cameToTheLock.get(), kWaitMs), WAIT_OBJECT_0);
  Sleep(kOtherDeploymentMs);
  lock.reset();

  EXPECT_EQ(WaitExitCode(launcher.process.get(), kWaitMs), 0u);
  const std::vector<std::wstring> lines = log.Stop(launcher.id);
  EXPECT_EQ(LinesStartingWith(lines, L"[Error]"), std::vector<std::wstring>{}) << Joined(lines);
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\a.txt"), "new a");
  EXPECT_FALSE(Exists(install.stagedTree()));
}

// A stager still writing into the staged tree while the launcher deploys it:
// the launcher, held at every few of its copying lines, finds new files at the
// staged top and in a staged folder (a folder that went is never made again).
// What it did not place stays staged, and the next start deploys it.
TEST(Deployment, AStagerStillWritingLosesNothing) {
  constexpr int kLinesBetweenWrites = 50;
  Installation install(L"writer");
  ASSERT_TRUE(install.ok());
  const std::wstring staged = install.stagedTree();
  ASSERT_TRUE(WriteTree(staged, ManyFiles()));

  StartOptions suspended;
  suspended.flags = CREATE_SUSPENDED;  // its first line comes after the collector knows it
  const StartedProgram launcher = StartProgram(install.launcher(), L"", suspended);
  ASSERT_TRUE(launcher.process);
  Tree written;
  int copying = 0;
  LogCollector log([&](const DbwinListener::Line& line) {
    if (line.pid != launcher.id || !line.text.starts_with(L"[Info] Copying [")) return;
    if (++copying % kLinesBetweenWrites != 0) return;
    const std::wstring n = std::to_wstring(copying);
    for (const std::wstring& relative : {L"late" + n + L".txt", L"d7\\late" + n + L".txt"}) {
      const std::string content = "late " + ToUtf8(relative);
      if (WriteFileText(staged + L"\\" + relative, content)) written[relative] = content;
    }
  });
  ASSERT_TRUE(log.Start());
  ResumeThread(launcher.thread.get());
  EXPECT_EQ(WaitExitCode(launcher.process.get(), kWaitMs), 0u);
  const std::vector<std::wstring> lines = log.Stop(launcher.id);
  ASSERT_FALSE(written.empty()) << "nothing was written while the launcher deployed";
  EXPECT_EQ(
      LinesStartingWith(lines, L"[Error]"),
      std::vector<std::wstring>{AsDebuggerSeesIt(L"[Error] Update kept in [" + staged + L"]: deployment incomplete")})
      << Joined(lines);

  // The next start deploys what stayed staged.
  const LoggedRun next = RunLauncher(install);
  EXPECT_EQ(next.exitCode, 0u);
  EXPECT_EQ(next.Errors(), std::vector<std::wstring>{}) << Joined(next.lines);
  EXPECT_FALSE(Exists(staged));
  size_t lost = 0;
  for (const auto& [relative, content] : written) {
    if (ReadFileText(install.gameRoot() + L"\\" + relative) != content) ++lost;
  }
  EXPECT_EQ(lost, 0u) << "of " << written.size() << " files written while the launcher ran\n" << Joined(lines);
}

TEST(BinaryOption, ATrailingSeparatorNamesTheSameStagingDirectory) {
  Installation install(L"binary");
  ASSERT_TRUE(install.ok());
  ASSERT_TRUE(WriteTree(install.stagedTree(), {{L"a.txt", "new a"}}));

  const LoggedRun first = RunLauncher(install, L"-binary=\\win\\");
  EXPECT_EQ(first.exitCode, 0u);
  EXPECT_EQ(first.Errors(), std::vector<std::wstring>{}) << Joined(first.lines);
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\a.txt"), "new a");
  EXPECT_FALSE(Exists(install.stagedTree()));

  ASSERT_TRUE(WriteFileText(install.gameRoot() + L"\\a.txt", "changed by the user"));
  const LoggedRun second = RunLauncher(install, L"-binary=\\win\\");
  EXPECT_EQ(second.Errors(), std::vector<std::wstring>{}) << Joined(second.lines);
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\a.txt"), "changed by the user");
}

TEST(BinaryOption, NeverNamesTheInstalledFonts) {
  for (const std::wstring value : {L"\\res", L"\\res\\fonts", L"\\RES\\Fonts\\"}) {
    SCOPED_TRACE(ToUtf8(value));
    Installation install(L"fonts");
    ASSERT_TRUE(install.ok());
    const Tree fonts = {{L"f.ttf", "installed font"}, {L"sub", kDirectory}, {L"sub\\g.ttf", "installed too"}};
    ASSERT_TRUE(WriteTree(install.fonts(), fonts));

    const LoggedRun run = RunLauncher(install, L"-binary=" + value);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(ReadTree(install.fonts()), fonts) << Joined(run.lines);
    EXPECT_FALSE(Exists(install.gameRoot() + L"\\f.ttf")) << "deployed loose into the installation";
    EXPECT_FALSE(Exists(install.gameRoot() + L"\\fonts"));
  }
}

}  // namespace

namespace {

// A folder the launcher uses that is itself a link (not only a folder on the
// way to it): the discard folder, the staged update's folder, the installed
// fonts' folder. Nothing in the folder it points at is moved, written or
// deleted, whatever is staged.
TEST(Links, AFolderTheLauncherUsesThatIsItselfALinkIsNeverFollowed) {
  struct Row {
    const char* name;
    std::wstring link;  // below GameRoot
  };
  const Row rows[] = {{"discard folder", L"Update\\.discarded"},
                      {"staged update folder", L"Update\\" SERVER_HOST L"\\win"},
                      {"installed fonts folder", kFontsBelowRoot}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ScratchDir outside(L"outside");
    const Installation install(L"lastlink");
    ASSERT_TRUE(install.ok());
    const Tree outsideTree = {{L"x.txt", "outside"}, {L"sub", kDirectory}, {L"sub\\y.ttf", "outside too"}};
    ASSERT_TRUE(WriteTree(outside.path(), outsideTree));
    const std::wstring link = install.gameRoot() + L"\\" + row.link;
    ASSERT_TRUE(MakeDirs(link.substr(0, link.rfind(L'\\'))));
    ASSERT_TRUE(MakeDirectoryLink(link, outside.path()));
    if (!IsLinkAt(install.stagedTree())) {
      ASSERT_TRUE(WriteTree(install.stagedTree(), {{L"a.txt", "new a"}, {kFontsBelowRoot + L"\\f.ttf", "font"}}));
    }

    for (int start = 0; start < 2; ++start) {
      const LoggedRun run = RunLauncher(install);
      EXPECT_EQ(run.exitCode, 0u);
      EXPECT_EQ(ReadTree(outside.path()), outsideTree) << Joined(run.lines);
      EXPECT_EQ(LinesStartingWith(run.Errors(), L"[Error] Linked directory not followed [" + link + L"]").size(), 1u)
          << Joined(run.lines);
    }
    EXPECT_FALSE(Exists(install.gameRoot() + L"\\x.txt")) << "deployed from behind the link";
    RemoveDirectoryLink(link);
  }
}

// What a deployment kept in the discard folder (content it could not put
// back, a running launcher's batch) survives the next start's clean-up of
// leftovers; only what killed launchers left goes.
TEST(Leftovers, TheStartTimeCleanUpKeepsWhatADeploymentKept) {
  const Installation install(L"kept");
  ASSERT_TRUE(install.ok());
  const std::wstring discard = install.discard();
  ASSERT_TRUE(WriteTree(discard, {{L"1-2-3.unplaced\\content.txt", "kept for good"},
                                  {L"4-5-6\\left.txt", "left by a killed launcher"},
                                  {L"7-8-9\\running.txt", "a running launcher's"}}));
  // A launcher that runs holds its batch open without delete sharing.
  const UniqueHandle running(CreateFileW((discard + L"\\7-8-9").c_str(), FILE_LIST_DIRECTORY,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(running);
  ASSERT_TRUE(WriteTree(install.stagedTree(), {{L"a.txt", "new a"}}));

  const LoggedRun run = RunLauncher(install);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.Errors(), std::vector<std::wstring>{}) << Joined(run.lines);
  EXPECT_EQ(ReadFileText(discard + L"\\1-2-3.unplaced\\content.txt"), "kept for good");
  EXPECT_EQ(ReadFileText(discard + L"\\7-8-9\\running.txt"), "a running launcher's");
  EXPECT_FALSE(Exists(discard + L"\\4-5-6"));
}

}  // namespace
