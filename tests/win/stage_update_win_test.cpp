// The stager (tools/stage_update.cpp) with the real launcher.exe: where it
// publishes and what it refuses (with its words), a link on its way, a
// killed stager's leftovers, an update staged on top of another leaving what
// two deployments one after the other would, a launcher started while the
// stager runs deploying the whole new update or none of it, the mark that
// spares the pause, and withdrawing. Staged names it skips as the launcher
// does: links_and_names_win_test; a stager still writing while a launcher
// deploys: deployment_faults_win_test.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "fs/folder_win.h"
#include "install/deployment_lock_win.h"
#include "install/stager_win.h"
#include "tests/win/file_testing.h"
#include "tests/win/install_fixture.h"
#include "tests/win/log_testing.h"
#include "tests/win/unix_side.h"
#include "tests/win/win_testing.h"
#include "win/wide.h"

using namespace wintest;

namespace {

const std::wstring kFonts = kFontsBelowRoot;

RunResult Stage(const std::wstring& update, const Installation& install, const std::wstring& options = L"") {
  return RunProgram(BuildOutput(STAGE_UPDATE_EXE),
                    L"\"" + update + L"\" \"" + install.dir() + L"\"" + (options.empty() ? L"" : L" " + options));
}

const Tree kFirst = {
    {L"version.txt", "1"},           {L"levels\\a.lvl", "a"},         {L"levels\\shared.lvl", "first"},
    {L"readme.txt", "first readme"}, {kFonts + L"\\a.ttf", "font a"}, {kFonts + L"\\shared.ttf", "first font"}};
const Tree kSecond = {{L"version.txt", "2"},
                      {L"levels\\b.lvl", "b"},
                      {L"levels\\shared.lvl", "second"},
                      {kFonts + L"\\b.ttf", "font b"},
                      {kFonts + L"\\shared.ttf", "second font"}};

// The stager's options and the candidate each names.
struct CandidateForm {
  const char* name;
  std::wstring options;
  std::wstring candidate;  // below Win\Update\<host>
};
const CandidateForm kCandidateForms[] = {
    {"production", L"", L"\\win"},
    {"test", L"-test", L"_test\\win"},
    {"binary value", L"-binary=\\pack\\one", L"\\pack\\one"},
    {"binary value for the test candidate", L"-test -binary=\\pack", L"_test\\pack"}};

TEST(Stager, PublishesWhereTheLauncherLooks) {
  const ScratchDir updates(L"updates");
  ASSERT_TRUE(WriteTree(updates / L"first", kFirst));
  for (const CandidateForm& row : kCandidateForms) {
    SCOPED_TRACE(row.name);
    const Installation install(L"stage");
    ASSERT_TRUE(install.ok());
    const RunResult staged = Stage(updates / L"first", install, row.options);
    ASSERT_EQ(staged.exitCode, 0u) << staged.output;
    const std::wstring candidate = install.gameRoot() + L"\\Update\\" SERVER_HOST + row.candidate;
    EXPECT_EQ(ReadTree(candidate), ReadTree(updates / L"first"));
    // Nothing else beside it but its mark: no temporary name left.
    const std::wstring parent = candidate.substr(0, candidate.rfind(L'\\'));
    EXPECT_TRUE(Exists(candidate + L".published"));
    EXPECT_EQ(ReadTree(parent).size(), ReadTree(candidate).size() + 2)
        << "the candidate, its mark and its content only";
  }
}

TEST(Stager, RefusesWhatNoLauncherWouldTake) {
  const ScratchDir updates(L"updates");
  ASSERT_TRUE(WriteTree(updates / L"first", kFirst));
  ASSERT_TRUE(WriteTree(updates / L"linked", {{L"a.txt", "a"}}));
  ASSERT_TRUE(MakeDirectoryLink(updates / L"linked\\elsewhere", updates / L"first"));
  struct Row {
    const char* name;
    std::wstring update;
    std::wstring options;
    DWORD exitCode;
  };
  const Row rows[] = {{"a -binary value the launcher refuses", updates / L"first", L"-binary=\\..\\x", 1},
                      {"an unknown option", updates / L"first", L"-force", 1},
                      {"a missing update folder", updates / L"missing", L"", 1},
                      {"an update holding a link", updates / L"linked", L"", 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Installation install(L"stage");
    ASSERT_TRUE(install.ok());
    const RunResult staged = Stage(row.update, install, row.options);
    EXPECT_EQ(staged.exitCode, row.exitCode) << staged.output;
    // Nothing published, nothing left under a temporary name.
    Tree left = ReadTree(install.gameRoot() + L"\\Update");
    left.erase(SERVER_HOST);
    EXPECT_EQ(left, Tree{});
  }
}

// Each argument the stager refuses is named, with why, in the line before
// the usage: a blank or a quote in the wrong place costs no guessing. The
// rows are typed as in a command prompt, where a backslash before a closing
// quote keeps the quote and the quoting goes on.
TEST(Stager, SaysWhichArgumentItRefusedAndWhy) {
  const ScratchDir updates(L"updates");
  ASSERT_TRUE(WriteTree(updates / L"first", kFirst));
  const Installation install(L"stage with blank");
  ASSERT_TRUE(install.ok());
  const Tree before = ReadTree(install.dir());
  const std::wstring update = updates / L"first";
  const std::wstring folders = L"\"" + update + L"\" \"" + install.dir() + L"\"";
  const std::wstring quoteHint =
      L"]: it holds a quote (in a command prompt a backslash before a closing quote keeps the quote: write "
      L"\"C:\\My Folder\", not \"C:\\My Folder\\\")";
  const std::wstring whereOptionsGo = L"(--withdraw comes first, -test and -binary=<value> after the folders)";
  struct Row {
    const char* name;
    std::wstring arguments;
    std::wstring line;
  };
  const Row rows[] = {
      {"nothing", L"", L"Missing the update folder"},
      {"no installation folder", L"\"" + update + L"\"", L"Missing the installation folder"},
      {"withdrawing from no installation", L"--withdraw", L"Missing the installation folder"},
      {"an installation folder ending in a backslash, last", L"\"" + update + L"\" \"" + install.dir() + L"\\\"",
       L"Refused installation folder [" + install.dir() + L"\"" + quoteHint},
      {"an installation folder ending in a backslash swallows the option after it",
       L"\"" + update + L"\" \"" + install.dir() + L"\\\" -test",
       L"Refused installation folder [" + install.dir() + L"\" -test" + quoteHint},
      {"an update folder ending in a backslash swallows the installation folder",
       L"\"" + update + L"\\\" \"" + install.dir() + L"\"",
       // The quoting ends at the next quote, the argument at the blank after it.
       L"Refused update folder [" + update + L"\" " + install.dir().substr(0, install.dir().find(L' ')) + quoteHint},
      {"a -binary value ending in a backslash", folders + L" \"-binary=\\my pack\\\"",
       L"Refused argument [-binary=\\my pack\"" + quoteHint},
      {"an unquoted -binary value holding a blank", folders + L" -binary=\\my pack",
       L"Refused argument [pack]: one argument too many (a folder or a -binary value holding a blank is quoted)"},
      {"an unknown option", folders + L" -force",
       L"Refused argument [-force]: not an option of the stager here " + whereOptionsGo},
      {"the launcher's --test", folders + L" --test",
       L"Refused argument [--test]: not an option of the stager here " + whereOptionsGo},
      {"--withdraw last", folders + L" --withdraw",
       L"Refused argument [--withdraw]: not an option of the stager here " + whereOptionsGo},
      {"an option before the folders", L"-test " + folders,
       L"Refused update folder [-test]: an option where the folder belongs " + whereOptionsGo},
      {"an option before the folder to withdraw from", L"--withdraw -test \"" + install.dir() + L"\"",
       L"Refused installation folder [-test]: an option where the folder belongs " + whereOptionsGo},
      {"an empty update folder", L"\"\" \"" + install.dir() + L"\"", L"Refused update folder []: not a path"},
      // After --withdraw the first folder is the second argument: each
      // refusal still names the folder it refused.
      {"withdrawing from an installation folder ending in a backslash", L"--withdraw \"" + install.dir() + L"\\\"",
       L"Refused installation folder [" + install.dir() + L"\"" + quoteHint},
      {"withdrawing from an installation folder ending in a backslash swallows the option after it",
       L"--withdraw \"" + install.dir() + L"\\\" -test",
       L"Refused installation folder [" + install.dir() + L"\" -test" + quoteHint},
      {"withdrawing with a -binary value ending in a backslash",
       L"--withdraw \"" + install.dir() + L"\" \"-binary=\\my pack\\\"",
       L"Refused argument [-binary=\\my pack\"" + quoteHint},
      {"withdrawing from an empty installation folder", L"--withdraw \"\"",
       L"Refused installation folder []: not a path"},
      // An argument with a dash where a folder belongs is no folder.
      {"an unknown option before the folders", L"-force " + folders,
       L"Refused argument [-force]: an unknown option " + whereOptionsGo},
      {"an unknown option where the folder to withdraw from belongs", L"--withdraw --force \"" + install.dir() + L"\"",
       L"Refused argument [--force]: an unknown option " + whereOptionsGo},
      {"--withdraw in upper case", L"--WITHDRAW \"" + install.dir() + L"\"",
       L"Refused argument [--WITHDRAW]: the stager's options are written in lower case (--withdraw)"},
      {"-TEST after the folders", folders + L" -TEST",
       L"Refused argument [-TEST]: the stager's options are written in lower case (-test)"},
      {"-Test after the folder to withdraw from", L"--withdraw \"" + install.dir() + L"\" -Test",
       L"Refused argument [-Test]: the stager's options are written in lower case (-test)"},
      {"-BINARY= after the folders", folders + L" -BINARY=\\pack",
       L"Refused argument [-BINARY=\\pack]: the stager's options are written in lower case (-binary=<value>)"},
      {"--version with more than the installation folder", L"--version \"" + install.dir() + L"\" -test",
       L"Refused argument [-test]: --version takes the installation folder and nothing else"},
      {"--version with an unknown option", L"--version -v",
       L"Refused argument [-v]: an unknown option " + whereOptionsGo},
      {"--help with an argument", L"--help -test", L"Refused argument [-test]: --help takes no other argument"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunResult refused = RunProgram(BuildOutput(STAGE_UPDATE_EXE), row.arguments);
    EXPECT_EQ(refused.exitCode, 1u) << refused.output;
    EXPECT_EQ(FromUtf8(refused.output),
              row.line +
                  L"\r\n"
                  L"usage: stage_update.exe <update folder> <installation folder> [-test] [-binary=<value>]\r\n"
                  L"       stage_update.exe --withdraw <installation folder> [-test] [-binary=<value>]\r\n");
    EXPECT_EQ(ReadTree(install.dir()), before) << "touched";
  }
}

// Asked, it says its usage, or its version and built-in settings, and ends
// with 0; nothing is touched.
TEST(Stager, SaysItsUsageAndVersionWhenAsked) {
  const std::wstring usage =
      L"usage: stage_update.exe <update folder> <installation folder> [-test] [-binary=<value>]\r\n"
      L"       stage_update.exe --withdraw <installation folder> [-test] [-binary=<value>]\r\n"
      L"       stage_update.exe --status <installation folder> [-test] [-binary=<value>]\r\n"
      L"       stage_update.exe --version [<installation folder>]\r\n"
      L"       stage_update.exe --help\r\n";
  const RunResult help = RunProgram(BuildOutput(STAGE_UPDATE_EXE), L"--help");
  EXPECT_EQ(help.exitCode, 0u) << help.output;
  EXPECT_TRUE(FromUtf8(help.output).starts_with(usage)) << help.output;

  const RunResult version = RunProgram(BuildOutput(STAGE_UPDATE_EXE), L"--version");
  EXPECT_EQ(version.exitCode, 0u) << version.output;
  EXPECT_EQ(FromUtf8(version.output),
            L"stage_update.exe " PRODUCT_VERSION L"\r\n"
            L"Built in: server [" SERVER_HOST L"], editor [" PLATFORM_DIR_NAME L"\\" EDITOR_NAME
            L".exe], lobby [" LOBBY_ARGUMENT L"], extra arguments [" EXTRA_EDITOR_ARGUMENTS
            L"], editor API version [" +
                std::to_wstring(EDITOR_API_VERSION) + L"], actual binary API version [" +
                std::to_wstring(ACTUAL_BINARY_API_VERSION) + L"], file path API version [" +
                std::to_wstring(FILE_PATH_API_VERSION) + L"]\r\n");
}

// The stager stages where the installation's launcher looks, whatever host
// the stager was built with: the launcher's host, read from the launcher at
// the installation's top, wins; its own host only where there is no
// launcher. Launchers that look in different folders refuse the
// installation. The launcher then deploys what was staged.
TEST(Stager, StagesWhereTheInstallationsLauncherLooks) {
  const ScratchDir updates(L"updates");
  ASSERT_TRUE(WriteTree(updates / L"first", kFirst));
  // Same length as SERVER_HOST, so that the launcher's file keeps its layout.
  const std::wstring escaping = L"..\\..\\escaped-by-host";
  ASSERT_EQ(escaping.size(), std::wstring(SERVER_HOST).size());
  struct Row {
    const char* name;
    const wchar_t* launcherBuild;   // copied in as ORV.exe; nullptr: no launcher at the top
    const wchar_t* secondLauncher;  // copied in as Other.exe beside it; nullptr: none
    // In ORV.exe, this text (UTF-16, as its version resource holds it)
    // replaced by another of its length; empty: none.
    std::wstring altered;
    std::wstring alteredTo;
    std::wstring host;  // where it stages; empty: refused
    // After ", host [<host>] " in the Staged line, or after "Refused
    // installation folder [<dir>]: "; <dir> stands for the installation's folder.
    std::wstring said;
  };
  const Row rows[] = {
      {"a launcher built with another host", LAUNCHER_OTHER_HOST_EXE, nullptr, L"", L"", OTHER_SERVER_HOST,
       L"of the launcher [<dir>\\ORV.exe]"},
      {"a launcher built with the stager's host", LAUNCHER_EXE, nullptr, L"", L"", SERVER_HOST,
       L"of the launcher [<dir>\\ORV.exe]"},
      {"two launchers that agree", LAUNCHER_OTHER_HOST_EXE, LAUNCHER_OTHER_HOST_EXE, L"", L"", OTHER_SERVER_HOST,
       L"of the launcher [<dir>\\ORV.exe]"},
      {"no launcher at the top", nullptr, nullptr, L"", L"", SERVER_HOST, L"built in, no launcher found"},
      {"a program that is no launcher", nullptr, STAGE_UPDATE_EXE, L"", L"", SERVER_HOST,
       L"built in, no launcher found"},
      {"a launcher that carries no host", LAUNCHER_EXE, nullptr, L"ServerHost", L"ServerHosX", SERVER_HOST,
       L"built in, the launcher [<dir>\\ORV.exe] carries none"},
      {"two launchers that disagree", LAUNCHER_EXE, LAUNCHER_OTHER_HOST_EXE, L"", L"", L"",
       L"its launchers look in different folders (host "
       L"[" SERVER_HOST L"] and host [" OTHER_SERVER_HOST L"] of the launcher [<dir>\\Other.exe])"},
      {"a launcher whose host reaches out of the update folder", LAUNCHER_EXE, nullptr, SERVER_HOST, escaping, L"",
       L"its launcher [<dir>\\ORV.exe] carries a server host that is no plain host name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Installation install(L"stage", L"ORV.exe", row.launcherBuild ? row.launcherBuild : LAUNCHER_EXE);
    ASSERT_TRUE(install.ok());
    if (!row.launcherBuild) {
      ASSERT_TRUE(DeleteFileW(install.launcher().c_str()));
    }
    if (row.secondLauncher) {
      ASSERT_TRUE(CopyFileW(BuildOutput(row.secondLauncher).c_str(), (install / L"Other.exe").c_str(), TRUE));
    }
    if (!row.altered.empty()) {
      std::string bytes = ReadFileText(install.launcher());
      const auto utf16 = [](const std::wstring& text) {
        return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
      };
      const std::string from = utf16(row.altered);
      const std::string to = utf16(row.alteredTo);
      ASSERT_EQ(from.size(), to.size());
      size_t replaced = 0;
      for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()), ++replaced) {
        bytes.replace(at, to.size(), to);
      }
      ASSERT_GT(replaced, 0u);
      ASSERT_TRUE(WriteFileText(install.launcher(), bytes));
    }
    std::wstring said = row.said;
    if (const size_t dir = said.find(L"<dir>"); dir != std::wstring::npos) said.replace(dir, 5, install.dir());
    const RunResult staged = Stage(updates / L"first", install);
    const std::wstring stagedLine = FromUtf8(staged.output);
    if (row.host.empty()) {
      EXPECT_EQ(staged.exitCode, 1u) << staged.output;
      EXPECT_EQ(stagedLine, L"Refused installation folder [" + install.dir() + L"]: " + said + L"\r\n");
      EXPECT_FALSE(Exists(install.gameRoot() + L"\\Update")) << "touched";
      EXPECT_FALSE(Exists(install / L"escaped-by-host")) << "touched";
      continue;
    }
    ASSERT_EQ(staged.exitCode, 0u) << staged.output;
    const std::wstring candidate = install.gameRoot() + L"\\Update\\" + row.host + L"\\win";
    EXPECT_EQ(stagedLine, L"Staged [" + (updates / L"first") + L"] as [" + candidate + L"], host [" + row.host + L"] " +
                              said + L"\r\n");
    EXPECT_EQ(ReadTree(candidate), ReadTree(updates / L"first"));
    if (row.launcherBuild) {
      // The installation's own launcher deploys it.
      ASSERT_EQ(RunLauncher(install).exitCode, 0u);
      EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\version.txt"), "1");
      EXPECT_FALSE(Exists(candidate));
    }
  }

  // --version with an installation folder names the host it stages for there.
  const Installation install(L"stage", L"ORV.exe", LAUNCHER_OTHER_HOST_EXE);
  ASSERT_TRUE(install.ok());
  const RunResult version = RunProgram(BuildOutput(STAGE_UPDATE_EXE), L"--version \"" + install.dir() + L"\"");
  EXPECT_EQ(version.exitCode, 0u) << version.output;
  EXPECT_TRUE(FromUtf8(version.output)
                  .ends_with(L"\r\nStages for [" + install.dir() +
                             L"], host [" OTHER_SERVER_HOST L"] of the launcher [" + install.launcher() + L"]\r\n"))
      << version.output;
}

// The output's lines without their line ends; a record's line without its
// time and process id ("2026-12-18 13:40:00.123 [42] "), which change.
std::vector<std::wstring> OutputLines(const std::string& output) {
  std::vector<std::wstring> lines;
  const std::wstring text = FromUtf8(output);
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find(L"\r\n", at), text.size());
    std::wstring line = text.substr(at, end - at);
    if (line.starts_with(L"  ") && line.find(L"] ") != std::wstring::npos) {
      line = L"  " + line.substr(line.find(L"] ") + 2);
    }
    lines.push_back(line);
    at = end + 2;
  }
  return lines;
}

