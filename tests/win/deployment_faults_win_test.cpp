// A deployment against faults, with the whole launcher under Wine: killed at
// each step and inside the set-aside (and then the staged update left,
// withdrawn, deleted or replaced), an installed entry held open by another
// program, what earlier deployments left to delete (held, kept, or deleted
// while the editor already runs), a disk that fills up during a copying
// deployment, and another launcher, another program or a stager still
// writing at the same time. The deployment when nothing goes wrong:
// deploy_win_test; links and odd names: links_and_names_win_test; the
// stager's own faults: stage_update_win_test.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "install/deployment_lock_win.h"
#include "tests/win/box_testing.h"
#include "tests/win/editor_testing.h"
#include "tests/win/file_testing.h"
#include "tests/win/install_fixture.h"
#include "tests/win/launch_testing.h"
#include "tests/win/log_testing.h"
#include "tests/win/splash_testing.h"
#include "tests/win/unix_side.h"
#include "tests/win/win_testing.h"
#include "win/owned.h"

namespace {

using namespace wintest;

// The installation before the update: `keep` lies outside the staged names,
// `data` and `top.txt` are replaced by the update.
const Tree kOldInstallation = {
    {L"keep", kDirectory},     {L"keep\\k.txt", "old keep"}, {L"keep.txt", "old keep file"}, {L"data", kDirectory},
    {L"data\\old.txt", "old"}, {L"data\\s0", kDirectory},    {L"data\\s0\\f0.bin", "old"},   {L"top.txt", "old top"},
};

// A staged tree large enough that a deployment and a removal each take a while.
Tree StagedUpdate() {
  Tree tree{{L"top.txt", "new top"}, {L"data", kDirectory}};
  const std::string filler(4096, 'x');
  for (int d = 0; d < 10; ++d) {
    const std::wstring dir = L"data\\s" + std::to_wstring(d);
    tree[dir] = kDirectory;
    for (int f = 0; f < 30; ++f) {
      const std::wstring file = dir + L"\\f" + std::to_wstring(f) + L".bin";
      tree[file] = ToUtf8(file) + filler;
    }
  }
  return tree;
}

// What the installation must hold once the update is in: the old entries
// outside the staged names, and the staged entries exactly.
Tree Updated(const Tree& staged) {
  Tree expected = staged;
  for (const auto& [path, content] : kOldInstallation) {
    if (path.rfind(L"keep", 0) == 0) expected[path] = content;
  }
  return expected;
}

void Prepare(const Installation& install, const Tree& staged) {
  RemoveTree(install.gameRoot() + L"\\data");
  RemoveTree(install.gameRoot() + L"\\Update");
  ASSERT_TRUE(WriteTree(install.gameRoot(), kOldInstallation));
  ASSERT_TRUE(MakeDirs(install.stagedTree()));
  ASSERT_TRUE(WriteTree(install.stagedTree(), staged));
}

// Kills the launcher at the `occurrence`-th line that begins with `prefix`,
// as it writes it: whatever comes before that line has been done, nothing
// after. Its lines up to there; the last is that line when it was killed there.
std::vector<std::wstring> KillAtLine(const Installation& install, const std::wstring& prefix, int occurrence) {
  int seen = 0;
  DebuggedRun run(install.launcher(), L"", [&](const DebuggedRun::Line& line) {
    if (line.text.starts_with(prefix) && ++seen == occurrence) TerminateProcess(line.process, kEndedByTheTest);
  });
  run.Wait(kWaitMs);
  return run.Lines();
}

TEST(KilledDeployment, KilledAtEachStepTheNextStartCompletesTheUpdate) {
  Installation install(L"steps");
  ASSERT_TRUE(install.ok());
  const Tree staged = StagedUpdate();
  // Every staged entry has its copying line, a renamed folder's content included.
  const int placements = static_cast<int>(staged.size());
  struct Moment {
    const char* name;
    std::wstring prefix;
    int occurrence;
  };
  // The staged tree replaces "data" and "top.txt": both are set aside before
  // the first of them is moved into place.
  const Moment moments[] = {
      {"update chosen, the deployment lock not yet taken", L"[Info] Copy Directory srcRoot[", 1},
      {"every replaced entry set aside, nothing placed", L"[Info] Removing old file [", 1},
      {"one entry placed, the other set aside", L"[Info] Removing old file [", 2},
      {"first staged entry about to be placed", L"[Info] Copying [", 1},
      {"in the middle of a renamed tree's lines", L"[Info] Copying [", 40},
      {"last staged entry's line, the staged tree not yet taken out", L"[Info] Copying [", placements},
      {"editor being started, deletion ahead", L"[Info] executing cmd [", 1},
      {"deleting what was set aside", L"[Info] launcher will exit", 1},
  };
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.name);
    Prepare(install, staged);
    const std::vector<std::wstring> lines = KillAtLine(install, moment.prefix, moment.occurrence);
    ASSERT_TRUE(!lines.empty() && lines.back().starts_with(moment.prefix) &&
                LinesStartingWith(lines, moment.prefix).size() == static_cast<size_t>(moment.occurrence))
        << Joined(lines);

