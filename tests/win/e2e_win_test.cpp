// The whole launcher, as a user and a debugger see it: real launcher.exe
// copies in temporary installations, the sample editor as the editor, the
// debug lines through dbmon.exe, message boxes found and answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/win/editor_testing.h"
#include "tests/win/file_testing.h"
#include "tests/win/install_fixture.h"
#include "tests/win/log_testing.h"
#include "tests/win/win_testing.h"
#include "win/owned.h"

using namespace wintest;

namespace {

// How often a run's watcher looks for boxes nobody expected.
constexpr DWORD kBoxLookMs = 100;

// Environment for the sample editor the launcher starts (it inherits ours).
EnvScope EditorEnvironment(const Installation& installation, const std::wstring& runMs = L"") {
  return EnvScope({{L"ORV_SAMPLE_RECORD", installation.record()}, {L"ORV_SAMPLE_RUN_MS", runMs}});
}

struct LaunchResult {
  DWORD exitCode = 0;
  bool timedOut = false;
  std::vector<std::string> lines;  // debug lines, UTF-8

  bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  size_t IndexOf(const std::string& line) const {
    return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
  }
};

// A launcher run through dbmon on a thread of its own, so the test can meanwhile
// look at windows and answer boxes.
class LauncherRun {
 public:
  LauncherRun(const Installation& installation, const std::wstring& arguments) {
    const std::wstring dbmonArguments =
        L"-- \"" + installation.launcher() + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    thread_ = std::thread([this, dbmonArguments] {
      run_ = RunProgram(BuildOutput(DBMON_EXE), dbmonArguments, kWaitMs);
      done_ = true;
    });
  }
  ~LauncherRun() {
    if (thread_.joinable()) thread_.join();
  }
  LauncherRun(const LauncherRun&) = delete;
  LauncherRun& operator=(const LauncherRun&) = delete;

