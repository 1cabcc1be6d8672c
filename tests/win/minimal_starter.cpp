// The least a launcher does: start the editor of the installation it lies in
// and exit. The yardstick of the launch-cost benchmark. Built a second time
// with ORV_WINDOWED, it also brings up the window manager and GDI as any
// program that shows a window must; a third time with ORV_SPLASH, it is the
// least a splash launcher does: one layered 720x400 window, centred, showing
// the launcher's picture with plain GDI (black as the colour key), then the
// editor's start. A fourth time with ORV_GDIPLUS_SPLASH, it is the least the
// launcher's splash itself must do, done the quick way: GDI+ started, the
// picture loaded by GDI+, black made transparent into a 32-bit ARGB bitmap
// over locked bits, drawn by GDI+ onto a premultiplied DIB section, one
// layered update, the editor's start, GDI+ shut down. With
// ORV_GDIPLUS_FROM_SYSTEM as well, GDI+ is loaded from the system directory
// at run time, as the launcher must load it, instead of through the import
// table (that build also carries the launcher's manifest).
#include <windows.h>

#include <string>

#ifdef ORV_GDIPLUS_SPLASH
#include <algorithm>
#include <cstring>
// Some GDI+ headers call min and max, which NOMINMAX takes away.
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
// The GDI+ headers need PROPID, which WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <gdiplus.h>
#endif

#include "win/owned.h"
#include "win/step_trace.h"
#ifdef ORV_STEP_TRACE
#include "launcher/step_trace_win.h"
#endif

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

#ifdef ORV_GDIPLUS_SPLASH
constexpr int kPictureId = 101;

#ifdef ORV_GDIPLUS_FROM_SYSTEM
// The functions used, taken from gdiplus.dll once it is loaded.
namespace api {
decltype(&Gdiplus::GdiplusStartup) GdiplusStartup;
decltype(&Gdiplus::GdiplusShutdown) GdiplusShutdown;
decltype(&Gdiplus::DllExports::GdipCreateBitmapFromResource) GdipCreateBitmapFromResource;
decltype(&Gdiplus::DllExports::GdipCreateBitmapFromScan0) GdipCreateBitmapFromScan0;
decltype(&Gdiplus::DllExports::GdipGetImageWidth) GdipGetImageWidth;
decltype(&Gdiplus::DllExports::GdipGetImageHeight) GdipGetImageHeight;
decltype(&Gdiplus::DllExports::GdipGetImagePixelFormat) GdipGetImagePixelFormat;
decltype(&Gdiplus::DllExports::GdipBitmapLockBits) GdipBitmapLockBits;
decltype(&Gdiplus::DllExports::GdipBitmapUnlockBits) GdipBitmapUnlockBits;
decltype(&Gdiplus::DllExports::GdipGetImageGraphicsContext) GdipGetImageGraphicsContext;
decltype(&Gdiplus::DllExports::GdipDrawImageRectI) GdipDrawImageRectI;
decltype(&Gdiplus::DllExports::GdipDeleteGraphics) GdipDeleteGraphics;
decltype(&Gdiplus::DllExports::GdipDisposeImage) GdipDisposeImage;
}  // namespace api

template <class Function>
bool Take(HMODULE module, const char* name, Function& function) {
  const FARPROC proc = GetProcAddress(module, name);
  function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
  return proc != nullptr;
}