    ASSERT_EQ(RunLauncher(install).exitCode, 0u);
    EXPECT_EQ(Differences(InstalledTree(install.gameRoot()), Updated(staged)), "");
    EXPECT_FALSE(Exists(install.stagedTree()));
    EXPECT_FALSE(Exists(install.discard())) << "set-aside content left behind";
  }
}

// The installed tree below `root` as (top-level name -> its subtree); the
// subtree of a file is the file alone.
std::map<std::wstring, Tree> ByTopLevelEntry(const Tree& tree) {
  std::map<std::wstring, Tree> entries;
  for (const auto& [path, content] : tree) entries[path.substr(0, path.find(L'\\'))][path] = content;
  return entries;
}

// Where any top-level entry of `installed` is neither `before`'s nor
// `after`'s whole, or one of theirs is missing: "" when each is one or the other.
std::string NeitherOldNorNew(const Tree& installed, const Tree& before, const Tree& after) {
  const std::map<std::wstring, Tree> now = ByTopLevelEntry(installed);
  const std::map<std::wstring, Tree> old = ByTopLevelEntry(before);
  const std::map<std::wstring, Tree> updated = ByTopLevelEntry(after);
  std::string faults;
  std::map<std::wstring, Tree> names = old;
  names.insert(updated.begin(), updated.end());
  names.insert(now.begin(), now.end());
  for (const auto& [name, unused] : names) {
    const auto it = now.find(name);
    const Tree mine = it == now.end() ? Tree{} : it->second;
    const bool asBefore = old.contains(name) ? mine == old.at(name) : mine.empty();
    const bool asAfter = updated.contains(name) && mine == updated.at(name);
    if (!asBefore && !asAfter) faults += ToUtf8(name) + (mine.empty() ? " missing; " : " neither old nor new; ");
  }
  return faults;
}

