// The whole launcher, as a user and a debugger see it: real launcher.exe
// copies in temporary installations, the sample editor as ORVGame.exe, the
// debug lines through dbmon.exe, message boxes found and answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/win/install_fixture.h"
#include "tests/win/win_testing.h"
#include "win/owned.h"

using namespace wintest;

namespace {

constexpr DWORD kRunTimeoutMs = 60000;

// The command line the editor gets for `passedOn` from a launcher named
// launcher.exe (built-in settings, no options that edit it).
std::wstring EditorLine(const Installation& installation, const std::wstring& passedOn) {
  return installation.gameRoot() +
         L"\\ORVGame  -server=" SERVER_HOST L"  -wx_lobby=app_android -launcher=\"../launcher.exe\" " + passedOn;
}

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
      run_ = RunProgram(BuildOutput(DBMON_EXE), dbmonArguments, kRunTimeoutMs);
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
      for (const wchar_t* caption : {L"错误", L"启动失败", L"警告", L"操作确认"}) {
        MessageBoxSeen box;
        if (WaitForMessageBox(caption, 0, box)) {
          unexpected.push_back(std::wstring(caption) + L": " + box.text);
          PressButton(box, std::wstring(caption) == L"操作确认" ? IDCANCEL : IDOK);
        }
      }
      Sleep(100);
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

// A launcher started without the monitor (only one monitor can listen at a time).
DWORD RunLauncherPlain(const std::wstring& launcher, bool& timedOut) {
  const RunResult run = RunProgram(launcher, L"", kRunTimeoutMs);
  timedOut = run.timedOut;
  return run.exitCode;
}

HWND WaitForSplash(DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    const HWND window = FindWindowW(L"ORVSplashScreenClass", L"SplashScreen");
    if (window != nullptr || GetTickCount64() >= deadline) return window;
    Sleep(20);
  }
}

// A waiting-mode launch of a fresh installation, once under way: its splash
// shown and its editor (which runs for `editorRunMs`) started.
struct WaitingLaunch {
  explicit WaitingLaunch(const std::wstring& editorRunMs)
      : environment(EditorEnvironment(installation, editorRunMs)), run(installation, L"-wait") {
    splash = WaitForSplash(20000);
    const std::vector<EditorRecord> editors = WaitForEditorRecords(installation.record(), 1, 20000);
    if (!editors.empty()) editor = editors[0];
  }
  bool underWay() const { return splash != nullptr && editor.processId != 0; }

  Installation installation{L"e2e"};
  EnvScope environment;
  LauncherRun run;
  HWND splash = nullptr;
  EditorRecord editor;
};

bool WaitForRecords(const std::wstring& path, size_t count, DWORD timeoutMs) {
  return WaitForEditorRecords(path, count, timeoutMs).size() >= count;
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
  const std::vector<EditorRecord> records = WaitForEditorRecords(installation.record(), 1, 10000);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].modulePath, installation.editor());
  EXPECT_EQ(records[0].commandLine, EditorLine(installation, L"-file_path=" + arguments));
  EXPECT_NE(records[0].commandLine.find(L"-file_path="), std::wstring::npos);

  // The splash came and went; the main thread's last word follows the start.
  for (const char* line : {"set transparent finish", "show splash finish", "launcher will exit"}) {
    EXPECT_TRUE(result.Has(SplashLine(line))) << line;
  }
  ASSERT_FALSE(result.lines.empty());
  EXPECT_EQ(result.lines.back(), "[Info] launcher will exit");
  EXPECT_LT(result.IndexOf("[Info] show splash finish"), result.IndexOf("[Info] launcher will exit"));
  EXPECT_EQ(FindWindowW(L"ORVSplashScreenClass", nullptr), nullptr);
}

