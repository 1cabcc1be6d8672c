// The launch end to end: the real launcher.exe copied into scratch
// installations, the sample editor as the editor, seen as a user and a
// debugger see it. A typical start, one launcher of a name at a time, a
// failed start and its box, a DLL planted beside the launcher, and the
// installation's paths wherever it lies. Left to other programs: the
// editor's command line and the waiting mode (editor_start_win_test), the
// splash in a launch (splash_win_test), the leftover question
// (cleanup_win_test), the deployment (deploy_win_test,
// deployment_faults_win_test, links_and_names_win_test) and the log
// (log_win_test).
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/win/box_testing.h"
#include "tests/win/editor_testing.h"
#include "tests/win/file_testing.h"
#include "tests/win/install_fixture.h"
#include "tests/win/launch_testing.h"
#include "tests/win/log_testing.h"
#include "tests/win/splash_testing.h"
#include "tests/win/win_testing.h"
#include "win/owned.h"

using namespace wintest;

namespace {

std::string SplashLine(const std::string& text) { return "[Info] " + text; }

TEST(Launch, TypicalStartWithADocument) {
  Installation installation(L"e2e");
  const std::wstring document = installation / L"关卡 1.proj";
  ASSERT_TRUE(WriteFileText(document, "level"));
  const std::wstring arguments = L"\"" + document + L"\"";
  const EnvScope environment = EditorEnvironment(installation);

  const LaunchResult result = RunMonitored(installation, arguments);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0u);

  // The editor runs on its own after the launcher has gone: give it time to write.
  const std::vector<EditorRecord> records = WaitForEditorRecords(installation.record(), 1, kWaitMs);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].modulePath, installation.editor());
  EXPECT_EQ(records[0].commandLine, installation.EditorLine(DocumentPassedOn(arguments)));

  // The splash came and went; the main thread's last word follows the start.
  for (const char* line : {"set transparent finish", "show splash finish", "launcher will exit"}) {
    EXPECT_TRUE(result.Has(SplashLine(line))) << line;
  }
  ASSERT_FALSE(result.lines.empty());
  EXPECT_EQ(result.lines.back(), "[Info] launcher will exit");
  EXPECT_LT(result.IndexOf("[Info] show splash finish"), result.IndexOf("[Info] launcher will exit"));
  EXPECT_EQ(FindSplash(), nullptr);
}

