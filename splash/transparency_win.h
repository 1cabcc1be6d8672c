#pragma once

#include <cstdint>

#include "splash/gdiplus_win.h"

// Which way the pixels went.
enum class TransparencyPass {
  kLocked,        // both bitmaps locked, one tight loop (or nothing to do)
  kPixelByPixel,  // a lock was refused: the fallback below
};

// Fills `working` (32-bit ARGB, at least width x height) from `image` with
// black made fully transparent and every other pixel copied. Locks both
// bitmaps and runs one tight loop; falls back to the pixel-by-pixel path when
// either cannot be locked.
TransparencyPass MakeBlackTransparent(const GdiplusApi& gdip, Gdiplus::GpBitmap* image, Gdiplus::GpBitmap* working,
                                      int32_t width, int32_t height);

// The same result through two GDI+ calls per pixel, column by column; pixels
// that cannot be read are left as they were, failed writes are passed over.
void MakeBlackTransparentPixelByPixel(const GdiplusApi& gdip, Gdiplus::GpBitmap* image, Gdiplus::GpBitmap* working,
                                      int32_t width, int32_t height);
