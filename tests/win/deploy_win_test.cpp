#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "install/deploy_win.h"
#include "install/mirror_win.h"
#include "tests/win/file_testing.h"
#include "tests/win/log_testing.h"
#include "tests/win/tree_testing.h"
#include "tests/win/win_testing.h"
#include "win/owned.h"

using namespace wintest;

namespace {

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
  std::wstring tree = dir.path();
  while (tree.size() + 101 < kLongest) tree += L"\\" + std::wstring(100, L'd');
  tree += L"\\" + std::wstring(kLongest - tree.size() - 1, L'e');
  ASSERT_EQ(tree.size(), kLongest);
  ASSERT_TRUE(MakeDirs(tree + L"\\x"));

  SetLastError(0);
  EXPECT_FALSE(RemoveDirectoryTree(U(tree + L"\\x")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_TRUE(Exists(tree + L"\\x"));
}

TEST(RemoveDirectoryTree, TreeBeyondTheShellsPathLimitIsRemovedAndNothingElse) {
  // The shell cuts such paths and then deletes the current directory's
  // contents instead; the decoy below stands for that directory.
  ScratchDir dir(L"remove");
  const std::wstring decoy = dir / L"current";
  ASSERT_TRUE(WriteTree(decoy, {{L".hidden", "h"}, {L"keep.txt", "k"}, {L"sub\\x.txt", "x"}}));
  const std::wstring deep = std::wstring(100, L'd') + L"\\" + std::wstring(100, L'e') + L"\\" + std::wstring(100, L'f');
  const std::wstring shortRoot = dir / L"short root";  // holds a path past the limit
  const std::wstring longRoot = dir / deep;            // is past the limit itself
  ASSERT_GT(longRoot.size(), static_cast<size_t>(MAX_PATH));
  ASSERT_TRUE(MakeDirs(shortRoot + L"\\" + deep));
  ASSERT_TRUE(WriteFileText(shortRoot + L"\\" + deep + L"\\深.txt", "deep"));
  ASSERT_TRUE(WriteFileText(shortRoot + L"\\near.txt", "n"));
  ASSERT_TRUE(MakeDirs(longRoot + L"\\g"));
  ASSERT_TRUE(WriteFileText(longRoot + L"\\g\\ro.txt", "r"));
  ASSERT_TRUE(SetFileAttributesW((longRoot + L"\\g\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));

  wchar_t previous[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(decoy.c_str()));
  const bool shortRemoved = RemoveDirectoryTree(U(shortRoot));
  const bool longRemoved = RemoveDirectoryTree(U(longRoot));
  const bool missingRemoved = RemoveDirectoryTree(U(longRoot + L"\\missing"));
  SetCurrentDirectoryW(previous);

  EXPECT_TRUE(shortRemoved);
  EXPECT_TRUE(longRemoved);
  EXPECT_FALSE(missingRemoved);
  EXPECT_FALSE(Exists(shortRoot));
  EXPECT_FALSE(Exists(longRoot));
  EXPECT_EQ(ReadTree(decoy), (Tree{{L".hidden", "h"}, {L"keep.txt", "k"}, {L"sub", kDirectory}, {L"sub\\x.txt", "x"}}));
}

struct Mirrored {
  bool complete = false;
  std::vector<std::wstring> lines;
};

Mirrored Mirror(const std::wstring& source, const std::wstring& destination, const ExcludedNames& excluded = {}) {
  LogCollector log;
  Mirrored result;
  if (!log.Start()) return result;
  result.complete = MirrorDirectory(U(source), U(destination), excluded);
  result.lines = log.Stop();
  return result;
}

TEST(MirrorDirectory, ReplacesEntriesWholeKeepsOthersAndSkipsTopLevelExclusions) {
  ScratchDir dir(L"mirror");
  const std::wstring source = dir / L"staged 更新";
  const std::wstring destination = dir / L"game root";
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
  for (const wchar_t* name : {L"same.txt", L"d", L"was dir", L"was file"}) {
    expected.push_back(L"[Info] Removing old file [" + destination + L"\\" + name + L"]");
  }
  for (const wchar_t* name :
       {L"new.txt", L"same.txt", L"d", L"d\\x", L"d\\update", L"d\\update\\kept.txt", L"was dir", L"was file",
        L"was file\\inner.txt", L"资源 res", L"资源 res\\字体 fonts", L"资源 res\\字体 fonts\\a b.ttf", L"empty dir"}) {
    expected.push_back(L"[Info] Copying [" + source + L"\\" + name + L"] => [" + destination + L"\\" + name + L"]");
  }
  for (std::wstring& line : expected) line = AsDebuggerSeesIt(line);
  std::vector<std::wstring> lines = run.lines;
  const auto at = [&](const std::wstring& line) { return std::find(lines.begin(), lines.end(), line); };
  EXPECT_LT(at(expected[0]), at(expected[5])) << "removed before it is copied";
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
  const Row rows[] = {
      {"missing source", dir / L"missing", {L"[Info] No file in path [" + dir / L"missing" + L"]."}},
      {"empty source", dir / L"empty", {}},
      {"plain file as source", dir / L"plain", {L"[Info] No file in path [" + dir / L"plain" + L"]."}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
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
  EXPECT_EQ(ReadTree(destination), (Tree{{L"a.txt", "new a"}, {L"busy.dll", "old busy"}, {L"z.txt", "new z"}}));
  const std::vector<std::wstring> errors = LinesStartingWith(run.lines, L"[Error]");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(LinesStartingWith(errors, L"[Error] Remove old file failed, error [").size(), 1u) << errors[0];
  const std::wstring busyCopy = L"[Info] Copying [" + source + L"\\busy.dll]";
  EXPECT_EQ(LinesStartingWith(run.lines, busyCopy), std::vector<std::wstring>{});
}

TEST(MirrorDirectory, DestinationThatCannotBeMadeFailsEveryEntry) {
  ScratchDir dir(L"mirror");
  ASSERT_TRUE(WriteTree(dir / L"src", {{L"a.txt", "a"}, {L"sub\\b.txt", "b"}}));
  ASSERT_TRUE(WriteFileText(dir / L"blocker", "a file where a directory should be"));
  const Mirrored run = Mirror(dir / L"src", dir / L"blocker\\dst");
  EXPECT_FALSE(run.complete);
  const std::vector<std::wstring> errors = LinesStartingWith(run.lines, L"[Error] Copy file failed, error [");
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_EQ(ReadFileText(dir / L"blocker"), "a file where a directory should be");
}

}  // namespace

namespace {

// The identity of a file or directory: a rename keeps it, a copy does not.
std::wstring Identity(const std::wstring& path) {
  const UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle || !GetFileInformationByHandle(handle.get(), &info)) return L"none";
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
  std::unique_ptr<DiscardBatch> discarded = DeployUpdate(U(staged), U(gameRoot), U(host));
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
  discarded->Delete();
  EXPECT_FALSE(Exists(discard));
}

}  // namespace
