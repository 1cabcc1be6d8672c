#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>

// Some GDI+ headers call min and max, which NOMINMAX takes away.
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
// The GDI+ headers need PROPID, which WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <gdiplus.h>

#include "win/owned.h"

// The few flat GDI+ functions the splash window uses. They are taken from the
// system directory's gdiplus.dll at run time: the launcher runs elevated, and
// an import-table entry would let the loader pick up a gdiplus.dll planted
// beside it.
struct GdiplusApi {
  decltype(&Gdiplus::GdiplusStartup) Startup;
  decltype(&Gdiplus::GdiplusShutdown) Shutdown;
  decltype(&Gdiplus::DllExports::GdipCreateBitmapFromResource) CreateBitmapFromResource;
  decltype(&Gdiplus::DllExports::GdipCreateBitmapFromScan0) CreateBitmapFromScan0;
  decltype(&Gdiplus::DllExports::GdipGetImageWidth) GetImageWidth;
  decltype(&Gdiplus::DllExports::GdipGetImageHeight) GetImageHeight;
  decltype(&Gdiplus::DllExports::GdipGetImagePixelFormat) GetImagePixelFormat;
  decltype(&Gdiplus::DllExports::GdipBitmapLockBits) BitmapLockBits;
  decltype(&Gdiplus::DllExports::GdipBitmapUnlockBits) BitmapUnlockBits;
  decltype(&Gdiplus::DllExports::GdipBitmapGetPixel) BitmapGetPixel;
  decltype(&Gdiplus::DllExports::GdipBitmapSetPixel) BitmapSetPixel;
  decltype(&Gdiplus::DllExports::GdipGetImageGraphicsContext) GetImageGraphicsContext;
  decltype(&Gdiplus::DllExports::GdipDrawImageRectI) DrawImageRectI;
  decltype(&Gdiplus::DllExports::GdipDeleteGraphics) DeleteGraphics;
  decltype(&Gdiplus::DllExports::GdipDisposeImage) DisposeImage;
};

// WinMain's scope object: loads gdiplus.dll and starts GDI+ (version 1, no
// debug callback, background thread and external codecs not suppressed, no
// output); shuts it down and unloads it at the end of the scope. Declared
// before any GDI+ object. A failure writes its one line at once;
// ActiveGdiplus() then says so, or the GDI+ calls themselves report that
// GDI+ is not running.
class GdiplusSession {
 public:
  GdiplusSession();
  ~GdiplusSession();
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;

  bool started() const { return started_; }

 private:
  UniqueModule module_;
  GdiplusApi api_{};
  ULONG_PTR token_ = 0;
  bool started_ = false;
};

// The functions of the current session, or nullptr when gdiplus.dll or one of
// its functions could not be loaded. Main thread only.
const GdiplusApi* ActiveGdiplus();

namespace gdiplus_detail {
inline void DisposeBitmap(Gdiplus::GpBitmap* bitmap) {
  if (const GdiplusApi* gdip = ActiveGdiplus()) gdip->DisposeImage(bitmap);
}
inline void DeleteGraphics(Gdiplus::GpGraphics* graphics) {
  if (const GdiplusApi* gdip = ActiveGdiplus()) gdip->DeleteGraphics(graphics);
}
}  // namespace gdiplus_detail

using GpBitmapPtr = Owned<Gdiplus::GpBitmap*, &gdiplus_detail::DisposeBitmap>;
using GpGraphicsPtr = Owned<Gdiplus::GpGraphics*, &gdiplus_detail::DeleteGraphics>;

// A bitmap's pixels locked in `format` for the scope; unlocked at its end.
class BitmapBitsLock {
 public:
  BitmapBitsLock(const GdiplusApi& gdip, Gdiplus::GpBitmap* bitmap, UINT mode, Gdiplus::PixelFormat format, INT width,
                 INT height);
  ~BitmapBitsLock();
  BitmapBitsLock(const BitmapBitsLock&) = delete;
  BitmapBitsLock& operator=(const BitmapBitsLock&) = delete;

  bool locked() const { return locked_; }
  std::byte* scan0() const { return static_cast<std::byte*>(data_.Scan0); }
  ptrdiff_t stride() const { return data_.Stride; }

 private:
  const GdiplusApi& gdip_;
  Gdiplus::GpBitmap* bitmap_;
  Gdiplus::BitmapData data_{};
  bool locked_ = false;
};