// Whatever is done to the staged update after a launcher was killed in the
// middle of its deployment, the next start leaves every installed entry
// whole, old or new, and none missing: what the dead launcher had set aside
// goes back where nothing replaced it, with a line naming its batch.
TEST(KilledDeployment, KilledThenTheStagedUpdateWithdrawnDeletedOrReplacedLosesNothing) {
  Installation install(L"recover");
  ASSERT_TRUE(install.ok());
  const Tree staged = StagedUpdate();
  const Tree third = {{L"top.txt", "third top"}, {L"data\\third.txt", "third"}, {L"extra.txt", "third extra"}};
  const ScratchDir thirdFolder(L"third");
  ASSERT_TRUE(WriteTree(thirdFolder.path(), third));
  enum class Then { kNothing, kWithdrawn, kDeleted, kReplaced };
  struct Moment {
    const char* name;
    std::wstring prefix;
    int occurrence;
    bool setAside;  // the kill leaves installed entries set aside and not yet replaced
  };
  const Moment moments[] = {
      {"every replaced entry set aside, nothing placed", L"[Info] Removing old file [", 1, true},
      {"one entry placed, the other set aside", L"[Info] Removing old file [", 2, true},
      {"in the middle of a renamed tree's lines", L"[Info] Copying [", 40, true},
      {"editor being started, deletion ahead", L"[Info] executing cmd [", 1, false},
  };
  const struct {
    const char* name;
    Then then;
  } follow[] = {{"nothing", Then::kNothing},
                {"withdrawn", Then::kWithdrawn},
                {"staging folder deleted by hand", Then::kDeleted},
                {"another update published", Then::kReplaced}};
  for (const auto& after : follow) {
    for (const Moment& moment : moments) {
      SCOPED_TRACE(std::string(after.name) + ", killed: " + moment.name);
      Prepare(install, staged);
      RemoveTree(install.gameRoot() + L"\\extra.txt");
      const Tree old = InstalledTree(install.gameRoot());
      const std::vector<std::wstring> lines = KillAtLine(install, moment.prefix, moment.occurrence);
      ASSERT_TRUE(!lines.empty() && lines.back().starts_with(moment.prefix)) << Joined(lines);

      switch (after.then) {
        case Then::kNothing:
          break;
        case Then::kWithdrawn:
          ASSERT_EQ(RunProgram(BuildOutput(STAGE_UPDATE_EXE), L"--withdraw \"" + install.dir() + L"\"").exitCode, 0u);
          break;
        case Then::kDeleted:
          RemoveTree(install.stagedTree());
          break;
        case Then::kReplaced:
          ASSERT_EQ(
              RunProgram(BuildOutput(STAGE_UPDATE_EXE), L"\"" + thirdFolder.path() + L"\" \"" + install.dir() + L"\"")
                  .exitCode,
              0u);
          break;
      }
      const LoggedRun next = RunLauncher(install);
      ASSERT_EQ(next.exitCode, 0u);
      EXPECT_EQ(LinesStartingWith(next.lines, L"[Info] Recovered the deployment of a launcher that ended early [" +
                                                  install.discard() + L"\\")
                    .size(),
                moment.setAside ? 1u : 0u)
          << Joined(next.lines);
      switch (after.then) {
        case Then::kNothing:
          EXPECT_EQ(Differences(InstalledTree(install.gameRoot()), Updated(staged)), "") << Joined(next.lines);
          break;
        case Then::kReplaced:
          // Published on top of what the killed launcher left staged: the
          // third update names every entry the second did.
          EXPECT_EQ(Differences(InstalledTree(install.gameRoot()), Updated(WithFolders(third))), "")
              << Joined(next.lines);
          break;
        default:
          EXPECT_EQ(NeitherOldNorNew(InstalledTree(install.gameRoot()), old, Updated(staged)), "")
              << Joined(next.lines);
          break;
      }
      EXPECT_FALSE(Exists(install.stagedTree()));
      EXPECT_FALSE(Exists(install.discard())) << "set-aside content left behind";
    }
  }
}

