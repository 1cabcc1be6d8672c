// Runs the launch sequence as the launcher's worker does, for tests that copy
// this program into a scratch installation:
//   launch_host.exe [command line]      exits with the sequence's code
// With ORV_HOST_SPLASH=1 in its environment, the sequence runs on a worker
// thread and is handed a window of this program; the program then exits with
// the code that window received through WM_CLOSE, or 99 when none came.
#include <windows.h>

#include <thread>

#include "launcher/launch_sequence_win.h"
#include "win/wide.h"

namespace {

constexpr UINT kWorkerDone = WM_APP + 1;
constexpr int kNoCloseRequest = 99;
bool closeRequested = false;

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      closeRequested = true;
      PostQuitMessage(static_cast<int>(wParam));
      return 0;
    case kWorkerDone:
      // Posted after the sequence returned, so its close request came first.
      if (!closeRequested) PostQuitMessage(kNoCloseRequest);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

int RunWithWindow(HINSTANCE instance, const WideString& commandLine) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = HostWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"OrvLaunchHost";
  if (!RegisterClassExW(&wc)) return 98;
  const HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (!window) return 98;
  std::thread worker([&] {
    LaunchSequence(window, commandLine);
    PostMessageW(window, kWorkerDone, 0, 0);
  });
  MSG msg{};
  int code = kNoCloseRequest;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      code = static_cast<int>(msg.wParam);
      break;
    }
    if (got < 0) break;
    DispatchMessageW(&msg);
  }
  worker.join();
  DestroyWindow(window);
  return code;
}

}  // namespace

// The platform declares the entry point (winbase.h): its parameters keep the names given there.
int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int) {
  const WideString line = AsU16(lpCmdLine);
  wchar_t splash[4] = {};
  if (GetEnvironmentVariableW(L"ORV_HOST_SPLASH", splash, 4) == 1 && splash[0] == L'1') {
    return RunWithWindow(hInstance, line);
  }
  return LaunchSequence(nullptr, line);
}
