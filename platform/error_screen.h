// The picture the player keeps on show after a script error while it watches the
// demo folder: the last frame at half brightness with the error written over it,
// so the maker sees what went wrong over what the demo last showed. The lettering
// is the player's own small bitmap font (printable ASCII, 5 x 7 pixels a glyph),
// independent of anything in the demo's data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bw {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;
inline constexpr int kGlyphCellWidth = 6;   // one blank column between glyphs
inline constexpr int kGlyphCellHeight = 8;  // one blank row between lines

// The glyph of `c` as kGlyphHeight rows, top first, bit 4 the leftmost pixel.
// Characters outside 32..126 show as '?'.
const std::uint8_t* glyph_rows(char c);

// Halves every byte of `frame` (width x height pixels, 3 bytes each) and writes
// `lines` over it in white, from a one-pixel margin at the top left. A line longer
// than the frame is wide goes on in the next row; rows that would not fit in full
// below are left out. A frame of another size than width x height x 3 is left as is.
void draw_error_screen(std::vector<std::uint8_t>& frame, int width, int height,
                       const std::vector<std::string>& lines);

// While watching, the reporter's lines (failed loads, ignored calls) are listed
// over the frame in its bottom left corner: the latest kOverlayLines lines, each cut
// to what fits in the frame's width, in kOverlayInk on a black box that reaches one
// pixel past the longest line and above the first. Lines that do not fit the
// frame's height are left out, oldest first. A frame of another size than width x
// height x 3, or no lines, leaves the frame as is.
inline constexpr int kOverlayLines = 8;
struct Rgb {
  std::uint8_t r, g, b;
};
inline constexpr Rgb kOverlayInk{255, 224, 64};
void draw_problem_overlay(std::vector<std::uint8_t>& frame, int width, int height,
                          const std::vector<std::string>& lines);

}  // namespace bw