// Only the system directory's gdiplus.dll, as the launcher loads it; null when it cannot be had.
HMODULE LoadGdiplus() {
  const HMODULE module = LoadLibraryExW(L"gdiplus.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  const bool all = Take(module, "GdiplusStartup", api::GdiplusStartup) &&
                   Take(module, "GdiplusShutdown", api::GdiplusShutdown) &&
                   Take(module, "GdipCreateBitmapFromResource", api::GdipCreateBitmapFromResource) &&
                   Take(module, "GdipCreateBitmapFromScan0", api::GdipCreateBitmapFromScan0) &&
                   Take(module, "GdipGetImageWidth", api::GdipGetImageWidth) &&
                   Take(module, "GdipGetImageHeight", api::GdipGetImageHeight) &&
                   Take(module, "GdipGetImagePixelFormat", api::GdipGetImagePixelFormat) &&
                   Take(module, "GdipBitmapLockBits", api::GdipBitmapLockBits) &&
                   Take(module, "GdipBitmapUnlockBits", api::GdipBitmapUnlockBits) &&
                   Take(module, "GdipGetImageGraphicsContext", api::GdipGetImageGraphicsContext) &&
                   Take(module, "GdipDrawImageRectI", api::GdipDrawImageRectI) &&
                   Take(module, "GdipDeleteGraphics", api::GdipDeleteGraphics) &&
                   Take(module, "GdipDisposeImage", api::GdipDisposeImage);
  if (all) return module;
  FreeLibrary(module);
  return nullptr;
}
#else
namespace api {
using namespace Gdiplus;
using namespace Gdiplus::DllExports;
}  // namespace api
#endif

void DisposeBitmap(Gdiplus::GpBitmap* bitmap) { api::GdipDisposeImage(bitmap); }
void DeleteGraphics(Gdiplus::GpGraphics* graphics) { api::GdipDeleteGraphics(graphics); }
using GpBitmapPtr = Owned<Gdiplus::GpBitmap*, &DisposeBitmap>;
using GpGraphicsPtr = Owned<Gdiplus::GpGraphics*, &DeleteGraphics>;

// GDI+ for the scope: declared before any GDI+ object, shut down after all.
class GdiplusScope {
 public:
  GdiplusScope() {
#ifdef ORV_GDIPLUS_FROM_SYSTEM
    module_.reset(LoadGdiplus());
    if (!module_) return;
#endif
    const Gdiplus::GdiplusStartupInput input;
    started_ = api::GdiplusStartup(&token_, &input, nullptr) == Gdiplus::Ok;
  }
  ~GdiplusScope() {
    if (started_) api::GdiplusShutdown(token_);
  }
  GdiplusScope(const GdiplusScope&) = delete;
  GdiplusScope& operator=(const GdiplusScope&) = delete;
  bool started() const { return started_; }

 private:
#ifdef ORV_GDIPLUS_FROM_SYSTEM
  UniqueModule module_;  // declared first: unloaded after the shutdown
#endif
  ULONG_PTR token_ = 0;
  bool started_ = false;
};

// The picture with black made transparent, as straight 32-bit ARGB; empty on failure.
GpBitmapPtr TransparentPicture(HINSTANCE instance, UINT& width, UINT& height) {
  using namespace api;
  GpBitmapPtr picture;
  if (GdipCreateBitmapFromResource(instance, MAKEINTRESOURCEW(kPictureId), picture.put()) != Gdiplus::Ok ||
      GdipGetImageWidth(picture.get(), &width) != Gdiplus::Ok ||
      GdipGetImageHeight(picture.get(), &height) != Gdiplus::Ok) {
    return {};
  }
  TraceStep("splash: picture loaded");
  GpBitmapPtr working;
  if (GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(height), 0, PixelFormat32bppARGB, nullptr,
                                working.put()) != Gdiplus::Ok) {
    return {};
  }
  // Read as stored when it has no alpha: a conversion while locking costs more than the pass.
  Gdiplus::PixelFormat stored = 0;
  GdipGetImagePixelFormat(picture.get(), &stored);
  const bool rgb24 = stored == PixelFormat24bppRGB;
  const Gdiplus::PixelFormat readAs = rgb24 || stored == PixelFormat32bppRGB ? stored : PixelFormat32bppARGB;
  const Gdiplus::Rect area(0, 0, static_cast<INT>(width), static_cast<INT>(height));
  Gdiplus::BitmapData in{};
  Gdiplus::BitmapData out{};
  if (GdipBitmapLockBits(picture.get(), &area, Gdiplus::ImageLockModeRead, readAs, &in) != Gdiplus::Ok) return {};
  if (GdipBitmapLockBits(working.get(), &area, Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB, &out) !=
      Gdiplus::Ok) {
    GdipBitmapUnlockBits(picture.get(), &in);
    return {};
  }
  for (UINT y = 0; y < height; ++y) {
    const auto* from = static_cast<const BYTE*>(in.Scan0) + static_cast<ptrdiff_t>(y) * in.Stride;
    auto* to = static_cast<BYTE*>(out.Scan0) + static_cast<ptrdiff_t>(y) * out.Stride;
    for (UINT x = 0; x < width; ++x) {
      UINT32 pixel = 0;
      if (rgb24) {
        const BYTE* bytes = from + static_cast<size_t>(x) * 3;
        pixel = UINT32{bytes[2]} << 16 | UINT32{bytes[1]} << 8 | bytes[0];
      } else {
        std::memcpy(&pixel, from + static_cast<size_t>(x) * 4, 4);
      }
      if (readAs != PixelFormat32bppARGB) pixel |= 0xFF000000u;
      if ((pixel & 0x00FFFFFFu) == 0) pixel = 0;
      std::memcpy(to + static_cast<size_t>(x) * 4, &pixel, 4);
    }
  }
  GdipBitmapUnlockBits(working.get(), &out);
  GdipBitmapUnlockBits(picture.get(), &in);
  TraceStep("splash: black made transparent");
  return working;
}