// The splash stays for the whole editor run in the waiting mode, centred and
// shaped as a borderless layered tool window, and goes when the launcher ends.
TEST(Launcher, WaitingModeKeepsTheSplashUntilTheEditorEnds) {
  WaitingLaunch launch(L"4000");
  ASSERT_TRUE(launch.underWay());
  const HWND splash = launch.splash;
  const EditorRecord& editor = launch.editor;
  EXPECT_TRUE(ProcessRunning(editor.processId));
  EXPECT_TRUE(IsWindowVisible(splash));
  const LONG_PTR style = GetWindowLongPtrW(splash, GWL_STYLE);
  const LONG_PTR exStyle = GetWindowLongPtrW(splash, GWL_EXSTYLE);
  EXPECT_EQ(style & (WS_POPUP | WS_SYSMENU | WS_CAPTION | WS_THICKFRAME), WS_POPUP | WS_SYSMENU);
  EXPECT_EQ(exStyle & (WS_EX_LAYERED | WS_EX_TOOLWINDOW), WS_EX_LAYERED | WS_EX_TOOLWINDOW);
  RECT rect{};
  GetWindowRect(splash, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  EXPECT_GT(width, 0);
  EXPECT_EQ(rect.left, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
  EXPECT_EQ(rect.top, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);

  const LaunchResult result = launch.run.Wait();
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_FALSE(ProcessRunning(editor.processId));
  EXPECT_FALSE(IsWindow(splash));
  EXPECT_EQ(editor.commandLine, EditorLine(launch.installation, L"-wait"));
}

// While one launcher runs (for the whole editor run in the waiting mode), a
// launcher of the same file name stops, wherever it lies; another name runs.
TEST(Launcher, OneLauncherOfAName) {
  Installation first(L"e2e");
  LaunchResult firstResult;
  DWORD firstEditor = 0;
  {
    const EnvScope environment = EditorEnvironment(first, L"60000");
    LauncherRun run(first, L"-wait");
    const std::vector<EditorRecord> editors = WaitForEditorRecords(first.record(), 1, 20000);
    ASSERT_FALSE(editors.empty());
    firstEditor = editors[0].processId;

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
      const std::wstring launcher = row.sameDirectory ? first.launcher() : other.launcher();
      const EnvScope otherEnvironment = EditorEnvironment(other);
      bool timedOut = false;
      DWORD exitCode = 0;
      std::thread second([&] { exitCode = RunLauncherPlain(launcher, timedOut); });
      MessageBoxSeen box;
      const bool boxShown = WaitForMessageBox(L"错误", row.refused ? 20000 : 3000, box);
      if (boxShown) Answer(box, IDOK);
      second.join();
      ASSERT_FALSE(timedOut);
      if (row.refused) {
        ASSERT_TRUE(boxShown);
        EXPECT_EQ(box.text, L"另一个启动器正在启动中！");
        EXPECT_EQ(exitCode, 1u);
        EXPECT_TRUE(ReadEditorRecords(other.record()).empty());
      } else {
        EXPECT_FALSE(boxShown) << ToUtf8(box.text);
        EXPECT_EQ(exitCode, 0u);
        EXPECT_TRUE(WaitForRecords(other.record(), 1, 10000));
      }
    }
    // The first launcher was not disturbed: still waiting for its editor.
    EXPECT_TRUE(ProcessRunning(firstEditor));
    EXPECT_NE(FindWindowW(L"ORVSplashScreenClass", L"SplashScreen"), nullptr);
    EndProcess(firstEditor);
    firstResult = run.Wait();
  }
  ASSERT_FALSE(firstResult.timedOut);
  EXPECT_EQ(firstResult.exitCode, 0u);
}

TEST(Launcher, MissingEditorIsReportedWithCode3) {
  const Installation installation(L"e2e", L"launcher.exe", LAUNCHER_EXE, /*withEditor=*/false);
  LauncherRun run(installation, L"-wait");
  MessageBoxSeen box;
  ASSERT_TRUE(WaitForMessageBox(L"启动失败", 20000, box));
  // The splash stays up until the user has read the box.
  EXPECT_NE(FindWindowW(L"ORVSplashScreenClass", L"SplashScreen"), nullptr);
  EXPECT_EQ(box.text, L"错误命令行：\n" + EditorLine(installation, L"-wait") + L"\n\n请使用最新包覆盖安装！");
  Answer(box, IDOK);
  const LaunchResult result = run.Wait();
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 3u);
  EXPECT_EQ(result.lines.back(), "[Info] launcher will exit");
}

