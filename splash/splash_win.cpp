#include "splash/splash_win.h"

#include <memory>

#include "log/log_win.h"
#include "splash/gdiplus_win.h"
#include "splash/splash_pixels.h"
#include "splash/transparency_win.h"
#include "win/message_box.h"
#include "win/owned.h"
#include "win/wide.h"

namespace {

constexpr int kSplashBitmapId = 101;
constexpr char kClassName[] = "ORVSplashScreenClass";
constexpr char kTitle[] = "SplashScreen";
// What the draw reports when gdiplus.dll could not even be loaded.
constexpr int32_t kGdiplusNotInitialized = Gdiplus::GdiplusNotInitialized;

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

// Registers the class; false, with the system's error, when it could not.
bool RegisterSplashClass(HINSTANCE instance, DWORD& error) {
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
  if (RegisterClassExA(&windowClass) != 0) return true;
  error = GetLastError();
  // Our own class from an earlier window of this process is as good as new.
  return error == ERROR_CLASS_ALREADY_EXISTS;
}

void WarnNoSplash(DWORD error) {
  char16_t text[512] = {};
  FormatText(text, 512, u"显示编辑器Logo失败(%d)，但编辑器正在启动中，请耐心等待", error);
  ShowMessageBox(WideString(text), u"警告", MB_ICONWARNING | MB_OK);
}

// The picture's size as the header of bitmap resource 101 gives it, before
// GDI+ has loaded it; (0, 0) without one.
SIZE PictureSizeFromResource(HINSTANCE instance) {
  const HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(kSplashBitmapId), MAKEINTRESOURCEW(2));  // RT_BITMAP
  const HGLOBAL loaded = resource != nullptr ? LoadResource(instance, resource) : nullptr;
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr || SizeofResource(instance, resource) < sizeof(BITMAPINFOHEADER)) return {0, 0};
  BITMAPINFOHEADER header{};
  CopyMemory(&header, bytes, sizeof(header));
  return {header.biWidth, header.biHeight < 0 ? -header.biHeight : header.biHeight};
}

// Hands the picture's memory DC to the layered window, with its lines.
void ShowPicture(HWND window, const SplashPicture& picture, int32_t x, int32_t y) {
  LogInfo(u"status: %d", picture.drawStatus);
  const WindowDC targetDc(window);
  POINT destination{x, y};
  SIZE size{picture.image.width, picture.image.height};
  POINT origin{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const BOOL updated = UpdateLayeredWindow(window, targetDc.get(), &destination, &size, picture.memoryDc.get(), &origin,
                                           0, &blend, ULW_ALPHA);
  if (!updated) {
    const DWORD err = GetLastError();
    LogInfo(u"UpdateLayeredWindowError: %d", err);
  }
  LogInfo(u"UpdateLayeredWindow: %d", static_cast<int32_t>(updated != 0));
}

}  // namespace

std::unique_ptr<SplashPicture> DrawSplashPicture(const GdiplusApi* gdip) {
  auto picture = std::make_unique<SplashPicture>();
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  GpBitmapPtr image;
  if (gdip != nullptr) gdip->CreateBitmapFromResource(instance, MAKEINTRESOURCEW(kSplashBitmapId), image.put());
  picture->image = ReadFacts(gdip, image.get());
  const int32_t width = picture->image.width;
  const int32_t height = picture->image.height;

  GpBitmapPtr working;
  if (gdip != nullptr) gdip->CreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, working.put());
  picture->working = ReadFacts(gdip, working.get());
  if (gdip != nullptr) MakeBlackTransparent(*gdip, image.get(), working.get(), width, height);

  // Drawing onto the zeroed compatible bitmap composites the straight ARGB
  // pixels over transparent black, so the DC ends up holding them
  // premultiplied, which is what AC_SRC_ALPHA expects. The screen's DC: the
  // window, compatible with it, does not exist yet.
  const WindowDC screenDc(nullptr);
  picture->memoryDc.reset(CreateCompatibleDC(screenDc.get()));
  picture->canvas.reset(CreateCompatibleBitmap(screenDc.get(), width, height));
  picture->selection = std::make_unique<SelectionGuard>(picture->memoryDc.get(), picture->canvas.get());
  picture->drawStatus = kGdiplusNotInitialized;
  if (gdip != nullptr) {
    GpGraphicsPtr graphics;
    picture->drawStatus = gdip->CreateFromHDC(picture->memoryDc.get(), graphics.put());
    if (picture->drawStatus == Gdiplus::Ok) {
      picture->drawStatus = gdip->DrawImageRectI(graphics.get(), working.get(), 0, 0, width, height);
    }
  }  // the drawing surface goes before the DC it draws on
  return picture;
}

