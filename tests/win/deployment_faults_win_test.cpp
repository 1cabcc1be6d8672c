// A staged update against faults, with the whole launcher under Wine: killed
// at each step of its deployment (and then the staged update left, withdrawn,
// deleted or replaced), an installed file or font held open by another
// program, read-only files, Chinese names and long paths.
#include <windows.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/win/file_testing.h"
#include "tests/win/install_fixture.h"
#include "tests/win/log_testing.h"
#include "tests/win/win_testing.h"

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

TEST(DeploymentFaults, KilledAtEachStepTheNextStartCompletesTheUpdate) {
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
TEST(DeploymentFaults, KilledThenTheStagedUpdateWithdrawnDeletedOrReplacedLosesNothing) {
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

// An installed entry held open by another program (a running program's image,
// the editor drawing with a font): it cannot be set aside this time. It stays
// as it was, everything else is copied into place, the update stays staged
// whole, and the next start deploys it.
TEST(DeploymentFaults, AHeldInstalledEntryKeepsTheUpdateUntilTheNextStart) {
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

// A relative path whose full destination below `root` is `units` long:
// directories of 100 units, then a file name that makes up the rest.
std::wstring PathOfLength(const std::wstring& root, size_t units) {
  std::wstring path;
  while (root.size() + 1 + path.size() + 100 + 1 + 10 < units) path += std::wstring(100, L'd') + L"\\";
  return path + std::wstring(units - root.size() - 1 - path.size(), L'f');
}

// Directories leading to a relative file path, as tree entries.
void AddWithParents(Tree& tree, const std::wstring& file, const std::string& content) {
  for (size_t at = file.find(L'\\'); at != std::wstring::npos; at = file.find(L'\\', at + 1)) {
    tree[file.substr(0, at)] = kDirectory;
  }
  tree[file] = content;
}

TEST(DeploymentFaults, ReadOnlyChineseAndLongPathsAreDeployed) {
  Installation install(L"odd");
  ASSERT_TRUE(install.ok());
  const std::wstring root = install.gameRoot();
  struct Row {
    std::string name;
    Tree old;
    Tree staged;
    std::vector<std::wstring> readOnly;  // old files marked read-only
  };
  std::vector<Row> rows = {
      {"read-only files replaced",
       {{L"ro.txt", "old"}, {L"d", kDirectory}, {L"d\\ro.txt", "old"}},
       {{L"ro.txt", "new"}, {L"d", kDirectory}, {L"d\\ro.txt", "new"}},
       {L"ro.txt", L"d\\ro.txt"}},
      {"Chinese names",
       {{L"\u5173\u5361", kDirectory}, {L"\u5173\u5361\\\u65e7.txt", "old"}},
       {{L"\u5173\u5361", kDirectory}, {L"\u5173\u5361\\\u5730\u56fe 1.txt", "new"}},
       {}},
  };
  for (const size_t units : {259u, 260u, 261u, 2040u}) {
    Row row{"destination path of " + std::to_string(units) + " units", {}, {}, {}};
    AddWithParents(row.staged, PathOfLength(root, units), "new " + std::to_string(units));
    rows.push_back(row);
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The editor of the previous row may still be on its way out: keep it.
    for (const auto& [path, content] : ReadTree(root)) {
      if (path.find(L'\\') == std::wstring::npos && path != EDITOR_NAME L".exe") RemoveTree(root + L"\\" + path);
    }
    ASSERT_TRUE(WriteTree(root, row.old));
    for (const std::wstring& path : row.readOnly) {
      ASSERT_TRUE(SetFileAttributesW((root + L"\\" + path).c_str(), FILE_ATTRIBUTE_READONLY));
    }
    ASSERT_TRUE(MakeDirs(install.stagedTree()));
    ASSERT_TRUE(WriteTree(install.stagedTree(), row.staged));

    ASSERT_EQ(RunLauncher(install).exitCode, 0u);
    Tree expected = row.old;
    for (const auto& [path, content] : row.staged) {
      const std::wstring below = path + L"\\";
      std::erase_if(expected, [&below](const auto& entry) { return entry.first.rfind(below, 0) == 0; });
      expected[path] = content;
    }
    // Read-only entries and paths past MAX_PATH are replaced too; the
    // update is deployed whole and its staged tree removed.
    EXPECT_FALSE(Exists(install.stagedTree()));
    EXPECT_EQ(Differences(InstalledTree(root), expected), "");
  }
}

}  // namespace