// Killed inside the set-aside itself: one replaced entry already renamed
// into the batch, the other still in place. No line is written there, so a
// watcher on the Unix side (fanotify, as root) holds the launcher's open of
// the second replaced entry once the first has left its place, and kills the
// launcher (SIGKILL; found by its folder's name on its command line) before
// that open completes. Only the journal, written
// before the first rename, tells the next start where the first one came
// from: with the update withdrawn or deleted, it goes back, and every
// installed entry is old or new, none missing.
TEST(KilledDeployment, KilledInsideTheSetAsideThenWithdrawnOrDeletedLosesNothing) {
  if (!OnUnixSide()) GTEST_SKIP() << "no line falls inside the set-aside: the kill is a watcher on Wine's Unix side";
  if (RunShell("command -v python3 && command -v pgrep") != 0) GTEST_SKIP() << "the watcher needs python3 and pgrep";
  Installation install(L"setaside");
  ASSERT_TRUE(install.ok());
  const Tree staged = StagedUpdate();
  // Both replaced by the staged tree, and set aside in one go.
  const std::wstring replaced[] = {L"data", L"top.txt"};
  const std::string watcher =
      "import ctypes, os, select, signal, struct, subprocess, sys, time\n"
      "root, marker, ready = sys.argv[1:4]\n"
      "replaced = ('data', 'top.txt')\n"
      "libc = ctypes.CDLL(None, use_errno=True)\n"
      "fd = libc.fanotify_init(0x4, os.O_RDONLY)\n"
      "if fd < 0 or libc.fanotify_mark(fd, 1, ctypes.c_uint64(0x10000 | 0x08000000 | 0x40000000), -100, "
      "root.encode()):\n"
      "  print('fanotify refused', flush=True)\n"
      "  open(ready, 'w').close()\n"
      "  sys.exit(1)\n"
      "open(ready, 'w').close()\n"
      "end = time.time() + 60\n"
      "killed = False\n"
      "while not killed and time.time() < end:\n"
      "  if not select.select([fd], [], [], 1)[0]: continue\n"
      "  buf = os.read(fd, 4096)\n"
      "  at = 0\n"
      "  while at < len(buf):\n"
      "    size, version, reserved, metadata, mask, efd, pid = struct.unpack_from('IBBHQii', buf, at)\n"
      "    at += size\n"
      "    name = os.path.basename(os.readlink('/proc/self/fd/%d' % efd))\n"
      "    gone = [n for n in replaced if not os.path.lexists(os.path.join(root, n))]\n"
      "    if not killed and name in replaced and gone and name not in gone:\n"
      "      out = subprocess.run(['pgrep', '-f', marker], capture_output=True, text=True).stdout\n"
      "      pids = [int(p) for p in out.split() if int(p) != os.getpid()]\n"
      "      for p in pids:\n"
      "        try: os.kill(p, signal.SIGKILL)\n"
      "        except ProcessLookupError: pass\n"
      "      killed = bool(pids)\n"
      "      print('killed', pids, 'at the open of', name, 'once', gone, 'left', flush=True)\n"
      "    os.write(fd, struct.pack('iI', efd, 1))\n"
      "    os.close(efd)\n";
  const std::wstring dirName = install.dir().substr(install.dir().rfind(L'\\') + 1);
  for (const bool withdrawn : {true, false}) {
    SCOPED_TRACE(withdrawn ? "withdrawn" : "staging folder deleted by hand");
    Prepare(install, staged);
    const Tree old = InstalledTree(install.gameRoot());
    const ScratchDir work(L"watcher");
    ASSERT_TRUE(WriteFileText(work / L"watcher.py", watcher));
    const std::string ready = ShellPath(work / L"ready");
    ASSERT_EQ(RunShell("(python3 " + ShellPath(work / L"watcher.py") + " " + ShellPath(install.gameRoot()) + " '" +
                       ToUtf8(dirName) + "' " + ready + " </dev/null >" + ShellPath(work / L"watcher.log") +
                       " 2>&1 &) && for i in $(seq 100); do [ -e " + ready + " ] && break; sleep 0.05; done"),
              0);
    const LoggedRun killed = RunLauncher(install);
    const std::string seen = ReadFileText(work / L"watcher.log");
    if (seen.find("fanotify refused") != std::string::npos) GTEST_SKIP() << "this machine refuses fanotify";
    ASSERT_NE(seen.find("killed ["), std::string::npos) << seen << Joined(killed.lines);
    // Killed inside the set-aside: one replaced entry gone from its place, the other still there.
    ASSERT_NE(Exists(install.gameRoot() + L"\\" + replaced[0]), Exists(install.gameRoot() + L"\\" + replaced[1]))
        << seen;

    if (withdrawn) {
      ASSERT_EQ(RunProgram(BuildOutput(STAGE_UPDATE_EXE), L"--withdraw \"" + install.dir() + L"\"").exitCode, 0u);
    } else {
      RemoveTree(install.stagedTree());
    }
    const LoggedRun next = RunLauncher(install);
    ASSERT_EQ(next.exitCode, 0u);
    EXPECT_EQ(LinesStartingWith(next.lines, L"[Info] Recovered the deployment of a launcher that ended early [" +
                                                install.discard() + L"\\")
                  .size(),
              1u)
        << Joined(next.lines);
    EXPECT_EQ(NeitherOldNorNew(InstalledTree(install.gameRoot()), old, Updated(staged)), "") << Joined(next.lines);
    EXPECT_FALSE(Exists(install.stagedTree()));
    EXPECT_FALSE(Exists(install.discard())) << "set-aside content left behind";
  }
}

