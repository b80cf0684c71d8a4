#include "platform/error_screen.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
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

// The problem list: the latest lines (at most eight) in the bottom left corner,
// each cut to the frame's width, on a black box one pixel past the longest line and
// above the first; lines beyond the frame's height go, oldest first.
TEST(ProblemOverlay, ListsTheLatestLinesInTheBottomLeftCorner) {
  const char* kI[] = {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."};
  const char* kL[] = {"#....", "#....", "#....", "#....", "#....", "#....", "#####"};
  struct Case {
    const char* name;
    int w, h;
    std::vector<std::string> lines;
    // Box size, then the glyphs: which, at which column and row of the box's cells.
    int box_w, box_h;
    std::vector<std::tuple<const char* const*, int, int>> glyphs;
  };
  const std::vector<std::string> ten = {"L", "L", "I", "I", "I", "I", "I", "I", "I", "L"};
  const Case cases[] = {
      {"one line", 20, 12, {"IL"}, 13, 9, {{kI, 0, 0}, {kL, 1, 0}}},
      {"cut to the width", 14, 20, {"LLLL", "I"}, 13, 17, {{kL, 0, 0}, {kL, 1, 0}, {kI, 0, 1}}},
      {"oldest out of the height", 8, 18, {"L", "I", "L"}, 7, 17, {{kI, 0, 0}, {kL, 0, 1}}},
      {"the latest eight",
       8,
       80,
       ten,
       7,
       65,
       {{kI, 0, 0},
        {kI, 0, 1},
        {kI, 0, 2},
        {kI, 0, 3},
        {kI, 0, 4},
        {kI, 0, 5},
        {kI, 0, 6},
        {kL, 0, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(c.w * c.h * 3), 201);
    draw_problem_overlay(frame, c.w, c.h, c.lines);
    std::vector<std::uint8_t> want(static_cast<std::size_t>(c.w * c.h * 3), 201);
    const int top = c.h - c.box_h;
    for (int y = top; y < c.h; ++y)
      for (int x = 0; x < c.box_w; ++x)
        for (int k = 0; k < 3; ++k) want[static_cast<std::size_t>((y * c.w + x) * 3 + k)] = 0;
    for (const auto& [glyph, col, row] : c.glyphs)
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 5; ++x)
          if (glyph[y][x] == '#') {
            const std::size_t i = static_cast<std::size_t>(
                ((top + 1 + row * 8 + y) * c.w + 1 + col * 6 + x) * 3);
            want[i] = kOverlayInk.r;
            want[i + 1] = kOverlayInk.g;
            want[i + 2] = kOverlayInk.b;
          }
    EXPECT_EQ(frame, want);
  }

  // No lines, a frame of the wrong size, or one too small for a glyph: left alone.
  std::vector<std::uint8_t> frame(8 * 8 * 3, 9);
  draw_problem_overlay(frame, 8, 8, {});
  draw_problem_overlay(frame, 8, 9, {"I"});
  draw_problem_overlay(frame, 8, 8, {"I"});
  EXPECT_EQ(frame, std::vector<std::uint8_t>(8 * 8 * 3, 9));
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
