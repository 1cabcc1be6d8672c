// Benchmark of the splash picture's transparency pass on a 1920x1080 picture:
// the locked pass beside a plain copy of the same pixels through the same
// locks, and the pixel-by-pixel fallback. Prints times and ratios.
//
//   splash_bench.exe [repetitions]   (default 15; the best run of each counts)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "splash/gdiplus_win.h"
#include "splash/splash_pixels.h"
#include "splash/transparency_win.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double NowMs() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

template <class Body>
double BestMs(int repetitions, Body body) {
  double best = 1e300;
  for (int i = 0; i < repetitions; ++i) {
    const double start = NowMs();
    body();
    best = std::min(best, NowMs() - start);
  }
  return best;
}

// A splash-like picture: colour on a black background, `bytesPerPixel` bytes
// a pixel (blue, green, red, then alpha when there are 4).
std::vector<uint8_t> MakePicture(int bytesPerPixel) {
  std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * bytesPerPixel);
  uint8_t* p = bytes.data();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool card = x > 200 && x < 1720 && y > 150 && y < 930;
      p[0] = card ? 0x40 : 0;
      p[1] = card ? static_cast<uint8_t>(y) : 0;
      p[2] = card ? static_cast<uint8_t>(x) : 0;
      if (bytesPerPixel == 4) p[3] = 0xFF;
      p += bytesPerPixel;
    }
  }
  return bytes;
}

// The locks of the pass (the source as it is stored), with memcpy of the
// source rows in place of the rule.
void PlainCopy(const GdiplusApi& gdip, Gdiplus::GpBitmap* image, Gdiplus::PixelFormat format, int bytesPerPixel,
               Gdiplus::GpBitmap* working) {
  const BitmapBitsLock source(gdip, image, Gdiplus::ImageLockModeRead, format, kWidth, kHeight);
  const BitmapBitsLock target(gdip, working, Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB, kWidth, kHeight);
  if (!source.locked() || !target.locked()) return;
  for (int y = 0; y < kHeight; ++y) {
    std::memcpy(target.scan0() + y * target.stride(), source.scan0() + y * source.stride(),
                static_cast<size_t>(kWidth) * bytesPerPixel);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int repetitions = argc > 1 ? std::max(1, _wtoi(argv[1])) : 15;
  const GdiplusSession gdiplus;
  const GdiplusApi* gdip = ActiveGdiplus();
  if (gdip == nullptr || !gdiplus.started()) {
    std::fprintf(stderr, "GDI+ did not start\n");
    return 2;
  }

  struct Source {
    const char* name;
    Gdiplus::PixelFormat format;
    int bytesPerPixel;
    SourceLayout layout;
  };
  // 24bppRGB is how a 24-bit bitmap resource arrives.
  const Source sources[] = {{"24bppRGB", PixelFormat24bppRGB, 3, SourceLayout::kRgb24},
                            {"32bppRGB", PixelFormat32bppRGB, 4, SourceLayout::kRgb32},
                            {"32bppARGB", PixelFormat32bppARGB, 4, SourceLayout::kArgb32}};

  std::printf("picture %dx%d, best of %d runs (pixel by pixel: one run)\n\n", kWidth, kHeight, repetitions);
  std::printf("%-12s %-30s %10s %10s %8s\n", "source", "", "copy ms", "pass ms", "pass/copy");
  std::vector<uint32_t> out(static_cast<size_t>(kWidth) * kHeight);
  for (const Source& source : sources) {
    std::vector<uint8_t> pixels = MakePicture(source.bytesPerPixel);
    const ptrdiff_t stride = static_cast<ptrdiff_t>(kWidth) * source.bytesPerPixel;

    // Bare loops over memory, without GDI+: the loop's own cost.
    const double memoryCopy = BestMs(repetitions, [&] { std::memcpy(out.data(), pixels.data(), pixels.size()); });
    const double memoryPass = BestMs(repetitions, [&] {
      ApplyBlackTransparency(reinterpret_cast<const std::byte*>(pixels.data()), stride, source.layout,
                             reinterpret_cast<std::byte*>(out.data()), static_cast<ptrdiff_t>(kWidth) * 4, kWidth,
                             kHeight);
    });
    std::printf("%-12s %-30s %10.2f %10.2f %8.2f\n", source.name, "memory only (memcpy vs loop)", memoryCopy,
                memoryPass, memoryPass / memoryCopy);

    Gdiplus::GpBitmap* rawImage = nullptr;
    gdip->CreateBitmapFromScan0(kWidth, kHeight, static_cast<INT>(stride), source.format, pixels.data(), &rawImage);
    const GpBitmapPtr image(rawImage);
    Gdiplus::GpBitmap* rawWorking = nullptr;
    gdip->CreateBitmapFromScan0(kWidth, kHeight, 0, PixelFormat32bppARGB, nullptr, &rawWorking);
    const GpBitmapPtr working(rawWorking);
    if (!image || !working) {
      std::fprintf(stderr, "cannot create the bitmaps\n");
      return 2;
    }
    bool locked = true;
    const double copy =
        BestMs(repetitions, [&] { PlainCopy(*gdip, image.get(), source.format, source.bytesPerPixel, working.get()); });
    const double pass = BestMs(repetitions, [&] {
      const TransparencyPass taken = MakeBlackTransparent(*gdip, image.get(), working.get(), kWidth, kHeight);
      locked = taken == TransparencyPass::kLocked && locked;
    });
    std::printf("%-12s %-30s %10.2f %10.2f %8.2f%s\n", source.name, "GDI+ locked (the pass)", copy, pass, pass / copy,
                locked ? "" : "  (fell back!)");
    const double single =
        BestMs(1, [&] { MakeBlackTransparentPixelByPixel(*gdip, image.get(), working.get(), kWidth, kHeight); });
    std::printf("%-12s %-30s %10.2f %10.2f %8.2f\n", source.name, "GDI+ pixel by pixel (fallback)", copy, single,
                single / copy);
  }
  return 0;
}