// While one launcher runs (for the whole editor run in the waiting mode), a
// launcher of the same file name stops, wherever it lies; another name runs.
TEST(SingleInstance, OneLauncherOfAName) {
  WaitingLaunch first;
  ASSERT_TRUE(first.underWay());
  struct Row {
    const char* name;
    std::wstring launcherName;
    bool sameDirectory;
    bool refused;
  };
  const Row rows[] = {
      {"same name, same installation", L"launcher.exe", true, true},
      {"same name, another installation", L"launcher.exe", false, true},
      {"another name", L"launcher2.exe", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Installation other(L"e2e", row.launcherName);
    const std::wstring launcher = row.sameDirectory ? first.installation.launcher() : other.launcher();
    const EnvScope otherEnvironment = EditorEnvironment(other);
    const StartedProgram second = StartProgram(launcher);
    ASSERT_TRUE(second.process);
    // It either ends or shows a box that waits for the user.
    MessageBoxSeen box;
    bool boxShown = false;
    ASSERT_TRUE(WaitUntil([&] {
      boxShown = WaitForMessageBox(kErrorCaption, 0, box) && box.processId == second.id;
      return boxShown || WaitForSingleObject(second.process.get(), 0) == WAIT_OBJECT_0;
    }));
    if (boxShown) Answer(box, IDOK);
    const DWORD exitCode = WaitExitCode(second.process.get(), kWaitMs);
    if (row.refused) {
      ASSERT_TRUE(boxShown);
      EXPECT_EQ(box.text, kAnotherLauncherText);
      EXPECT_EQ(exitCode, 1u);
      EXPECT_TRUE(ReadEditorRecords(other.record()).empty());
    } else {
      EXPECT_FALSE(boxShown) << ToUtf8(box.text);
      EXPECT_EQ(exitCode, 0u);
      EXPECT_TRUE(WaitForRecords(other.record(), 1));
    }
  }
  // The first launcher was not disturbed: still waiting for its editor.
  EXPECT_TRUE(ProcessRunning(first.editor.processId));
  EXPECT_NE(FindSplash(), nullptr);
  EndProcess(first.editor.processId);
  const LaunchResult firstResult = first.run.Wait();
  ASSERT_FALSE(firstResult.timedOut);
  EXPECT_EQ(firstResult.exitCode, 0u);
}

TEST(SingleInstance, TwentyLaunchersAtOnceStartOneEditor) {
  constexpr int kLaunchers = 20;
  // Twenty launchers starting at once on a loaded machine take their time.
  constexpr DWORD kAllRefusedMs = 3 * kWaitMs;
  // How long one look for a box lasts, and the pause after a box pressed but not yet gone.
  constexpr DWORD kBoxLookMs = 1000;
  constexpr DWORD kBoxGoingMs = 50;
  Installation install(L"twenty");
  ASSERT_TRUE(install.ok());
  const std::wstring records = install.dir() + L"\\editor.txt";
  // The waiting mode keeps the first launcher, and its name, alive until the
  // editor ends: every other one must meet it.
  const EnvScope env({{L"ORV_SAMPLE_RECORD", records}, {L"ORV_SAMPLE_RUN_MS", kRunsUntilEnded}});

  std::vector<StartedProgram> launchers;
  for (int i = 0; i < kLaunchers; ++i) {
    StartOptions suspended;
    suspended.flags = CREATE_SUSPENDED;
    launchers.push_back(StartProgram(install.launcher(), L"-wait", suspended));
    ASSERT_TRUE(launchers.back().process) << launchers.back().error;
  }
  std::set<DWORD> ours;
  for (const StartedProgram& l : launchers) ours.insert(GetProcessId(l.process.get()));
  for (const StartedProgram& l : launchers) ResumeThread(l.thread.get());

  // Each refused launcher shows its box and waits for the user.
  std::set<DWORD> refused;
  const ULONGLONG deadline = GetTickCount64() + kAllRefusedMs;
  while (refused.size() < kLaunchers - 1 && GetTickCount64() < deadline) {
    MessageBoxSeen box;
    if (!WaitForMessageBox(kErrorCaption, kBoxLookMs, box)) continue;
    if (refused.count(box.processId) != 0) {
      Sleep(kBoxGoingMs);  // pressed already, not yet gone
      continue;
    }
    EXPECT_EQ(box.text, kAnotherLauncherText);
    EXPECT_EQ(ours.count(box.processId), 1u);
    refused.insert(box.processId);
    PressButton(box, IDOK);
  }
  ASSERT_EQ(refused.size(), static_cast<size_t>(kLaunchers - 1));

  int running = 0;
  for (const StartedProgram& l : launchers) {
    const DWORD pid = GetProcessId(l.process.get());
    const DWORD code = WaitExitCode(l.process.get(), refused.count(pid) ? kWaitMs : 0);
    if (refused.count(pid)) {
      EXPECT_EQ(code, 1u) << "refused launcher " << pid;
    } else {
      EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE)) << "the launcher that proceeded waits for its editor";
      ++running;
    }
  }
  EXPECT_EQ(running, 1);

  const std::vector<EditorRecord> started = WaitForEditorRecords(records, 1, kWaitMs);
  ASSERT_EQ(started.size(), 1u);
  // Ending the editor ends the waiting launcher with 0.
  EndProcess(started[0].processId);
  for (const StartedProgram& l : launchers) {
    if (refused.count(GetProcessId(l.process.get())) == 0) {
      EXPECT_EQ(WaitExitCode(l.process.get(), kWaitMs), 0u);
    }
  }
  EXPECT_EQ(ReadEditorRecords(records).size(), 1u);
}

