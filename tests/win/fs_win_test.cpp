// The file-system layer against each class of entry, made from the Unix
// side where Win32 cannot make it: every operation either does what its class
// allows or does nothing (an entry swapped for another after its listing:
// nothing), and nothing outside the folder under test ever changes; a full
// disk leaves no part of a copy and no cut line. What the launcher and the
// stager make of the same entries in a whole deployment:
// links_and_names_win_test; a deployment on a full disk:
// deployment_faults_win_test; the log file on one: log_win_test.
#include <windows.h>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fs/file_win.h"
#include "fs/folder_win.h"
#include "fs/opener_win.h"
#include "fs/tree_win.h"
#include "tests/win/file_testing.h"
#include "tests/win/unix_side.h"
#include "tests/win/win_testing.h"

using namespace wintest;

namespace {

// What an operation did with an entry.
enum class Outcome { kDone, kRefused };

struct Fixture;

struct Row {
  const char* name;
  // Makes the entry at `at` (in the folder under test, which exists).
  std::function<bool(const Fixture&, const std::wstring& at)> make;
  std::wstring entry;  // its name in the folder under test, as Windows lists it
  fs::Kind kind;       // what the listing classifies it as
  Outcome setAside;    // Rename into another folder
  Outcome place;       // CopyFileWhole into another folder
  Outcome remove;      // Remove
  Outcome append;      // File::OpenToAppend + AppendWhole, by its name
  // Run once the entry is listed, before the operation: what whoever can
  // write the folder does meanwhile.
  std::function<bool(const Fixture&, const std::wstring& at)> meanwhile = nullptr;
};

// Where a test's entries live: `here` is the folder under test, `to` where
// entries go, `outside` what links and second names point at.
struct Fixture {
  ScratchDir scratch{L"fs"};
  std::wstring here = scratch / L"here";
  std::wstring to = scratch / L"to";
  std::wstring outside = scratch / L"outside";
  Tree outsideTree = {
      {L"t.txt", "outside file"}, {L"h.txt", "second name"}, {L"d", kDirectory}, {L"d\\o.txt", "outside folder"}};

