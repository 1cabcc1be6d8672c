// The whole launcher under Wine against what the file-system layer exists
// for: links to files staged, installed and inside replaced folders, staged
// entries swapped for links while they are deployed, a staged file with a
// second name outside, a disk that fills up during a copying deployment,
// names Windows cannot hold or that are another entry's 8.3 alias, an entry
// that can be neither moved nor read, and a real tree of relative links.
// In each, nothing outside the installation changes and nothing installed is
// left half placed.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/win/file_testing.h"
#include "tests/win/install_fixture.h"
#include "tests/win/log_testing.h"
#include "tests/win/unix_side.h"
#include "tests/win/win_testing.h"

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
  if (!OnUnixSide()) GTEST_SKIP() << "links to files are made from Wine's Unix side";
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
  if (!OnUnixSide()) GTEST_SKIP() << "links to files are made from Wine's Unix side";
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
  std::string script = "cd " + ShellPath(install.stagedTree() + L"\\zoneinfo") + " && mkdir US Etc";
  for (int city = 0; city < 40; ++city) {
    const std::string n = std::to_string(city);
    script += " && ln -s ../America/City" + n + " US/Alias" + n + " && ln -s ../Europe/City" + n + " Etc/Alias" + n +
              " && ln -s City" + n + " Asia/Same" + n;
  }
  ASSERT_EQ(RunShell(script), 0);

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