// A missing editor, in either mode: the box names the whole command line and
// stays, over the splash, until the user has read it; then exit code 3.
TEST(FailedStart, MissingEditorIsReportedWithCode3) {
  for (const std::wstring arguments : {L"", L"-wait"}) {
    SCOPED_TRACE(ToUtf8(arguments.empty() ? L"plain" : arguments));
    const Installation installation(L"e2e", L"launcher.exe", LAUNCHER_EXE, /*withEditor=*/false);
    LauncherRun run(installation, arguments);
    MessageBoxSeen box;
    ASSERT_TRUE(WaitForMessageBox(kFailedStartCaption, kWaitMs, box));
    EXPECT_NE(FindSplash(), nullptr) << "the splash went before the user read the box";
    EXPECT_EQ(box.text, FailedStartText(installation.EditorLine(arguments)));
    Answer(box, IDOK);
    const LaunchResult result = run.Wait();
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 3u);
    EXPECT_TRUE(result.Has("[Error] CreateProcess failed [" + std::to_string(ERROR_FILE_NOT_FOUND) + "]"));
    EXPECT_EQ(result.lines.back(), "[Info] launcher will exit");
  }
}

// The user closes the splash while the launch still runs, and the editor then
// fails to start: the box, and the failed start's code. The launch is held at
// its start of the editor (a writer waits at its next line while the line
// before is handed on) until the splash is gone: the box can only come after.
TEST(FailedStart, SplashClosedEarlyThenAFailedStartStillExitsWithThree) {
  const Installation installation(L"e2e", L"launcher.exe", LAUNCHER_EXE, /*withEditor=*/false);
  StartOptions suspended;
  suspended.flags = CREATE_SUSPENDED;  // its first line comes after the collector knows it
  const StartedProgram launcher = StartProgram(installation.launcher(), L"", suspended);
  ASSERT_TRUE(launcher.process);
  bool closedBeforeTheStart = false;
  LogCollector log([&](const DbwinListener::Line& line) {
    if (line.pid != launcher.id || !line.text.starts_with(L"[Info] executing cmd [")) return;
    const HWND splash = FindSplash();
    if (splash == nullptr) return;
    PostMessageW(splash, WM_CLOSE, 0, 0);
    closedBeforeTheStart = WaitUntil([&] { return !IsWindow(splash); });
  });
  ASSERT_TRUE(log.Start());
  ResumeThread(launcher.thread.get());

  MessageBoxSeen box;
  ASSERT_TRUE(WaitForMessageBox(kFailedStartCaption, kWaitMs, box));
  EXPECT_TRUE(closedBeforeTheStart) << "the splash was not closed before the start failed";
  EXPECT_EQ(FindSplash(), nullptr);
  Answer(box, IDOK);
  EXPECT_EQ(WaitExitCode(launcher.process.get(), kWaitMs), 3u);
  EXPECT_EQ(
      LinesStartingWith(log.Stop(launcher.id), L"[Error]"),
      std::vector<std::wstring>{L"[Error] CreateProcess failed [" + std::to_wstring(ERROR_FILE_NOT_FOUND) + L"]"});
}

// Wine's per-program DLL load order, "native,builtin" for gdiplus while the
// object lives: a gdiplus.dll found on the search path is then loaded as is.
class NativeGdiplusFirst {
 public:
  explicit NativeGdiplusFirst(const std::wstring& program)
      : key_(L"Software\\Wine\\AppDefaults\\" + program + L"\\DllOverrides") {
    HKEY raw = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr) ==
        ERROR_SUCCESS) {
      const Owned<HKEY, &RegCloseKey> key(raw);
      const wchar_t order[] = L"native,builtin";
      RegSetValueExW(key.get(), L"gdiplus", 0, REG_SZ, reinterpret_cast<const BYTE*>(order), sizeof(order));
    }
  }
  ~NativeGdiplusFirst() { RegDeleteKeyW(HKEY_CURRENT_USER, key_.c_str()); }
  NativeGdiplusFirst(const NativeGdiplusFirst&) = delete;
  NativeGdiplusFirst& operator=(const NativeGdiplusFirst&) = delete;

 private:
  std::wstring key_;
};