HWND ShowSplashWindow(SplashPreparation& preparation) {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  // The window is made while the picture may still be being made: a layered
  // window shows nothing before its first layered update. It takes the size
  // the resource's header gives, and the picture's place once that is known.
  const SIZE expected = PictureSizeFromResource(instance);
  DWORD registerError = ERROR_SUCCESS;
  const bool registered = RegisterSplashClass(instance, registerError);
  const HWND window = registered
                          ? CreateWindowExA(WS_EX_LAYERED | WS_EX_TOOLWINDOW, kClassName, kTitle, WS_POPUP | WS_SYSMENU,
                                            CentredOrigin(GetSystemMetrics(SM_CXSCREEN), expected.cx),
                                            CentredOrigin(GetSystemMetrics(SM_CYSCREEN), expected.cy), expected.cx,
                                            expected.cy, nullptr, nullptr, instance, nullptr)
                          : nullptr;
  if (window != nullptr) ShowWindow(window, SW_SHOW);

  const SplashPicture& picture = preparation.Wait();
  LogInfo(u"%d size: %d, %d", picture.image.pixelFormat, picture.image.width, picture.image.height);
  LogInfo(u"%d size: %d, %d", picture.working.pixelFormat, picture.working.width, picture.working.height);
  LogInfo(u"set transparent finish");
  const int32_t width = picture.image.width;
  const int32_t height = picture.image.height;
  const int32_t x = CentredOrigin(GetSystemMetrics(SM_CXSCREEN), width);
  const int32_t y = CentredOrigin(GetSystemMetrics(SM_CYSCREEN), height);
  LogInfo(u"pos: %d, %d", x, y);
  if (!registered) {
    WarnNoSplash(registerError);
    return nullptr;
  }
  if (window == nullptr) return nullptr;
  if (width != expected.cx || height != expected.cy) {
    // GDI+ read another picture than the header said (or none): the window takes its place and size.
    SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  ShowPicture(window, picture, x, y);
  LogInfo(u"show splash finish");
  return window;
}

HWND CreateSplashWindow() {
  SplashPreparation withActiveSession(SplashPreparation::Made::kWithTheActiveSession);
  return ShowSplashWindow(withActiveSession);
}

SplashPreparation::SplashPreparation(Made made) : made_(made) {
  if (made_ == Made::kOnAThreadOfItsOwn) thread_.reset(CreateThread(nullptr, 0, Prepare, this, 0, nullptr));
}

SplashPreparation::~SplashPreparation() {
  if (thread_) WaitForSingleObject(thread_.get(), INFINITE);
  picture_.reset();  // its GDI+ objects before GDI+ itself
  session_.reset();
}

DWORD WINAPI SplashPreparation::Prepare(void* self) {
  auto& preparation = *static_cast<SplashPreparation*>(self);
  if (preparation.made_ != Made::kWithTheActiveSession) {
    preparation.session_ = std::make_unique<GdiplusSession>(GdiplusSession::FailureLine::kLater);
  }
  preparation.picture_ = DrawSplashPicture(ActiveGdiplus());
  return 0;
}

const SplashPicture& SplashPreparation::Wait() {
  if (!waited_) {
    waited_ = true;
    if (thread_) {
      WaitForSingleObject(thread_.get(), INFINITE);
    } else {
      Prepare(this);  // no thread of its own: made now
    }
    if (session_) session_->LogFailure();
  }
  return *picture_;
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
