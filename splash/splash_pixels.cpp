#include "splash/splash_pixels.h"

#include <cstring>

namespace {

// memcpy keeps the loops free of alignment and aliasing assumptions about
// the caller's rows; compilers turn it into plain loads and stores.
template <SourceLayout kLayout>
void ApplyToRows(const std::byte* source, ptrdiff_t sourceStride, std::byte* target, ptrdiff_t targetStride,
                 size_t width, int32_t height) {
  constexpr size_t kSourceBytes = kLayout == SourceLayout::kRgb24 ? 3 : 4;
  for (int32_t y = 0; y < height; ++y) {
    const std::byte* in = source + y * sourceStride;
    std::byte* out = target + y * targetStride;
    for (size_t x = 0; x < width; ++x) {
      uint32_t pixel = 0;
      if constexpr (kLayout == SourceLayout::kRgb24) {
        // Three single bytes: a 3-byte memcpy keeps the compiler from vectorising.
        const std::byte* bytes = in + x * kSourceBytes;
        pixel = 0xFF000000u | std::to_integer<uint32_t>(bytes[2]) << 16 | std::to_integer<uint32_t>(bytes[1]) << 8 |
                std::to_integer<uint32_t>(bytes[0]);
      } else {
        std::memcpy(&pixel, in + x * kSourceBytes, kSourceBytes);
        if constexpr (kLayout == SourceLayout::kRgb32) pixel = (pixel & 0x00FFFFFFu) | 0xFF000000u;
      }
      pixel = TransparentIfBlack(pixel);
      std::memcpy(out + x * 4, &pixel, 4);
    }
  }
}

}  // namespace

void ApplyBlackTransparency(const std::byte* source, ptrdiff_t sourceStride, SourceLayout layout, std::byte* target,
                            ptrdiff_t targetStride, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  const size_t count = static_cast<size_t>(width);
  switch (layout) {
    case SourceLayout::kArgb32:
      ApplyToRows<SourceLayout::kArgb32>(source, sourceStride, target, targetStride, count, height);
      break;
    case SourceLayout::kRgb32:
      ApplyToRows<SourceLayout::kRgb32>(source, sourceStride, target, targetStride, count, height);
      break;
    case SourceLayout::kRgb24:
      ApplyToRows<SourceLayout::kRgb24>(source, sourceStride, target, targetStride, count, height);
      break;
  }
}

int32_t CentredOrigin(int32_t screenExtent, int32_t imageExtent) {
  // Widen first: the difference of two 32-bit extents may not fit in 32 bits.
  const int64_t difference = static_cast<int64_t>(screenExtent) - imageExtent;
  return static_cast<int32_t>(difference / 2);
}