// What became of an update, as its updater reads it with --status: each step
// acts on one installation through the real stager and launcher, then asks.
TEST(Stager, StatusSaysWhatBecameOfTheUpdate) {
  const ScratchDir updates(L"updates");
  ASSERT_TRUE(WriteTree(updates / L"busy", {{L"busy.dll", "new busy"}, {L"a.txt", "a"}}));
  const Installation install(L"status");
  ASSERT_TRUE(install.ok() && WriteTree(install.gameRoot(), {{L"busy.dll", "old busy"}}));
  const std::wstring candidate = install.stagedTree();
  const std::wstring busy = install.gameRoot() + L"\\busy.dll";
  // Opened as a running program holds its image: no delete sharing.
  const auto hold = [&] {
    return UniqueHandle(CreateFileW(busy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  };
  const auto keep = [&] {
    const UniqueHandle holder = hold();
    ASSERT_TRUE(holder);
    ASSERT_EQ(RunLauncher(install).exitCode, 0u);
  };
  const std::wstring nothing = L"Nothing staged [" + candidate + L"]";
  const std::vector<std::wstring> kept = {L"Kept after an incomplete deployment [" + candidate +
                                              L"]: the next start deploys it again. The launcher's record:",
                                          L"  [Info] Launcher " PRODUCT_VERSION,
                                          L"  [Error] Remove old file failed, error [32]",
                                          L"  [Error] Update kept in [" + candidate + L"]: deployment incomplete"};
  struct Step {
    const char* name;
    std::function<void()> act;
    std::wstring options;
    DWORD exitCode;
    std::vector<std::wstring> lines;
  };
  const Step steps[] = {
      {"nothing staged", [] {}, L"", 10, {nothing}},
      {"published by the stager",
       [&] { ASSERT_EQ(Stage(updates / L"busy", install).exitCode, 0u); },
       L"",
       11,
       {L"Staged [" + candidate + L"], published whole: the next start deploys it without pausing"}},
      {"kept: an installed file was held open", keep, L"", 13, kept},
      {"deployed at the next start", [&] { ASSERT_EQ(RunLauncher(install).exitCode, 0u); }, L"", 10, {nothing}},
      {"copied into place by hand",
       [&] {
         ASSERT_TRUE(WriteTree(candidate, {{L"busy.dll", "hand"}}));
       },
       L"",
       12,
       {L"Staged [" + candidate + L"], not published whole: the next start pauses before deploying it"}},
      {"kept again", keep, L"", 13, kept},
      {"published anew over the kept update",
       [&] { ASSERT_EQ(Stage(updates / L"busy", install).exitCode, 0u); },
       L"",
       11,
       {L"Staged [" + candidate + L"], published whole: the next start deploys it without pausing"}},
      {"kept, then withdrawn",
       [&] {
         keep();
         ASSERT_EQ(RunProgram(BuildOutput(STAGE_UPDATE_EXE), L"--withdraw \"" + install.dir() + L"\"").exitCode, 0u);
       },
       L"",
       10,
       {nothing}},
      {"the test candidate, asked with -test",
       [&] { ASSERT_EQ(Stage(updates / L"busy", install, L"-test").exitCode, 0u); },
       L"-test",
       11,
       {L"Staged [" + install.test() + L"], published whole: the next start deploys it without pausing"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    const RunResult status =
        RunProgram(BuildOutput(STAGE_UPDATE_EXE),
                   L"--status \"" + install.dir() + L"\"" + (step.options.empty() ? L"" : L" " + step.options));
    EXPECT_EQ(status.exitCode, step.exitCode) << status.output;
    EXPECT_EQ(OutputLines(status.output), step.lines);
    EXPECT_EQ(Exists(candidate + L".kept"), step.exitCode == 13) << "the record lies beside a kept update only";
  }
}

// A link below the installation's root, on the way to the candidate, is
// never written through: nothing is staged and the folder it points at
// stays as it was.
TEST(Stager, NeverWritesThroughALink) {
  const ScratchDir updates(L"updates");
  ASSERT_TRUE(WriteTree(updates / L"first", kFirst));
  for (const wchar_t* linked : {L"\\Update", L"\\Update\\" SERVER_HOST}) {
    SCOPED_TRACE(ToUtf8(linked));
    const Installation install(L"stage");
    const ScratchDir outside(L"outside");
    ASSERT_TRUE(install.ok() && WriteFileText(outside / L"mine.txt", "mine"));
    ASSERT_TRUE(MakeDirs(install.gameRoot()));
    const std::wstring link = install.gameRoot() + linked;
    ASSERT_TRUE(MakeDirs(link.substr(0, link.rfind(L'\\'))) && MakeDirectoryLink(link, outside.path()));
    const RunResult staged = Stage(updates / L"first", install);
    EXPECT_EQ(staged.exitCode, 2u) << staged.output;
    EXPECT_EQ(ReadTree(outside.path()), (Tree{{L"mine.txt", "mine"}}));
    RemoveDirectoryLink(link);
  }
}

// What a stager killed in the middle of its swap left is finished by the next
// stager from a copy it made whole, never from one that may lack entries;
// names beside the candidate that only look like leftovers stay.
TEST(Stager, FinishesTheSwapOfAStagerThatWasKilled) {
  const ScratchDir updates(L"updates");
  ASSERT_TRUE(WriteTree(updates / L"third", {{L"third.txt", "3"}}));
  // The process id of a stager that has ended.
  const StartedProgram ended = StartProgram(BuildOutput(STAGE_UPDATE_EXE), L"");
  ASSERT_TRUE(ended.process);
  ASSERT_NE(WaitExitCode(ended.process.get(), kWaitMs), STILL_ACTIVE);
  const std::wstring pid = std::to_wstring(ended.id);
  struct Row {
    const char* name;
    Tree left;  // below the candidate's parent: "win" is the candidate
    Tree staged;
    const char* line;
    bool cutSwapStays = false;  // the update set aside and the whole copy
  };
  const Row rows[] = {
      {"the update staged before set aside, the combination whole: the combination is published",
       {{L"win.replaced-" + pid + L"\\old.txt", "old"},
        {L"win.complete-" + pid + L"\\old.txt", "old"},
        {L"win.complete-" + pid + L"\\combined.txt", "combined"}},
       {{L"old.txt", "old"}, {L"combined.txt", "combined"}, {L"third.txt", "3"}},
       "Finished the swap of an interrupted stager ["},
      {"the update staged before set aside, a copy that may lack entries: the update staged before goes back",
       {{L"win.replaced-" + pid + L"\\old.txt", "old"}, {L"win.staging-" + pid + L"\\combined.txt", "combined"}},
       {{L"old.txt", "old"}, {L"third.txt", "3"}},
       "Put back the update an interrupted stager had set aside ["},
      {"the same, while something else holds the candidate's name: both stay until the name is free",
       {{L"win.replaced-" + pid + L"\\old.txt", "old"},
        {L"win.complete-" + pid + L"\\old.txt", "old"},
        {L"win.complete-" + pid + L"\\combined.txt", "combined"},
        {L"win\\held.txt", "held"}},
       {{L"held.txt", "held"}, {L"third.txt", "3"}},
       "Kept the swap of an interrupted stager, the candidate's name is taken [",
       true},
      {"killed after its rename into place: the update it replaced goes",
       {{L"win.replaced-" + pid + L"\\old.txt", "old"}, {L"win\\combined.txt", "combined"}},
       {{L"combined.txt", "combined"}, {L"third.txt", "3"}},
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Installation install(L"stage");
    ASSERT_TRUE(install.ok());
    const std::wstring candidate = install.stagedTree();
    const std::wstring parent = candidate.substr(0, candidate.rfind(L'\\'));
    ASSERT_TRUE(WriteTree(parent, row.left));
    const std::wstring lookAlike = candidate + L".staging-123456789012345678901234567890";
    ASSERT_TRUE(WriteTree(lookAlike, {{L"kept.txt", "kept"}}));

    const RunResult staged = Stage(updates / L"third", install);
    ASSERT_EQ(staged.exitCode, 0u) << staged.output;
    EXPECT_EQ(ReadTree(candidate), row.staged);
    if (row.line != nullptr) {
      EXPECT_NE(staged.output.find(row.line), std::string::npos) << staged.output;
    }
    EXPECT_FALSE(Exists(candidate + L".staging-" + pid));
    if (row.cutSwapStays) {
      EXPECT_EQ(ReadTree(candidate + L".replaced-" + pid), (Tree{{L"old.txt", "old"}}));
      EXPECT_EQ(ReadTree(candidate + L".complete-" + pid), (Tree{{L"old.txt", "old"}, {L"combined.txt", "combined"}}));
    } else {
      EXPECT_FALSE(Exists(candidate + L".replaced-" + pid));
      EXPECT_FALSE(Exists(candidate + L".complete-" + pid));
    }
    EXPECT_EQ(ReadTree(lookAlike), (Tree{{L"kept.txt", "kept"}}));
  }
}

// Staging the second update on top of the first leaves the installation as
// deploying the first and then the second would.
TEST(Stager, CombinesWithTheUpdateStagedBefore) {
  const ScratchDir updates(L"updates");
  ASSERT_TRUE(WriteTree(updates / L"first", kFirst));
  ASSERT_TRUE(WriteTree(updates / L"second", kSecond));
  const Tree installedBefore = {{L"levels\\old.lvl", "old"}, {L"readme.txt", "old readme"}, {L"kept.txt", "kept"}};

  const Installation oneAfterTheOther(L"stage");
  ASSERT_TRUE(oneAfterTheOther.ok() && WriteTree(oneAfterTheOther.gameRoot(), installedBefore));
  for (const wchar_t* update : {L"first", L"second"}) {
    const RunResult staged = Stage(updates / update, oneAfterTheOther);
    ASSERT_EQ(staged.exitCode, 0u) << staged.output;
    ASSERT_EQ(RunLauncher(oneAfterTheOther).exitCode, 0u);
  }

  const Installation combined(L"stage");
  ASSERT_TRUE(combined.ok() && WriteTree(combined.gameRoot(), installedBefore));
  for (const wchar_t* update : {L"first", L"second"}) {
    const RunResult staged = Stage(updates / update, combined);
    ASSERT_EQ(staged.exitCode, 0u) << staged.output;
  }
  EXPECT_EQ(ReadTree(combined.stagedTree()), (Tree{{L"version.txt", "2"},
                                                   {L"levels", kDirectory},
                                                   {L"levels\\b.lvl", "b"},
                                                   {L"levels\\shared.lvl", "second"},
                                                   {L"readme.txt", "first readme"},
                                                   {L"update", kDirectory},
                                                   {L"update\\" SERVER_HOST, kDirectory},
                                                   {L"update\\" SERVER_HOST L"\\res", kDirectory},
                                                   {kFonts, kDirectory},
                                                   {kFonts + L"\\a.ttf", "font a"},
                                                   {kFonts + L"\\b.ttf", "font b"},
                                                   {kFonts + L"\\shared.ttf", "second font"}}));
  const LoggedRun run = RunLauncher(combined);
  ASSERT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.Errors(), std::vector<std::wstring>{});
  EXPECT_EQ(InstalledTree(combined.gameRoot()), InstalledTree(oneAfterTheOther.gameRoot()));
  EXPECT_EQ(ReadTree(combined.fonts()), ReadTree(oneAfterTheOther.fonts()));
  EXPECT_EQ(InstalledTree(combined.gameRoot()).count(L"kept.txt"), 1u);
}

// A folder cannot be renamed while something holds it: on Windows a file in
// it held open by another program (a scanner, an indexer reading the update
// staged before). The stager tries such a rename again, every 100 ms for ten
// seconds: a hold let go in time costs nothing, one that stays fails the
// publish and loses nothing. Under Wine a folder with an open file in it is
// renamed all the same, so there the hold is the folder made immutable from
// the Unix side (chattr +i), whose rename Wine refuses as access denied.
TEST(Stager, ARenameRefusedWhileTheFolderIsHeldIsTriedAgain) {
  const ScratchDir updates(L"updates");
  ASSERT_TRUE(WriteTree(updates / L"first", kFirst) && WriteTree(updates / L"second", kSecond));
  const bool wine = OnUnixSide();
  const struct {
    const char* name;
    DWORD holdMs;
    DWORD exitCode;
  } rows[] = {{"let go after 3 s", 3000, 0}, {"held longer than the stager tries", 14000, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Installation install(L"stage");
    ASSERT_TRUE(install.ok());
    ASSERT_EQ(Stage(updates / L"first", install).exitCode, 0u);
    const std::wstring candidate = install.production();
    // What holds the update staged before, and what lets it go.
    UniqueHandle heldFile;
    if (wine) {
      if (RunShell("chattr +i " + ShellPath(candidate)) != 0) GTEST_SKIP() << "chattr +i is refused on this disk";
    } else {
      heldFile.reset(CreateFileW((candidate + L"\\version.txt").c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(heldFile);
    }
    std::thread letGo([&] {
      Sleep(row.holdMs);
      if (wine) static_cast<void>(RunShell("chattr -i " + ShellPath(candidate)));
      heldFile.reset();
    });
    const ULONGLONG start = GetTickCount64();
    const RunResult staged = Stage(updates / L"second", install);
    const ULONGLONG took = GetTickCount64() - start;
    letGo.join();
    std::cout << (wine ? "under Wine, the folder made immutable" : "on Windows, a file in the folder held open") << ", "
              << row.name << ": exit " << staged.exitCode << " after " << took << " ms\n";
    EXPECT_EQ(staged.exitCode, row.exitCode) << staged.output;
    if (row.exitCode == 0) {
      EXPECT_NE(staged.output.find("combined with the update staged there"), std::string::npos) << staged.output;
      EXPECT_EQ(ReadFileText(candidate + L"\\version.txt"), "2");
      EXPECT_EQ(ReadFileText(candidate + L"\\readme.txt"), "first readme");
    } else {
      // Tried again for the ten seconds, then given up: the update staged before stays whole.
      EXPECT_GE(took, 10000u);
      EXPECT_NE(staged.output.find("Cannot set aside the staged update [" + ToUtf8(candidate) + "], error ["),
                std::string::npos)
          << staged.output;
      EXPECT_EQ(ReadTree(candidate), ReadTree(updates / L"first"));
    }
    std::vector<std::wstring> beside;
    for (const auto& [path, content] : ReadTree(install.gameRoot() + L"\\Update\\" SERVER_HOST)) {
      if (path.find(L'\\') == std::wstring::npos) beside.push_back(path);
    }
    EXPECT_EQ(beside, (std::vector<std::wstring>{L"win", L"win.published"})) << "a stager's folder was left";
  }
}

// The staging folder of a stager publishing into `install`; empty while there is none.
std::wstring StagingFolder(const Installation& install) {
  const std::wstring candidate = install.stagedTree();
  const std::wstring parent = candidate.substr(0, candidate.rfind(L'\\'));
  const std::wstring prefix = candidate.substr(parent.size() + 1) + L".staging-";
  WIN32_FIND_DATAW data;
  const UniqueFind find(FindFirstFileW((parent + L"\\" + prefix + L"*").c_str(), &data));
  return find ? parent + L"\\" + data.cFileName : std::wstring();
}

// How many of `tree`'s files stand in `folder`. Asked by path, one file at a
// time: the stager owns the folders it copies into, and a listing would need
// a handle that shares the folder's deletion with its owner.
size_t FilesThere(const std::wstring& folder, const Tree& tree) {
  return static_cast<size_t>(std::count_if(tree.begin(), tree.end(), [&](const auto& e) {
    return e.second != kDirectory && GetFileAttributesW((folder + L"\\" + e.first).c_str()) != INVALID_FILE_ATTRIBUTES;
  }));
}

// A launcher started at a moment of a stager's publishing, a large update on
// top of a small one: it deploys the new update whole or not at all, and the
// one staged before whole; the update published meanwhile is deployed whole
// by the next start. Each moment is held, not waited for.
TEST(Stager, ALauncherAtAnyMomentOfTheStagingDeploysAllOrNothing) {
  const ScratchDir updates(L"updates");
  const Tree first = {{L"version.txt", "1"}, {L"first.txt", "first"}};
  Tree second = {{L"version.txt", "2"}};
  // Enough files that a copy the test has caught begun is still going on when it is held.
  constexpr int kSecondFiles = 2000;
  for (int i = 0; i < kSecondFiles; ++i)
    second[L"data\\f" + std::to_wstring(i) + L".bin"] = "second " + std::to_string(i);
  ASSERT_TRUE(WriteTree(updates / L"first", first));
  ASSERT_TRUE(WriteTree(updates / L"second", second));
  // Installed by the first update, and left by the second: the combination.
  Tree both = second;
  both[L"first.txt"] = "first";

  enum class Moment { kWhileItCopies, kWhileTheLauncherDeploys, kBeforeTheLauncherDeploys };
  struct Row {
    const char* name;
    Moment moment;
    const Tree* deployedByTheLauncher;
  };
  const Row rows[] = {
      {"the stager held in its copy while a launcher runs", Moment::kWhileItCopies, &first},
      {"a launcher held in its deployment while the stager copies all and goes for the lock",
       Moment::kWhileTheLauncherDeploys, &first},
      {"a launcher held before its deployment until the stager has ended", Moment::kBeforeTheLauncherDeploys, &both},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Installation install(L"stage");
    ASSERT_TRUE(install.ok());
    ASSERT_EQ(Stage(updates / L"first", install).exitCode, 0u);
    const std::wstring arguments = L"\"" + (updates / L"second") + L"\" \"" + install.dir() + L"\"";
    StartOptions suspended;
    suspended.flags = CREATE_SUSPENDED;
    const StartedProgram stager = StartProgram(BuildOutput(STAGE_UPDATE_EXE), arguments, suspended);
    ASSERT_TRUE(stager.process);
    // Files in the stager's copy so far; none once it is published (or before it began).
    const auto copied = [&] {
      const std::wstring folder = StagingFolder(install);
      return folder.empty() ? 0 : FilesThere(folder, second);
    };

    DWORD launcherCode = STILL_ACTIVE;
    std::vector<std::wstring> launcherLines;
    if (row.moment == Moment::kWhileItCopies) {
      ResumeThread(stager.thread.get());
      // Looked for without a pause: held the moment its copy has begun.
      while (StagingFolder(install).empty() && WaitForSingleObject(stager.process.get(), 0) == WAIT_TIMEOUT) {
      }
      SuspendedThread copying(GetThreadId(stager.thread.get()));
      ASSERT_TRUE(copying.held());
      ASSERT_LT(copied(), second.size()) << "the copy was over before the stager could be held";
      EXPECT_EQ(ReadTree(install.stagedTree()), WithFolders(first));
      const LoggedRun run = RunLauncher(install);
      launcherCode = run.exitCode;
      launcherLines = run.lines;
    } else {
      const bool holdInside = row.moment == Moment::kWhileTheLauncherDeploys;
      bool held = false;
      DebuggedRun launcher(install.launcher(), L"", [&](const DebuggedRun::Line& line) {
        const bool deploying =
            line.text.starts_with(L"[Info] Copying [") || line.text.starts_with(L"[Info] Removing old file [");
        const bool choosing = line.text.starts_with(L"[Info] Copy Directory srcRoot[");
        if (held || !(holdInside ? deploying : choosing)) return;
        held = true;
        ResumeThread(stager.thread.get());
        if (holdInside) {
          // Copied whole, the stager goes for the lock this launcher holds.
          WaitUntil([&] {
            return copied() == second.size() || WaitForSingleObject(stager.process.get(), 0) == WAIT_OBJECT_0;
          });
          EXPECT_EQ(copied(), second.size()) << "the stager did not wait for the deploying launcher";
        } else {
          WaitForSingleObject(stager.process.get(), kWaitMs);
        }
      });
      ASSERT_TRUE(launcher.started());
      launcherCode = launcher.Wait(kWaitMs);
      launcherLines = launcher.Lines();
      EXPECT_TRUE(held) << Joined(launcherLines);
    }
    ResumeThread(stager.thread.get());
    EXPECT_EQ(launcherCode, 0u);
    EXPECT_EQ(InstalledTree(install.gameRoot()), WithFolders(*row.deployedByTheLauncher)) << Joined(launcherLines);

    EXPECT_EQ(WaitExitCode(stager.process.get(), kWaitMs), 0u);
    ASSERT_EQ(RunLauncher(install).exitCode, 0u);
    EXPECT_EQ(InstalledTree(install.gameRoot()), WithFolders(both));
    EXPECT_FALSE(Exists(install.stagedTree()));
  }
}

}  // namespace

namespace {

// What a stager killed in its swap left, under a process id that now belongs
// to a program that runs (here: this test). The next stager finishes the
// swap under the deployment lock, whatever runs under that id: nothing of
// either update is lost.
TEST(Stager, ALeftoverIsTheDeadStagersWhateverRunsUnderItsProcessIdNow) {
  const ScratchDir updates(L"updates");
  ASSERT_TRUE(WriteTree(updates / L"third", {{L"third.txt", "3"}}));
  const Installation install(L"stage");
  ASSERT_TRUE(install.ok());
  const std::wstring pid = std::to_wstring(GetCurrentProcessId());
  const std::wstring candidate = install.stagedTree();
  ASSERT_TRUE(WriteTree(candidate + L".replaced-" + pid, {{L"old.txt", "old"}}));
  ASSERT_TRUE(WriteTree(candidate + L".complete-" + pid, {{L"old.txt", "old"}, {L"combined.txt", "combined"}}));

  const RunResult staged = Stage(updates / L"third", install);
  ASSERT_EQ(staged.exitCode, 0u) << staged.output;
  EXPECT_EQ(ReadTree(candidate), (Tree{{L"old.txt", "old"}, {L"combined.txt", "combined"}, {L"third.txt", "3"}}));
  const std::wstring parent = candidate.substr(0, candidate.rfind(L'\\'));
  EXPECT_EQ(ReadTree(parent).size(), ReadTree(candidate).size() + 2) << "a leftover stayed (besides the mark)";
}

// The stager's protocol run in this process on `install`, publishing
// `update`; `beforeSwap` runs just before the rename that publishes it.
StagerOutcome PublishHere(const std::wstring& update, const Installation& install, std::function<void()> beforeSwap,
                          std::vector<std::wstring>& lines) {
  std::wstring longForm(32768, L'\0');
  longForm.resize(GetLongPathNameW(install.dir().c_str(), longForm.data(), static_cast<DWORD>(longForm.size())));
  const Result<fs::Folder> folder = fs::Folder::Open(AsU16(update.c_str()));
  if (longForm.empty() || !folder) return StagerOutcome::kRefused;
  StagerTarget target{AsU16(longForm.c_str()), false, {}, AsU16(PLATFORM_DIR_NAME), AsU16(SERVER_HOST), {},
                      std::move(beforeSwap)};
  TextSink say(
      [&](const WideString& line) { lines.emplace_back(reinterpret_cast<const wchar_t*>(line.c_str()), line.size()); });
  return PublishUpdate(*folder, AsU16(update.c_str()), target, say);
}

// Update A is staged, then B, while something takes the candidate's name
// just as A was set aside (a scanner, a second stager that spelt the
// installation another way): neither B nor A can take the name. The stager
// says where A stays and keeps both whole; once the name is free again (here
// a launcher deploys what held it, or its holder let go), the next stager
// finishes the swap, and the next start has everything A left that B lacks.
TEST(Stager, AFailedSwapThatCannotPutTheUpdateBackLosesNothing) {
  const ScratchDir updates(L"updates");
  ASSERT_TRUE(WriteTree(updates / L"first", kFirst));
  ASSERT_TRUE(WriteTree(updates / L"second", kSecond));
  ASSERT_TRUE(WriteTree(updates / L"third", {{L"third.txt", "3"}}));
  // Each staged and deployed one after the other: what must be installed in the end.
  const Installation reference(L"stage");
  ASSERT_TRUE(reference.ok());
  for (const wchar_t* update : {L"first", L"second", L"third"}) {
    ASSERT_EQ(Stage(updates / update, reference).exitCode, 0u);
    ASSERT_EQ(RunLauncher(reference).exitCode, 0u);
  }

  enum class NameFreed { kByItsHolder, kByALauncherDeployingIt };
  for (const NameFreed freed : {NameFreed::kByItsHolder, NameFreed::kByALauncherDeployingIt}) {
    SCOPED_TRACE(freed == NameFreed::kByItsHolder ? "the name let go" : "a launcher starts in between");
    const Installation install(L"stage");
    ASSERT_TRUE(install.ok());
    ASSERT_EQ(Stage(updates / L"first", install).exitCode, 0u);
    const std::wstring candidate = install.stagedTree();
    std::vector<std::wstring> lines;
    const StagerOutcome outcome = PublishHere(
        updates / L"second", install, [&] { EXPECT_TRUE(CreateDirectoryW(candidate.c_str(), nullptr)); }, lines);
    EXPECT_EQ(outcome, StagerOutcome::kFailed);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with(L"Cannot rename into place [" + candidate + L".complete-")) << lines[0];
    // The line of its own names where update A stays, whole.
    const std::wstring putBack = L"Cannot put back the update staged before, it stays in [";
    const std::wstring said = lines.size() == 2 ? lines[1] : L"";
    EXPECT_TRUE(said.starts_with(putBack + candidate + L".replaced-") && said.ends_with(L"], error [183]"))
        << Joined(lines);
    if (said.starts_with(putBack)) {
      EXPECT_EQ(ReadTree(said.substr(putBack.size(), said.find(L']') - putBack.size())), WithFolders(kFirst));
    }

    if (freed == NameFreed::kByItsHolder) {
      ASSERT_TRUE(RemoveDirectoryW(candidate.c_str()));
    } else {
      const LoggedRun run = RunLauncher(install);
      EXPECT_EQ(run.exitCode, 0u);
      EXPECT_EQ(InstalledTree(install.gameRoot()), Tree{}) << Joined(run.lines);
    }
    const RunResult next = Stage(updates / L"third", install);
    ASSERT_EQ(next.exitCode, 0u) << next.output;
    EXPECT_NE(next.output.find("Finished the swap of an interrupted stager ["), std::string::npos) << next.output;
    const LoggedRun run = RunLauncher(install);
    ASSERT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.Errors(), std::vector<std::wstring>{});
    EXPECT_EQ(Differences(InstalledTree(install.gameRoot()), InstalledTree(reference.gameRoot())), "");
    EXPECT_EQ(ReadTree(install.fonts()), ReadTree(reference.fonts()));
    const std::wstring parent = candidate.substr(0, candidate.rfind(L'\\'));
    // Beside the installed fonts ("res"), only the mark stays.
    Tree left = ReadTree(parent);
    std::erase_if(left,
                  [](const auto& entry) { return entry.first.starts_with(L"res") || entry.first == L"win.published"; });
    EXPECT_EQ(Differences(left, Tree{}), "") << "a leftover of a stager stayed";
  }
}

// Copies the tree `from` to `to` as a hand in a file manager would: file by
// file, each keeping its content, attributes and write time.
bool CopyByHand(const std::wstring& from, const std::wstring& to) {
  if (!MakeDirs(to)) return false;
  for (const auto& [path, content] : ReadTree(from)) {
    const bool copied = content == kDirectory
                            ? MakeDirs(to + L"\\" + path)
                            : CopyFileW((from + L"\\" + path).c_str(), (to + L"\\" + path).c_str(), TRUE);
    if (!copied) return false;
  }
  return true;
}

// An update the stager published whole, by one rename, is deployed without
// the pause before it; any other keeps it, exactly as before. The launcher
// says so when it does not pause (and only then): the line stands for the
// pause it skipped.
TEST(Stager, OnlyAnUpdatePublishedWholeIsDeployedWithoutThePause) {
  const ScratchDir updates(L"updates");
  ASSERT_TRUE(WriteTree(updates / L"first", kFirst));
  ASSERT_TRUE(WriteTree(updates / L"second", kSecond));
  enum class Staged {
    kPublished,
    kPublishedOnAnother,
    kCopiedByHand,
    kPublishedCopyWithItsMark,
    kPublishedThenAdded,
    kPublishedThenWritten
  };
  struct Row {
    const char* name;
    Staged staged;
    bool withoutPause;
  };
  const Row rows[] = {
      {"published by the stager", Staged::kPublished, true},
      {"published by the stager, combined with the update staged before", Staged::kPublishedOnAnother, true},
      {"the same tree copied into place by hand, where a published update was deployed before", Staged::kCopiedByHand,
       false},
      {"a copy of a published tree, its mark copied along", Staged::kPublishedCopyWithItsMark, false},
      {"a published tree to which a file was added afterwards", Staged::kPublishedThenAdded, false},
      {"a published tree with a file written to afterwards", Staged::kPublishedThenWritten, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Installation install(L"mark");
    ASSERT_TRUE(install.ok());
    const std::wstring mark = install.stagedTree() + L".published";
    // As the installation shows it: the fonts go below the update folder.
    Tree deployed = WithFolders(kFirst);
    std::erase_if(deployed, [](const auto& entry) { return entry.first.starts_with(L"update"); });
    switch (row.staged) {
      case Staged::kPublished:
        ASSERT_EQ(Stage(updates / L"first", install).exitCode, 0u);
        break;
      case Staged::kPublishedOnAnother:
        ASSERT_EQ(Stage(updates / L"first", install).exitCode, 0u);
        ASSERT_EQ(Stage(updates / L"second", install).exitCode, 0u);
        deployed = WithFolders({{L"version.txt", "2"},
                                {L"levels\\b.lvl", "b"},
                                {L"levels\\shared.lvl", "second"},
                                {L"readme.txt", "first readme"}});
        break;
      case Staged::kCopiedByHand:
        ASSERT_EQ(Stage(updates / L"first", install).exitCode, 0u);
        ASSERT_EQ(RunLauncher(install).exitCode, 0u);
        ASSERT_TRUE(Exists(mark)) << "the mark of the update deployed before";
        ASSERT_TRUE(CopyByHand(updates / L"first", install.stagedTree()));
        break;
      case Staged::kPublishedCopyWithItsMark: {
        const Installation other(L"mark");
        ASSERT_TRUE(other.ok());
        ASSERT_EQ(Stage(updates / L"first", other).exitCode, 0u);
        ASSERT_TRUE(CopyByHand(other.stagedTree(), install.stagedTree()));
        ASSERT_TRUE(CopyFileW((other.stagedTree() + L".published").c_str(), mark.c_str(), TRUE));
        break;
      }
      case Staged::kPublishedThenAdded:
        ASSERT_EQ(Stage(updates / L"first", install).exitCode, 0u);
        ASSERT_TRUE(WriteFileText(install.stagedTree() + L"\\levels\\added.lvl", "added"));
        deployed[L"levels\\added.lvl"] = "added";
        break;
      case Staged::kPublishedThenWritten:
        ASSERT_EQ(Stage(updates / L"first", install).exitCode, 0u);
        ASSERT_TRUE(WriteFileText(install.stagedTree() + L"\\levels\\a.lvl", "b"));
        deployed[L"levels\\a.lvl"] = "b";
        break;
    }
    ASSERT_TRUE(Exists(mark));
    const LoggedRun run = RunLauncher(install);
    EXPECT_EQ(run.exitCode, 0u);
    const std::vector<std::wstring> noPause = LinesStartingWith(run.lines, L"[Info] Update published whole [");
    EXPECT_EQ(noPause, row.withoutPause
                           ? AsDebuggerSeesIt(std::vector<std::wstring>{L"[Info] Update published whole [" +
                                                                        install.stagedTree() + L"]: no pause"})
                           : std::vector<std::wstring>{})
        << Joined(run.lines);
    // Deployed all the same, the mark no file of it.
    EXPECT_EQ(Differences(InstalledTree(install.gameRoot()), deployed), "") << Joined(run.lines);
    EXPECT_FALSE(Exists(install.stagedTree()));
  }
}

// A folder that is not an installation (no platform folder in it), or one
// that does not exist: nothing is created, and the stager says why.
TEST(Stager, AFolderThatIsNotAnInstallationIsRefusedAndLeftAsItWas) {
  const ScratchDir updates(L"updates");
  ASSERT_TRUE(WriteTree(updates / L"first", kFirst));
  const ScratchDir notInstalled(L"notinstalled");
  ASSERT_TRUE(WriteTree(notInstalled.path(), {{L"readme.txt", "not an installation"}}));
  for (const std::wstring& folder : {notInstalled.path(), notInstalled / L"mistyped"}) {
    SCOPED_TRACE(ToUtf8(folder));
    const RunResult staged =
        RunProgram(BuildOutput(STAGE_UPDATE_EXE), L"\"" + (updates / L"first") + L"\" \"" + folder + L"\"");
    EXPECT_EQ(staged.exitCode, 1u) << staged.output;
    EXPECT_NE(staged.output.find("Not an installation"), std::string::npos) << staged.output;
    EXPECT_EQ(ReadTree(notInstalled.path()), (Tree{{L"readme.txt", "not an installation"}}));
  }
}

// An update folder that holds the staging folder would be copied into
// itself: refused before anything is copied.
TEST(Stager, AnUpdateFolderThatHoldsTheStagingFolderIsRefused) {
  const Installation install(L"stage");
  ASSERT_TRUE(install.ok() && WriteTree(install.gameRoot(), {{L"levels\\a.lvl", "a"}}));
  const Tree before = ReadTree(install.dir());
  for (const std::wstring& update : {install.dir(), install.gameRoot(), install.gameRoot() + L"\\Update"}) {
    SCOPED_TRACE(ToUtf8(update));
    ASSERT_TRUE(MakeDirs(install.gameRoot() + L"\\Update"));
    const RunResult staged = Stage(update, install);
    EXPECT_EQ(staged.exitCode, 1u) << staged.output;
    Tree after = ReadTree(install.dir());
    after.erase(PLATFORM_DIR_NAME L"\\Update");
    EXPECT_EQ(after, before) << "copied into itself";
  }
}

// A -binary value holding a blank is quoted, for the stager and the launcher
// alike, around the whole option or around the value; unquoted, the blank ends
// the option and the stager refuses the rest.
TEST(Stager, ABinaryValueHoldingABlankIsQuoted) {
  const ScratchDir updates(L"updates");
  ASSERT_TRUE(WriteTree(updates / L"first", kFirst));
  const Installation install(L"stage");
  ASSERT_TRUE(install.ok());
  const RunResult unquoted = Stage(updates / L"first", install, L"-binary=\\my pack");
  EXPECT_EQ(unquoted.exitCode, 1u) << unquoted.output;

  const RunResult staged = Stage(updates / L"first", install, L"\"-binary=\\my pack\"");
  ASSERT_EQ(staged.exitCode, 0u) << staged.output;
  const std::wstring candidate = install.production(L"\\my pack");
  EXPECT_EQ(ReadTree(candidate), ReadTree(updates / L"first"));

  const LoggedRun run = RunLauncher(install, L"-binary=\"\\my pack\"");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(LinesStartingWith(run.lines, L"[Info] Copy Directory srcRoot["),
            std::vector<std::wstring>{AsDebuggerSeesIt(L"[Info] Copy Directory srcRoot[" + candidate +
                                                       L"].Path::GameRoot[" + install.gameRoot() + L"]")});
  EXPECT_FALSE(Exists(candidate));
  EXPECT_EQ(ReadFileText(install.gameRoot() + L"\\version.txt"), "1");
}

// Withdrawing takes the staged update away for good: the next launcher
// deploys nothing of it. Nothing staged is nothing to withdraw, and a
// candidate that is a link is removed as itself, never followed.
TEST(Stager, WithdrawsAStagedUpdateSoNoLauncherDeploysIt) {
  const ScratchDir updates(L"updates");
  ASSERT_TRUE(WriteTree(updates / L"first", kFirst));
  for (const CandidateForm& row : kCandidateForms) {
    SCOPED_TRACE(row.name);
    const Installation install(L"withdraw");
    ASSERT_TRUE(install.ok() && WriteTree(install.gameRoot(), {{L"kept.txt", "kept"}}));
    ASSERT_EQ(Stage(updates / L"first", install, row.options).exitCode, 0u);
    const std::wstring candidate = install.gameRoot() + L"\\Update\\" SERVER_HOST + row.candidate;
    ASSERT_TRUE(Exists(candidate));

    const std::wstring arguments =
        L"--withdraw \"" + install.dir() + L"\"" + (row.options.empty() ? L"" : L" ") + row.options;
    const RunResult withdrawn = RunProgram(BuildOutput(STAGE_UPDATE_EXE), arguments);
    EXPECT_EQ(withdrawn.exitCode, 0u) << withdrawn.output;
    EXPECT_EQ(FromUtf8(withdrawn.output), L"Withdrawn [" + candidate + L"]\r\n");
    EXPECT_FALSE(Exists(candidate));
    Tree update = ReadTree(install.gameRoot() + L"\\Update");
    std::erase_if(update, [](const auto& entry) { return entry.second == kDirectory; });
    EXPECT_EQ(update, Tree{}) << "nothing left of it";
    const RunResult again = RunProgram(BuildOutput(STAGE_UPDATE_EXE), arguments);
    EXPECT_EQ(again.exitCode, 0u) << "nothing staged is nothing to withdraw\n" << again.output;
    EXPECT_EQ(FromUtf8(again.output), L"Nothing staged [" + candidate + L"]\r\n");

    ASSERT_EQ(RunLauncher(install).exitCode, 0u);
    EXPECT_EQ(InstalledTree(install.gameRoot()), (Tree{{L"kept.txt", "kept"}})) << "deployed after it was withdrawn";
  }

  const Installation install(L"withdraw");
  const ScratchDir outside(L"outside");
  ASSERT_TRUE(install.ok() && WriteTree(outside.path(), {{L"mine.txt", "mine"}}));
  ASSERT_TRUE(MakeDirs(install.gameRoot() + L"\\Update\\" SERVER_HOST));
  ASSERT_TRUE(MakeDirectoryLink(install.stagedTree(), outside.path()));
  const RunResult linked = RunProgram(BuildOutput(STAGE_UPDATE_EXE), L"--withdraw \"" + install.dir() + L"\"");
  // Windows removes the link as itself; under Wine it cannot be, and the
  // stager says so with its own code for a failure.
  EXPECT_EQ(linked.exitCode, OnUnixSide() ? 2u : 0u) << linked.output;
  EXPECT_EQ(FromUtf8(linked.output)
                .rfind(OnUnixSide() ? L"Cannot withdraw [" + install.stagedTree() + L"], error ["
                                    : L"Withdrawn [" + install.stagedTree() + L"]\r\n",
                       0),
            0u)
      << linked.output;
  EXPECT_EQ(ReadTree(outside.path()), (Tree{{L"mine.txt", "mine"}}));
  if (IsLinkAt(install.stagedTree())) RemoveDirectoryLink(install.stagedTree());
}

// A withdrawal started while a launcher deploys (here the production
// update; the test update is withdrawn) waits for the installation's
// deployment lock: as long as the launcher is held inside its deployment,
// the candidate stays and the stager waits. Once the launcher has left, the
// stager takes the lock and the update away: held the moment the candidate
// has gone from its place, it still holds the lock, so no deployment can
// have come between its taking the lock and the rename.
TEST(Stager, AWithdrawalWaitsForADeployingLauncherAndTakesTheUpdateAwayUnderTheLock) {
  // Far longer than a stager that did not wait takes to rename the candidate.
  constexpr DWORD kWaitedMs = 3000;
  const Installation install(L"withdraw");
  ASSERT_TRUE(install.ok());
  const Tree production = {{L"version.txt", "2"}, {L"levels\\a.lvl", "a"}};
  // Enough files that the deletion of the withdrawn update is still going on when the stager is held.
  Tree test;
  for (int i = 0; i < 1000; ++i) test[L"data\\f" + std::to_wstring(i) + L".bin"] = "test " + std::to_string(i);
  ASSERT_TRUE(WriteTree(install.production(), production) && WriteTree(install.test(), test));
  const std::wstring candidate = install.test();
  const ScratchDir scratch(L"withdrawal");
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  const UniqueHandle output(CreateFileW((scratch / L"output.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(output);
  StartOptions withOutput;
  withOutput.output = output.get();

  StartedProgram stager;
  bool held = false;
  const UniqueHandle launcherLeft(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DebuggedRun launcher(install.launcher(), L"", [&](const DebuggedRun::Line& line) {
    const bool deploying =
        line.text.starts_with(L"[Info] Copying [") || line.text.starts_with(L"[Info] Removing old file [");
    if (held || !deploying) return;
    held = true;
    stager = StartProgram(BuildOutput(STAGE_UPDATE_EXE), L"--withdraw \"" + install.dir() + L"\" -test", withOutput);
    const auto stagerEnded = [&] { return WaitForSingleObject(stager.process.get(), 0) != WAIT_TIMEOUT; };
    WaitUntil([&] { return !Exists(candidate) || stagerEnded(); }, kWaitedMs);
    EXPECT_TRUE(Exists(candidate)) << "withdrawn while a launcher deployed";
    EXPECT_FALSE(stagerEnded()) << "the withdrawal did not wait for the deploying launcher";
    SetEvent(launcherLeft.get());
  });
  ASSERT_TRUE(launcher.started());
  const HANDLE leftOrEnded[] = {launcherLeft.get(), launcher.process()};
  WaitForMultipleObjects(2, leftOrEnded, FALSE, kWaitMs);
  ASSERT_TRUE(held) << Joined(launcher.Lines());
  ASSERT_TRUE(stager.process);

  // Looked for without a pause: held the moment the candidate is gone.
  while (Exists(candidate) && WaitForSingleObject(stager.process.get(), 0) == WAIT_TIMEOUT) {
  }
  {
    SuspendedThread deleting(GetThreadId(stager.thread.get()));
    ASSERT_TRUE(deleting.held());
    ASSERT_EQ(WaitForSingleObject(stager.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the withdrawal was over before it could be held";
    const Result<DeploymentLock> another = DeploymentLock::Take(U(install.gameRoot()), 0);
    EXPECT_FALSE(another) << "the update was taken away without the deployment lock";
  }

  EXPECT_EQ(launcher.Wait(kWaitMs), 0u);
  EXPECT_EQ(WaitExitCode(stager.process.get(), kWaitMs), 0u);
  const std::string said = ReadFileText(scratch / L"output.txt");
  EXPECT_NE(said.find("Withdrawn [" + ToUtf8(candidate) + "]"), std::string::npos) << said;
  EXPECT_EQ(InstalledTree(install.gameRoot()), WithFolders(production)) << Joined(launcher.Lines());
  EXPECT_FALSE(Exists(install.production()));
  Tree left = ReadTree(install.gameRoot() + L"\\Update");
  std::erase_if(left, [](const auto& entry) { return entry.second == kDirectory; });
  EXPECT_EQ(left, Tree{}) << "nothing left of the withdrawn update";
}

}  // namespace
