// Links and names from outside, with the whole launcher under Wine: what
// whoever can write the staging area or the installation may put there.
// Links to files (staged, installed, inside replaced folders, in a real
// tree, swapped in while they are deployed), links to folders (in the
// trees, and as the folders the launcher uses), staged files with a second
// name outside, and staged names that are not what they seem (the update
// folder in another letter case, names Win32 paths cannot address or
// Windows cannot hold, another entry's 8.3 alias, an entry that can be
// neither moved nor read), for the launcher and, where it shares the rule,
// the stager. Nothing outside the installation changes and no update is
// kept waiting. Left to other programs: each class of entry against the
// file-system layer's operations (fs_win_test), the log file's links
// (log_win_test) and the stager's own links (stage_update_win_test).
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fs/entry_kind.h"
#include "tests/win/file_testing.h"
#include "tests/win/install_fixture.h"
#include "tests/win/log_testing.h"
#include "tests/win/unix_side.h"
#include "tests/win/win_testing.h"
#include "win/owned.h"

using namespace wintest;

namespace {

const Tree kOutside = {{L"t.txt", "outside file"},
                       {L"h.txt", "outside, second name"},
                       {L"d", kDirectory},
                       {L"d\\o.txt", "outside folder"}};

struct LinkRow {
  const char* name;
  Tree installed;
  Tree staged;
  // Makes the links once both trees are written.
  std::function<bool(const Installation&, const std::wstring& outside)> link;
  Tree expected;  // the installation afterwards
};

TEST(FileLinks, NeitherDeployedNorFollowedWhereverTheyStand) {
  if (const std::string why = WhyNoSymbolicLinks(); !why.empty()) GTEST_SKIP() << why;
  const LinkRow rows[] = {
      {"staged at the top",
       {},
       {{L"a.txt", "new a"}},
       [](const Installation& install, const std::wstring& outside) {
         return MakeSymbolicLink(install.stagedTree() + L"\\evil.txt", outside + L"\\t.txt");
       },
       {{L"a.txt", "new a"}}},
      // Opened, it has the name its folder lists: only its whole path tells.
      {"staged, named like its target",
       {},
       {{L"a.txt", "new a"}},
       [](const Installation& install, const std::wstring& outside) {
         return MakeSymbolicLink(install.stagedTree() + L"\\t.txt", outside + L"\\t.txt");
       },
       {{L"a.txt", "new a"}}},
      {"staged inside a staged folder",
       {},
       {{L"levels\\a.lvl", "new a"}, {L"levels\\b.lvl", "new b"}},
       [](const Installation& install, const std::wstring& outside) {
         return MakeSymbolicLink(install.stagedTree() + L"\\levels\\evil.lvl", outside + L"\\t.txt");
       },
       {{L"levels", kDirectory}, {L"levels\\a.lvl", "new a"}, {L"levels\\b.lvl", "new b"}}},
      {"installed, replaced by a staged file",
       {{L"keep.txt", "kept"}},
       {{L"evil.txt", "new evil"}, {L"a.txt", "new a"}},
       [](const Installation& install, const std::wstring& outside) {
         return MakeSymbolicLink(install.gameRoot() + L"\\evil.txt", outside + L"\\t.txt");
       },
       // Under Wine the link cannot be set aside as itself: nothing replaces
       // it this time, and the rest is copied.
       {{L"keep.txt", "kept"}, {L"a.txt", "new a"}, {L"evil.txt", "outside file"}}},
      {"inside an installed folder that an update replaces",
       {{L"levels\\old.lvl", "old"}},
       {{L"levels\\new.lvl", "new"}},
       [](const Installation& install, const std::wstring& outside) {
         return MakeSymbolicLink(install.gameRoot() + L"\\levels\\evil.lvl", outside + L"\\t.txt");
       },
       {{L"levels", kDirectory}, {L"levels\\new.lvl", "new"}}},
  };
  for (const LinkRow& row : rows) {
    SCOPED_TRACE(row.name);
    const ScratchDir outside(L"outside");
    const Installation install(L"filelinks");
    ASSERT_TRUE(install.ok());
    ASSERT_TRUE(WriteTree(outside.path(), kOutside));
    ASSERT_TRUE(WriteTree(install.gameRoot(), row.installed));
    ASSERT_TRUE(WriteTree(install.stagedTree(), row.staged));
    ASSERT_TRUE(row.link(install, outside.path()));

    for (int start = 0; start < 2; ++start) {
      const LoggedRun run = RunLauncher(install);
      EXPECT_EQ(run.exitCode, 0u);
      EXPECT_EQ(ReadTree(outside.path()), kOutside) << "written, moved or deleted through a link\n"
                                                    << Joined(run.lines);
    }
    EXPECT_EQ(InstalledTree(install.gameRoot()), row.expected);
  }
}

// A staged copy of a time-zone database: real files, and relative links
// between them, as a stager of real trees would bring. The files arrive, the
// links do not, and nothing is lost.
TEST(FileLinks, ARealTreeOfRelativeLinksArrivesWithoutItsLinks) {
  if (const std::string why = WhyNoSymbolicLinks(); !why.empty()) GTEST_SKIP() << why;
  const Installation install(L"zoneinfo");
  ASSERT_TRUE(install.ok());
  Tree files;
  const std::wstring regions[] = {L"America", L"Europe", L"Asia"};
  for (const std::wstring& region : regions) {
    for (int city = 0; city < 40; ++city) {
      files[L"zoneinfo\\" + region + L"\\City" + std::to_wstring(city)] = ToUtf8(region) + std::to_string(city);
    }
  }
  ASSERT_TRUE(WriteTree(install.stagedTree(), files));
  // Aliases: links one and two folders up, and one beside.
  ASSERT_TRUE(MakeDirs(install.stagedTree() + L"\\zoneinfo\\US") &&
              MakeDirs(install.stagedTree() + L"\\zoneinfo\\Etc"));
  std::vector<std::pair<std::string, std::string>> links;
  for (int city = 0; city < 40; ++city) {
    const std::string n = std::to_string(city);
    links.insert(links.end(), {{"US/Alias" + n, "../America/City" + n},
                               {"Etc/Alias" + n, "../Europe/City" + n},
                               {"Asia/Same" + n, "City" + n}});
  }
  ASSERT_TRUE(MakeRelativeLinks(install.stagedTree() + L"\\zoneinfo", links));

  const LoggedRun run = RunLauncher(install);
  EXPECT_EQ(run.exitCode, 0u);
  Tree expected = files;
  for (const wchar_t* folder :
       {L"zoneinfo", L"zoneinfo\\America", L"zoneinfo\\Europe", L"zoneinfo\\Asia", L"zoneinfo\\US", L"zoneinfo\\Etc"}) {
    expected[folder] = kDirectory;
  }
  EXPECT_EQ(InstalledTree(install.gameRoot()), expected) << "a file lost or a link deployed\n" << Joined(run.lines);
  EXPECT_EQ(LinesStartingWith(run.Errors(), L"[Error] Linked file not followed [").size(), 120u);
  EXPECT_FALSE(Exists(install.stagedTree()));
}

// The file number of the file at `path` (0 when it cannot be read).
ULONGLONG FileNumberOf(const std::wstring& path) {
  const UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !GetFileInformationByHandle(file.get(), &info)) return 0;
  return (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

// Whoever writes the staging area swaps a staged file and a staged folder for
// links to outside, and another staged file for a second name of a file
// outside, right after the launcher has opened them for their move: a
// watcher on the Unix side (fanotify, as root) holds the open, stops the
// launcher, lets the open complete, swaps, and lets the launcher go on.
// Wherever a move by path then takes the link or the second name, it never
// counts as placed: it has its line, nothing outside changes (the outside
// file keeps its one name), and the next start is not kept waiting.
TEST(FileLinks, SwappedForLinksBetweenTheCheckAndTheMoveNeverCountAsPlaced) {
  if (!RunningUnderWine()) {
    GTEST_SKIP() << "Wine only: the swap is made by a watcher on Wine's Unix side; on Windows, "
                    "FileSystemLayer.ARenameMovesTheCheckedEntryNotTheLinkSwappedIn checks the rename through the "
                    "checked handle";
  }
  if (RunShell("command -v python3 && command -v pgrep") != 0) GTEST_SKIP() << "the watcher needs python3 and pgrep";
  const ScratchDir outside(L"outside");
  const ScratchDir work(L"watcher");
  const Installation install(L"swaps");
  ASSERT_TRUE(install.ok());
  ASSERT_TRUE(WriteTree(outside.path(), kOutside));
  const Tree update = {{L"victim.txt", "staged file"},
                       {L"victimdir\\x.txt", "staged folder"},
                       {L"second.txt", "staged file, swapped for a second name"},
                       {L"a.txt", "new a"}};
  ASSERT_TRUE(WriteTree(install.stagedTree(), update));

  // A staged file is opened twice (its class, then its move), the staged
  // folder once (its move): each is swapped at that open. The launcher is
  // found while it pauses before its deployment.
  const std::string watcher =
      "import ctypes, os, select, signal, struct, subprocess, sys, time\n"
      "staged, target, dirtarget, hardtarget, marker, ready = sys.argv[1:7]\n"
      "libc = ctypes.CDLL(None, use_errno=True)\n"
      "fd = libc.fanotify_init(0x4, os.O_RDONLY)\n"
      "open(ready, 'w').close()\n"
      "end = time.time() + 60\n"
      "pids = []\n"
      "while not pids and time.time() < end:\n"
      "  out = subprocess.run(['pgrep', '-f', marker], capture_output=True, text=True).stdout\n"
      "  pids = [int(p) for p in out.split() if int(p) != os.getpid()]\n"
      "  time.sleep(0.02)\n"
      "if fd < 0 or libc.fanotify_mark(fd, 1, ctypes.c_uint64(0x10000 | 0x08000000 | 0x40000000), -100, "
      "staged.encode()):\n"
      "  sys.exit('fanotify refused')\n"
      "want = {'victim.txt': 2, 'victimdir': 1, 'second.txt': 2}\n"
      "seen = {}\n"
      "while want and time.time() < end:\n"
      "  if not select.select([fd], [], [], 1)[0]: continue\n"
      "  buf = os.read(fd, 4096)\n"
      "  at = 0\n"
      "  while at < len(buf):\n"
      "    size, version, reserved, metadata, mask, efd, pid = struct.unpack_from('IBBHQii', buf, at)\n"
      "    at += size\n"
      "    name = os.path.basename(os.readlink('/proc/self/fd/%d' % efd))\n"
      "    seen[name] = seen.get(name, 0) + 1\n"
      "    swap = want.get(name) == seen[name]\n"
      "    if swap:\n"
      "      del want[name]\n"
      "      for p in pids: os.kill(p, signal.SIGSTOP)\n"
      "    os.write(fd, struct.pack('iI', efd, 1))\n"
      "    os.close(efd)\n"
      "    if not swap: continue\n"
      "    try:\n"
      "      time.sleep(0.05)\n"
      "      p = os.path.join(staged, name)\n"
      "      if name == 'victimdir':\n"
      "        os.rename(p, p + '.aside'); os.symlink(dirtarget, p)\n"
      "      elif name == 'second.txt':\n"
      "        os.link(hardtarget, p + '.l'); os.rename(p + '.l', p)\n"
      "      else:\n"
      "        os.symlink(target, p + '.l'); os.rename(p + '.l', p)\n"
      "      print('swapped', name, pids, flush=True)\n"
      "    finally:\n"
      "      for p in pids: os.kill(p, signal.SIGCONT)\n";
  ASSERT_TRUE(WriteFileText(work / L"watcher.py", watcher));
  const std::wstring dirName = install.dir().substr(install.dir().rfind(L'\\') + 1);
  const std::string ready = ShellPath(work.path()) + "/ready";
  ASSERT_EQ(
      RunShell("(python3 " + ShellPath(work / L"watcher.py") + " " + ShellPath(install.stagedTree()) + " " +
               ShellPath(outside / L"t.txt") + " " + ShellPath(outside / L"d") + " " + ShellPath(outside / L"h.txt") +
               " '" + ToUtf8(dirName) + "' " + ready + " </dev/null >" + ShellPath(work.path()) +
               "/watcher.log 2>&1 &) && for i in $(seq 100); do [ -e " + ready + " ] && break; sleep 0.05; done"),
      0);
  const LoggedRun run = RunLauncher(install);
  EXPECT_EQ(run.exitCode, 0u) << Joined(run.lines);
  EXPECT_EQ(ReadTree(outside.path()), kOutside) << "written, moved or deleted through a link";
  const std::string swaps = ReadFileText(work / L"watcher.log");
  if (swaps.find("fanotify refused") != std::string::npos) GTEST_SKIP() << "this machine refuses fanotify";
  EXPECT_NE(swaps.find("swapped victim.txt"), std::string::npos) << swaps;
  EXPECT_NE(swaps.find("swapped victimdir"), std::string::npos) << swaps;
  EXPECT_NE(swaps.find("swapped second.txt"), std::string::npos) << swaps;
  // Every link in the installation has its line: none counts as placed.
  for (const auto& [name, kind] : {std::pair{L"victim.txt", L"file"}, std::pair{L"victimdir", L"directory"}}) {
    const std::wstring installed = install.gameRoot() + L"\\" + name;
    if (RunShell("test -L " + ShellPath(installed)) != 0) continue;
    const std::wstring line =
        AsDebuggerSeesIt(std::wstring(L"[Error] Linked ") + kind + L" not followed [" + installed + L"]");
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), line), 1) << ToUtf8(name) << " arrived as a link unsaid\n"
                                                                       << Joined(run.lines);
  }
  // The second name that took the staged file's place went out again, with
  // its line: nothing installed is the outside file.
  const std::wstring second = install.gameRoot() + L"\\second.txt";
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(),
                       AsDebuggerSeesIt(L"[Error] Entry changed while deployed [" + second + L"]")),
            1)
      << Joined(run.lines);
  const ULONGLONG outsideNumber = FileNumberOf(outside / L"h.txt");
  ASSERT_NE(outsideNumber, 0u);
  const auto outsideKeptToItself = [&] {
    EXPECT_EQ(NamesOf(outside / L"h.txt"), 1u) << "the outside file got a name in the installation";
    for (const auto& [path, content] : InstalledTree(install.gameRoot())) {
      if (content == kDirectory) continue;
      EXPECT_NE(FileNumberOf(install.gameRoot() + L"\\" + path), outsideNumber)
          << ToUtf8(path) << " is the outside file";
    }
  };
  outsideKeptToItself();
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\a.txt"), "new a");
  const LoggedRun next = RunLauncher(install);
  EXPECT_EQ(next.exitCode, 0u);
  EXPECT_EQ(LinesStartingWith(next.lines, L"[Error] Update kept").size(), 0u) << Joined(next.lines);
  EXPECT_FALSE(Exists(install.stagedTree()));
  EXPECT_EQ(ReadTree(outside.path()), kOutside);
  outsideKeptToItself();
}

