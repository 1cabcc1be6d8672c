// The stale-process cleanup: the editor state channel that decides whether it
// runs, the walk over leftover editors with cleanup_host.exe (a stand-in that
// runs the cleanup alone), the image path it matches them by, and the
// leftover question as a user of the real launcher sees it (its boxes and
// the exit codes). What the launch does after the cleanup: launch_win_test.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cleanup/cleanup_win.h"
#include "tests/win/box_testing.h"
#include "tests/win/editor_testing.h"
#include "tests/win/file_testing.h"
#include "tests/win/install_fixture.h"
#include "tests/win/launch_testing.h"
#include "tests/win/log_testing.h"
#include "tests/win/win_testing.h"
#include "win/owned.h"

using namespace wintest;

namespace {

const std::wstring kNoBlockLine =
    L"[Info] Could not open file mapping object:  lpName[ORV_EditorState-launcher.exe] errorCode[2]";
// cleanup_host.exe's exit code for each outcome of the cleanup.
constexpr DWORD kHostGoesOn = 10;
constexpr DWORD kHostFailed = 11;
constexpr DWORD kHostDeclined = 12;
constexpr DWORD kOwnExitCode = 42;  // a leftover that ended without the launcher's help
// What the cleanup gives leftovers to end on their own before it looks again.
constexpr DWORD kCleanupPauseMs = 2000;
// The exit code the cleanup ends a leftover with.
constexpr DWORD kTerminatedExitCode = 1;

// A scratch installation whose launcher is cleanup_host.exe, a stand-in that
// runs the stale-process cleanup; sample editors are added where a test puts
// leftovers.
Installation CleanupInstallation() {
  return Installation(L"cleanup", L"launcher.exe", CLEANUP_HOST_EXE, /*withEditor=*/false);
}

struct EditorState {
  std::wstring channelName;
  int byte = 0;
};

// A sample editor left running; the test ends it in teardown if the cleanup did not.
class Leftover {
 public:
  explicit Leftover(const std::wstring& exe, const EditorState* state = nullptr,
                    SECURITY_ATTRIBUTES* security = nullptr) {
    const ReadySignal ready = MakeReadySignal();
    std::vector<std::pair<std::wstring, std::wstring>> vars = {{L"ORV_SAMPLE_RUN_MS", kRunsUntilEnded},
                                                               {L"ORV_SAMPLE_EXIT_CODE", std::to_wstring(kOwnExitCode)},
                                                               {L"ORV_SAMPLE_READY", ready.name}};
    if (state != nullptr) {
      vars.emplace_back(L"ORV_SAMPLE_STATE_NAME", state->channelName);
      vars.emplace_back(L"ORV_SAMPLE_STATE_BYTE", std::to_wstring(state->byte));
    }
    const EnvScope env(vars);
    StartOptions options;
    options.security = security;
    StartedProgram started = StartProgram(exe, L"", options);
    startError_ = started.error;
    if (!ready.event || !started.process) return;
    // The handle CreateProcessW returns carries every right, whatever the
    // process's own security says, so teardown can always end it.
    process_ = std::move(started.process);
    id_ = started.id;
    const HANDLE waits[2] = {ready.event.get(), process_.get()};
    ready_ = WaitForMultipleObjects(2, waits, FALSE, kWaitMs) == WAIT_OBJECT_0;
    if (!ready_ && !Running()) GetExitCodeProcess(process_.get(), &earlyExitCode_);
  }
  ~Leftover() { End(); }
  Leftover(const Leftover&) = delete;
  Leftover& operator=(const Leftover&) = delete;

  bool ready() const { return ready_; }
  // Why it is not ready, for a failure message.
  std::string why() const {
    return "start error " + std::to_string(startError_) + ", exit code " + std::to_string(earlyExitCode_);
  }
  DWORD id() const { return id_; }
  bool Running() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

