/*
 * Copies one GDI+ bitmap into another with black made transparent, in one pass over locked memory
 * or, when a lock is refused, through calls per pixel. Both routes apply TransparentIfBlack, so
 * the colour rule is the same.
 */
#include "splash/transparency_win.h"

#include "splash/splash_pixels.h"

namespace {

struct SourceAccess {
  Gdiplus::PixelFormat lockFormat;
  SourceLayout layout;
};

// Pictures without alpha are read as they are stored and made opaque in our
// loop: having GDI+ convert them to ARGB while locking can cost more than
// the whole pass.
SourceAccess ChooseSourceAccess(const GdiplusApi& gdip, Gdiplus::GpBitmap* image) {
  Gdiplus::PixelFormat format = 0;
  if (gdip.GetImagePixelFormat(image, &format) == Gdiplus::Ok) {
    if (format == PixelFormat24bppRGB) return {PixelFormat24bppRGB, SourceLayout::kRgb24};
    if (format == PixelFormat32bppRGB) return {PixelFormat32bppRGB, SourceLayout::kRgb32};
  }
  // Any other format, or one that cannot be read, is locked as ARGB, which leaves the conversion
  // to GDI+.
  return {PixelFormat32bppARGB, SourceLayout::kArgb32};
}

}  // namespace

TransparencyPass MakeBlackTransparent(const GdiplusApi& gdip, Gdiplus::GpBitmap* image, Gdiplus::GpBitmap* working,
                                      int32_t width, int32_t height) {
  // Nothing to copy also reports kLocked, so that result does not prove a lock was taken.
  if (image == nullptr || working == nullptr || width <= 0 || height <= 0) return TransparencyPass::kLocked;
  {
    const SourceAccess access = ChooseSourceAccess(gdip, image);
    const BitmapBitsLock source(gdip, image, Gdiplus::ImageLockModeRead, access.lockFormat, width, height);
    // Write mode does not promise the old pixels, which is enough because the pass writes every
    // pixel of the area.
    const BitmapBitsLock target(gdip, working, Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB, width, height);
    if (source.locked() && target.locked()) {
      ApplyBlackTransparency(source.scan0(), source.stride(), access.layout, target.scan0(), target.stride(), width,
                             height);
      return TransparencyPass::kLocked;
    }
  }  // both unlocked before single pixels are touched
  MakeBlackTransparentPixelByPixel(gdip, image, working, width, height);
  return TransparencyPass::kPixelByPixel;
}

void MakeBlackTransparentPixelByPixel(const GdiplusApi& gdip, Gdiplus::GpBitmap* image, Gdiplus::GpBitmap* working,
                                      int32_t width, int32_t height) {
  for (INT x = 0; x < width; ++x) {
    for (INT y = 0; y < height; ++y) {
      Gdiplus::ARGB argb = 0;
      if (gdip.BitmapGetPixel(image, x, y, &argb) != Gdiplus::Ok) continue;
      // Opaque black 0xFF000000 is written as 0, while 0xFF010000, one step of red, is kept.
      gdip.BitmapSetPixel(working, x, y, TransparentIfBlack(argb));
    }
  }
}