TEST(FolderLinks, NeverFollowedWhenReplacingDeployingOrDeletingStagedEntries) {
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
                                                      std::to_wstring(fs::kNotAReparsePoint) + L"]")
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

// A folder the launcher uses that is itself a link (not only a folder on the
// way to it): the discard folder, the staged update's folder, the installed
// fonts' folder. Nothing in the folder it points at is moved, written or
// deleted, whatever is staged.
TEST(FolderLinks, AFolderTheLauncherUsesThatIsItselfALinkIsNeverFollowed) {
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

// A staged file whose second name lies outside is copied into place: the
// installed file has one name, and what the elevated editor writes to it
// never reaches the file outside.
TEST(HardLinks, AStagedFileWithASecondNameOutsideIsCopiedNeverRenamed) {
  if (const std::string why = WhyNoHardLinks(); !why.empty()) GTEST_SKIP() << why;
  const ScratchDir outside(L"outside");
  const Installation install(L"hardlinks");
  ASSERT_TRUE(install.ok());
  ASSERT_TRUE(WriteTree(outside.path(), kOutside));
  ASSERT_TRUE(WriteTree(install.stagedTree(), {{L"plain.txt", "plain"}, {L"levels\\x.lvl", "x"}}));
  ASSERT_TRUE(MakeHardLink(install.stagedTree() + L"\\settings.ini", outside / L"h.txt"));
  ASSERT_TRUE(MakeHardLink(install.stagedTree() + L"\\levels\\settings.ini", outside / L"h.txt"));

  const LoggedRun run = RunLauncher(install);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.Errors(), std::vector<std::wstring>{}) << Joined(run.lines);
  for (const std::wstring& placed :
       {install.gameRoot() + L"\\settings.ini", install.gameRoot() + L"\\levels\\settings.ini"}) {
    SCOPED_TRACE(ToUtf8(placed));
    EXPECT_EQ(ReadFileText(placed), "outside, second name");
    EXPECT_EQ(NamesOf(placed), 1u);
    ASSERT_TRUE(WriteFileText(placed, "written by the editor"));
  }
  EXPECT_EQ(ReadTree(outside.path()), kOutside);
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\plain.txt"), "plain");
  EXPECT_FALSE(Exists(install.stagedTree()));
}