  // Its exit code once it has ended within `timeoutMs`, else STILL_ACTIVE.
  DWORD ExitCodeWithin(DWORD timeoutMs) const {
    if (WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }

  // Ends it as if it had ended by itself.
  void End() {
    if (!Running()) return;
    TerminateProcess(process_.get(), kOwnExitCode);
    WaitForSingleObject(process_.get(), kWaitMs);
  }

 private:
  UniqueHandle process_;
  DWORD id_ = 0;
  bool ready_ = false;
  DWORD startError_ = 0;
  DWORD earlyExitCode_ = STILL_ACTIVE;
};

// One run of the installation's launcher as a user and a debugger see it.
struct HostRun {
  bool finished = false;  // ended within the time limit
  DWORD exitCode = STILL_ACTIVE;
  std::vector<std::wstring> lines;      // its debug lines, without their line breaks
  std::vector<std::wstring> questions;  // texts of the confirmation boxes it showed
  ULONGLONG firstQuestionMs = 0;        // from its start to its first question
  ULONGLONG endTick = 0;
};

// Runs `launcher`, answers each confirmation box it shows with `answer` and
// hands each of its debug lines to `onLine` as it arrives.
HostRun RunHost(const std::wstring& launcher, int answer,
                const std::function<void(const std::wstring&)>& onLine = nullptr) {
  HostRun run;
  std::atomic<DWORD> processId{0};  // known before the launcher can write a line: it starts suspended
  LogCollector log([&](const DbwinListener::Line& line) {
    if (onLine && line.pid == processId) onLine(TrimmedLineEnd(line.text));
  });
  if (!log.Start()) {
    ADD_FAILURE() << "another debug-output listener is running";
    return run;
  }
  StartOptions options;
  options.flags = CREATE_SUSPENDED;
  const StartedProgram started = StartProgram(launcher, L"", options);
  if (!started.process) {
    ADD_FAILURE() << "cannot start the launcher: " << started.error;
    return run;
  }
  processId = started.id;
  BoxAnswerer user(kQuestionCaption, answer, started.id);
  const ULONGLONG startTick = GetTickCount64();
  ResumeThread(started.thread.get());

  run.exitCode = WaitExitCode(started.process.get(), kWaitMs);
  run.finished = run.exitCode != STILL_ACTIVE;
  if (!run.finished) {
    TerminateProcess(started.process.get(), kEndedByTheTest);
    WaitForSingleObject(started.process.get(), kWaitMs);
  }
  run.endTick = GetTickCount64();
  run.lines = log.Stop(started.id);
  for (const BoxAnswerer::Answered& box : user.Stop()) {
    if (run.questions.empty()) run.firstQuestionMs = box.tick - startTick;
    run.questions.push_back(box.text);
  }
  return run;
}

std::wstring Terminating(DWORD id) { return L"[Info] Terminating Process ID: " + std::to_wstring(id); }
std::wstring Terminated(DWORD id) { return L"[Info] Terminated Process ID: " + std::to_wstring(id); }
std::wstring FailedToTerminate(DWORD id) { return L"[Error] Failed to terminate process ID: " + std::to_wstring(id); }

// Process IDs named by "Terminating" lines, in the order of the walk.
std::vector<DWORD> WalkOrder(const std::vector<std::wstring>& lines) {
  const std::wstring head = L"[Info] Terminating Process ID: ";
  std::vector<DWORD> ids;
  for (const std::wstring& line : lines) {
    if (line.starts_with(head)) ids.push_back(std::stoul(line.substr(head.size())));
  }
  return ids;
}

std::vector<DWORD> Sorted(std::vector<DWORD> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Where each of `ids` stands in a process snapshot of this moment (-1: absent).
std::vector<int> SnapshotPositions(const std::vector<DWORD>& ids) {
  std::vector<int> positions(ids.size(), -1);
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  int index = 0;
  for (BOOL more = snapshot && Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry), ++index) {
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == entry.th32ProcessID) positions[i] = index;
    }
  }
  return positions;
}

TEST(StaleProcessCleanup, OkTerminatesEveryLeftoverAfterOneQuestion) {
  Installation install = CleanupInstallation();
  const std::wstring matching[] = {install.AddEditor(L"version-1"), install.AddEditor(L"version-7")};
  const std::wstring lookAlikes[] = {install.AddEditor(L"versions"), install.AddEditor(L"version12"),
                                     install.AddEditor(L"Version-3")};
  ASSERT_TRUE(install.ok());
  Leftover first(matching[0]);
  Leftover second(matching[1]);
  Leftover versions(lookAlikes[0]);
  Leftover version12(lookAlikes[1]);
  Leftover otherCase(lookAlikes[2]);
  for (const Leftover* l : {&first, &second, &versions, &version12, &otherCase}) ASSERT_TRUE(l->ready()) << l->why();

  const HostRun run = RunHost(install.launcher(), IDOK);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, kHostGoesOn);
  EXPECT_EQ(run.questions, std::vector<std::wstring>{kLeftoverQuestionText});
  EXPECT_GE(run.firstQuestionMs, kCleanupPauseMs) << "the question came before the pause";

  const std::vector<DWORD> walk = WalkOrder(run.lines);
  ASSERT_EQ(Sorted(walk), Sorted({first.id(), second.id()}));
  const std::vector<std::wstring> expected = {kNoBlockLine, Terminating(walk[0]), Terminated(walk[0]),
                                              Terminating(walk[1]), Terminated(walk[1])};
  EXPECT_EQ(run.lines, expected);
  EXPECT_EQ(first.ExitCodeWithin(kWaitMs), kTerminatedExitCode);
  EXPECT_EQ(second.ExitCodeWithin(kWaitMs), kTerminatedExitCode);
  EXPECT_TRUE(versions.Running());
  EXPECT_TRUE(version12.Running());
  EXPECT_TRUE(otherCase.Running());
}

