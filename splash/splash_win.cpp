#include "splash/splash_win.h"

#include "base/result.h"
#include "log/log_win.h"
#include "splash/gdiplus_win.h"
#include "splash/splash_pixels.h"
#include "splash/transparency_win.h"
#include "win/message_box.h"
#include "win/owned.h"
#include "win/step_trace.h"
#include "win/wide.h"

namespace {

constexpr int kSplashBitmapId = 101;
constexpr char kClassName[] = "ORVSplashScreenClass";
constexpr char kTitle[] = "SplashScreen";
// What the draw reports when gdiplus.dll could not even be loaded.
constexpr int32_t kGdiplusNotInitialized = Gdiplus::GdiplusNotInitialized;

struct ImageFacts {
  int32_t width = 0;
  int32_t height = 0;
  int32_t pixelFormat = 0;
};

// A value that cannot be read counts as 0.
ImageFacts ReadFacts(const GdiplusApi* gdip, Gdiplus::GpBitmap* bitmap) {
  ImageFacts facts;
  if (gdip == nullptr || bitmap == nullptr) return facts;
  UINT value = 0;
  if (gdip->GetImageWidth(bitmap, &value) == Gdiplus::Ok) facts.width = static_cast<int32_t>(value);
  if (gdip->GetImageHeight(bitmap, &value) == Gdiplus::Ok) facts.height = static_cast<int32_t>(value);
  Gdiplus::PixelFormat format = 0;
  if (gdip->GetImagePixelFormat(bitmap, &format) == Gdiplus::Ok) {
    facts.pixelFormat = static_cast<int32_t>(format);
  }
  return facts;
}

Result<void> RegisterSplashClass(HINSTANCE instance) {
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = SplashWindowProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  windowClass.hIcon = nullptr;
  windowClass.hIconSm = nullptr;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszMenuName = nullptr;
  windowClass.lpszClassName = kClassName;
  if (RegisterClassExA(&windowClass) != 0) return Success();
  const DWORD err = GetLastError();
  // Our own class from an earlier window of this process is as good as new.
  if (err == ERROR_CLASS_ALREADY_EXISTS) return Success();
  return Failure{err};
}

// The user learns that the picture is missing and that the start goes on.
void WarnNoSplash(ErrorCode error) {
  char16_t text[512] = {};
  FormatText(text, 512, u"显示编辑器Logo失败(%d)，但编辑器正在启动中，请耐心等待", error);
  ShowMessageBox(WideString(text), u"警告", MB_ICONWARNING | MB_OK);
}

// The canvas the layered window takes: a 32-bit DIB section, rows top down,
// whose pixels GDI+ draws into as a premultiplied ARGB bitmap (a third of
// what drawing through a DC costs under Wine); selected into a memory DC.
struct Canvas {
  UniqueBitmap bitmap;
  void* bits = nullptr;
};

// Empty, bitmap and bits null, when it cannot be made (a picture of no size):
// the drawing then reports an invalid parameter, which is all the log says.
Canvas MakeCanvas(HDC compatibleWith, int32_t width, int32_t height) {
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(format.bmiHeader);
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  Canvas canvas;
  canvas.bitmap.reset(CreateDIBSection(compatibleWith, &format, DIB_RGB_COLORS, &canvas.bits, nullptr, 0));
  if (!canvas.bitmap) canvas.bits = nullptr;
  return canvas;
}

// Draws the working bitmap onto the canvas and hands that to the layered
// window. Drawing onto the zeroed canvas composites the straight ARGB pixels
// over transparent black, so the canvas ends up holding them premultiplied,
// which is what AC_SRC_ALPHA expects.
void ShowPicture(const GdiplusApi* gdip, HWND window, Gdiplus::GpBitmap* working, int32_t x, int32_t y, int32_t width,
                 int32_t height) {
  const WindowDC windowDc(window);
  const UniqueMemoryDC memoryDc(CreateCompatibleDC(windowDc.get()));
  const Canvas canvas = MakeCanvas(windowDc.get(), width, height);
  const SelectionGuard selection(memoryDc.get(), canvas.bitmap.get());
  TraceStep("splash: canvas made");

  int32_t status = kGdiplusNotInitialized;
  if (gdip != nullptr) {
    GpBitmapPtr target;
    status = canvas.bits == nullptr ? Gdiplus::InvalidParameter
                                    : gdip->CreateBitmapFromScan0(width, height, width * 4, PixelFormat32bppPARGB,
                                                                  static_cast<BYTE*>(canvas.bits), target.put());
    GpGraphicsPtr graphics;
    if (status == Gdiplus::Ok) status = gdip->GetImageGraphicsContext(target.get(), graphics.put());
    if (status == Gdiplus::Ok) status = gdip->DrawImageRectI(graphics.get(), working, 0, 0, width, height);
  }  // the drawing surface goes before the bitmap it draws on, both before the canvas
  TraceStep("splash: picture drawn");
  LogInfo(u"status: %d", status);

  POINT destination{x, y};
  SIZE size{width, height};
  POINT origin{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const BOOL updated =
      UpdateLayeredWindow(window, windowDc.get(), &destination, &size, memoryDc.get(), &origin, 0, &blend, ULW_ALPHA);
  TraceStep("splash: layered update");
  if (!updated) {
    const DWORD err = GetLastError();
    LogInfo(u"UpdateLayeredWindowError: %d", err);
  }
  LogInfo(u"UpdateLayeredWindow: %d", static_cast<int32_t>(updated != 0));
}

}  // namespace

HWND CreateSplashWindow() {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  const GdiplusApi* gdip = ActiveGdiplus();

  GpBitmapPtr image;
  if (gdip != nullptr) gdip->CreateBitmapFromResource(instance, MAKEINTRESOURCEW(kSplashBitmapId), image.put());
  TraceStep("splash: picture loaded");
  const ImageFacts imageFacts = ReadFacts(gdip, image.get());
  const int32_t width = imageFacts.width;
  const int32_t height = imageFacts.height;
  GpBitmapPtr working;
  int32_t x = 0;
  int32_t y = 0;
  {
    // Four lines with only short steps of this thread's own between them: one turn at the log file.
    const SinkBurst burst(DebugLog());
    LogInfo(u"%d size: %d, %d", imageFacts.pixelFormat, imageFacts.width, imageFacts.height);
    if (gdip != nullptr) gdip->CreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, working.put());
    const ImageFacts workingFacts = ReadFacts(gdip, working.get());
    LogInfo(u"%d size: %d, %d", workingFacts.pixelFormat, workingFacts.width, workingFacts.height);

    TraceStep("splash: working bitmap made");
    if (gdip != nullptr) MakeBlackTransparent(*gdip, image.get(), working.get(), width, height);
    TraceStep("splash: black made transparent");
    LogInfo(u"set transparent finish");

    x = CentredOrigin(GetSystemMetrics(SM_CXSCREEN), width);
    y = CentredOrigin(GetSystemMetrics(SM_CYSCREEN), height);
    LogInfo(u"pos: %d, %d", x, y);
  }
  TraceStep("splash: lines logged");

  if (const Result<void> registered = RegisterSplashClass(instance); !registered) {
    WarnNoSplash(registered.error());
    return nullptr;
  }
  TraceStep("splash: class registered");
  const HWND window = CreateWindowExA(WS_EX_LAYERED | WS_EX_TOOLWINDOW, kClassName, kTitle, WS_POPUP | WS_SYSMENU, x, y,
                                      width, height, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return nullptr;
  TraceStep("splash: window created");
  ShowWindow(window, SW_SHOW);
  TraceStep("splash: window shown");

  ShowPicture(gdip, window, working.get(), x, y, width, height);
  LogInfo(u"show splash finish");
  TraceStep("splash: done");
  return window;
}

LRESULT CALLBACK SplashWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      // Kept with the window until WM_DESTROY turns it into the quit code;
      // a window destroyed without a close request keeps the initial 0.
      SetWindowLongPtrA(window, GWLP_USERDATA, static_cast<LONG_PTR>(wParam));
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_DESTROY:
      PostQuitMessage(static_cast<int>(GetWindowLongPtrA(window, GWLP_USERDATA)));
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}