// A staged file with a second name is copied, so it is still staged when the
// deployment ends. Rewritten after its copy (a stager still writing, the same
// size), it is no longer what was copied: it stays staged, and the next start
// deploys it. The launcher is held at its fonts' line, which follows the tree.
TEST(HardLinks, AStagedCopyRewrittenMeanwhileStaysForTheNextStart) {
  if (const std::string why = WhyNoHardLinks(); !why.empty()) GTEST_SKIP() << why;
  const ScratchDir outside(L"outside");
  const Installation install(L"rewritten");
  ASSERT_TRUE(install.ok());
  ASSERT_TRUE(WriteTree(outside.path(), {{L"h.txt", "first"}}));
  ASSERT_TRUE(WriteTree(install.stagedTree(), {{kFontsBelowRoot + L"\\f.ttf", "font"}}));
  const std::wstring stagedFile = install.stagedTree() + L"\\settings.ini";
  ASSERT_TRUE(MakeHardLink(stagedFile, outside / L"h.txt"));

  bool rewritten = false;
  DebuggedRun launcher(install.launcher(), L"", [&](const DebuggedRun::Line& line) {
    if (rewritten || !line.text.starts_with(L"[Info] Copying [") || !line.text.ends_with(L"\\f.ttf]")) return;
    rewritten = ReadFileText(install.gameRoot() + L"\\settings.ini") == "first" && WriteFileText(stagedFile, "again");
  });
  ASSERT_TRUE(launcher.started());
  EXPECT_EQ(launcher.Wait(kWaitMs), 0u);
  const std::vector<std::wstring> lines = launcher.Lines();
  ASSERT_TRUE(rewritten) << "not copied before the fonts\n" << Joined(lines);
  EXPECT_EQ(LinesStartingWith(lines, L"[Error]"),
            std::vector<std::wstring>{L"[Error] Update kept in [" + install.stagedTree() + L"]: deployment incomplete"})
      << Joined(lines);
  EXPECT_EQ(ReadFileText(stagedFile), "again") << "the rewritten file left with the staged tree";

  const LoggedRun next = RunLauncher(install);
  EXPECT_EQ(next.exitCode, 0u);
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\settings.ini"), "again");
  EXPECT_FALSE(Exists(install.stagedTree()));
}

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