  bool Make(const Row& row) const {
    return WriteTree(outside, outsideTree) && MakeDirs(here) && MakeDirs(to) &&
           row.make(*this, here + L"\\" + row.entry);
  }
};

bool PlainFile(const Fixture&, const std::wstring& at) { return WriteFileText(at, "plain"); }
bool SecondName(const Fixture& f, const std::wstring& at) { return MakeHardLink(at, f.outside + L"\\h.txt"); }
bool FileLink(const Fixture& f, const std::wstring& at) { return MakeSymbolicLink(at, f.outside + L"\\t.txt"); }
bool RelativeFileLink(const Fixture&, const std::wstring& at) {
  return MakeSymbolicLink(at, L"../outside/t.txt", true);
}
bool FolderLink(const Fixture& f, const std::wstring& at) { return MakeSymbolicLink(at, f.outside + L"\\d"); }
bool PlainFolder(const Fixture&, const std::wstring& at) {
  return WriteTree(at, {{L"inner.txt", "inner"}, {L"sub\\deep.txt", "deep"}});
}
bool FolderHoldingALink(const Fixture&, const std::wstring& at) {
  return WriteTree(at, {{L"inner.txt", "inner"}}) && MakeSymbolicLink(at + L"\\l", L"../../outside/t.txt", true);
}
bool WildcardName(const Fixture& f, const std::wstring&) { return MakeUnixNamedFile(f.here, "a*b", "odd"); }
bool LineBreakName(const Fixture& f, const std::wstring&) { return MakeUnixNamedFile(f.here, "a\nb", "odd"); }
bool TrailingDotName(const Fixture&, const std::wstring& at) { return WriteFileText(AsIs(at), "dot"); }

// The listed entry moves out of the folder (it stays, so that no new entry
// can take its file number) and another of its class takes its name: only
// the file number tells them apart.
bool SwappedForAnother(const Fixture& f, const std::wstring& at, bool folder) {
  const std::wstring other = f.scratch / L"other";
  const bool made = folder ? WriteTree(other, {{L"inner.txt", "other inner"}}) : WriteFileText(other, "other");
  return made && MoveFileW(at.c_str(), (f.scratch / L"was").c_str()) && MoveFileW(other.c_str(), at.c_str());
}
bool FileSwapped(const Fixture& f, const std::wstring& at) { return SwappedForAnother(f, at, false); }
bool FolderSwapped(const Fixture& f, const std::wstring& at) { return SwappedForAnother(f, at, true); }

std::vector<Row> Rows() {
  using enum Outcome;
  // Under Wine a Unix link opens as its target: it is refused wherever it
  // would have to be acted on as itself. (On Windows it would be renamed
  // and removed as itself.)
  const Outcome asItself = OnUnixSide() ? kRefused : kDone;
  return {
      {"plain file", PlainFile, L"f", fs::Kind::kFile, kDone, kDone, kDone, kDone},
      {"file with a second name", SecondName, L"f", fs::Kind::kLinkedFile, kDone, kDone, kDone, kRefused},
      {"link to a file", FileLink, L"f", fs::Kind::kLink, asItself, kRefused, asItself, kRefused},
      {"relative link to a file", RelativeFileLink, L"f", fs::Kind::kLink, asItself, kRefused, asItself, kRefused},
      // What opened has the listed name, in another folder: the whole path tells.
      {"link to a file of the same name", FileLink, L"t.txt", fs::Kind::kLink, asItself, kRefused, asItself, kRefused},
      {"link to a folder", FolderLink, L"f", fs::Kind::kLink, asItself, kRefused, asItself, kRefused},
      {"plain folder", PlainFolder, L"f", fs::Kind::kDirectory, kDone, kRefused, kDone, kRefused},
      // Renamed whole, the link inside goes along as a link; removed, it stays.
      {"folder holding a link", FolderHoldingALink, L"f", fs::Kind::kDirectory, kDone, kRefused, asItself, kRefused},
      // Reached through its 8.3 name.
      {"name with a wildcard", WildcardName, L"a*b", fs::Kind::kUnaddressable, kDone, kRefused, kDone, kRefused},
      // No 8.3 name: nothing reaches it.
      {"name with a line break", LineBreakName, L"a\nb", fs::Kind::kUnaddressable, kRefused, kRefused, kRefused,
       kRefused},
      {"name ending in a dot", TrailingDotName, L"a.", fs::Kind::kUnaddressable, kDone, kRefused, kDone, kRefused},
      // Appended to by its name, not as listed: whatever bears the name then.
      {"plain file swapped for another", PlainFile, L"f", fs::Kind::kFile, kRefused, kRefused, kRefused, kDone,
       FileSwapped},
      {"plain folder swapped for another", PlainFolder, L"f", fs::Kind::kDirectory, kRefused, kRefused, kRefused,
       kRefused, FolderSwapped},
  };
}

// A name NTFS cannot hold exists only where Wine's Unix side makes it: on
// Windows such a row is not run, and says why.
std::string WhyNotMadeHere(const Row& row) {
  if (RunningUnderWine() || row.entry.find_first_of(L"*\n") == std::wstring::npos) return {};
  return "Wine only: NTFS holds no such name; it is made from Wine's Unix side";
}

std::optional<fs::Entry> Listed(const fs::Folder& folder, const std::wstring& name) {
  const Result<std::vector<fs::Entry>> entries = folder.List();
  if (!entries) return std::nullopt;
  for (const fs::Entry& entry : *entries) {
    if (W(entry.name) == name) return entry;
  }
  return std::nullopt;
}

// Whether anything by that name is listed in `folder` (a link whose target is
// gone shows in its folder's listing only).
bool Listed(const std::wstring& folder, const std::wstring& name) {
  const Result<fs::Folder> opened = fs::Folder::Open(U(folder));
  return opened && Listed(*opened, name).has_value();
}

// What one operation does to the entry `entry` of the fixture's folder:
// whether it was done, checking what it left as it goes.
using Operation = std::function<Outcome(const Fixture&, const Row&, const fs::Folder& here, const fs::Folder& to,
                                        const fs::Entry& entry)>;

Outcome Of(bool done) { return done ? Outcome::kDone : Outcome::kRefused; }

Outcome SetAside(const Fixture& f, const Row& row, const fs::Folder& here, const fs::Folder& to,
                 const fs::Entry& entry) {
  const bool done = fs::Rename(here, entry, to, u"aside").ok();
  EXPECT_EQ(Listed(f.here, row.entry), !done);
  EXPECT_EQ(Listed(f.to, L"aside"), done);
  return Of(done);
}

Outcome Place(const Fixture& f, const Row& row, const fs::Folder& here, const fs::Folder& to, const fs::Entry& entry) {
  const bool done = fs::CopyFileWhole(here, entry, to, u"placed").ok();
  EXPECT_TRUE(Listed(f.here, row.entry));
  EXPECT_EQ(Listed(f.to, L"placed"), done) << "nothing of a refused copy stays";
  if (done) {
    EXPECT_EQ(ReadFileText(f.to + L"\\placed"), ReadFileText(f.here + L"\\" + row.entry));
    EXPECT_EQ(NamesOf(f.to + L"\\placed"), 1u) << "the copy has one name";
  }
  return Of(done);
}

Outcome Remove(const Fixture& f, const Row& row, const fs::Folder& here, const fs::Folder&, const fs::Entry& entry) {
  const bool done = fs::Remove(here, entry).ok();
  // A folder refused may have lost what it could; anything else stays whole.
  if (done || row.kind != fs::Kind::kDirectory) {
    EXPECT_EQ(Listed(f.here, row.entry), !done);
  }
  return Of(done);
}

Outcome Append(const Fixture& f, const Row& row, const fs::Folder& here, const fs::Folder&, const fs::Entry&) {
  const std::string before = ReadFileText(f.here + L"\\" + row.entry);
  bool done = false;
  {
    Result<fs::File> file = fs::File::OpenToAppend(here, U(row.entry));
    done = file && file->AppendWhole("appended\r\n");
  }
  if (done) {
    EXPECT_EQ(ReadFileText(f.here + L"\\" + row.entry), before + "appended\r\n");
  }
  return Of(done);
}

TEST(FileSystemLayer, EachClassOfEntryAgainstEachOperation) {
  if (const std::string why = WhyNoSymbolicLinks(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = WhyNoHardLinks(); !why.empty()) GTEST_SKIP() << why;
  struct Column {
    const char* name;
    Operation operation;
    Outcome Row::*expected;
  };
  const Column columns[] = {
      {"set aside", SetAside, &Row::setAside},
      {"place", Place, &Row::place},
      {"remove", Remove, &Row::remove},
      {"append", Append, &Row::append},
  };
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    if (const std::string why = WhyNotMadeHere(row); !why.empty()) {
      std::cout << "row not run here: " << row.name << ": " << why << std::endl;
      continue;
    }
    {
      Fixture fixture;
      ASSERT_TRUE(fixture.Make(row));
      const Result<fs::Folder> here = fs::Folder::Open(U(fixture.here));
      ASSERT_TRUE(here);
      const std::optional<fs::Entry> entry = Listed(*here, row.entry);
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->kind, row.kind) << "listed as another class";
    }
    for (const Column& column : columns) {
      SCOPED_TRACE(column.name);
      Fixture fixture;
      ASSERT_TRUE(fixture.Make(row));
      const Result<fs::Folder> here = fs::Folder::Open(U(fixture.here));
      const Result<fs::Folder> to = fs::Folder::Open(U(fixture.to));
      ASSERT_TRUE(here && to);
      const std::optional<fs::Entry> entry = Listed(*here, row.entry);
      ASSERT_TRUE(entry);
      if (row.meanwhile) {
        ASSERT_TRUE(row.meanwhile(fixture, fixture.here + L"\\" + row.entry));
      }
      EXPECT_EQ(column.operation(fixture, row, *here, *to, *entry), row.*column.expected);
      // Whatever happened, nothing outside changed.
      EXPECT_EQ(ReadTree(fixture.outside), fixture.outsideTree);
    }
  }
}

