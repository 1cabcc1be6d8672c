// A staged update against faults, with the whole launcher under Wine: killed
// at random moments while it deploys or removes the staged tree, a destination
// file held open by another program, read-only files, Chinese names and long
// paths.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/win/deploy_testing.h"
#include "tests/win/install_fixture.h"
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
  expected[EDITOR_NAME L".exe"] = "";
  return expected;
}

// The installation's tree, the editor by its presence only.
Tree Installed(const Installation& install) {
  Tree tree = ReadTree(install.gameRoot());
  // The folders above the staged tree stay; they are not part of the installation.
  std::erase_if(tree, [](const auto& entry) { return entry.first.rfind(L"Update", 0) == 0; });
  if (tree.count(EDITOR_NAME L".exe")) tree[EDITOR_NAME L".exe"] = "";
  return tree;
}

// The paths on which two trees differ, for a readable failure.
std::string Differences(const Tree& actual, const Tree& expected) {
  std::string out;
  for (const auto& [path, content] : expected) {
    const auto it = actual.find(path);
    if (it == actual.end())
      out += " missing " + ToUtf8(path) + ";";
    else if (it->second != content)
      out += " changed " + ToUtf8(path) + ";";
  }
  for (const auto& [path, content] : actual) {
    if (!expected.count(path)) out += " extra " + ToUtf8(path) + ";";
  }
  return out;
}

void Prepare(const Installation& install, const Tree& staged) {
  RemoveTree(install.gameRoot() + L"\\data");
  RemoveTree(install.gameRoot() + L"\\Update");
  ASSERT_TRUE(WriteTree(install.gameRoot(), kOldInstallation));
  ASSERT_TRUE(MakeDirs(install.stagedTree()));
  ASSERT_TRUE(WriteTree(install.stagedTree(), staged));
}

// A small generator with a fixed seed, so a failing moment can be replayed.
uint32_t NextRandom(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

TEST(DeploymentFaults, KilledAtRandomMomentsTheNextStartCompletesTheUpdate) {
  Installation install(L"kill");
  ASSERT_TRUE(install.ok());
  const Tree staged = StagedUpdate();

  // An undisturbed start shows how long the pause, the copy and the removal take.
  Prepare(install, staged);
  const ULONGLONG begin = GetTickCount64();
  ASSERT_EQ(RunLauncher(install).exitCode, 0u);
  const DWORD whole = static_cast<DWORD>(GetTickCount64() - begin);
  ASSERT_EQ(Differences(Installed(install), Updated(staged)), "");
  ASSERT_FALSE(Exists(install.stagedTree()));
  std::printf("undisturbed start with the update: %lu ms\n", whole);

  uint32_t seed = 20261216u;
  for (int round = 0; round < 20; ++round) {
    // The deployment starts after the launcher's 2 s pause.
    const DWORD killAfter = 1800 + NextRandom(seed) % (whole > 1800 ? whole - 1800 : 1);
    SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(killAfter) + " ms");
    Prepare(install, staged);
    const StartedProgram run = StartProgram(install.launcher(), L"");
    ASSERT_TRUE(run.process);
    if (WaitForSingleObject(run.process.get(), killAfter) == WAIT_TIMEOUT) {
      TerminateProcess(run.process.get(), 9);
      WaitForSingleObject(run.process.get(), 30000);
    }

    ASSERT_EQ(RunLauncher(install).exitCode, 0u);
    EXPECT_EQ(Differences(Installed(install), Updated(staged)), "");
    EXPECT_FALSE(Exists(install.stagedTree()));
    EXPECT_FALSE(Exists(install.gameRoot() + L"\\Update\\.discarded")) << "set-aside content left behind";
  }
}

// Kills the launcher when it writes the `occurrence`-th line that begins with
// `prefix`. A writer waits for the listener to take each line, so the
// launcher stands still at its next line: whatever lies between the two has
// been done, nothing after. True when it was killed there.
bool KillAtLine(const Installation& install, const std::wstring& prefix, int occurrence) {
  StartOptions options;
  options.flags = CREATE_SUSPENDED;  // its first line comes after the collector knows it
  const StartedProgram run = StartProgram(install.launcher(), L"", options);
  if (!run.process) return false;
  int seen = 0;
  std::atomic<bool> killed{false};
  LogCollector log([&](const DbwinListener::Line& line) {
    if (line.pid != run.id || line.text.compare(0, prefix.size(), prefix) != 0 || ++seen != occurrence) return;
    TerminateProcess(run.process.get(), 9);
    killed = true;
  });
  if (!log.Start()) return false;
  ResumeThread(run.thread.get());
  WaitExitCode(run.process.get(), 60000);
  log.Stop(run.id);
  return killed;
}