TEST(Launcher, DeploysAStagedUpdate) {
  Installation installation(L"e2e");
  const std::wstring staged = installation.stagedTree();
  const std::wstring fonts = L"\\update\\" SERVER_HOST L"\\res\\fonts";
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
  EXPECT_EQ(GetFileAttributesW(staged.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(result.Has(
      ToUtf8(L"[Info] Copy Directory srcRoot[" + staged + L"].Path::GameRoot[" + installation.gameRoot() + L"]")));
  EXPECT_TRUE(WaitForRecords(installation.record(), 1, 10000));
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
      const EnvScope longRun({{L"ORV_SAMPLE_RUN_MS", L"60000"}});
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
    const bool asked = WaitForMessageBox(L"操作确认", 20000, box);
    if (asked) Answer(box, row.button);
    MessageBoxSeen errorBox;
    const bool failed = asked && !row.error.empty() && WaitForMessageBox(L"错误", 20000, errorBox);
    if (failed) Answer(errorBox, IDOK);
    const LaunchResult result = run.Wait();
    ASSERT_TRUE(asked);
    EXPECT_EQ(box.text, L"检测到存在之前的进程,是否强制关闭？");
    EXPECT_EQ(failed, !row.error.empty());
    EXPECT_EQ(errorBox.text, row.error);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, row.exitCode);
    const std::string terminating = "[Info] Terminating Process ID: " + std::to_string(leftoverRun.id);
    EXPECT_TRUE(result.Has(terminating));
    const std::string notTerminated = "[Error] Failed to terminate process ID: " + std::to_string(leftoverRun.id);
    EXPECT_EQ(result.Has(notTerminated), !row.mayTerminate);

    const DWORD leftoverCode = WaitExitCode(leftover, 5000);
    EXPECT_EQ(leftoverCode != STILL_ACTIVE, row.leftoverEnds);
    if (row.leftoverEnds) {
      EXPECT_EQ(leftoverCode, 1u);
    }
    EXPECT_EQ(WaitForRecords(installation.record(), 1, row.editorStarted ? 10000 : 1000), row.editorStarted);
    EXPECT_EQ(result.Has("[Info] show splash finish"), row.editorStarted);
    // The handle CreateProcessW gave the test ends even the guarded one.
    TerminateProcess(leftover, 0);
    WaitForSingleObject(leftover, 10000);
  }
}