// Names other systems write into folders that Windows lists but cannot open
// by name. They are refused with their line, never keep the update waiting,
// and never stop the stager.
TEST(StagedNames, NamesWindowsCannotHoldNeitherBlockTheUpdateNorTheStager) {
  if (!RunningUnderWine()) GTEST_SKIP() << "Wine only: names Windows cannot hold are made from Wine's Unix side";
  const std::vector<std::string> names = {"q\"uote", "st*ar", "que?ry", "le<ss", "gre>ater", "pi|pe", "line\nbreak"};
  const ScratchDir updates(L"updates");
  const Installation install(L"oddnames");
  ASSERT_TRUE(install.ok());
  const Tree update = {{L"a.txt", "new a"}, {L"levels\\b.lvl", "new b"}};
  for (const std::wstring& root : {install.stagedTree(), updates / L"update"}) {
    ASSERT_TRUE(WriteTree(root, update));
    for (const std::string& name : names) {
      ASSERT_TRUE(MakeUnixNamedFile(root, name, "odd"));
      ASSERT_TRUE(MakeUnixNamedFile(root + L"\\levels", name, "odd"));
    }
  }

  const LoggedRun first = RunLauncher(install);
  EXPECT_EQ(first.exitCode, 0u);
  EXPECT_EQ(LinesStartingWith(first.Errors(), L"[Error] Name not deployable [").size(), 2 * names.size())
      << Joined(first.lines);
  EXPECT_EQ(InstalledTree(install.gameRoot()),
            (Tree{{L"a.txt", "new a"}, {L"levels", kDirectory}, {L"levels\\b.lvl", "new b"}}));
  EXPECT_FALSE(Exists(install.stagedTree())) << "the update waits for ever\n" << Joined(first.lines);

  // What no name reaches costs at most a line per start, never the update.
  const LoggedRun second = RunLauncher(install);
  EXPECT_EQ(LinesStartingWith(second.lines, L"[Error] Update kept").size(), 0u);
  EXPECT_LE(second.Errors().size(), 1u) << Joined(second.lines);

  // The stager skips them with a line and publishes the rest.
  const RunResult staged =
      RunProgram(BuildOutput(STAGE_UPDATE_EXE), L"\"" + (updates / L"update") + L"\" \"" + install.dir() + L"\"");
  EXPECT_EQ(staged.exitCode, 0u) << staged.output;
  EXPECT_EQ(ReadTree(install.stagedTree()),
            (Tree{{L"a.txt", "new a"}, {L"levels", kDirectory}, {L"levels\\b.lvl", "new b"}}));
}

