/*
 * Runs the launcher under dbmon on a background thread while the calling thread polls for message
 * boxes. The thread fills run_, then raises done_; Wait polls until then, joins, and only
 * afterwards reads run_ and splits its output.
 */
#include "tests/win/launch_testing.h"

#include <gtest/gtest.h>

#include "tests/win/box_testing.h"
#include "tests/win/splash_testing.h"

namespace wintest {

namespace {

// How often a run's watcher looks for boxes nobody expected.
constexpr DWORD kBoxLookMs = 100;

}  // namespace

EnvScope EditorEnvironment(const Installation& installation, const std::wstring& runMs) {
  return EnvScope({{L"ORV_SAMPLE_RECORD", installation.record()}, {L"ORV_SAMPLE_RUN_MS", runMs}});
}

LauncherRun::LauncherRun(const Installation& installation, const std::wstring& arguments) {
  const std::wstring dbmonArguments =
      L"-- \"" + installation.launcher() + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
  // The argument string is captured by copy because the local ends with the constructor, while the
  // thread runs on.
  thread_ = std::thread([this, dbmonArguments] {
    run_ = RunProgram(BuildOutput(DBMON_EXE), dbmonArguments, kWaitMs);
    done_ = true;
  });
}

LauncherRun::~LauncherRun() {
  // After Wait the thread is already joined, and joining it again would throw.
  if (thread_.joinable()) thread_.join();
}

LaunchResult LauncherRun::Wait() {
  std::vector<std::wstring> unexpected;
  while (!done_) {
    for (const std::wstring& caption : {kErrorCaption, kFailedStartCaption, kWarningCaption, kQuestionCaption}) {
      MessageBoxSeen box;
      // A zero timeout keeps one absent caption from delaying the look for the next.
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
    // "a\nb\n" gives "a" and "b", with no empty last line; without a final newline, substr clamps
    // the huge count to the rest.
    result.lines.push_back(run_.output.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return result;
}

LaunchResult RunMonitored(const Installation& installation, const std::wstring& arguments) {
  LauncherRun run(installation, arguments);
  return run.Wait();
}

// Members initialize in declaration order, so the environment is set before run starts the
// launcher that inherits it.
WaitingLaunch::WaitingLaunch(const std::wstring& hint, const std::wstring& launcherBuild)
    : installation(hint, L"launcher.exe", launcherBuild),
      environment(EditorEnvironment(installation, kRunsUntilEnded)),
      run(installation, L"-wait") {
  splash = WaitForSplash();
  const std::vector<EditorRecord> editors = WaitForEditorRecords(installation.record(), 1, kWaitMs);
  if (!editors.empty()) editor = editors[0];
}

}  // namespace wintest
