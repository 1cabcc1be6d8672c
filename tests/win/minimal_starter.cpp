// The least a launcher does: start the editor of the installation it lies in
// and exit. The yardstick of the launch-cost benchmark. Built a second time
// with ORV_WINDOWED, it also brings up the window manager and GDI as any
// program that shows a window must; a third time with ORV_SPLASH, it is the
// least a splash launcher does: one layered 720x400 window, centred, showing
// the launcher's picture with plain GDI (black as the colour key), then the
// editor's start.
#include <windows.h>

#include <string>

#include "win/owned.h"

namespace {

#ifdef ORV_SPLASH
constexpr int kPictureId = 101;

// Shows the picture in a layered popup; the window, or null.
HWND ShowSplash(HINSTANCE instance) {
  const UniqueBitmap picture(static_cast<HBITMAP>(
      LoadImageW(instance, MAKEINTRESOURCEW(kPictureId), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  BITMAP facts{};
  if (!picture || GetObjectW(picture.get(), sizeof(facts), &facts) == 0) return nullptr;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"OrvSplashStarter";
  if (RegisterClassExW(&windowClass) == 0) return nullptr;
  POINT at{(GetSystemMetrics(SM_CXSCREEN) - facts.bmWidth) / 2, (GetSystemMetrics(SM_CYSCREEN) - facts.bmHeight) / 2};
  SIZE size{facts.bmWidth, facts.bmHeight};
  const HWND window = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"", WS_POPUP, at.x,
                                      at.y, size.cx, size.cy, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return nullptr;
  ShowWindow(window, SW_SHOW);
  const WindowDC screen(nullptr);
  const UniqueMemoryDC memory(CreateCompatibleDC(screen.get()));
  const SelectionGuard selection(memory.get(), picture.get());
  POINT origin{0, 0};
  UpdateLayeredWindow(window, screen.get(), &at, &size, memory.get(), &origin, RGB(0, 0, 0), nullptr, ULW_COLORKEY);
  return window;
}
#endif

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
#ifdef ORV_WINDOWED
  if (GetSystemMetrics(SM_CXSCREEN) < 0 || GetStockObject(WHITE_BRUSH) == nullptr) return 2;
#endif
#ifdef ORV_SPLASH
  const HWND splash = ShowSplash(instance);
  if (splash == nullptr) return 2;
#else
  static_cast<void>(instance);
#endif
  wchar_t module[1024] = {};
  GetModuleFileNameW(nullptr, module, 1024);
  std::wstring dir(module);
  dir.resize(dir.rfind(L'\\'));
  const std::wstring editor = dir + L"\\Win\\" EDITOR_NAME L".exe";
  // CreateProcessW may write into its command line.
  std::wstring commandLine = dir + L"\\Win\\" EDITOR_NAME;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(editor.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    return 3;
  }
  const UniqueHandle process(info.hProcess);
  const UniqueHandle thread(info.hThread);
#ifdef ORV_SPLASH
  DestroyWindow(splash);
#endif
  return 0;
}