// Shows the picture in a layered popup with per-pixel alpha; the window, or null.
HWND ShowSplash(HINSTANCE instance) {
  using namespace api;
  UINT width = 0;
  UINT height = 0;
  const GpBitmapPtr working = TransparentPicture(instance, width, height);
  if (!working) return nullptr;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"OrvGdiplusSplashStarter";
  if (RegisterClassExW(&windowClass) == 0) return nullptr;
  POINT at{(GetSystemMetrics(SM_CXSCREEN) - static_cast<int>(width)) / 2,
           (GetSystemMetrics(SM_CYSCREEN) - static_cast<int>(height)) / 2};
  SIZE size{static_cast<LONG>(width), static_cast<LONG>(height)};
  const HWND window = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"", WS_POPUP, at.x,
                                      at.y, size.cx, size.cy, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return nullptr;
  TraceStep("splash: window created");
  ShowWindow(window, SW_SHOW);
  TraceStep("splash: window shown");
  const WindowDC windowDc(window);
  const UniqueMemoryDC memory(CreateCompatibleDC(windowDc.get()));
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(format.bmiHeader);
  format.bmiHeader.biWidth = size.cx;
  format.bmiHeader.biHeight = -size.cy;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const UniqueBitmap canvas(CreateDIBSection(windowDc.get(), &format, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!canvas) return window;
  const SelectionGuard selection(memory.get(), canvas.get());
  {
    // Drawn over the zeroed canvas, the straight pixels land premultiplied, as AC_SRC_ALPHA expects.
    GpBitmapPtr target;
    GpGraphicsPtr graphics;
    if (GdipCreateBitmapFromScan0(size.cx, size.cy, size.cx * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(bits),
                                  target.put()) == Gdiplus::Ok &&
        GdipGetImageGraphicsContext(target.get(), graphics.put()) == Gdiplus::Ok) {
      GdipDrawImageRectI(graphics.get(), working.get(), 0, 0, size.cx, size.cy);
    }
  }
  TraceStep("splash: picture drawn");
  POINT origin{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  UpdateLayeredWindow(window, windowDc.get(), &at, &size, memory.get(), &origin, 0, &blend, ULW_ALPHA);
  TraceStep("splash: layered update");
  return window;
}
#endif

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
#ifdef ORV_STEP_TRACE
  StartStepTrace();
#endif
#ifdef ORV_WINDOWED
  if (GetSystemMetrics(SM_CXSCREEN) < 0 || GetStockObject(WHITE_BRUSH) == nullptr) return 2;
#endif
#ifdef ORV_GDIPLUS_SPLASH
  const GdiplusScope gdiplus;
  if (!gdiplus.started()) return 2;
  TraceStep("GDI+ started");
#endif
#if defined(ORV_SPLASH) || defined(ORV_GDIPLUS_SPLASH)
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
  TraceStep("worker: editor started");
#if defined(ORV_SPLASH) || defined(ORV_GDIPLUS_SPLASH)
  DestroyWindow(splash);
  TraceStep("message loop ended");
#endif
#ifdef ORV_STEP_TRACE
  WriteStepTrace();
#endif
  return 0;
}