// Wine lists no link whose target is gone, and opens none by its name: such
// a name is never created through, so nothing appears where it points.
TEST(FileSystemLayer, ALinkWhoseTargetIsGoneCreatesNothingWhereItPoints) {
  if (const std::string why = WhyNoSymbolicLinks(); !why.empty()) GTEST_SKIP() << why;
  Fixture fixture;
  ASSERT_TRUE(WriteTree(fixture.outside, fixture.outsideTree) && MakeDirs(fixture.here));
  ASSERT_TRUE(MakeSymbolicLink(fixture.here + L"\\launcher.log", L"../outside/gone.log", true));
  ASSERT_TRUE(MakeSymbolicLink(fixture.here + L"\\Logs", L"../outside/gone", true));
  const Result<fs::Folder> here = fs::Folder::Open(U(fixture.here));
  ASSERT_TRUE(here);

  EXPECT_FALSE(fs::File::OpenToAppend(*here, u"launcher.log"));
  EXPECT_FALSE(here->OpenBelow(u"Logs", true));
  EXPECT_FALSE(here->Create(u"Logs"));
  EXPECT_EQ(ReadTree(fixture.outside), fixture.outsideTree) << "created where a link points";
}

// A folder reached through a link is not opened, at its own name or on the
// way to it; what lies below the link stays untouched.
TEST(FileSystemLayer, FoldersAreOpenedAsThemselvesStepByStep) {
  if (const std::string why = WhyNoSymbolicLinks(); !why.empty()) GTEST_SKIP() << why;
  Fixture fixture;
  ASSERT_TRUE(WriteTree(fixture.outside, fixture.outsideTree) && MakeDirs(fixture.here + L"\\real"));
  ASSERT_TRUE(MakeSymbolicLink(fixture.here + L"\\linked", fixture.outside));
  const Result<fs::Folder> here = fs::Folder::Open(U(fixture.here));
  ASSERT_TRUE(here);

  const Result<fs::Folder> linked = fs::Folder::Open(U(fixture.here + L"\\linked"));
  EXPECT_FALSE(linked);
  EXPECT_EQ(linked.error(), fs::kNotAReparsePoint);
  EXPECT_EQ(linked.refusal(), fs::Refusal::kLink);
  struct Step {
    std::wstring relative;
    bool create;
    bool opened;
    std::wstring stoppedAt;
  };
  const Step steps[] = {
      {L"real", false, true, L""},
      {L"real\\new\\deeper", true, true, L""},
      {L"real\\missing", false, false, fixture.here + L"\\real\\missing"},
      {L"linked", false, false, fixture.here + L"\\linked"},
      {L"linked\\d", true, false, fixture.here + L"\\linked"},
      {L"linked\\made", true, false, fixture.here + L"\\linked"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(ToUtf8(step.relative));
    const fs::Walked walked = here->Walk(U(step.relative), step.create);
    EXPECT_EQ(walked.folder.ok(), step.opened);
    EXPECT_EQ(W(walked.stoppedAt), step.stoppedAt);
  }
  EXPECT_TRUE(Exists(fixture.here + L"\\real\\new\\deeper"));
  EXPECT_EQ(ReadTree(fixture.outside), fixture.outsideTree);
}

// The layer's rename through the handle it checked, split where whoever
// writes the staging area would strike: fs::Rename opens and checks the staged
// entry (EntryOpener::Open) and renames it at once (EntryOpener::Rename); here
// the entry, a file and a folder, is swapped for a link to outside between
// the two. On Windows the rename is relative to the open destination folder
// and moves the object the handle holds: the checked entry arrives, the link
// stays where it was. Wine takes no folder handle there (87) and renames by
// the path the handle was opened by, which now names the link: the link
// arrives, the rename is refused, and what arrived is said.
TEST(FileSystemLayer, ARenameMovesTheCheckedEntryNotTheLinkSwappedIn) {
  if (const std::string why = WhyNoSymbolicLinks(); !why.empty()) GTEST_SKIP() << why;
  const bool wine = RunningUnderWine();
  std::cout << (wine ? "under Wine: the rename by path, checked after the move\n"
                     : "on Windows: the rename through the checked handle\n");
  RecordProperty("platform", wine ? "Wine" : "Windows");
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder" : "a file");
    Fixture fixture;
    ASSERT_TRUE(WriteTree(fixture.outside, fixture.outsideTree) && MakeDirs(fixture.here) && MakeDirs(fixture.to));
    const std::wstring staged = fixture.here + L"\\victim";
    const Tree checked = {{L"x.txt", "checked"}};
    ASSERT_TRUE(folder ? WriteTree(staged, checked) : WriteFileText(staged, "checked"));
    const Result<fs::Folder> here = fs::Folder::Open(U(fixture.here));
    const Result<fs::Folder> to = fs::Folder::Open(U(fixture.to));
    ASSERT_TRUE(here && to);
    const std::optional<fs::Entry> entry = Listed(*here, L"victim");
    ASSERT_TRUE(entry);

    // fs::Rename's open and check, as it makes them; the handle is let go
    // once the rename is done, as fs::Rename lets it go.
    Result<void> renamed = Failure{kUnknownFailure};
    {
      const Result<fs::EntryOpener::Opened> opened =
          fs::EntryOpener::Open(*here, entry->name, fs::ReachableName(*entry), DELETE | SYNCHRONIZE, fs::kShareAll,
                                OPEN_EXISTING, 0, &*entry);
      ASSERT_TRUE(opened);
      // The swap: the checked entry renamed aside by its path, a link to outside in its place.
      ASSERT_TRUE(MoveFileW(staged.c_str(), (fixture.here + L"\\aside").c_str()));
      ASSERT_TRUE(MakeSymbolicLink(staged, fixture.outside + (folder ? L"\\d" : L"\\t.txt")));
      ASSERT_TRUE(WaitUntil([&] { return Exists(staged); }));
      renamed = fs::EntryOpener::Rename(opened->handle.get(), *to, u"placed", false, &*entry);
    }
    const std::wstring placed = fixture.to + L"\\placed";
    if (!wine) {
      EXPECT_TRUE(renamed) << "error " << (renamed ? 0 : renamed.error());
      EXPECT_FALSE(IsLinkAt(placed)) << "the link arrived";
      if (folder) {
        EXPECT_EQ(ReadTree(placed), checked);
      } else {
        EXPECT_EQ(ReadFileText(placed), "checked");
      }
      EXPECT_FALSE(Exists(fixture.here + L"\\aside")) << "the checked entry did not move";
      EXPECT_TRUE(IsLinkAt(staged)) << "the link did not stay where it was";
    } else {
      ASSERT_FALSE(renamed) << "the link arrived and was taken for the checked entry";
      EXPECT_EQ(renamed.error(), fs::kNotAReparsePoint);
      EXPECT_EQ(renamed.refusal(), fs::Refusal::kChanged);
      // What arrived: the link (Wine shows a link to a file as its target).
      const bool linkArrived = RunShell("test -L " + ShellPath(placed)) == 0;
      std::cout << "under Wine, " << (folder ? "the folder" : "the file")
                << "'s rename was refused; arrived: " << (linkArrived ? "the link" : "something else") << "\n";
      EXPECT_TRUE(linkArrived);
      if (folder) {
        EXPECT_EQ(ReadTree(fixture.here + L"\\aside"), checked) << "the checked folder changed";
      } else {
        EXPECT_EQ(ReadFileText(fixture.here + L"\\aside"), "checked") << "the checked file changed";
      }
    }
    EXPECT_EQ(ReadTree(fixture.outside), fixture.outsideTree) << "moved or written through the link";
  }
}

