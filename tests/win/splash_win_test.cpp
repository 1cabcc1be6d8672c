// The splash: its window (class, style, place, its lines, the close request
// that carries the exit code), black made transparent by the locked pass and
// its fallback, and the splash in a whole launch (kept for the editor's run in
// the waiting mode, closed early by the user, and without a picture). A
// failed start after the splash was closed: launch_win_test.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "splash/gdiplus_win.h"
#include "splash/splash_win.h"
#include "splash/transparency_win.h"
#include "tests/win/box_testing.h"
#include "tests/win/editor_testing.h"
#include "tests/win/install_fixture.h"
#include "tests/win/launch_testing.h"
#include "tests/win/splash_testing.h"
#include "tests/win/win_testing.h"
#include "tools/dbwin_listener.h"

using namespace wintest;

namespace {

// Size of bitmap resource 101 as the system reads it, independent of GDI+.
SIZE PictureSize() {
  const UniqueBitmap bitmap(static_cast<HBITMAP>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  BITMAP info{};
  if (!bitmap || GetObjectW(bitmap.get(), sizeof(info), &info) == 0) return {0, 0};
  return {info.bmWidth, info.bmHeight};
}

// Pumps this thread's messages until the quit message; its code, or -1 when
// none comes within the time.
int QuitCode(DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  MSG message{};
  while (GetTickCount64() < deadline) {
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return static_cast<int>(message.wParam);
      DispatchMessageA(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  return -1;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

std::wstring TitleOf(HWND window) {
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  return title;
}

TEST(SplashWindow, CentredLayeredPopupWithEveryLogLine) {
  const SIZE picture = PictureSize();
  ASSERT_GT(picture.cx, 0);
  DbwinListener listener;
  ASSERT_TRUE(listener.Open());
  const GdiplusSession gdiplus;
  ASSERT_TRUE(gdiplus.started());

  // The listener reads on its own thread: a writer waits for each line to be taken.
  std::vector<std::wstring> lines;
  std::thread reader([&] {
    DbwinListener::Line line;
    while (lines.size() < 7 && listener.Next(10000, line)) {
      if (line.pid == GetCurrentProcessId()) lines.push_back(line.text);
    }
  });
  const HWND window = CreateSplashWindow();
  reader.join();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(ClassOf(window), L"ORVSplashScreenClass");
  EXPECT_EQ(TitleOf(window), L"SplashScreen");
  EXPECT_TRUE(IsWindowVisible(window));
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  const LONG_PTR exStyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
  EXPECT_EQ(style & (WS_POPUP | WS_SYSMENU | WS_CAPTION | WS_THICKFRAME), WS_POPUP | WS_SYSMENU);
  EXPECT_EQ(exStyle & (WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_APPWINDOW), WS_EX_LAYERED | WS_EX_TOOLWINDOW);

  const int x = (GetSystemMetrics(SM_CXSCREEN) - picture.cx) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - picture.cy) / 2;
  RECT rect{};
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.left, x);
  EXPECT_EQ(rect.top, y);
  EXPECT_EQ(rect.right - rect.left, picture.cx);
  EXPECT_EQ(rect.bottom - rect.top, picture.cy);

  const std::wstring size = L" size: " + std::to_wstring(picture.cx) + L", " + std::to_wstring(picture.cy);
  ASSERT_EQ(lines.size(), 7u);
  // The picture's own format depends on how the system loads a bitmap resource.
  EXPECT_EQ(lines[0].substr(0, 7), L"[Info] ");
  EXPECT_NE(lines[0].find(size + L"\r\n"), std::wstring::npos) << lines[0];
  EXPECT_EQ(lines[1], L"[Info] 2498570" + size + L"\r\n");
  EXPECT_EQ(lines[2], L"[Info] set transparent finish\r\n");
  EXPECT_EQ(lines[3], L"[Info] pos: " + std::to_wstring(x) + L", " + std::to_wstring(y) + L"\r\n");
  EXPECT_EQ(lines[4], L"[Info] status: 0\r\n");
  EXPECT_EQ(lines[5], L"[Info] UpdateLayeredWindow: 1\r\n");
  EXPECT_EQ(lines[6], L"[Info] show splash finish\r\n");

  DestroyWindow(window);
  QuitCode(2000);
}

TEST(SplashWindow, CloseRequestCarriesTheExitCode) {
  const GdiplusSession gdiplus;
  struct Row {
    const char* name;
    bool closeRequest;
    WPARAM code;
    int expected;
  };
  const Row rows[] = {
      {"close with 3", true, 3, 3},
      {"close with 0", true, 0, 0},
      {"destroyed without a close request", false, 7, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HWND window = CreateSplashWindow();
    ASSERT_NE(window, nullptr);
    if (row.closeRequest) {
      // From another thread, as the launch's worker does it.
      std::thread([window, code = row.code] { PostMessageW(window, WM_CLOSE, code, 0); }).join();
    } else {
      DestroyWindow(window);
    }
    EXPECT_EQ(QuitCode(5000), row.expected);
    EXPECT_FALSE(IsWindow(window));
  }
}

// A bitmap over a caller's buffer of ARGB pixels (kept alive by the caller).
GpBitmapPtr BitmapOver(const GdiplusApi& gdip, std::vector<uint32_t>& pixels, int width, int height,
                       Gdiplus::PixelFormat format) {
  Gdiplus::GpBitmap* raw = nullptr;
  gdip.CreateBitmapFromScan0(width, height, width * 4, format, reinterpret_cast<BYTE*>(pixels.data()), &raw);
  return GpBitmapPtr(raw);
}

GpBitmapPtr NewWorkingBitmap(const GdiplusApi& gdip, int width, int height) {
  Gdiplus::GpBitmap* raw = nullptr;
  gdip.CreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, &raw);
  return GpBitmapPtr(raw);
}

std::vector<uint32_t> ReadBack(const GdiplusApi& gdip, Gdiplus::GpBitmap* bitmap, int width, int height) {
  std::vector<uint32_t> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Gdiplus::ARGB argb = 0xDEADBEEF;
      gdip.BitmapGetPixel(bitmap, x, y, &argb);
      pixels.push_back(argb);
    }
  }
  return pixels;
}

// The locked pass and the pixel-by-pixel fallback give the same pixels, for a
// picture with alpha and for one without (as a 24- or 32-bit BMP loads).
TEST(SplashTransparency, LockedPassAndFallbackAgree) {
  const GdiplusSession gdiplus;
  const GdiplusApi* gdip = ActiveGdiplus();
  ASSERT_NE(gdip, nullptr);
  struct Row {
    const char* name;
    Gdiplus::PixelFormat format;
    std::vector<uint32_t> in;
    std::vector<uint32_t> out;
  };
  const std::vector<Row> rows = {
      {"with alpha",
       PixelFormat32bppARGB,
       {0xFF000000u, 0x80000000u, 0xFF010000u, 0x00123456u, 0xFFFFFFFFu, 0x7F405060u},
       {0u, 0u, 0xFF010000u, 0x00123456u, 0xFFFFFFFFu, 0x7F405060u}},
      {"without alpha",
       PixelFormat32bppRGB,
       {0x00000000u, 0x12000000u, 0x00010000u, 0x00000001u, 0x00FFFFFFu, 0x00405060u},
       {0u, 0u, 0xFF010000u, 0xFF000001u, 0xFFFFFFFFu, 0xFF405060u}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint32_t> in = row.in;
    const GpBitmapPtr image = BitmapOver(*gdip, in, 3, 2, row.format);
    ASSERT_TRUE(image);
    const GpBitmapPtr locked = NewWorkingBitmap(*gdip, 3, 2);
    const GpBitmapPtr single = NewWorkingBitmap(*gdip, 3, 2);
    EXPECT_EQ(MakeBlackTransparent(*gdip, image.get(), locked.get(), 3, 2), TransparencyPass::kLocked);
    MakeBlackTransparentPixelByPixel(*gdip, image.get(), single.get(), 3, 2);
    EXPECT_EQ(ReadBack(*gdip, locked.get(), 3, 2), row.out);
    EXPECT_EQ(ReadBack(*gdip, single.get(), 3, 2), row.out);
  }
}

// A lock that cannot be had (the picture is smaller than asked for) sends the
// pass down the pixel-by-pixel road, which still fills what it can read.
TEST(SplashTransparency, FallsBackWhenLockingFails) {
  const GdiplusSession gdiplus;
  const GdiplusApi* gdip = ActiveGdiplus();
  ASSERT_NE(gdip, nullptr);
  std::vector<uint32_t> in = {0xFF000000u, 0xFF102030u};
  const GpBitmapPtr image = BitmapOver(*gdip, in, 2, 1, PixelFormat32bppARGB);
  const GpBitmapPtr working = NewWorkingBitmap(*gdip, 2, 2);
  EXPECT_EQ(MakeBlackTransparent(*gdip, image.get(), working.get(), 2, 2), TransparencyPass::kPixelByPixel);
  const std::vector<uint32_t> out = ReadBack(*gdip, working.get(), 2, 2);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 0xFF102030u);
  EXPECT_EQ(out[2], 0u);  // row 1 cannot be read: left as the new bitmap had it
  EXPECT_EQ(out[3], 0u);
}

}  // namespace

namespace {

// The splash stays for the whole editor run in the waiting mode and goes when
// the launcher ends. (Its shape and place: SplashWindow above.)
TEST(SplashInALaunch, WaitingModeKeepsTheSplashUntilTheEditorEnds) {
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

// A splash closed before the launch is done (as a user would close it) ends
// the loop with 0, but the launcher stays until the launch has finished.
TEST(SplashInALaunch, SplashClosedEarlyWaitsForTheLaunch) {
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
TEST(SplashInALaunch, WithoutASplashPicture) {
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