  // Waits for the end of the run. Boxes the test did not answer itself are
  // answered (OK, or Cancel for the question) and listed in the result.
  LaunchResult Wait() {
    std::vector<std::wstring> unexpected;
    while (!done_) {
      for (const std::wstring& caption : {kErrorCaption, kFailedStartCaption, kWarningCaption, kQuestionCaption}) {
        MessageBoxSeen box;
        if (WaitForMessageBox(caption, 0, box)) {
          unexpected.push_back(caption + L": " + box.text);
          PressButton(box, caption == kQuestionCaption ? IDCANCEL : IDOK);
        }
      }
      Sleep(kBoxLookMs);
    }
    thread_.join();
    LaunchResult result;
    result.exitCode = run_.exitCode;
    result.timedOut = run_.timedOut;
    for (const std::wstring& box : unexpected) ADD_FAILURE() << "unexpected box: " << ToUtf8(box);
    size_t start = 0;
    while (start < run_.output.size()) {
      const size_t end = run_.output.find('\n', start);
      result.lines.push_back(run_.output.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return result;
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
  RunResult run_;
};

LaunchResult RunMonitored(const Installation& installation, const std::wstring& arguments = L"") {
  LauncherRun run(installation, arguments);
  return run.Wait();
}

HWND WaitForSplash() {
  HWND splash = nullptr;
  WaitUntil([&] { return (splash = FindSplash()) != nullptr; });
  return splash;
}

// A waiting-mode launch of a fresh installation, once under way: its splash
// shown and its editor started, which runs until the test ends it.
struct WaitingLaunch {
  explicit WaitingLaunch(const std::wstring& hint = L"e2e", const std::wstring& launcherBuild = LAUNCHER_EXE)
      : installation(hint, L"launcher.exe", launcherBuild),
        environment(EditorEnvironment(installation, kRunsUntilEnded)),
        run(installation, L"-wait") {
    splash = WaitForSplash();
    const std::vector<EditorRecord> editors = WaitForEditorRecords(installation.record(), 1, kWaitMs);
    if (!editors.empty()) editor = editors[0];
  }
  bool underWay() const { return splash != nullptr && editor.processId != 0; }

  Installation installation;
  EnvScope environment;
  LauncherRun run;
  HWND splash = nullptr;
  EditorRecord editor;
};

bool WaitForRecords(const std::wstring& path, size_t count) {
  return WaitForEditorRecords(path, count, kWaitMs).size() >= count;
}

std::string SplashLine(const std::string& text) { return "[Info] " + text; }

TEST(Launcher, TypicalStartWithADocument) {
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

// The splash stays for the whole editor run in the waiting mode and goes when
// the launcher ends. (Its shape and place: splash_win_test.cpp.)
TEST(Launcher, WaitingModeKeepsTheSplashUntilTheEditorEnds) {
  WaitingLaunch launch;
  ASSERT_TRUE(launch.underWay());
  EXPECT_TRUE(IsWindowVisible(launch.splash));
  EXPECT_EQ(launch.editor.commandLine, launch.installation.EditorLine(L"-wait"));

  EndProcess(launch.editor.processId);
  const LaunchResult result = launch.run.Wait();
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_FALSE(IsWindow(launch.splash));
}

// While one launcher runs (for the whole editor run in the waiting mode), a
// launcher of the same file name stops, wherever it lies; another name runs.
TEST(Launcher, OneLauncherOfAName) {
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

// A missing editor, in either mode: the box names the whole command line and
// stays, over the splash, until the user has read it; then exit code 3.
TEST(Launcher, MissingEditorIsReportedWithCode3) {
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

TEST(Launcher, DeploysAStagedUpdate) {
  Installation installation(L"e2e");
  const std::wstring staged = installation.stagedTree();
  const std::wstring fonts = L"\\" + kFontsBelowRoot;
  ASSERT_TRUE(MakeDirs(staged + L"\\data"));
  ASSERT_TRUE(MakeDirs(staged + fonts));
  ASSERT_TRUE(WriteFileText(staged + L"\\data\\level.txt", "new level"));
  ASSERT_TRUE(WriteFileText(staged + fonts + L"\\字体.ttf", "font"));
  ASSERT_TRUE(WriteFileText(installation.gameRoot() + L"\\data.txt", "kept"));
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

// An editor left running from the installation's version-1 directory: the user
// is asked once; OK ends it and the launch goes on, Cancel ends the launcher
// quietly, and one the launcher may not terminate ends it with an error.
TEST(Launcher, LeftoverEditorQuestion) {
  struct Row {
    const char* name;
    int button;
    bool mayTerminate;  // the leftover's own security lets the launcher end it
    DWORD exitCode;
    std::wstring error;  // the error box's text; none when empty
    bool leftoverEnds;
    bool editorStarted;
  };
  const Row rows[] = {
      {"OK terminates it", IDOK, true, 0, L"", true, true},
      {"Cancel ends the launcher", IDCANCEL, true, 0, L"", false, false},
      {"one it may not terminate ends the launcher with an error", IDOK, false, 1,
       L"尝试关闭先前残留子进程失败！请重试！", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Installation installation(L"e2e");
    const std::wstring leftoverExe = installation.AddEditor(L"version-1");
    ASSERT_TRUE(installation.ok());
    NoTerminateSecurity guarded;
    ASSERT_TRUE(guarded.get());
    const StartedProgram leftoverRun = [&] {
      const EnvScope longRun({{L"ORV_SAMPLE_RUN_MS", kRunsUntilEnded}});
      StartOptions options;
      if (!row.mayTerminate) options.security = guarded.get();
      return StartProgram(leftoverExe, L"", options);
    }();
    ASSERT_TRUE(leftoverRun.process);
    const HANDLE leftover = leftoverRun.process.get();
    ASSERT_EQ(static_cast<bool>(UniqueHandle(OpenProcess(PROCESS_TERMINATE, FALSE, leftoverRun.id))), row.mayTerminate)
        << "the system ignores the process's security";

    const EnvScope environment = EditorEnvironment(installation);
    LauncherRun run(installation, L"");
    MessageBoxSeen box;
    const bool asked = WaitForMessageBox(kQuestionCaption, kWaitMs, box);
    if (asked) Answer(box, row.button);
    MessageBoxSeen errorBox;
    const bool failed = asked && !row.error.empty() && WaitForMessageBox(kErrorCaption, kWaitMs, errorBox);
    if (failed) Answer(errorBox, IDOK);
    const LaunchResult result = run.Wait();
    ASSERT_TRUE(asked);
    EXPECT_EQ(box.text, kLeftoverQuestionText);
    EXPECT_EQ(failed, !row.error.empty());
    EXPECT_EQ(errorBox.text, row.error);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, row.exitCode);
    const std::string terminating = "[Info] Terminating Process ID: " + std::to_string(leftoverRun.id);
    EXPECT_TRUE(result.Has(terminating));
    const std::string notTerminated = "[Error] Failed to terminate process ID: " + std::to_string(leftoverRun.id);
    EXPECT_EQ(result.Has(notTerminated), !row.mayTerminate);

    // The launcher has ended: a leftover it did not end runs on for good.
    const DWORD leftoverCode = WaitExitCode(leftover, row.leftoverEnds ? kWaitMs : 0);
    EXPECT_EQ(leftoverCode != STILL_ACTIVE, row.leftoverEnds);
    if (row.leftoverEnds) {
      EXPECT_EQ(leftoverCode, 1u);
    }
    EXPECT_EQ(WaitForEditorRecords(installation.record(), 1, row.editorStarted ? kWaitMs : 0).size(),
              row.editorStarted ? 1u : 0u);
    EXPECT_EQ(result.Has("[Info] show splash finish"), row.editorStarted);
    // A start that ends at the question or at a leftover ends without its last line.
    EXPECT_EQ(result.Has("[Info] launcher will exit"), row.editorStarted);
    // The handle CreateProcessW gave the test ends even the guarded one.
    TerminateProcess(leftover, 0);
    WaitForSingleObject(leftover, kWaitMs);
  }
}

// A splash closed before the launch is done (as a user would close it) ends
// the loop with 0, but the launcher stays until the launch has finished.
TEST(Launcher, SplashClosedEarlyWaitsForTheLaunch) {
  WaitingLaunch launch;
  ASSERT_TRUE(launch.underWay());
  DWORD launcherId = 0;
  GetWindowThreadProcessId(launch.splash, &launcherId);
  const UniqueHandle launcher(OpenProcess(SYNCHRONIZE, FALSE, launcherId));
  ASSERT_TRUE(launcher);

  PostMessageW(launch.splash, WM_CLOSE, 0, 0);
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(launch.splash); }));
  // The editor still runs, so the worker still waits: so does the launcher.
  EXPECT_EQ(WaitForSingleObject(launcher.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(ProcessRunning(launch.editor.processId));

  EndProcess(launch.editor.processId);
  const LaunchResult result = launch.run.Wait();
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0u);
}

// Without bitmap resource 101: a zero-size window at the centre, no warning,
// and the launch completes.
TEST(Launcher, WithoutASplashPicture) {
  WaitingLaunch launch(L"e2e", LAUNCHER_NOSPLASH_EXE);
  ASSERT_TRUE(launch.underWay());
  RECT rect{};
  GetWindowRect(launch.splash, &rect);
  EXPECT_EQ(rect.right - rect.left, 0);
  EXPECT_EQ(rect.bottom - rect.top, 0);
  EXPECT_EQ(rect.left, GetSystemMetrics(SM_CXSCREEN) / 2);
  EXPECT_EQ(rect.top, GetSystemMetrics(SM_CYSCREEN) / 2);
  EXPECT_EQ(FindWindowW(L"#32770", kWarningCaption.c_str()), nullptr);

  EndProcess(launch.editor.processId);
  const LaunchResult result = launch.run.Wait();
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_EQ(ReadEditorRecords(launch.installation.record()).size(), 1u);
  const std::string centre = "[Info] pos: " + std::to_string(GetSystemMetrics(SM_CXSCREEN) / 2) + ", " +
                             std::to_string(GetSystemMetrics(SM_CYSCREEN) / 2);
  EXPECT_TRUE(result.Has("[Info] 0 size: 0, 0"));
  EXPECT_TRUE(result.Has(centre));
  EXPECT_TRUE(result.Has("[Info] show splash finish"));
  EXPECT_FALSE(result.Has("[Info] status: 0"));
}

}  // namespace

namespace {

// A launcher whose file name begins as the leftover editors' folders do
// ("version-") lies in the installation folder: it never takes itself for a
// leftover (an unexpected question fails the run).
TEST(Launcher, NamedLikeALeftoverItNeverTerminatesItself) {
  Installation installation(L"e2e", L"version-x.exe");
  const EnvScope environment = EditorEnvironment(installation);
  const LaunchResult result = RunMonitored(installation);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_TRUE(WaitForRecords(installation.record(), 1));
}

// The user closes the splash while the launch still runs, and the editor then
// fails to start: the box, and the failed start's code. The launch is held at
// its start of the editor (a writer waits at its next line while the line
// before is handed on) until the splash is gone: the box can only come after.
TEST(Launcher, SplashClosedEarlyThenAFailedStartStillExitsWithThree) {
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

}  // namespace

namespace {

// What an update replaced is deleted after the editor's start: the editor,
// the splash's close and a second launcher of the same name do not wait for
// it. A file of the replaced folder, held open by another program once it is
// set aside, makes the deletion say so; the launcher's deleting thread is
// held at that line while the rest goes on.
TEST(Launcher, DeletingWhatAnUpdateReplacedDelaysNeitherTheEditorNorTheNextLauncher) {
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

}  // namespace