// On a disk that fills up, a copy leaves no part of a file, and an append
// leaves the file as it was: never a cut line another one is glued to.
TEST(FileSystemLayer, AFullDiskLeavesNoPartialFileAndNoCutLine) {
  Fixture fixture;
  ASSERT_TRUE(MakeDirs(fixture.here) && MakeDirs(fixture.scratch / L"mount"));
  const SmallDisk disk(fixture.scratch / L"mount", kMiB);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  // A folder on the small disk (its mount point itself shows as a link).
  const std::wstring smallPath = fixture.scratch / L"mount\\small";
  ASSERT_TRUE(MakeDirs(smallPath));
  ASSERT_TRUE(WriteFileText(fixture.here + L"\\big.bin", std::string(2 * kMiB, 'b')));
  const Result<fs::Folder> here = fs::Folder::Open(U(fixture.here));
  const Result<fs::Folder> small = fs::Folder::Open(U(smallPath));
  ASSERT_TRUE(here && small);

  const std::optional<fs::Entry> big = Listed(*here, L"big.bin");
  ASSERT_TRUE(big);
  const Result<void> copied = fs::CopyFileWhole(*here, *big, *small, u"big.bin");
  EXPECT_FALSE(copied);
  EXPECT_EQ(copied.error(), static_cast<ErrorCode>(ERROR_DISK_FULL));
  EXPECT_EQ(ReadTree(smallPath), Tree{}) << "no part of the copy stays";

  {
    Result<fs::File> log = fs::File::OpenToAppend(*small, u"launcher.log");
    ASSERT_TRUE(log);
    ASSERT_TRUE(log->AppendWhole("first line\r\n"));
  }
  // The rest of the disk taken, but for less than a line.
  ASSERT_TRUE(SmallDisk::Fill(smallPath + L"\\filler"));
  {
    Result<fs::File> log = fs::File::OpenToAppend(*small, u"launcher.log");
    ASSERT_TRUE(log);
    EXPECT_FALSE(log->AppendWhole(std::string(64 * kKiB, 'x') + "\r\n"));
  }
  EXPECT_EQ(ReadFileText(smallPath + L"\\launcher.log"), "first line\r\n");
}

