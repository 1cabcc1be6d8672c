// The launcher's entry point: single-instance guard, leftover-editor cleanup,
// splash window, the worker thread that runs the launch, the message loop,
// and an orderly end with the exit code.
#include <windows.h>

#include <array>

#include "cleanup/cleanup_win.h"
#include "install/paths_win.h"
#include "launcher/launch_sequence_win.h"
#include "launcher/settings.h"
#include "log/log_file_win.h"
#include "log/log_win.h"
#include "res/version.h"
#include "splash/gdiplus_win.h"
#include "splash/splash_win.h"
#include "win/message_box.h"
#include "win/owned.h"
#include "win/step_trace.h"
#include "win/wide.h"
#ifdef ORV_STEP_TRACE
#include "launcher/step_trace_win.h"
#endif

namespace {

// What the worker borrows from the main thread, which keeps it alive until the join.
struct WorkerArguments {
  HWND splashWindow;
  WideString commandLine;
  HANDLE launchFinished;  // set by the worker when only deferred deletion is left
};

DWORD WINAPI RunLaunchSequence(void* parameter) {
  const WorkerArguments& arguments = *static_cast<const WorkerArguments*>(parameter);
  return static_cast<DWORD>(LaunchSequence(arguments.splashWindow, arguments.commandLine, arguments.launchFinished));
}

void ShowError(const WideString& text) { ShowMessageBox(text, u"错误", MB_ICONERROR | MB_OK); }

// Serves the splash window until the quit message (or until GetMessage fails).
void RunMessageLoop() {
  MSG message{};
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

}  // namespace

// The platform declares the entry point (winbase.h): its parameters keep the names given there.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR lpCmdLine, int) {
#ifdef ORV_STEP_TRACE
  StartStepTrace();
#endif
  // Runs elevated: whatever is loaded from here on comes from the system
  // directory, never from beside the executable.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
#ifdef ORV_LOG_FILE
  // Which launcher wrote what follows, for whoever reads the file later: its
  // version and the settings built into it, before the module and the command
  // line, which a long line may cut.
  const WideString version = u"" ORV_PRODUCT_VERSION_TEXT;
  const BuiltInSettings& settings = GetBuiltInSettings();
  const WideString editor = settings.platformDirName + u"\\" + settings.editorExeName + u".exe";
  const WideString module = GetModulePath();
  const WideString systemCommandLine = AsU16(GetCommandLineW());
  const std::array<FormatArg, 10> started{FormatArg(version),
                                          FormatArg(settings.serverHost),
                                          FormatArg(editor),
                                          FormatArg(settings.lobbyArgument),
                                          FormatArg(settings.extraEditorArguments),
                                          FormatArg(settings.editorApiVersion),
                                          FormatArg(settings.actualBinaryApiVersion),
                                          FormatArg(settings.filePathApiVersion),
                                          FormatArg(module),
                                          FormatArg(systemCommandLine)};
  StartLogFile(FormatLogLine(LogLevel::kInfo,
                             u"Launcher %s, server [%s], editor [%s], lobby [%s], extra arguments [%s], API versions "
                             u"[%d %d %d], module [%s], command line [%s]",
                             started));
  TraceStep("log file started");
#endif

  UniqueHandle instanceMutex(CreateMutexW(nullptr, FALSE, AsWcstr(GetLauncherExeName())));
  const DWORD mutexError = GetLastError();
  if (!instanceMutex) {
    ShowError(u"创建互斥量失败！");
    return 1;
  }
  if (mutexError == ERROR_ALREADY_EXISTS) {
    ShowError(u"另一个启动器正在启动中！");
    return 1;
  }
  TraceStep("instance mutex");

  const Result<CleanupOutcome> cleanup = CleanUpStaleEditorProcesses();
  if (!cleanup) {
    ShowError(u"尝试关闭先前残留子进程失败！请重试！");
    return 1;
  }
  // The user keeps the leftovers: no launch, and no error either.
  if (*cleanup == CleanupOutcome::kDeclined) return 0;
  TraceStep("cleanup");

  int exitCode = 0;
  {
    const GdiplusSession gdiplus;
    TraceStep("GDI+ started");
    const HWND splashWindow = CreateSplashWindow();

    const UniqueHandle launchFinished(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    WorkerArguments arguments{splashWindow, WideString(AsU16(lpCmdLine)), launchFinished.get()};
    const UniqueHandle worker(CreateThread(nullptr, 0, RunLaunchSequence, &arguments, 0, nullptr));
    if (!worker) {
      const DWORD err = GetLastError();
      LogError(u"CreateThread failed [%d]", err);
      ShowError(u"创建启动线程失败，编辑器未能启动！请重试！");
      return 3;
    }
    TraceStep("worker created");

    // Without a window nobody posts the quit message: wait for the worker instead.
    if (splashWindow != nullptr) {
      RunMessageLoop();
    } else {
      WaitForSingleObject(worker.get(), INFINITE);
    }
    TraceStep("message loop ended");
    LogInfo(u"launcher will exit");
    // The window may have gone early (closed by the user); the launch still
    // runs to its end. Then another launcher may start while this one still
    // deletes what its deployment set aside.
    const HANDLE launchOver[2] = {worker.get(), launchFinished.get()};
    WaitForMultipleObjects(launchFinished ? 2 : 1, launchOver, FALSE, INFINITE);
    instanceMutex.reset();
    WaitForSingleObject(worker.get(), INFINITE);

    // The launch's own code, not the quit message's: a splash the user closed
    // early ends the loop with 0, and a start that failed afterwards is still 3.
    DWORD workerCode = 0;
    GetExitCodeThread(worker.get(), &workerCode);
    exitCode = static_cast<int>(workerCode);
    TraceStep("worker joined");
  }  // GDI+ is shut down here, after the join
#ifdef ORV_STEP_TRACE
  TraceStep("GDI+ shut down");
  WriteStepTrace();
#endif
  return exitCode;
}