// Declined, as its outcome: the cleanup returns, and ends no process itself
// (the launcher then ends with 0, see LeftoverEditorQuestion below).
TEST(StaleProcessCleanup, CancelIsDeclinedAndTerminatesNothing) {
  Installation install = CleanupInstallation();
  const std::wstring matching[] = {install.AddEditor(L"version-1"), install.AddEditor(L"version-2")};
  ASSERT_TRUE(install.ok());
  Leftover first(matching[0]);
  Leftover second(matching[1]);
  ASSERT_TRUE(first.ready()) << first.why();
  ASSERT_TRUE(second.ready()) << second.why();

  const HostRun run = RunHost(install.launcher(), IDCANCEL);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, kHostDeclined);
  EXPECT_EQ(run.questions, std::vector<std::wstring>{kLeftoverQuestionText});
  const std::vector<DWORD> walk = WalkOrder(run.lines);
  ASSERT_EQ(walk.size(), 1u);
  EXPECT_EQ(run.lines, (std::vector<std::wstring>{kNoBlockLine, Terminating(walk[0])}));
  EXPECT_TRUE(walk[0] == first.id() || walk[0] == second.id());
  EXPECT_TRUE(first.Running());
  EXPECT_TRUE(second.Running());
}

TEST(StaleProcessCleanup, StopsAtALeftoverItMayNotTerminate) {
  Installation install = CleanupInstallation();
  const std::wstring matching[] = {install.AddEditor(L"version-1"), install.AddEditor(L"version-2"),
                                   install.AddEditor(L"version-3")};
  ASSERT_TRUE(install.ok());
  // Everyone may do anything with the middle leftover except terminate it.
  NoTerminateSecurity security;
  ASSERT_TRUE(security.get());
  Leftover first(matching[0]);
  Leftover guarded(matching[1], nullptr, security.get());
  Leftover third(matching[2]);
  ASSERT_TRUE(first.ready() && guarded.ready() && third.ready());
  ASSERT_FALSE(UniqueHandle(OpenProcess(PROCESS_TERMINATE, FALSE, guarded.id())))
      << "the system ignores the process's security";
  const std::vector<int> at = SnapshotPositions({first.id(), guarded.id(), third.id()});
  ASSERT_TRUE(at[0] < at[1] && at[1] < at[2]) << "the snapshot lists the leftovers out of start order";

  const HostRun run = RunHost(install.launcher(), IDOK);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, kHostFailed);
  EXPECT_EQ(run.questions, std::vector<std::wstring>{kLeftoverQuestionText});
  const std::vector<std::wstring> expected = {kNoBlockLine, Terminating(first.id()), Terminated(first.id()),
                                              Terminating(guarded.id()), FailedToTerminate(guarded.id())};
  EXPECT_EQ(run.lines, expected);
  EXPECT_EQ(first.ExitCodeWithin(kWaitMs), kTerminatedExitCode);
  EXPECT_TRUE(guarded.Running());
  EXPECT_TRUE(third.Running());
}

// The cleanup counts the leftovers, pauses, and looks again: one that ends
// during the pause is not asked about. The host stands at its pause while the
// test ends the leftover.
TEST(StaleProcessCleanup, LeftoverThatEndsDuringThePauseIsNotAskedAbout) {
  Installation install = CleanupInstallation();
  const std::wstring exe = install.AddEditor(L"version-1");
  ASSERT_TRUE(install.ok());
  Leftover leftover(exe);
  ASSERT_TRUE(leftover.ready());
  const std::wstring pauses = install / L"pauses.txt";
  const std::wstring hold = L"orv-pause-" + std::to_wstring(GetCurrentProcessId());
  const UniqueHandle paused(CreateEventW(nullptr, TRUE, FALSE, (hold + L"-paused").c_str()));
  const UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, (hold + L"-go").c_str()));
  ASSERT_TRUE(paused && go);
  const EnvScope held({{L"ORV_HOST_HOLD_PAUSE", hold}, {L"ORV_HOST_PAUSE_RECORD", pauses}});

  bool endedDuringThePause = false;
  std::thread user([&] {
    if (WaitForSingleObject(paused.get(), kWaitMs) == WAIT_OBJECT_0) {
      leftover.End();
      endedDuringThePause = true;
    }
    SetEvent(go.get());
  });
  const HostRun run = RunHost(install.launcher(), IDOK);
  user.join();
  ASSERT_TRUE(run.finished);
  EXPECT_TRUE(endedDuringThePause) << "the cleanup never paused: it did not count the leftover";
  EXPECT_EQ(ReadFileText(pauses), std::to_string(kCleanupPauseMs) + "\n") << "one pause of its length";
  EXPECT_EQ(run.exitCode, kHostGoesOn);
  EXPECT_TRUE(run.questions.empty());
  EXPECT_EQ(run.lines, std::vector<std::wstring>{kNoBlockLine});
  EXPECT_EQ(leftover.ExitCodeWithin(0), kOwnExitCode);
}