// A splash closed before the launch is done (as a user would close it) ends
// the loop with 0, but the launcher stays until the launch has finished.
TEST(Launcher, SplashClosedEarlyWaitsForTheLaunch) {
  WaitingLaunch launch(L"5000");
  ASSERT_TRUE(launch.underWay());
  const HWND splash = launch.splash;
  const DWORD editor = launch.editor.processId;
  DWORD launcherId = 0;
  GetWindowThreadProcessId(splash, &launcherId);
  const UniqueHandle launcher(OpenProcess(SYNCHRONIZE, FALSE, launcherId));
  ASSERT_TRUE(launcher);

  PostMessageW(splash, WM_CLOSE, 0, 0);
  for (int i = 0; i < 100 && IsWindow(splash); ++i) Sleep(20);
  EXPECT_FALSE(IsWindow(splash));
  // The editor still runs, so the worker still waits: so does the launcher.
  EXPECT_EQ(WaitForSingleObject(launcher.get(), 1000), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(ProcessRunning(editor));

  const LaunchResult result = launch.run.Wait();
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_FALSE(ProcessRunning(editor));
}

// Without bitmap resource 101: a zero-size window at the centre, no warning,
// and the launch completes.
TEST(Launcher, WithoutASplashPicture) {
  const Installation installation(L"e2e", L"launcher.exe", LAUNCHER_NOSPLASH_EXE);
  const EnvScope environment = EditorEnvironment(installation, L"3000");
  LauncherRun run(installation, L"-wait");
  const HWND splash = WaitForSplash(20000);
  ASSERT_NE(splash, nullptr);
  RECT rect{};
  GetWindowRect(splash, &rect);
  EXPECT_EQ(rect.right - rect.left, 0);
  EXPECT_EQ(rect.bottom - rect.top, 0);
  EXPECT_EQ(rect.left, GetSystemMetrics(SM_CXSCREEN) / 2);
  EXPECT_EQ(rect.top, GetSystemMetrics(SM_CYSCREEN) / 2);
  EXPECT_EQ(FindWindowW(L"#32770", L"警告"), nullptr);

  const LaunchResult result = run.Wait();
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_EQ(ReadEditorRecords(installation.record()).size(), 1u);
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
  EXPECT_TRUE(WaitForRecords(installation.record(), 1, 10000));
}

// The user closes the splash while the launch still runs, and the editor then
// fails to start: the box, and the failed start's code.
TEST(Launcher, SplashClosedEarlyThenAFailedStartStillExitsWithThree) {
  const Installation installation(L"e2e", L"launcher.exe", LAUNCHER_EXE, /*withEditor=*/false);
  // A staged update keeps the launch in its pause while the splash is closed.
  ASSERT_TRUE(MakeDirs(installation.stagedTree()));
  ASSERT_TRUE(WriteFileText(installation.stagedTree() + L"\\a.txt", "a"));
  LauncherRun run(installation, L"");
  const HWND splash = WaitForSplash(20000);
  ASSERT_NE(splash, nullptr);
  PostMessageW(splash, WM_CLOSE, 0, 0);
  MessageBoxSeen box;
  const bool failureShown = WaitForMessageBox(L"启动失败", 20000, box);
  if (failureShown) Answer(box, IDOK);
  const LaunchResult result = run.Wait();
  EXPECT_TRUE(failureShown);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 3u);
}

}  // namespace

namespace {

// What an update replaced is deleted after the editor's start: the editor,
// the splash's close and a second launcher of the same name do not wait for
// it. The replaced folder holds enough files that the deletion is still
// going on when the second launcher starts.
TEST(Launcher, DeletingWhatAnUpdateReplacedDelaysNeitherTheEditorNorTheNextLauncher) {
  Installation installation(L"e2e");
  const std::wstring data = installation.gameRoot() + L"\\data";
  ASSERT_TRUE(MakeDirs(data));
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(WriteFileText(data + L"\\f" + std::to_wstring(i), "o"));
  ASSERT_TRUE(MakeDirs(installation.stagedTree() + L"\\data"));
  ASSERT_TRUE(WriteFileText(installation.stagedTree() + L"\\data\\new.txt", "new"));
  const EnvScope environment = EditorEnvironment(installation);

  const StartedProgram first = StartProgram(installation.launcher(), L"");
  ASSERT_TRUE(first.process);
  ASSERT_TRUE(WaitForRecords(installation.record(), 1, 30000));
  for (int i = 0; i < 100 && FindWindowW(L"ORVSplashScreenClass", nullptr) != nullptr; ++i) Sleep(20);
  EXPECT_EQ(FindWindowW(L"ORVSplashScreenClass", nullptr), nullptr) << "the splash waited for the deletion";
  ASSERT_EQ(WaitForSingleObject(first.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the deletion was over before the second launcher could start: nothing shown";

  const StartedProgram second = StartProgram(installation.launcher(), L"");
  ASSERT_TRUE(second.process);
  MessageBoxSeen box;
  bool refused = false;
  while (WaitForSingleObject(second.process.get(), 100) == WAIT_TIMEOUT && !refused) {
    refused = WaitForMessageBox(L"错误", 0, box);
  }
  if (refused) Answer(box, IDOK);
  EXPECT_FALSE(refused) << ToUtf8(box.text);
  EXPECT_EQ(WaitExitCode(second.process.get(), 30000), 0u);
  EXPECT_EQ(WaitExitCode(first.process.get(), 60000), 0u);
  EXPECT_TRUE(WaitForRecords(installation.record(), 2, 10000));
  EXPECT_EQ(ReadFileText(data + L"\\new.txt"), "new");
  EXPECT_EQ(GetFileAttributesW((data + L"\\f0").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW((installation.gameRoot() + L"\\Update\\.discarded").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
