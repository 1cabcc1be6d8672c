// The deployment as it goes when nothing is in its way: the update placed by
// renames with the lines of a copy and what it replaced set aside
// (DeployUpdate), which staged candidate a start deploys and where the fonts
// go (with the launch sequence's host and the real launcher), read-only,
// Chinese and long paths; and the tests' plain mirroring and tree removal
// (tree_testing.h), which the benchmark measures the deployment against.
// What goes wrong during a deployment (a kill, a held entry, a full disk,
// another deployer, leftovers): deployment_faults_win_test; links and odd
// names in the trees: links_and_names_win_test; the stager that publishes
// the update: stage_update_win_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "install/deploy_win.h"
#include "install/overlay_win.h"
#include "log/log_win.h"
#include "tests/win/file_testing.h"
#include "tests/win/install_fixture.h"
#include "tests/win/launch_testing.h"
#include "tests/win/log_testing.h"
#include "tests/win/tree_testing.h"
#include "tests/win/win_testing.h"
#include "win/owned.h"

using namespace wintest;

namespace {

// The rows share one scratch directory and run in order, so the final comparison proves that the
// removals together left the neighbour alone.
TEST(RemoveDirectoryTree, RemovesFilesAndWholeTreesAndReportsMissingPaths) {
  ScratchDir dir(L"remove");
  ASSERT_TRUE(WriteTree(dir.path(), {{L"单个 文件.txt", "x"},
                                     {L"树 tree\\a\\b c\\深.txt", "deep"},
                                     {L"树 tree\\a\\e", kDirectory},
                                     {L"树 tree\\top.bin", "t"},
                                     {L"neighbour.txt", "n"}}));
  struct Row {
    const char* name;
    std::wstring path;
    bool expected;
  };
  const Row rows[] = {
      {"file", dir / L"单个 文件.txt", true},
      {"nested tree", dir / L"树 tree", true},
      {"missing path", dir / L"missing", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RemoveDirectoryTree(U(row.path)), row.expected);
    // Holds for the missing path as well: the return value is what tells "removed" from "was not
    // there".
    EXPECT_FALSE(Exists(row.path));
  }
  EXPECT_EQ(ReadTree(dir.path()), (Tree{{L"neighbour.txt", "n"}}));
}

TEST(RemoveDirectoryTree, LongerPathIsRefusedNotCut) {
  // A tree whose path is exactly as long as the removal takes (2,046 units,
  // the documented limit); the path below it would, cut to that length, name
  // the tree itself.
  constexpr size_t kLongest = 2046;
  ScratchDir dir(L"remove");
  // Folders of 101 units, separator included, are added while another one still leaves room; the
  // last name fills the gap exactly. From a scratch path of 40 units, 19 rounds give 1,959, and a
  // separator with 86 letters makes 2,046.
  std::wstring tree = dir.path();
  while (tree.size() + 101 < kLongest) tree += L"\\" + std::wstring(100, L'd');
  tree += L"\\" + std::wstring(kLongest - tree.size() - 1, L'e');
  ASSERT_EQ(tree.size(), kLongest);
  // Two units past the limit. The folder has to exist, or a refusal could not be told from a path
  // that was simply not found.
  ASSERT_TRUE(MakeDirs(tree + L"\\x"));

  // Cleared so that the code checked below comes from the removal and is not left over from an
  // earlier call.
  SetLastError(0);
  EXPECT_FALSE(RemoveDirectoryTree(U(tree + L"\\x")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  // Also proves that the parent survived, which is what a path cut to 2,046 units would have
  // removed.
  EXPECT_TRUE(Exists(tree + L"\\x"));
}

TEST(RemoveDirectoryTree, TreeBeyondTheShellsPathLimitIsRemovedAndNothingElse) {
  // The shell cuts such paths and then deletes the current directory's
  // contents instead; the decoy below stands for that directory.
  ScratchDir dir(L"remove");
  const std::wstring decoy = dir / L"current";
  ASSERT_TRUE(WriteTree(decoy, {{L".hidden", "h"}, {L"keep.txt", "k"}, {L"sub\\x.txt", "x"}}));
  // Three names of 100 units and two separators make 302 units, past MAX_PATH (260) before any
  // root is put in front.
  const std::wstring deep = std::wstring(100, L'd') + L"\\" + std::wstring(100, L'e') + L"\\" + std::wstring(100, L'f');
  const std::wstring shortRoot = dir / L"short root";  // holds a path past the limit
  const std::wstring longRoot = dir / deep;            // is past the limit itself
  ASSERT_GT(longRoot.size(), static_cast<size_t>(MAX_PATH));
  ASSERT_TRUE(MakeDirs(shortRoot + L"\\" + deep));
  ASSERT_TRUE(WriteFileText(shortRoot + L"\\" + deep + L"\\深.txt", "deep"));
  ASSERT_TRUE(WriteFileText(shortRoot + L"\\near.txt", "n"));
  ASSERT_TRUE(MakeDirs(longRoot + L"\\g"));
  ASSERT_TRUE(WriteFileText(longRoot + L"\\g\\ro.txt", "r"));
  // The platform refuses to delete a file marked read-only, so the removal has to deal with the
  // attribute as well as with the length of the path.
  ASSERT_TRUE(SetFileAttributesW((longRoot + L"\\g\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));

  wchar_t previous[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, previous);
  // From here until the directory is set back there are no assertions: one that failed would
  // return early and leave the whole test process inside the decoy.
  ASSERT_TRUE(SetCurrentDirectoryW(decoy.c_str()));
  const bool shortRemoved = RemoveDirectoryTree(U(shortRoot));
  const bool longRemoved = RemoveDirectoryTree(U(longRoot));
  // Runs after its parent has been removed, so the path is both too long for the shell and
  // missing; it has to report false and leave the current directory alone.
  const bool missingRemoved = RemoveDirectoryTree(U(longRoot + L"\\missing"));
  // A process keeps its current directory open, which would stop the scratch directory from being
  // removed at the end of the test.
  SetCurrentDirectoryW(previous);

  EXPECT_TRUE(shortRemoved);
  EXPECT_TRUE(longRemoved);
  EXPECT_FALSE(missingRemoved);
  EXPECT_FALSE(Exists(shortRoot));
  EXPECT_FALSE(Exists(longRoot));
  EXPECT_EQ(ReadTree(decoy), (Tree{{L".hidden", "h"}, {L"keep.txt", "k"}, {L"sub", kDirectory}, {L"sub\\x.txt", "x"}}));
}

// What one mirroring run reported: its return value and the debug lines this process wrote
// meanwhile, without their line ends.
struct Mirrored {
  bool complete = false;
  std::vector<std::wstring> lines;
};

// Runs MirrorDirectory between the start and stop of a collector, so the lines belong to this one
// call. Names in `excluded` are left out at the top level of the source.
Mirrored Mirror(const std::wstring& source, const std::wstring& destination, const ExcludedNames& excluded = {}) {
  LogCollector log;
  Mirrored result;
  // Without a collector nothing is mirrored: the result stays incomplete and has no lines, so a
  // test that expects success fails instead of passing on an empty log.
  if (!log.Start()) return result;
  result.complete = MirrorDirectory(U(source), U(destination), excluded);
  result.lines = log.Stop();
  return result;
}

TEST(MirrorDirectory, ReplacesEntriesWholeKeepsOthersAndSkipsTopLevelExclusions) {
  ScratchDir dir(L"mirror");
  const std::wstring source = dir / L"staged 更新";
  const std::wstring destination = dir / L"game root";
  // One entry for each case: new, present on both sides, a folder replaced by a file and the
  // reverse, non-ASCII names with spaces, an empty folder, and "update" both at the top and one
  // level down.
  ASSERT_TRUE(WriteTree(source, {
                                    {L"new.txt", "new"},
                                    {L"same.txt", "staged"},
                                    {L"d\\x", "staged x"},
                                    {L"was dir", "now a file"},
                                    {L"was file\\inner.txt", "now a dir"},
                                    {L"资源 res\\字体 fonts\\a b.ttf", "font"},
                                    {L"empty dir", kDirectory},
                                    {L"update\\fonts.ttf", "excluded at the top"},
                                    {L"d\\update\\kept.txt", "nested update is copied"},
                                }));
  ASSERT_TRUE(WriteTree(destination, {
                                         {L"same.txt", "old"},
                                         {L"d\\x", "old x"},
                                         {L"d\\y", "old y"},
                                         {L"was dir\\old.txt", "old"},
                                         {L"was file", "old"},
                                         {L"only here.txt", "stays"},
                                         {L"update\\old.ttf", "stays"},
                                     }));

  const Mirrored run = Mirror(source, destination, {u"update"});
  EXPECT_TRUE(run.complete);
  EXPECT_EQ(ReadTree(destination), (Tree{
                                       {L"new.txt", "new"},
                                       {L"same.txt", "staged"},
                                       {L"d", kDirectory},
                                       {L"d\\x", "staged x"},
                                       {L"d\\update", kDirectory},
                                       {L"d\\update\\kept.txt", "nested update is copied"},
                                       {L"was dir", "now a file"},
                                       {L"was file", kDirectory},
                                       {L"was file\\inner.txt", "now a dir"},
                                       {L"资源 res", kDirectory},
                                       {L"资源 res\\字体 fonts", kDirectory},
                                       {L"资源 res\\字体 fonts\\a b.ttf", "font"},
                                       {L"empty dir", kDirectory},
                                       {L"only here.txt", "stays"},
                                       {L"update", kDirectory},
                                       {L"update\\old.ttf", "stays"},
                                   }));
  // Every replaced entry is removed first, then copied; nothing else is logged.
  std::vector<std::wstring> expected;
  // The top-level names present on both sides, without the excluded update. Nothing is expected
  // for d\x or was dir\old.txt, which go together with the folder that holds them.
  for (const wchar_t* name : {L"same.txt", L"d", L"was dir", L"was file"}) {
    expected.push_back(L"[Info] Removing old file [" + destination + L"\\" + name + L"]");
  }
  // Folders get a copy line of their own as well as files, the empty one included; a line has the
  // full path on both sides.
  for (const wchar_t* name :
       {L"new.txt", L"same.txt", L"d", L"d\\x", L"d\\update", L"d\\update\\kept.txt", L"was dir", L"was file",
        L"was file\\inner.txt", L"资源 res", L"资源 res\\字体 fonts", L"资源 res\\字体 fonts\\a b.ttf", L"empty dir"}) {
    expected.push_back(L"[Info] Copying [" + source + L"\\" + name + L"] => [" + destination + L"\\" + name + L"]");
  }
  // The captured lines went through the ANSI channel, where Chinese characters may be lost, so the
  // expected text has to take the same way before the two can be compared.
  for (std::wstring& line : expected) line = AsDebuggerSeesIt(line);
  std::vector<std::wstring> lines = run.lines;
  const auto at = [&](const std::wstring& line) { return std::find(lines.begin(), lines.end(), line); };
  // Has to run before the sorting, while the positions still mean something. Index 0 is the
  // removal of same.txt; four removals and the copy of new.txt come before its own copy at index
  // 5. A missing line would be found at the end, and the full comparison below reports it.
  EXPECT_LT(at(expected[0]), at(expected[5])) << "removed before it is copied";
  // Sorted on both sides because the order in which a directory lists its entries is up to the
  // file system; only the set of lines and how often they occur is compared.
  std::sort(expected.begin(), expected.end());
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected);
}

TEST(MirrorDirectory, NothingToMirrorIsNoFailureAndTheDestinationIsMadeWithItsParents) {
  ScratchDir dir(L"mirror");
  ASSERT_TRUE(MakeDirs(dir / L"empty"));
  ASSERT_TRUE(WriteFileText(dir / L"plain", "not a directory"));
  struct Row {
    const char* name;
    std::wstring source;
    std::vector<std::wstring> lines;
  };
  // A missing source and a plain file in its place give the same notice, at [Info] and not
  // [Error]; an empty directory is a valid source and logs nothing.
  const Row rows[] = {
      {"missing source", dir / L"missing", {L"[Info] No file in path [" + dir / L"missing" + L"]."}},
      {"empty source", dir / L"empty", {}},
      {"plain file as source", dir / L"plain", {L"[Info] No file in path [" + dir / L"plain" + L"]."}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh root for each row, so the destination and its four parent folders are missing again
    // and the check that it exists proves this row made it.
    const std::wstring destination = dir / (L"fresh" + std::to_wstring(n++) + L"\\update\\host\\res\\fonts");
    const Mirrored run = Mirror(row.source, destination);
    EXPECT_TRUE(run.complete);
    EXPECT_EQ(run.lines, row.lines);
    EXPECT_TRUE(Exists(destination));
  }
}

TEST(MirrorDirectory, FreshDestinationBelowMissingParentsReceivesTheTree) {
  ScratchDir dir(L"mirror");
  ASSERT_TRUE(WriteTree(dir / L"src", {{L"a.ttf", "a"}, {L"sub\\b.ttf", "b"}}));
  const Mirrored run = Mirror(dir / L"src", dir / L"root\\update\\host\\res\\fonts");
  EXPECT_TRUE(run.complete);
  // Read from the topmost folder that was missing, so the comparison covers the parents made on
  // the way and would show anything stray beside them.
  EXPECT_EQ(ReadTree(dir / L"root"), (Tree{{L"update", kDirectory},
                                           {L"update\\host", kDirectory},
                                           {L"update\\host\\res", kDirectory},
                                           {L"update\\host\\res\\fonts", kDirectory},
                                           {L"update\\host\\res\\fonts\\a.ttf", "a"},
                                           {L"update\\host\\res\\fonts\\sub", kDirectory},
                                           {L"update\\host\\res\\fonts\\sub\\b.ttf", "b"}}));
  EXPECT_EQ(LinesStartingWith(run.lines, L"[Error]"), std::vector<std::wstring>{});
}

TEST(MirrorDirectory, EntryHeldOpenIsLoggedSkippedAndTheWalkGoesOn) {
  ScratchDir dir(L"mirror");
  const std::wstring source = dir / L"src";
  const std::wstring destination = dir / L"dst";
  ASSERT_TRUE(WriteTree(source, {{L"a.txt", "new a"}, {L"busy.dll", "new busy"}, {L"z.txt", "new z"}}));
  ASSERT_TRUE(WriteTree(destination, {{L"a.txt", "old a"}, {L"busy.dll", "old busy"}, {L"z.txt", "old z"}}));
  // Opened as a running program holds its image: no delete sharing.
  UniqueHandle busy(CreateFileW((destination + L"\\busy.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(busy);

  const Mirrored run = Mirror(source, destination);
  busy.reset();
  EXPECT_FALSE(run.complete);
  // z.txt is named to come after busy.dll in a sorted listing; its new content shows that the
  // failed entry did not end the walk. The old busy.dll is left whole.
  EXPECT_EQ(ReadTree(destination), (Tree{{L"a.txt", "new a"}, {L"busy.dll", "old busy"}, {L"z.txt", "new z"}}));
  const std::vector<std::wstring> errors = LinesStartingWith(run.lines, L"[Error]");
  // One failed entry gives one error: the copy is not tried once the removal has failed, which
  // would have added a second.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(LinesStartingWith(errors, L"[Error] Remove old file failed, error [").size(), 1u) << errors[0];
  // The text stops after the source path, so a copy line for busy.dll would be found whatever
  // destination it named.
  const std::wstring busyCopy = L"[Info] Copying [" + source + L"\\busy.dll]";
  EXPECT_EQ(LinesStartingWith(run.lines, busyCopy), std::vector<std::wstring>{});
}

TEST(MirrorDirectory, DestinationThatCannotBeMadeFailsEveryEntry) {
  ScratchDir dir(L"mirror");
  ASSERT_TRUE(WriteTree(dir / L"src", {{L"a.txt", "a"}, {L"sub\\b.txt", "b"}}));
  ASSERT_TRUE(WriteFileText(dir / L"blocker", "a file where a directory should be"));
  // A path below a plain file cannot be created, so the destination folder is missing when the
  // entries come to be copied.
  const Mirrored run = Mirror(dir / L"src", dir / L"blocker\\dst");
  EXPECT_FALSE(run.complete);
  const std::vector<std::wstring> errors = LinesStartingWith(run.lines, L"[Error] Copy file failed, error [");
  // Two errors for the two top-level entries, a.txt and sub; the file inside sub adds none of its
  // own.
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_EQ(ReadFileText(dir / L"blocker"), "a file where a directory should be");
}

}  // namespace

namespace {

// The identity of a file or directory: a rename keeps it, a copy does not.
std::wstring Identity(const std::wstring& path) {
  // Asks for attributes alone, which is enough for the query below. CreateFileW opens a directory
  // only with FILE_FLAG_BACKUP_SEMANTICS, and folders are compared here too.
  const UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle || !GetFileInformationByHandle(handle.get(), &info)) return L"none";
  // The file index is unique within one volume, so the serial number goes in front of its two
  // halves.
  return std::to_wstring(info.dwVolumeSerialNumber) + L":" + std::to_wstring(info.nFileIndexHigh) + L":" +
         std::to_wstring(info.nFileIndexLow);
}

TEST(DeployUpdate, RenamesEntriesIntoPlaceWithTheLinesOfACopyAndSetsTheOldOnesAside) {
  ScratchDir dir(L"deploy");
  const std::wstring host = SERVER_HOST;
  const std::wstring gameRoot = dir / L"Win";
  const std::wstring staged = gameRoot + L"\\Update\\" + host + L"\\win";
  const std::wstring fonts = L"update\\" + host + L"\\res\\fonts";
  ASSERT_TRUE(WriteTree(staged, {
                                    {L"new.txt", "new"},
                                    {L"same.txt", "staged"},
                                    {L"d\\x", "staged x"},
                                    {L"d\\sub\\z", "staged z"},
                                    {fonts + L"\\f.ttf", "font"},
                                    {L"update\\other.txt", "not deployed"},
                                }));
  ASSERT_TRUE(WriteTree(gameRoot, {{L"same.txt", "old"}, {L"d\\x", "old x"}, {L"d\\y", "old y"}, {L"keep.txt", "k"}}));
  const std::wstring stagedIds[] = {Identity(staged + L"\\new.txt"), Identity(staged + L"\\d"),
                                    Identity(staged + L"\\d\\sub\\z"), Identity(staged + L"\\" + fonts + L"\\f.ttf")};

  LogCollector log;
  ASSERT_TRUE(log.Start());
  std::unique_ptr<DiscardBatch> discarded =
      DeployUpdate(OpenGameRoot(U(gameRoot)), Location(U(L"Update\\" + host + L"\\win")), U(host), DebugLog());
  const std::vector<std::wstring> lines = log.Stop();

  // In place, by renaming: the very files and folders that were staged.
  const std::wstring placedIds[] = {Identity(gameRoot + L"\\new.txt"), Identity(gameRoot + L"\\d"),
                                    Identity(gameRoot + L"\\d\\sub\\z"),
                                    Identity(gameRoot + L"\\" + fonts + L"\\f.ttf")};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(placedIds[i], stagedIds[i]) << i;
  Tree installed = ReadTree(gameRoot);
  std::erase_if(installed, [](const auto& entry) { return entry.first.rfind(L"Update", 0) == 0; });
  EXPECT_EQ(installed, (Tree{{L"new.txt", "new"},
                             {L"same.txt", "staged"},
                             {L"d", kDirectory},
                             {L"d\\x", "staged x"},
                             {L"d\\sub", kDirectory},
                             {L"d\\sub\\z", "staged z"},
                             {L"keep.txt", "k"}}));
  EXPECT_EQ(ReadFileText(gameRoot + L"\\" + fonts + L"\\f.ttf"), "font");
  EXPECT_FALSE(Exists(staged));

  // The lines of a copy: every replaced entry removed, every file and folder copied.
  std::vector<std::wstring> expected = {
      L"[Info] Copy Directory srcRoot[" + staged + L"].Path::GameRoot[" + gameRoot + L"]",
      L"[Info] Removing old file [" + gameRoot + L"\\same.txt]",
      L"[Info] Removing old file [" + gameRoot + L"\\d]",
  };
  for (const wchar_t* name : {L"new.txt", L"same.txt", L"d", L"d\\x", L"d\\sub", L"d\\sub\\z"}) {
    expected.push_back(L"[Info] Copying [" + staged + L"\\" + name + L"] => [" + gameRoot + L"\\" + name + L"]");
  }
  expected.push_back(L"[Info] Copying [" + staged + L"\\" + fonts + L"\\f.ttf] => [" + gameRoot + L"\\" + fonts +
                     L"\\f.ttf]");
  for (std::wstring& line : expected) line = AsDebuggerSeesIt(line);
  std::vector<std::wstring> sortedLines = lines;
  std::sort(sortedLines.begin(), sortedLines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sortedLines, expected);

  // What was replaced waits, renamed aside, until the launcher deletes it.
  // (One batch of this launcher's, its entries numbered.)
  const std::wstring discard = gameRoot + L"\\Update\\.discarded";
  Tree batches = ReadTree(discard);
  std::erase_if(batches, [](const auto& entry) { return entry.first.find(L'\\') != std::wstring::npos; });
  ASSERT_EQ(batches.size(), 1u);
  std::set<std::string> asideContents;
  for (int n = 0; n < 10; ++n) {
    const std::wstring entry = discard + L"\\" + batches.begin()->first + L"\\" + std::to_wstring(n);
    if (!Exists(entry)) continue;
    if (GetFileAttributesW(entry.c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
      for (const auto& [path, content] : ReadTree(entry)) {
        if (content != kDirectory) asideContents.insert(content);
      }
    } else {
      asideContents.insert(ReadFileText(entry));
    }
  }
  EXPECT_EQ(asideContents, (std::set<std::string>{"old", "old x", "old y", "not deployed"}));
  ASSERT_TRUE(discarded);
  discarded->Delete(DebugLog());
  EXPECT_FALSE(Exists(discard));
}

}  // namespace

namespace {

const std::wstring kHost = SERVER_HOST;

// Starts the launcher once per row on a new installation, and reads from the first log line, the
// deployed from.txt and the folders left over which candidate was taken.
TEST(StagedCandidate, ChoosesOneStagedCandidateDeploysItAndRemovesIt) {
  struct Row {
    const char* name;
    bool stageProduction;
    bool stageTest;
    bool productionIsPlainFile;
    std::wstring binary;  // value of "-binary=", empty: none
    bool expectProduction;
  };
  // In the fourth row a plain file takes the production place: it is still the one chosen, so the
  // test update waits although nothing can be deployed from the file.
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
    // Without the option the launcher looks in the leaf \win, so the row stages there too.
    const std::wstring b = row.binary.empty() ? L"\\win" : row.binary;
    // Both are built from the option as it was given: in the "/win64" row the log line is expected
    // with that forward slash. The form with backslashes serves for staging alone.
    const std::wstring production = install.production(b);
    const std::wstring test = install.test(b);
    // The fixture's own helpers take backslashes only.
    std::wstring stagedB = b;
    std::replace(stagedB.begin(), stagedB.end(), L'/', L'\\');
    // Goes before stageProduction, which is also set in this row, so that no tree is written where
    // the file has to stand.
    if (row.productionIsPlainFile) {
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
    // The choice has to be the first thing logged; the assertion above keeps the index valid when
    // no line came at all.
    EXPECT_EQ(run.lines[0], AsDebuggerSeesIt(L"[Info] Copy Directory srcRoot[" + chosen + L"].Path::GameRoot[" +
                                             install.gameRoot() + L"]"));
    // Covers the plain file as well: it is removed although it delivered nothing, so it cannot
    // hide the test update at the following start.
    EXPECT_FALSE(Exists(chosen)) << "the deployed source is removed";
    EXPECT_EQ(LinesStartingWith(run.lines, L"[Error]"), std::vector<std::wstring>{});
    const std::string deployed = ReadFileText(install.gameRoot() + L"\\from.txt");
    if (row.productionIsPlainFile) {
      EXPECT_EQ(deployed, "") << "nothing to deploy from a plain file";
    } else {
      EXPECT_EQ(deployed, row.expectProduction ? "production" : "test");
    }
    // The candidate that was passed over has to be complete and unchanged, because a later start
    // will deploy it.
    if (row.stageTest && row.expectProduction) {
      EXPECT_EQ(ReadTree(test), (Tree{{L"from.txt", "test"}, {L"t.txt", "t"}}));
    }
  }
}

// A test update staged beside a production one waits while the production
// one is deployed; the next start, finding no production update, deploys the
// test one on top of it.
TEST(StagedCandidate, ATestUpdateLeftBesideAProductionOneIsDeployedAtTheNextStartOnTop) {
  const Installation install = HostInstallation();
  ASSERT_TRUE(install.ok());
  ASSERT_TRUE(WriteTree(install.production(), {{L"from.txt", "production"}, {L"p.txt", "p"}}));
  ASSERT_TRUE(WriteTree(install.test(), {{L"from.txt", "test"}, {L"t.txt", "t"}}));

  const LoggedRun first = RunLauncher(install);
  // Asserted, not expected: the second start means nothing unless the first one deployed the
  // production update.
  ASSERT_EQ(first.exitCode, 0u);
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\from.txt"), "production");
  EXPECT_EQ(ReadTree(install.test()), (Tree{{L"from.txt", "test"}, {L"t.txt", "t"}}));

  const LoggedRun second = RunLauncher(install);
  ASSERT_EQ(second.exitCode, 0u);
  ASSERT_FALSE(second.lines.empty());
  EXPECT_EQ(second.lines[0], AsDebuggerSeesIt(L"[Info] Copy Directory srcRoot[" + install.test() +
                                              L"].Path::GameRoot[" + install.gameRoot() + L"]"));
  EXPECT_EQ(LinesStartingWith(second.lines, L"[Error]"), std::vector<std::wstring>{});
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\from.txt"), "test");
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\t.txt"), "t");
  // The two updates share from.txt, which the later one replaces; p.txt has no counterpart in the
  // test update, so no step of the second start touches it.
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\p.txt"), "p") << "what the production update brought stays";
  EXPECT_FALSE(Exists(install.test()));
}

TEST(BinaryOption, ATrailingSeparatorNamesTheSameStagingDirectory) {
  Installation install(L"binary");
  ASSERT_TRUE(install.ok());
  ASSERT_TRUE(WriteTree(install.stagedTree(), {{L"a.txt", "new a"}}));

  // The update was staged under the path without the last separator, so it can be found, deployed
  // and removed only if both spellings lead to the same folder.
  const LoggedRun first = RunLauncher(install, L"-binary=\\win\\");
  EXPECT_EQ(first.exitCode, 0u);
  EXPECT_EQ(first.Errors(), std::vector<std::wstring>{}) << Joined(first.lines);
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\a.txt"), "new a");
  EXPECT_FALSE(Exists(install.stagedTree()));

  // With nothing staged any more, the second start has to leave this edit alone; if it came back
  // as "new a", something of the first update would have been deployed again.
  ASSERT_TRUE(WriteFileText(install.gameRoot() + L"\\a.txt", "changed by the user"));
  const LoggedRun second = RunLauncher(install, L"-binary=\\win\\");
  EXPECT_EQ(second.Errors(), std::vector<std::wstring>{}) << Joined(second.lines);
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\a.txt"), "changed by the user");
}

TEST(BinaryOption, NeverNamesTheInstalledFonts) {
  // The option's value is put after Update\<host>, and the installed fonts lie in
  // update\<host>\res\fonts. So these values would make the installed fonts, or the folder above
  // them, look like a staged update. The last one adds other letter case and a trailing separator.
  for (const std::wstring value : {L"\\res", L"\\res\\fonts", L"\\RES\\Fonts\\"}) {
    SCOPED_TRACE(ToUtf8(value));
    Installation install(L"fonts");
    ASSERT_TRUE(install.ok());
    // The folder sub is listed as an entry of its own so that the map equals what ReadTree
    // returns, and one constant serves for writing and for checking.
    const Tree fonts = {{L"f.ttf", "installed font"}, {L"sub", kDirectory}, {L"sub\\g.ttf", "installed too"}};
    ASSERT_TRUE(WriteTree(install.fonts(), fonts));

    const LoggedRun run = RunLauncher(install, L"-binary=" + value);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(ReadTree(install.fonts()), fonts) << Joined(run.lines);
    // This is where the font would land if \res\fonts were taken for a staged tree; the folder
    // checked next is what \res would have left.
    EXPECT_FALSE(Exists(install.gameRoot() + L"\\f.ttf")) << "deployed loose into the installation";
    EXPECT_FALSE(Exists(install.gameRoot() + L"\\fonts"));
  }
}

// Every start makes the installed fonts folder, staged update or not. The
// launcher spells it update\<host>\res\fonts; the platform compares names
// without regard to case and keeps the spelling the folder was made with.
TEST(InstalledFonts, EveryStartMakesTheInstalledFontsFolder) {
  struct Row {
    const char* name;
    std::wstring madeBefore;  // the update folder as made before the start; none when empty
    std::wstring spelled;     // as it is spelled afterwards
  };
  const Row rows[] = {{"fresh installation", L"", L"update"}, {"Update made before", L"Update", L"Update"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new installation for each row, since the first start makes the folder and so settles its
    // spelling for good.
    const Installation install = HostInstallation();
    ASSERT_TRUE(install.ok());
    if (!row.madeBefore.empty()) {
      ASSERT_TRUE(MakeDirs(install.gameRoot() + L"\\" + row.madeBefore));
    }

    const LoggedRun run = RunLauncher(install);
    ASSERT_EQ(run.exitCode, 0u);
    Tree installed = ReadTree(install.gameRoot());
    // Takes the editor out of the comparison, and the count of 1 proves that it was there.
    EXPECT_EQ(installed.erase(EDITOR_NAME L".exe"), 1u);
    const std::wstring host = row.spelled + L"\\" + kHost;
    // The whole tree is compared, so the start may add these four folders and nothing else, such
    // as an empty staging folder or .discarded.
    EXPECT_EQ(installed, (Tree{{row.spelled, kDirectory},
                               {host, kDirectory},
                               {host + L"\\res", kDirectory},
                               {host + L"\\res\\fonts", kDirectory}}));
  }
}

TEST(InstalledFonts, StagedUpdateFolderOnlyDeliversItsFontsEvenToAFreshInstallation) {
  const Installation install = HostInstallation();
  ASSERT_TRUE(install.ok());
  const std::wstring fonts = kFontsBelowRoot;
  // The fonts lie two levels deep in one case, to show that their folder is delivered with its
  // structure. The two "not deployed" files stand beside the fonts and under another host.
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
  // Besides what was delivered, the comparison shows what is gone by the time the run ends: the
  // staged win folder, the two files that were not deployed, and any .discarded batch.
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

TEST(Deployment, DeploysAStagedUpdate) {
  Installation installation(L"e2e");
  const std::wstring staged = installation.stagedTree();
  const std::wstring fonts = L"\\" + kFontsBelowRoot;
  ASSERT_TRUE(MakeDirs(staged + L"\\data"));
  ASSERT_TRUE(MakeDirs(staged + fonts));
  ASSERT_TRUE(WriteFileText(staged + L"\\data\\level.txt", "new level"));
  ASSERT_TRUE(WriteFileText(staged + fonts + L"\\字体.ttf", "font"));
  // Its name begins like the staged folder data, so it would be lost if entries were matched by
  // prefix instead of by whole name.
  ASSERT_TRUE(WriteFileText(installation.gameRoot() + L"\\data.txt", "kept"));
  // Has to stay alive until the test ends, since the launcher is started while this environment is
  // in force.
  const EnvScope environment = EditorEnvironment(installation);

  const LaunchResult result = RunMonitored(installation);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_EQ(ReadFileText(installation.gameRoot() + L"\\data\\level.txt"), "new level");
  EXPECT_EQ(ReadFileText(installation.gameRoot() + fonts + L"\\字体.ttf"), "font");
  EXPECT_EQ(ReadFileText(installation.gameRoot() + L"\\data.txt"), "kept");
  EXPECT_FALSE(Exists(staged));
  EXPECT_TRUE(result.Has(
      ToUtf8(L"[Info] Copy Directory srcRoot[" + staged + L"].Path::GameRoot[" + installation.gameRoot() + L"]")));
  EXPECT_TRUE(WaitForRecords(installation.record(), 1));
}

// A relative path whose full destination below `root` is `units` long:
// directories of 100 units, then a file name that makes up the rest.
std::wstring PathOfLength(const std::wstring& root, size_t units) {
  // Needs a root at least two units shorter than `units`, or the subtraction below wraps round.
  // For a root of 60 and 259 units, one folder of 101 is added, and 259 - 60 - 1 - 101 leaves a
  // file name of 97.
  std::wstring path;
  while (root.size() + 1 + path.size() + 100 + 1 + 10 < units) path += std::wstring(100, L'd') + L"\\";
  // Once a folder has been added, the spare 10 in the loop's condition leaves at least 11 units
  // for the name, and the loop goes on until at most 111 are left, well within what one path
  // component may have.
  return path + std::wstring(units - root.size() - 1 - path.size(), L'f');
}

// Directories leading to a relative file path, as tree entries.
void AddWithParents(Tree& tree, const std::wstring& file, const std::string& content) {
  // Each separator ends one parent: "a\b\c.txt" gives "a", then "a\b". ReadTree lists folders too,
  // so without these entries a comparison would report them as extra.
  for (size_t at = file.find(L'\\'); at != std::wstring::npos; at = file.find(L'\\', at + 1)) {
    tree[file.substr(0, at)] = kDirectory;
  }
  tree[file] = content;
}

TEST(Deployment, ReadOnlyChineseAndLongPathsAreDeployed) {
  Installation install(L"odd");
  ASSERT_TRUE(install.ok());
  const std::wstring root = install.gameRoot();
  struct Row {
    std::string name;
    Tree old;
    Tree staged;
    std::vector<std::wstring> readOnly;  // old files marked read-only
  };
  // In the first two rows a top-level entry exists on both sides. The Chinese row changes the file
  // name within its folder, so the old file has to vanish although no staged file has its name.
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
  // The first three stand on both sides of MAX_PATH, which counts the terminating null: 259 units
  // still fit, 260 and 261 do not. These rows have no old files.
  for (const size_t units : {259u, 260u, 261u, 2040u}) {
    Row row{"destination path of " + std::to_string(units) + " units", {}, {}, {}};
    AddWithParents(row.staged, PathOfLength(root, units), "new " + std::to_string(units));
    rows.push_back(row);
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The editor of the previous row may still be on its way out: keep it.
    for (const auto& [path, content] : ReadTree(root)) {
      // Top-level names are enough, as RemoveTree takes what lies below them. This also clears the
      // previous row's Update folder, so a row starts with the editor alone.
      if (path.find(L'\\') == std::wstring::npos && path != EDITOR_NAME L".exe") RemoveTree(root + L"\\" + path);
    }
    ASSERT_TRUE(WriteTree(root, row.old));
    // Marked after the tree is written, because a read-only file could not be written afterwards.
    for (const std::wstring& path : row.readOnly) {
      ASSERT_TRUE(SetFileAttributesW((root + L"\\" + path).c_str(), FILE_ATTRIBUTE_READONLY));
    }
    ASSERT_TRUE(MakeDirs(install.stagedTree()));
    ASSERT_TRUE(WriteTree(install.stagedTree(), row.staged));

    ASSERT_EQ(RunLauncher(install).exitCode, 0u);
    // The expected tree is worked out from the two maps: the old one, with each staged path put
    // over it.
    Tree expected = row.old;
    for (const auto& [path, content] : row.staged) {
      // The separator at the end keeps the match to what lies inside: for "d" it drops "d\ro.txt"
      // but would spare a neighbour such as "data.txt".
      const std::wstring below = path + L"\\";
      // Correct only because the map is sorted: a folder comes before its contents, so the old
      // children are dropped first and the staged ones added after. The other way round, the
      // folder would wipe out its own new files.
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