TEST(EditorStateChannel, PublishedStateDecidesWhetherTheCleanupRuns) {
  Installation install = CleanupInstallation();
  const std::wstring exe = install.AddEditor(L"version-1");
  ASSERT_TRUE(install.ok());
  const std::wstring ownChannel = L"ORV_EditorState-launcher.exe";
  struct Row {
    const char* name;
    std::wstring channel;
    int byte;
    std::wstring firstLine;
    bool allows;
  };
  const Row rows[] = {
      {"'A' forbids", ownChannel, 'A', L"[Info] Current ORV_EditorState = [65]", false},
      {"'z' forbids", ownChannel, 'z', L"[Info] Current ORV_EditorState = [122]", false},
      {"'[' between the letters forbids", ownChannel, '[', L"[Info] Current ORV_EditorState = [91]", false},
      {"'@' allows", ownChannel, '@', L"[Info] Current ORV_EditorState = [64]", true},
      {"'{' allows", ownChannel, '{', L"[Info] Current ORV_EditorState = [123]", true},
      {"0x80 reads -128", ownChannel, 0x80, L"[Info] Current ORV_EditorState = [-128]", true},
      {"0xFF reads -1", ownChannel, 0xFF, L"[Info] Current ORV_EditorState = [-1]", true},
      {"block of another launcher name is not seen", L"ORV_EditorState-old.exe", 'A', kNoBlockLine, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const EditorState state{row.channel, row.byte};
    Leftover editor(exe, &state);
    ASSERT_TRUE(editor.ready());
    // Cancel, so that an allowed cleanup shows itself by its question and terminates nothing.
    const HostRun run = RunHost(install.launcher(), IDCANCEL);
    ASSERT_TRUE(run.finished);
    if (row.allows) {
      EXPECT_EQ(run.exitCode, kHostDeclined);
      EXPECT_EQ(run.lines, (std::vector<std::wstring>{row.firstLine, Terminating(editor.id())}));
      EXPECT_EQ(run.questions.size(), 1u);
    } else {
      EXPECT_EQ(run.exitCode, kHostGoesOn);
      EXPECT_EQ(run.lines, std::vector<std::wstring>{row.firstLine});
      EXPECT_TRUE(run.questions.empty());
    }
    EXPECT_TRUE(editor.Running());
  }
}

TEST(ProcessImagePath, DriveLetterPathOfARunningProcessOnly) {
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  const Result<WideString> own = GetProcessImagePath(GetCurrentProcessId());
  ASSERT_TRUE(own);
  EXPECT_EQ(W(*own), module) << "the process list and the module name disagree on the path's form";

  Installation install = CleanupInstallation();
  const std::wstring exe = install.AddEditor(L"version-1");
  ASSERT_TRUE(install.ok());
  DWORD endedId = 0;
  {
    Leftover editor(exe);
    ASSERT_TRUE(editor.ready());
    const Result<WideString> path = GetProcessImagePath(editor.id());
    ASSERT_TRUE(path);
    EXPECT_EQ(W(*path), exe);
    endedId = editor.id();
  }  // ended, and its last handle closed
  // The system may keep an ended process's object for a moment after its last handle.
  EXPECT_TRUE(WaitUntil([&] { return !GetProcessImagePath(endedId); }));
}

}  // namespace

namespace {

// An editor left running from the installation's version-1 directory: the user
// is asked once; OK ends it and the launch goes on, Cancel ends the launcher
// quietly, and one the launcher may not terminate ends it with an error.
TEST(StaleProcessCleanup, LeftoverEditorQuestion) {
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

// A launcher whose file name begins as the leftover editors' folders do
// ("version-") lies in the installation folder: it never takes itself for a
// leftover (an unexpected question fails the run).
TEST(StaleProcessCleanup, NamedLikeALeftoverItNeverTerminatesItself) {
  Installation installation(L"e2e", L"version-x.exe");
  const EnvScope environment = EditorEnvironment(installation);
  const LaunchResult result = RunMonitored(installation);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_TRUE(WaitForRecords(installation.record(), 1));
}

}  // namespace
