/*
 * Checks the pixel pass that turns black transparent and the arithmetic that centres a picture on
 * a screen. The pixel tests build small pictures in memory, run them through
 * ApplyBlackTransparency with explicit byte strides and compare the target with literal pixels.
 * Targets are filled with known values beforehand, so that a pixel left out or written by mistake
 * shows up.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "splash/splash_pixels.h"

namespace {

TEST(SplashTransparency, BlackGoesTransparentEverythingElseIsKept) {
  struct Row {
    const char* name;
    uint32_t in;
    uint32_t out;
  };
  // Black is decided by the colour bits alone: 0x80000000 has colour 0 and becomes 0 despite its
  // alpha, while one step in a single channel, as in 0xFF000001, keeps the whole pixel.
  const Row rows[] = {
      {"opaque black", 0xFF000000u, 0u},
      {"half-transparent black", 0x80000000u, 0u},
      {"transparent black", 0x00000000u, 0u},
      {"red 1 stays", 0xFF010000u, 0xFF010000u},
      {"green 1 stays", 0xFF000100u, 0xFF000100u},
      {"blue 1 stays", 0xFF000001u, 0xFF000001u},
      {"coloured with alpha 0 keeps alpha 0", 0x00123456u, 0x00123456u},
      {"half-transparent colour", 0x7F405060u, 0x7F405060u},
      {"white", 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  // The same table through the single-pixel rule and through the picture pass.
  std::vector<uint32_t> source;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TransparentIfBlack(row.in), row.out);
    source.push_back(row.in);
  }
  const int32_t width = static_cast<int32_t>(source.size());
  const ptrdiff_t stride = static_cast<ptrdiff_t>(source.size() * sizeof(uint32_t));
  // No expected value equals this filler, so a pixel the pass leaves out fails the comparison.
  std::vector<uint32_t> target(source.size(), 0xDEADBEEFu);
  ApplyBlackTransparency(reinterpret_cast<const std::byte*>(source.data()), stride, SourceLayout::kArgb32,
                         reinterpret_cast<std::byte*>(target.data()), stride, width, 1);
  for (size_t i = 0; i < source.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(target[i], rows[i].out);
  }
}

// Rows with padding and a bottom-up source: every pixel lands where it belongs
// and no byte outside the target's rows is written.
TEST(SplashTransparency, FollowsStridesAndStaysInsideRows) {
  const int32_t width = 3;
  const int32_t height = 2;
  // Source bottom-up: row 0 is the last row in memory; 1 padding pixel per row.
  const uint32_t sourceRows[2][4] = {
      {0xFF000000u, 0xFF102030u, 0x80000000u, 0x11111111u},  // row 1
      {0xFFAABBCCu, 0x00000000u, 0x00010101u, 0x22222222u},  // row 0
  };
  // Target top-down with 2 padding pixels per row, pre-filled with a marker.
  const uint32_t kMarker = 0xA5A5A5A5u;
  uint32_t target[2][5];
  for (auto& row : target)
    for (uint32_t& pixel : row) pixel = kMarker;

  // The pass starts at picture row 0, which lies last in memory, and the stride of -16 bytes (4
  // pixels of 4 bytes) steps back to row 1. The target advances by 20 bytes, or 5 pixels, of which
  // only the first 3 may be written.
  ApplyBlackTransparency(reinterpret_cast<const std::byte*>(sourceRows[1]), -16, SourceLayout::kArgb32,
                         reinterpret_cast<std::byte*>(target[0]), 20, width, height);

  const uint32_t expected[2][5] = {
      {0xFFAABBCCu, 0u, 0x00010101u, kMarker, kMarker},
      {0u, 0xFF102030u, 0u, kMarker, kMarker},
  };
  EXPECT_EQ(std::memcmp(target, expected, sizeof(target)), 0);
}

// Pictures without alpha (as bitmap resources load) read as opaque; black in
// them still becomes fully transparent. Rows are padded to 4 bytes.
TEST(SplashTransparency, PicturesWithoutAlphaAreOpaque) {
  struct Row {
    const char* name;
    SourceLayout layout;
    std::vector<uint8_t> bytes;  // two rows of two pixels, blue first
    ptrdiff_t stride;
  };
  // Two 3-byte pixels take 6 bytes, and two bytes of 0xEE pad the row to 8. The fourth byte of the
  // 32-bit pixels varies between 0x00, 0x7F and 0xFF, and must not affect the outcome.
  const Row rows[] = {
      {"24-bit",
       SourceLayout::kRgb24,
       {0x00, 0x00, 0x00, 0x30, 0x20, 0x10, 0xEE, 0xEE,  //
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEE, 0xEE},
       8},
      {"32-bit with an unused byte",
       SourceLayout::kRgb32,
       {0x00, 0x00, 0x00, 0x7F, 0x30, 0x20, 0x10, 0x00,  //
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF},
       8},
  };
  // Both layouts hold the same picture: the bytes 0x30, 0x20, 0x10 are blue, green and red and
  // give 0xFF102030.
  const uint32_t expected[4] = {0u, 0xFF102030u, 0xFF000001u, 0u};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint32_t target[4] = {1, 1, 1, 1};
    ApplyBlackTransparency(reinterpret_cast<const std::byte*>(row.bytes.data()), row.stride, row.layout,
                           reinterpret_cast<std::byte*>(target), 8, 2, 2);
    EXPECT_EQ(std::memcmp(target, expected, sizeof(target)), 0)
        << std::hex << target[0] << " " << target[1] << " " << target[2] << " " << target[3];
  }
}

TEST(SplashTransparency, EmptyPictureTouchesNothing) {
  uint32_t target = 0x12345678u;
  const uint32_t source = 0xFF000000u;
  // A negative width counts as empty too. The source is black, so a single processed pixel would
  // turn the target into 0.
  for (const auto& [width, height] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-1, 1}}) {
    ApplyBlackTransparency(reinterpret_cast<const std::byte*>(&source), 4, SourceLayout::kArgb32,
                           reinterpret_cast<std::byte*>(&target), 4, width, height);
  }
  EXPECT_EQ(target, 0x12345678u);
}

TEST(SplashCentring, SignedAndTruncatingTowardZero) {
  struct Row {
    const char* name;
    int32_t screen;
    int32_t image;
    int32_t origin;
  };
  // (1920 - 801) / 2 is 559.5 and gives 559; -3 / 2 gives -1, not -2. In the last row the
  // difference is -4294967295, which does not fit in 32 bits, although its half, -2147483647,
  // does.
  const Row rows[] = {
      {"801 on 1920", 1920, 801, 559},
      {"2000 on 1920", 1920, 2000, -40},
      {"difference -3 gives -1", 1920, 1923, -1},
      {"difference -1 gives 0", 1080, 1081, 0},
      {"difference 1 gives 0", 1080, 1079, 0},
      {"empty picture at the centre", 1920, 0, 960},
      {"as large as the screen", 1080, 1080, 0},
      {"extremes do not overflow", INT32_MIN, INT32_MAX, INT32_MIN + 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CentredOrigin(row.screen, row.image), row.origin);
  }
}

}  // namespace
