#include "splash/gdiplus_win.h"

#include "log/log_win.h"
#include "win/last_error.h"

namespace {

const GdiplusApi* g_active = nullptr;

// GetProcAddress hands back a generic function pointer; the detour through
// void(*)() is the sanctioned way to reach the real signature.
template <class Function>
Result<void> Take(HMODULE module, const char* name, Function& function) {
  const FARPROC proc = GetProcAddress(module, name);
  if (proc == nullptr) return LastError();
  function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
  return Success();
}

// Every function the splash uses, or the error of the first one missing.
Result<GdiplusApi> TakeAll(HMODULE module) {
  GdiplusApi api{};
  Result<void> taken = Success();
  const auto take = [&](const char* name, auto& function) {
    if (taken) taken = Take(module, name, function);
  };
  take("GdiplusStartup", api.Startup);
  take("GdiplusShutdown", api.Shutdown);
  take("GdipCreateBitmapFromResource", api.CreateBitmapFromResource);
  take("GdipCreateBitmapFromScan0", api.CreateBitmapFromScan0);
  take("GdipGetImageWidth", api.GetImageWidth);
  take("GdipGetImageHeight", api.GetImageHeight);
  take("GdipGetImagePixelFormat", api.GetImagePixelFormat);
  take("GdipBitmapLockBits", api.BitmapLockBits);
  take("GdipBitmapUnlockBits", api.BitmapUnlockBits);
  take("GdipBitmapGetPixel", api.BitmapGetPixel);
  take("GdipBitmapSetPixel", api.BitmapSetPixel);
  take("GdipGetImageGraphicsContext", api.GetImageGraphicsContext);
  take("GdipDrawImageRectI", api.DrawImageRectI);
  take("GdipDeleteGraphics", api.DeleteGraphics);
  take("GdipDisposeImage", api.DisposeImage);
  if (!taken) return Failure{taken.error()};
  return api;
}

}  // namespace

GdiplusSession::GdiplusSession() {
  // Only the system directory: never a gdiplus.dll beside the executable.
  module_.reset(LoadLibraryExW(L"gdiplus.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!module_) {
    const DWORD err = GetLastError();
    LogError(u"LoadLibraryEx gdiplus.dll failed [%d]", err);
    return;
  }
  const Result<GdiplusApi> api = TakeAll(module_.get());
  if (!api) {
    LogError(u"GetProcAddress in gdiplus.dll failed [%d]", api.error());
    module_.reset();
    return;
  }
  api_ = *api;
  // Version 1, no debug callback, neither the background thread nor the
  // external codecs suppressed.
  const Gdiplus::GdiplusStartupInput input;
  // Not examined: without GDI+ the splash drawing fails on its own terms.
  started_ = api_.Startup(&token_, &input, nullptr) == Gdiplus::Ok;
  g_active = &api_;
}

GdiplusSession::~GdiplusSession() {
  if (!module_) return;
  if (started_) api_.Shutdown(token_);
  g_active = nullptr;
}

const GdiplusApi* ActiveGdiplus() { return g_active; }

BitmapBitsLock::BitmapBitsLock(const GdiplusApi& gdip, Gdiplus::GpBitmap* bitmap, UINT mode,
                               Gdiplus::PixelFormat format, INT width, INT height)
    : gdip_(gdip), bitmap_(bitmap) {
  const Gdiplus::Rect area(0, 0, width, height);
  locked_ = bitmap != nullptr && gdip.BitmapLockBits(bitmap, &area, mode, format, &data_) == Gdiplus::Ok;
}

BitmapBitsLock::~BitmapBitsLock() {
  if (locked_) gdip_.BitmapUnlockBits(bitmap_, &data_);
}
