#pragma once

#include <cstdint>

#include "splash/gdiplus_win.h"

// Fills `working` (32-bit ARGB, at least width x height) from `image` with
// black made fully transparent and every other pixel copied. Locks both
// bitmaps and runs one tight loop; falls back to the pixel-by-pixel path when
// either cannot be locked. False when it had to fall back.
bool MakeBlackTransparent(const GdiplusApi& gdip, Gdiplus::GpBitmap* image, Gdiplus::GpBitmap* working, int32_t width,
                          int32_t height);

// The same result through two GDI+ calls per pixel, column by column; pixels
// that cannot be read are left as they were, failed writes are passed over.
void MakeBlackTransparentPixelByPixel(const GdiplusApi& gdip, Gdiplus::GpBitmap* image, Gdiplus::GpBitmap* working,
                                      int32_t width, int32_t height);