// A staged name that is the 8.3 alias Windows gives an installed file or
// folder names that entry: it is refused with its line, the installed entry
// stays as it was, the rest is deployed, and the next update too.
TEST(StagedNames, AnotherInstalledEntrysShortNameIsRefusedAndBlocksNothing) {
  const Installation install(L"aliases");
  ASSERT_TRUE(install.ok());
  const Tree installed = {{L"longfilename.txt", "installed long file"},
                          {L"averylongfoldername\\kept.txt", "installed long folder"}};
  ASSERT_TRUE(WriteTree(install.gameRoot(), installed));
  const auto shortName = [&install](const std::wstring& name) {
    wchar_t buffer[MAX_PATH] = {};
    const std::wstring path = install.gameRoot() + L"\\" + name;
    const DWORD length = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
    const std::wstring shortPath(buffer, length);
    return shortPath.substr(shortPath.rfind(L'\\') + 1);
  };
  const std::wstring fileAlias = shortName(L"longfilename.txt");
  const std::wstring folderAlias = shortName(L"averylongfoldername");
  if (fileAlias == L"longfilename.txt" || folderAlias == L"averylongfoldername") {
    GTEST_SKIP() << "this volume gives no short names";
  }
  ASSERT_TRUE(WriteTree(install.stagedTree(), {{fileAlias, "staged over the alias"},
                                               {folderAlias + L"\\x.txt", "staged over the alias"},
                                               {L"new.txt", "new"}}));

  const LoggedRun first = RunLauncher(install);
  EXPECT_EQ(first.exitCode, 0u);
  std::vector<std::wstring> errors = first.Errors();
  std::vector<std::wstring> refusals = {
      AsDebuggerSeesIt(L"[Error] Name not deployable [" + install.stagedTree() + L"\\" + fileAlias + L"]"),
      AsDebuggerSeesIt(L"[Error] Name not deployable [" + install.stagedTree() + L"\\" + folderAlias + L"]")};
  // In the listing's order.
  std::sort(errors.begin(), errors.end());
  std::sort(refusals.begin(), refusals.end());
  EXPECT_EQ(errors, refusals) << Joined(first.lines);
  Tree expected = WithFolders(installed);
  expected[L"new.txt"] = "new";
  EXPECT_EQ(InstalledTree(install.gameRoot()), expected);
  EXPECT_FALSE(Exists(install.stagedTree())) << "the update waits for ever";

  const ScratchDir next(L"next");
  ASSERT_TRUE(WriteTree(next.path(), {{L"next.txt", "next"}}));
  const RunResult published =
      RunProgram(BuildOutput(STAGE_UPDATE_EXE), L"\"" + next.path() + L"\" \"" + install.dir() + L"\"");
  ASSERT_EQ(published.exitCode, 0u) << published.output;
  const LoggedRun second = RunLauncher(install);
  EXPECT_EQ(second.Errors(), std::vector<std::wstring>{}) << Joined(second.lines);
  expected[L"next.txt"] = "next";
  EXPECT_EQ(InstalledTree(install.gameRoot()), expected);
}

