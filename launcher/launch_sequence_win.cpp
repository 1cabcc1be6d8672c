#include "launcher/launch_sequence_win.h"

#include "fs/path_win.h"
#include "install/deploy_win.h"
#include "install/paths_win.h"
#include "install/staging_win.h"
#include "launcher/command_line.h"
#include "launcher/process_starter_win.h"
#include "launcher/settings.h"
#include "log/log_win.h"
#include "options/options.h"
#include "win/message_box.h"
#include "win/step_trace.h"

int LaunchSequence(HWND splashWindow, const WideString& commandLine, HANDLE launchFinished) {
  const BuiltInSettings& settings = GetBuiltInSettings();
  OptionTable& options = GetOptionTable();
  TraceStep("worker: running");
  ParseCommandLine(commandLine, false, options, fs::PathExists);
  TraceStep("worker: command line parsed");

  const WideString* binary = FindOption(options, u"binary");
  const UpdateCandidates candidates =
      UpdateCandidatesBelowGameRoot(binary ? *binary : WideString(), settings.serverHost, fs::SameFileName);
  // Opened once: every candidate and every deployed entry is reached from it, step by step.
  const GameRoot gameRoot = OpenGameRoot(GameRootFromInstallDir(GetInstallDir(), settings.platformDirName));
  const Location staged = ChooseUpdateSource(gameRoot, candidates, DebugLog());
  TraceStep("worker: update source chosen");
  std::unique_ptr<DiscardBatch> discarded = DeployUpdate(gameRoot, staged, settings.serverHost, DebugLog());
  // What the deployment set aside is deleted once the editor has started;
  // neither the start nor the splash waits for it.
  TraceStep("worker: deployment done");
  const auto deleteDiscarded = [&discarded] {
    if (discarded) discarded->Delete(DebugLog());
    discarded.reset();
  };

  const WideString editorExePath = EditorExePathFromGameRoot(gameRoot.path, settings.editorExeName);
  const WideString editorCommandLine =
      ComposeEditorCommandLine(commandLine, editorExePath, GetLauncherExeName(), options, settings);
  const WideString executable = editorExePath + u".exe";
  TraceStep("worker: editor command line composed");
  // Why a start failed is in the log already; the user gets the command line.
  const Result<void> started = FindOption(options, u"wait") != nullptr
                                   ? StartEditorAndWait(executable, editorCommandLine, deleteDiscarded)
                                   : StartEditor(executable, editorCommandLine);
  TraceStep("worker: editor started");
  int exitCode = 0;
  if (!started) {
    const WideString text = u"错误命令行：\n" + editorCommandLine + u"\n\n请使用最新包覆盖安装！";
    ShowMessageBox(text, u"启动失败", MB_ICONERROR | MB_OK);
    exitCode = 3;
  }
  if (splashWindow != nullptr) {
    PostMessageW(splashWindow, WM_CLOSE, static_cast<WPARAM>(exitCode), 0);
  }
  if (launchFinished != nullptr) SetEvent(launchFinished);
  TraceStep("worker: close posted");
  deleteDiscarded();  // the plain mode's turn, or after a failed start
  return exitCode;
}
