#include "splash/gdiplus_win.h"

#include "log/log_win.h"

namespace {

const GdiplusApi* g_active = nullptr;

// GetProcAddress hands back a generic function pointer; the detour through
// void(*)() is the sanctioned way to reach the real signature.
template <class Function>
bool Take(HMODULE module, const char* name, Function& function) {
  const FARPROC proc = GetProcAddress(module, name);
  function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
  return proc != nullptr;
}

bool TakeAll(HMODULE module, GdiplusApi& api) {
  return Take(module, "GdiplusStartup", api.Startup) && Take(module, "GdiplusShutdown", api.Shutdown) &&
         Take(module, "GdipCreateBitmapFromResource", api.CreateBitmapFromResource) &&
         Take(module, "GdipCreateBitmapFromScan0", api.CreateBitmapFromScan0) &&
         Take(module, "GdipGetImageWidth", api.GetImageWidth) &&
         Take(module, "GdipGetImageHeight", api.GetImageHeight) &&
         Take(module, "GdipGetImagePixelFormat", api.GetImagePixelFormat) &&
         Take(module, "GdipBitmapLockBits", api.BitmapLockBits) &&
         Take(module, "GdipBitmapUnlockBits", api.BitmapUnlockBits) &&
         Take(module, "GdipBitmapGetPixel", api.BitmapGetPixel) &&
         Take(module, "GdipBitmapSetPixel", api.BitmapSetPixel) &&
         Take(module, "GdipGetImageGraphicsContext", api.GetImageGraphicsContext) &&
         Take(module, "GdipDrawImageRectI", api.DrawImageRectI) &&
         Take(module, "GdipDeleteGraphics", api.DeleteGraphics) && Take(module, "GdipDisposeImage", api.DisposeImage);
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
  if (!TakeAll(module_.get(), api_)) {
    const DWORD err = GetLastError();
    LogError(u"GetProcAddress in gdiplus.dll failed [%d]", err);
    module_.reset();
    return;
  }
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
