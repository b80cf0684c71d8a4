#include "platform/error_screen.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace bw {
namespace {

// The frame dims to half (201 -> 100) and the lines are written in white from the
// top-left margin, 6 x 8 pixels a character, wrapped at the frame's width; a row that
// would not fit in full is left out.
TEST(ErrorScreen, DimsTheFrameAndWritesTheLinesWrapped) {
  constexpr int w = 14;  // room for two characters a row: 1 + 2 * 6 <= 14 < 1 + 3 * 6
  constexpr int h = 17;  // two rows: 1 + 8 + 7 = 16 <= 17
  std::vector<std::uint8_t> frame(w * h * 3, 201);
  draw_error_screen(frame, w, h, {"IL", "LI", "I"});

  // What must be there: "IL" in the first row, "LI" in the second; "I" has no room.
  const char* kI[] = {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."};
  const char* kL[] = {"#....", "#....", "#....", "#....", "#....", "#....", "#####"};
  std::vector<std::uint8_t> want(w * h * 3, 100);
  auto put = [&](const char* const* glyph, int x0, int y0) {
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 5; ++x)
        if (glyph[y][x] == '#')
          for (int c = 0; c < 3; ++c) want[((y0 + y) * w + x0 + x) * 3 + c] = 255;
  };
  put(kI, 1, 1);
  put(kL, 7, 1);
  put(kL, 1, 9);
  put(kI, 7, 9);
  EXPECT_EQ(frame, want);

  // A frame of the wrong size is left alone.
  std::vector<std::uint8_t> odd(10, 7);
  draw_error_screen(odd, w, h, {"I"});
  EXPECT_EQ(odd, std::vector<std::uint8_t>(10, 7));
}

// Every printable character has a glyph of its own within five columns; anything
// else shows as '?'.
TEST(ErrorScreen, GlyphsAreDistinctAndFiveWide) {
  std::set<std::vector<std::uint8_t>> seen;
  for (int c = 32; c <= 126; ++c) {
    const std::uint8_t* rows = glyph_rows(static_cast<char>(c));
    for (int y = 0; y < kGlyphHeight; ++y) EXPECT_LT(rows[y], 1 << kGlyphWidth) << c;
    EXPECT_TRUE(seen.insert(std::vector<std::uint8_t>(rows, rows + kGlyphHeight)).second) << c;
  }
  EXPECT_EQ(glyph_rows('\x01'), glyph_rows('?'));
  EXPECT_EQ(glyph_rows('\xE9'), glyph_rows('?'));
}

}  // namespace
}  // namespace bw