// A staged entry that can be neither moved nor read (a pipe, made from the
// Unix side; on Windows, an entry whose rights deny the launcher) is refused
// with its line: the rest is deployed, and neither the next start nor the
// stager waits for it. Staged by the launcher's own deployment, or found by
// the stager in the update it combines with.
TEST(StagedNames, AnEntryThatCanBeNeitherMovedNorReadBlocksNothing) {
  if (!RunningUnderWine()) {
    GTEST_SKIP() << "Wine only: a pipe in a folder is made from Wine's Unix side (an entry whose rights deny the "
                    "launcher is the Windows equivalent, not made here)";
  }
  for (const bool stagerFirst : {false, true}) {
    SCOPED_TRACE(stagerFirst ? "the stager publishes on top of it" : "the launcher finds it");
    const Installation install(L"pipes");
    ASSERT_TRUE(install.ok());
    ASSERT_TRUE(WriteTree(install.stagedTree(), {{L"a.txt", "new a"}, {L"levels\\b.lvl", "new b"}}));
    ASSERT_EQ(RunShell("mkfifo " + ShellPath(install.stagedTree()) + "/pipe " + ShellPath(install.stagedTree()) +
                       "/levels/pipe"),
              0);
    const ScratchDir next(L"next");
    ASSERT_TRUE(WriteTree(next.path(), {{L"next.txt", "next"}}));
    const auto publish = [&] {
      RunResult published =
          RunProgram(BuildOutput(STAGE_UPDATE_EXE), L"\"" + next.path() + L"\" \"" + install.dir() + L"\"");
      EXPECT_EQ(published.exitCode, 0u) << published.output;
      return published;
    };
    if (stagerFirst) {
      const RunResult published = publish();
      EXPECT_NE(published.output.find("Not kept from the update staged before, it cannot be read"), std::string::npos)
          << published.output;
    }
    const LoggedRun first = RunLauncher(install);
    EXPECT_EQ(first.exitCode, 0u);
    EXPECT_EQ(LinesStartingWith(first.lines, L"[Error] Update kept").size(), 0u) << Joined(first.lines);
    if (!stagerFirst) {
      // The pipe at the top, and the one in the folder (copied, as a folder with it cannot move as it is).
      EXPECT_EQ(LinesStartingWith(first.Errors(), L"[Error] Entry not deployable [" + install.stagedTree()).size(), 2u)
          << Joined(first.lines);
    }
    EXPECT_FALSE(Exists(install.stagedTree())) << "the update waits for ever";
    EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\a.txt"), "new a");
    EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\levels\\b.lvl"), "new b");

    if (!stagerFirst) publish();
    const LoggedRun second = RunLauncher(install);
    EXPECT_EQ(LinesStartingWith(second.lines, L"[Error] Update kept").size(), 0u) << Joined(second.lines);
    EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\next.txt"), "next");
    EXPECT_FALSE(Exists(install.stagedTree()));
  }
}

}  // namespace