// Launchers started together open the log file together: whichever finds
// it missing and then loses the race to create it opens what the other
// made, never gives up on it.
TEST(FileSystemLayer, AFileOpenedToAppendByManyAtOnceOpensForEach) {
  Fixture fixture;
  ASSERT_TRUE(MakeDirs(fixture.here));
  const Result<fs::Folder> here = fs::Folder::Open(U(fixture.here));
  ASSERT_TRUE(here);
  constexpr int kOpeners = 4;
  constexpr int kRounds = 60;
  for (int round = 0; round < kRounds; ++round) {
    const WideString name = u"launcher-" + U(std::to_wstring(round)) + u".log";
    const UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(go);
    std::vector<ErrorCode> failed(kOpeners, 0);
    std::vector<std::thread> openers;
    openers.reserve(kOpeners);
    for (int i = 0; i < kOpeners; ++i) {
      openers.emplace_back([&, i] {
        WaitForSingleObject(go.get(), INFINITE);
        const Result<fs::File> file = fs::File::OpenToAppend(*here, name);
        if (!file) failed[i] = file.error();
      });
    }
    SetEvent(go.get());
    for (std::thread& opener : openers) opener.join();
    for (int i = 0; i < kOpeners; ++i) EXPECT_EQ(failed[i], 0u) << "round " << round << ", opener " << i;
  }
}

}  // namespace