// A staged file whose second name lies outside is copied into place: the
// installed file has one name, and what the elevated editor writes to it
// never reaches the file outside.
TEST(HardLinks, AStagedFileWithASecondNameOutsideIsCopiedNeverRenamed) {
  if (!OnUnixSide()) GTEST_SKIP() << "second names are made from Wine's Unix side";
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
  if (!OnUnixSide()) GTEST_SKIP() << "second names are made from Wine's Unix side";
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

// An installation on a small disk. An installed file held open keeps the
// deployment from renaming (it copies instead); the disk fills up during the
// copy. The installed file stays as it was, no part of the copy is left, and
// the update waits whole for the next start.
TEST(FullDisk, ACopyingDeploymentThatRunsOutOfSpaceLeavesTheInstalledFiles) {
  const ScratchDir scratch(L"fulldisk");
  ASSERT_TRUE(MakeDirs(scratch / L"mount"));
  const SmallDisk disk(scratch / L"mount", 16 * kMiB);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::wstring dir = scratch / L"mount\\inst";
  const std::wstring gameRoot = dir + L"\\" PLATFORM_DIR_NAME;
  const std::wstring staged = gameRoot + L"\\Update\\" SERVER_HOST L"\\win";  // where the default candidate lies
  ASSERT_TRUE(MakeDirs(gameRoot));
  ASSERT_TRUE(CopyFileW(BuildOutput(LAUNCHER_EXE).c_str(), (dir + L"\\launcher.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(BuildOutput(SAMPLE_EDITOR_EXE).c_str(), (gameRoot + L"\\" EDITOR_NAME L".exe").c_str(), FALSE));
  // A file and a folder whose copies cannot fit.
  const Tree installed = {{L"big.bin", "old big"},
                          {L"locked.dat", "old locked"},
                          {L"data\\d.txt", "old d"},
                          {L"levels\\big.lvl", "old level"}};
  const std::string big(2500000, 'n');
  const Tree update = {{L"big.bin", big},         {L"locked.dat", "new locked"}, {L"data", kDirectory},
                       {L"data\\d.txt", "new d"}, {L"levels", kDirectory},       {L"levels\\big.lvl", big}};
  ASSERT_TRUE(WriteTree(gameRoot, installed));
  ASSERT_TRUE(WriteTree(staged, update));
  // All but a megabyte of the disk taken: less than the staged file.
  ASSERT_TRUE(SmallDisk::Fill(scratch / L"mount\\filler", kMiB));

  {
    const UniqueHandle held(CreateFileW((gameRoot + L"\\locked.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    const LoggedRun run = RunLogged(dir + L"\\launcher.exe");
    EXPECT_EQ(run.exitCode, 0u) << "the editor starts all the same\n" << Joined(run.lines);
    EXPECT_EQ(
        LinesStartingWith(run.Errors(), L"[Error] Copy file failed, error [" + std::to_wstring(ERROR_DISK_FULL)).size(),
        2u)
        << Joined(run.lines);
    EXPECT_EQ(ReadFileText(gameRoot + L"\\big.bin"), "old big") << "the installed file was lost or cut";
    EXPECT_EQ(ReadTree(gameRoot + L"\\levels"), (Tree{{L"big.lvl", "old level"}})) << "the installed folder was lost\n"
                                                                                   << Joined(run.lines);
    EXPECT_EQ(ReadTree(staged), update) << "the update is kept whole";
  }
  EXPECT_EQ(ReadFileText(gameRoot + L"\\locked.dat"), "old locked");

  // With room again, the next start deploys it whole.
  ASSERT_TRUE(DeleteFileW((scratch / L"mount\\filler").c_str()));
  const LoggedRun again = RunLogged(dir + L"\\launcher.exe");
  EXPECT_EQ(again.exitCode, 0u);
  EXPECT_EQ(InstalledTree(gameRoot), update) << Joined(again.lines);
  EXPECT_FALSE(Exists(staged));
}

// Names other systems write into folders that Windows lists but cannot open
// by name. They are refused with their line, never keep the update waiting,
// and never stop the stager.
TEST(StagedNames, NamesWindowsCannotHoldNeitherBlockTheUpdateNorTheStager) {
  if (!OnUnixSide()) GTEST_SKIP() << "such names are made from Wine's Unix side";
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

// Whoever writes the staging area swaps a staged file and a staged folder for
// links to outside right after the launcher has opened them for their move:
// a watcher on the Unix side (fanotify, as root) holds the open, stops the
// launcher, lets the open complete, swaps, and lets the launcher go on.
// Wherever a move by path then takes the link, it never counts as placed: it
// has its line, nothing outside changes, and the next start is not kept
// waiting.
TEST(FileLinks, SwappedForLinksBetweenTheCheckAndTheMoveNeverCountAsPlaced) {
  if (!OnUnixSide()) GTEST_SKIP() << "links are made from Wine's Unix side";
  if (RunShell("command -v python3 && command -v pgrep") != 0) GTEST_SKIP() << "the watcher needs python3 and pgrep";
  const ScratchDir outside(L"outside");
  const ScratchDir work(L"watcher");
  const Installation install(L"swaps");
  ASSERT_TRUE(install.ok());
  ASSERT_TRUE(WriteTree(outside.path(), kOutside));
  const Tree update = {{L"victim.txt", "staged file"}, {L"victimdir\\x.txt", "staged folder"}, {L"a.txt", "new a"}};
  ASSERT_TRUE(WriteTree(install.stagedTree(), update));

  // The staged file is opened twice (its class, then its move), the staged
  // folder once (its move): each is swapped at that open. The launcher is
  // found while it pauses before its deployment.
  const std::string watcher =
      "import ctypes, os, select, signal, struct, subprocess, sys, time\n"
      "staged, target, dirtarget, marker, ready = sys.argv[1:6]\n"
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
      "want = {'victim.txt': 2, 'victimdir': 1}\n"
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
      "      else:\n"
      "        os.symlink(target, p + '.l'); os.rename(p + '.l', p)\n"
      "      print('swapped', name, pids, flush=True)\n"
      "    finally:\n"
      "      for p in pids: os.kill(p, signal.SIGCONT)\n";
  ASSERT_TRUE(WriteFileText(work / L"watcher.py", watcher));
  const std::wstring dirName = install.dir().substr(install.dir().rfind(L'\\') + 1);
  const std::string ready = ShellPath(work.path()) + "/ready";
  ASSERT_EQ(RunShell("(python3 " + ShellPath(work / L"watcher.py") + " " + ShellPath(install.stagedTree()) + " " +
                     ShellPath(outside / L"t.txt") + " " + ShellPath(outside / L"d") + " '" + ToUtf8(dirName) + "' " +
                     ready + " </dev/null >" + ShellPath(work.path()) +
                     "/watcher.log 2>&1 &) && for i in $(seq 100); do [ -e " + ready + " ] && break; sleep 0.05; done"),
            0);
  const LoggedRun run = RunLauncher(install);
  EXPECT_EQ(run.exitCode, 0u) << Joined(run.lines);
  EXPECT_EQ(ReadTree(outside.path()), kOutside) << "written, moved or deleted through a link";
  const std::string swaps = ReadFileText(work / L"watcher.log");
  if (swaps.find("fanotify refused") != std::string::npos) GTEST_SKIP() << "this machine refuses fanotify";
  EXPECT_NE(swaps.find("swapped victim.txt"), std::string::npos) << swaps;
  EXPECT_NE(swaps.find("swapped victimdir"), std::string::npos) << swaps;
  // Every link in the installation has its line: none counts as placed.
  for (const auto& [name, kind] : {std::pair{L"victim.txt", L"file"}, std::pair{L"victimdir", L"directory"}}) {
    const std::wstring installed = install.gameRoot() + L"\\" + name;
    if (RunShell("test -L " + ShellPath(installed)) != 0) continue;
    const std::wstring line =
        AsDebuggerSeesIt(std::wstring(L"[Error] Linked ") + kind + L" not followed [" + installed + L"]");
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), line), 1) << ToUtf8(name) << " arrived as a link unsaid\n"
                                                                       << Joined(run.lines);
  }
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\a.txt"), "new a");
  const LoggedRun next = RunLauncher(install);
  EXPECT_EQ(next.exitCode, 0u);
  EXPECT_EQ(LinesStartingWith(next.lines, L"[Error] Update kept").size(), 0u) << Joined(next.lines);
  EXPECT_FALSE(Exists(install.stagedTree()));
  EXPECT_EQ(ReadTree(outside.path()), kOutside);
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
  if (!OnUnixSide()) GTEST_SKIP() << "pipes are made from Wine's Unix side";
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
