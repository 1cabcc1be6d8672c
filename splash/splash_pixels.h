#pragma once

#include <cstddef>
#include <cstdint>

// Pixels are 32-bit ARGB values: alpha in the top byte, then red, green, blue.

// Black (red, green and blue all 0) becomes 0, fully transparent, whatever its
// alpha; every other pixel is kept as it is, alpha included.
constexpr uint32_t TransparentIfBlack(uint32_t argb) { return (argb & 0x00FFFFFFu) == 0 ? 0u : argb; }

// How the source rows hold their pixels. The RGB layouts have no alpha: their
// pixels count as opaque (alpha 255), as a bitmap without alpha reads.
enum class SourceLayout {
  kArgb32,  // 4 bytes: blue, green, red, alpha
  kRgb32,   // 4 bytes: blue, green, red, unused
  kRgb24,   // 3 bytes: blue, green, red
};

// The same rule over a picture of `width` x `height` pixels, written as ARGB
// into the target. Rows lie `sourceStride` and `targetStride` bytes apart
// (negative for bottom-up pictures; at least one row's bytes in magnitude).
void ApplyBlackTransparency(const std::byte* source, ptrdiff_t sourceStride, SourceLayout layout, std::byte* target,
                            ptrdiff_t targetStride, int32_t width, int32_t height);

// Origin that centres an extent on the screen: (screen - image) / 2 in signed
// 32-bit arithmetic, truncating toward zero (so -3 gives -1, not -2).
int32_t CentredOrigin(int32_t screenExtent, int32_t imageExtent);