// An installed entry held open by another program (a running program's image,
// the editor drawing with a font): it cannot be set aside this time. It stays
// as it was, everything else is copied into place, the update stays staged
// whole, and the next start deploys it.
TEST(HeldEntries, AHeldInstalledEntryKeepsTheUpdateUntilTheNextStart) {
  struct Row {
    const char* name;
    Tree installed;
    Tree staged;
    std::wstring held;  // below the installation's platform folder
  };
  const Row rows[] = {
      {"installed file",
       {{L"busy.dll", "old busy"}},
       {{L"a.txt", "new a"}, {L"busy.dll", "new busy"}, {L"sub\\b.txt", "new b"}},
       L"busy.dll"},
      {"installed font",
       {{kFontsBelowRoot + L"\\f.ttf", "old font"}},
       {{L"a.txt", "new a"}, {kFontsBelowRoot + L"\\f.ttf", "new font"}, {kFontsBelowRoot + L"\\g.ttf", "new g"}},
       kFontsBelowRoot + L"\\f.ttf"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Installation install(L"held");
    ASSERT_TRUE(install.ok());
    ASSERT_TRUE(WriteTree(install.gameRoot(), row.installed));
    ASSERT_TRUE(WriteTree(install.stagedTree(), row.staged));
    const std::wstring held = install.gameRoot() + L"\\" + row.held;
    const std::string heldContent = ReadFileText(held);
    {
      // Opened as a running program holds its image: no delete sharing.
      const UniqueHandle holder(CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(holder);
      const LoggedRun run = RunLauncher(install);
      EXPECT_EQ(run.exitCode, 0u) << "the editor starts all the same";
      const std::vector<std::wstring> errors = run.Errors();
      ASSERT_EQ(errors.size(), 2u) << Joined(run.lines);
      EXPECT_TRUE(errors[0].starts_with(L"[Error] Remove old file failed, error [")) << Joined(errors);
      EXPECT_EQ(errors[1],
                AsDebuggerSeesIt(L"[Error] Update kept in [" + install.stagedTree() + L"]: deployment incomplete"));
      EXPECT_EQ(ReadTree(install.stagedTree()), WithFolders(row.staged)) << "the update is kept whole";
      for (const auto& [path, content] : row.staged) {
        if (content == kDirectory) continue;
        EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\" + path), path == row.held ? heldContent : content)
            << ToUtf8(path);
      }
    }

    const LoggedRun next = RunLauncher(install);
    EXPECT_EQ(next.exitCode, 0u);
    EXPECT_EQ(next.Errors(), std::vector<std::wstring>{}) << Joined(next.lines);
    for (const auto& [path, content] : row.staged) {
      if (content != kDirectory) {
        EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\" + path), content) << ToUtf8(path);
      }
    }
    EXPECT_FALSE(Exists(install.stagedTree()));
  }
}

}  // namespace

namespace {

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

// A dead launcher's journal, replayed entry by entry. What it set aside and
// recorded placed goes with its batch (its replacement stands in its place);
// what it set aside and had not placed goes back where its place is empty,
// and where something else has taken the place meanwhile it is kept aside for
// good, never deleted.
TEST(Leftovers, ADeadLaunchersBatchIsReplayedEntryByEntryAndLosesNothing) {
  const Installation install(L"replay");
  ASSERT_TRUE(install.ok());
  const std::wstring batch = install.discard() + L"\\4-5-6";
  ASSERT_TRUE(WriteTree(batch, {{L"0", "old placed"}, {L"1", "old empty"}, {L"2", "old taken"}}));
  ASSERT_TRUE(WriteTree(install.gameRoot(), {{L"placed.txt", "new placed"}, {L"taken.txt", "someone else's"}}));
  // As the launcher writes it: UTF-16LE, a record a line, the placed ones named again.
  std::string journal;
  for (const char c : std::string("ORV discard journal 1\n0\tplaced.txt\n1\tempty.txt\n2\ttaken.txt\nplaced\t0\n")) {
    journal += c;
    journal += '\0';
  }
  ASSERT_TRUE(WriteFileText(batch + L"\\journal", journal));

  const LoggedRun run = RunLauncher(install);
  ASSERT_EQ(run.exitCode, 0u);
  EXPECT_EQ(LinesStartingWith(run.lines, L"[Info] Recovered the deployment of a launcher that ended early [" + batch +
                                             L"]: 1 entries put back")
                .size(),
            1u)
      << Joined(run.lines);
  EXPECT_EQ(run.Errors(), std::vector<std::wstring>{L"[Error] MoveFile failed [183]"}) << Joined(run.lines);
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\empty.txt"), "old empty");
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\placed.txt"), "new placed");
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\taken.txt"), "someone else's");
  Tree left = ReadTree(install.discard());
  std::erase_if(left, [](const auto& entry) { return entry.second == kDirectory; });
  ASSERT_EQ(left.size(), 1u) << "the batch is gone, what was kept aside stays";
  EXPECT_TRUE(left.begin()->first.ends_with(L".unplaced")) << ToUtf8(left.begin()->first);
  EXPECT_EQ(left.begin()->second, "old taken");
}

// What an update replaced is deleted after the editor's start: the editor,
// the splash's close and a second launcher of the same name do not wait for
// it. A file of the replaced folder, held open by another program once it is
// set aside, makes the deletion say so; the launcher's deleting thread is
// held at that line while the rest goes on.
TEST(Leftovers, DeletingWhatAnUpdateReplacedDelaysNeitherTheEditorNorTheNextLauncher) {
  Installation installation(L"e2e");
  const std::wstring data = installation.gameRoot() + L"\\data";
  ASSERT_TRUE(WriteTree(data, {{L"old.txt", "old"}, {L"held.txt", "held"}}));
  ASSERT_TRUE(WriteTree(installation.stagedTree(), {{L"data\\new.txt", "new"}}));
  const EnvScope environment = EditorEnvironment(installation);

  UniqueHandle held;
  std::unique_ptr<SuspendedThread> deleting;
  const UniqueHandle deletionHeld(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DebuggedRun first(installation.launcher(), L"", [&](const DebuggedRun::Line& line) {
    if (line.text.starts_with(L"[Info] Copying [") && !held) {
      // Set aside by now: held where it waits for its deletion.
      for (const auto& [path, content] : ReadTree(installation.discard())) {
        if (path.ends_with(L"\\held.txt")) {
          held.reset(CreateFileW((installation.discard() + L"\\" + path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        }
      }
    } else if (line.text.starts_with(L"[Error] Leftover not removed [") && !deleting) {
      deleting = std::make_unique<SuspendedThread>(line.threadId);
      SetEvent(deletionHeld.get());
    }
  });
  ASSERT_TRUE(first.started());
  ASSERT_EQ(WaitForSingleObject(deletionHeld.get(), kWaitMs), WAIT_OBJECT_0) << Joined(first.Lines());
  ASSERT_TRUE(deleting->held());

  // While the deletion stands still: the editor runs, the splash is gone,
  // the launcher's name is free, and the launcher itself is still there.
  EXPECT_TRUE(WaitForRecords(installation.record(), 1));
  EXPECT_TRUE(WaitUntil([] { return FindSplash() == nullptr; })) << "the splash waited for the deletion";
  EXPECT_TRUE(WaitUntil([&] {
    return !UniqueHandle(OpenMutexW(SYNCHRONIZE, FALSE, installation.launcherName().c_str()));
  })) << "the launcher keeps its name while it deletes";
  EXPECT_EQ(WaitForSingleObject(first.process(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  const StartedProgram second = StartProgram(installation.launcher());
  ASSERT_TRUE(second.process);
  MessageBoxSeen box;
  bool refused = false;
  ASSERT_TRUE(WaitUntil([&] {
    refused = WaitForMessageBox(kErrorCaption, 0, box) && box.processId == second.id;
    return refused || WaitForSingleObject(second.process.get(), 0) == WAIT_OBJECT_0;
  }));
  if (refused) Answer(box, IDOK);
  EXPECT_FALSE(refused) << ToUtf8(box.text);
  EXPECT_EQ(WaitExitCode(second.process.get(), kWaitMs), 0u);
  EXPECT_TRUE(WaitForRecords(installation.record(), 2));
  EXPECT_EQ(WaitForSingleObject(first.process(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the deletion went on";

  held.reset();
  deleting->Resume();
  EXPECT_EQ(first.Wait(kWaitMs), 0u);
  EXPECT_EQ(ReadTree(data), (Tree{{L"new.txt", "new"}}));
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
TEST(ConcurrentDeployment, TwoLaunchersOfOneInstallationNeverDeployAtOnce) {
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
TEST(ConcurrentDeployment, ALauncherWaitsOutAnotherProgramsDeployment) {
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

// The lock is named after the installation's platform folder as the file
// system compares names: another letter case of the same path (a launcher
// started through another spelling, the stager's long form) takes the same
// lock, whether the path is all ASCII (mapped by the launcher itself) or not
// (mapped by the platform); another installation's is another lock.
TEST(ConcurrentDeployment, TheLockIsTheInstallationsWhateverTheLetterCaseOfItsPath) {
  const struct {
    const char* name;
    std::wstring held;
    std::wstring asked;
    bool sameLock;
  } rows[] = {
      {"ASCII, another letter case", L"C:\\Apps\\Orv Lock\\Win", L"c:\\APPS\\orv lOCK\\win", true},
      {"beyond ASCII, another letter case", L"C:\\Spiele\\\u00c4pfel\\Win", L"C:\\SPIELE\\\u00e4PFEL\\WIN", true},
      {"another installation", L"C:\\Apps\\Orv Lock\\Win", L"C:\\Apps\\Orv Lock 2\\Win", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Result<DeploymentLock> held = DeploymentLock::Take(U(row.held), 0);
    ASSERT_TRUE(held);
    // Asked from another thread: the holder's own thread would take its mutex again.
    ErrorCode asked = 0;
    std::thread([&] {
      const Result<DeploymentLock> other = DeploymentLock::Take(U(row.asked), 0);
      asked = other ? 0 : other.error();
    }).join();
    EXPECT_EQ(asked, row.sameLock ? ErrorCode{ERROR_TIMEOUT} : ErrorCode{0});
  }
}

// A stager still writing into the staged tree while the launcher deploys it:
// the launcher, held at every few of its copying lines, finds new files at the
// staged top and in a staged folder (a folder that went is never made again).
// What it did not place stays staged, and the next start deploys it.
TEST(ConcurrentDeployment, AStagerStillWritingLosesNothing) {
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

}  // namespace