TEST(DeploymentFaults, KilledAtEachStepTheNextStartCompletesTheUpdate) {
  Installation install(L"steps");
  ASSERT_TRUE(install.ok());
  const Tree staged = StagedUpdate();
  struct Moment {
    const char* name;
    std::wstring prefix;
    int occurrence;
  };
  // The staged tree replaces "data" and "top.txt": both are set aside before
  // the first of them is moved into place.
  const Moment moments[] = {
      {"first installed entry set aside, nothing placed", L"[Info] Removing old file [", 1},
      {"one entry placed, the other set aside", L"[Info] Removing old file [", 2},
      {"first staged entry renamed into place", L"[Info] Copying [", 1},
      {"in the middle of a renamed tree's lines", L"[Info] Copying [", 40},
      {"editor being started, deletion ahead", L"[Info] executing cmd [", 1},
      {"deleting what was set aside", L"[Info] launcher will exit", 1},
  };
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.name);
    Prepare(install, staged);
    ASSERT_TRUE(KillAtLine(install, moment.prefix, moment.occurrence));

    ASSERT_EQ(RunLauncher(install).exitCode, 0u);
    EXPECT_EQ(Differences(Installed(install), Updated(staged)), "");
    EXPECT_FALSE(Exists(install.stagedTree()));
    EXPECT_FALSE(Exists(install.gameRoot() + L"\\Update\\.discarded")) << "set-aside content left behind";
  }
}

TEST(DeploymentFaults, HeldOpenFileKeepsTheUpdateUntilTheNextStart) {
  Installation install(L"held");
  ASSERT_TRUE(install.ok());
  const Tree staged = {{L"locked.dat", "new locked"}, {L"other.txt", "new other"}};
  ASSERT_TRUE(WriteTree(install.gameRoot(), {{L"locked.dat", "old locked"}}));
  ASSERT_TRUE(MakeDirs(install.stagedTree()));
  ASSERT_TRUE(WriteTree(install.stagedTree(), staged));

  {
    // Another program holds the file open without sharing it.
    const UniqueHandle held(CreateFileW((install.gameRoot() + L"\\locked.dat").c_str(), GENERIC_READ, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    const LoggedRun run = RunLauncher(install);
    std::string logged;
    for (const std::wstring& line : run.lines) logged += ToUtf8(line) + "\n";
    ASSERT_EQ(run.exitCode, 0u) << "the editor starts all the same; the launcher logged:\n" << logged;
    EXPECT_EQ(LinesStartingWith(run.lines, L"[Error] Remove old file failed, error [").size(), 1u);
    EXPECT_EQ(ReadTree(install.stagedTree()), staged) << "the update is kept whole";
  }
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\locked.dat"), "old locked");

  ASSERT_EQ(RunLauncher(install).exitCode, 0u);
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\locked.dat"), "new locked");
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\other.txt"), "new other");
  EXPECT_FALSE(Exists(install.stagedTree()));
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
    expected[EDITOR_NAME L".exe"] = "";
    // Read-only entries and paths past MAX_PATH are replaced too; the
    // update is deployed whole and its staged tree removed.
    EXPECT_FALSE(Exists(install.stagedTree()));
    EXPECT_EQ(Differences(Installed(install), expected), "");
  }
}

}  // namespace

namespace {

// An installed font held open by another program (the editor drawing with
// it): the font cannot be replaced this time. It stays as it was, the staged
// font stays staged, and the next start deploys it.
TEST(DeploymentFaults, HeldOpenInstalledFontKeepsTheStagedFont) {
  Installation install(L"font");
  ASSERT_TRUE(install.ok());
  const std::wstring fonts = L"update\\" SERVER_HOST L"\\res\\fonts";
  ASSERT_TRUE(WriteTree(install.gameRoot(), {{fonts + L"\\f.ttf", "old font"}}));
  const Tree staged = {{L"a.txt", "new a"}, {fonts + L"\\f.ttf", "new font"}, {fonts + L"\\g.ttf", "new g"}};
  ASSERT_TRUE(WriteTree(install.stagedTree(), staged));
  {
    const UniqueHandle held(CreateFileW((install.gameRoot() + L"\\" + fonts + L"\\f.ttf").c_str(), GENERIC_READ, 0,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    const LoggedRun run = RunLauncher(install);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(LinesStartingWith(run.Errors(), L"[Error] Remove old file failed, error [").size(), 1u);
    EXPECT_EQ(LinesStartingWith(run.Errors(), L"[Error] Update kept in [" + install.stagedTree() + L"]").size(), 1u);
    EXPECT_EQ(ReadFileText(install.stagedTree() + L"\\" + fonts + L"\\f.ttf"), "new font")
        << "the staged font was lost";
  }
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\" + fonts + L"\\f.ttf"), "old font");

  ASSERT_EQ(RunLauncher(install).exitCode, 0u);
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\" + fonts + L"\\f.ttf"), "new font");
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\" + fonts + L"\\g.ttf"), "new g");
  EXPECT_FALSE(Exists(install.stagedTree()));
}

}  // namespace