// The mark file holds the UTF-16 paths of the processes that loaded the DLL.
std::wstring ReadMark(const std::wstring& path) {
  const std::string bytes = ReadFileText(path);
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

TEST(PlantedDll, LoadedByAnUnrestrictedProgramButNotByTheLauncher) {
  Installation install(L"plant");
  ASSERT_TRUE(install.ok());
  const std::wstring probe = install.dir() + L"\\plant_probe.exe";
  const std::wstring mark = install.dir() + L"\\planted-dll-loaded.txt";
  const std::wstring records = install.dir() + L"\\editor.txt";
  ASSERT_TRUE(CopyFileW(BuildOutput(PLANTED_GDIPLUS_DLL).c_str(), (install.dir() + L"\\gdiplus.dll").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(BuildOutput(PLANT_PROBE_EXE).c_str(), probe.c_str(), FALSE));
  // Wine prefers its own gdiplus unless told otherwise; Windows takes a DLL
  // beside the program first, and that is the order an attacker relies on.
  const NativeGdiplusFirst probeOrder(L"plant_probe.exe");
  const NativeGdiplusFirst launcherOrder(L"launcher.exe");
  const EnvScope record({{L"ORV_SAMPLE_RECORD", records}});

  const StartedProgram probeRun = StartProgram(probe, L"");
  ASSERT_TRUE(probeRun.process) << probeRun.error;
  EXPECT_EQ(WaitExitCode(probeRun.process.get(), kWaitMs), 0u);
  ASSERT_NE(ReadMark(mark).find(L"plant_probe.exe"), std::wstring::npos)
      << "the planted DLL must be loadable, or this test proves nothing";
  ASSERT_TRUE(DeleteFileW(mark.c_str()));

  const StartedProgram launcherRun = StartProgram(install.launcher(), L"");
  ASSERT_TRUE(launcherRun.process) << launcherRun.error;
  EXPECT_EQ(WaitExitCode(launcherRun.process.get(), kWaitMs), 0u);
  const std::vector<EditorRecord> started = WaitForEditorRecords(records, 1, kWaitMs);
  EXPECT_EQ(started.size(), 1u) << "the launcher ran to its end";
  EXPECT_FALSE(Exists(mark)) << ToUtf8(ReadMark(mark));
}

// The installation's paths come from the program's own module path: a probe
// copied to paths the test chose says where it lies. (Wine starts no program
// from a path past MAX_PATH, so the cut of a path past the 1,024-unit buffer
// cannot be shown here.)
TEST(InstallationOnDisk, PathsFollowTheModuleWhereverItLies) {
  ScratchDir dir(L"paths");
  // A folder that makes the probe's path `units` long.
  const auto folderFor = [&](const std::wstring& file, size_t units) {
    return dir.path() + L"\\" + std::wstring(units - dir.path().size() - 2 - file.size(), L'd');
  };
  struct Row {
    const char* name;
    std::wstring folder;
    std::wstring file;
  };
  const Row rows[] = {
      {"blanks and Chinese", dir / L"安装 目录", L"启动 器.exe"},
      {"the longest path a program starts from", folderFor(L"launcher.exe", MAX_PATH - 1), L"launcher.exe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::wstring probe = row.folder + L"\\" + row.file;
    ASSERT_TRUE(MakeDirs(row.folder));
    ASSERT_TRUE(CopyFileW(BuildOutput(PATHS_PROBE_EXE).c_str(), probe.c_str(), FALSE));
    const RunResult run = RunProgram(probe, L"");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(FromUtf8(run.output), probe + L"\n" + row.file + L"\n" + row.folder + L"\n");
  }
}

}  // namespace
