// Bitmap fonts: building a Font from its description, and drawing text with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"
#include "image/netpbm.h"

namespace bw {

class DataStore;

// The members of a font description's "font" variable as the description script left
// them. The Font.load native fills this from the temporary interpreter: is_object is
// false when the variable is missing or not an object; has_* is false for a member
// that is absent.
struct FontDescription {
  bool is_object = false;
  bool has_width = false;
  bool has_height = false;
  bool has_color = false;
  bool has_alpha = false;
  bool has_chars = false;
  int width = 0;      // cell width, also the advance
  int height = 0;     // cell height
  std::string color;  // file name of the colour sheet (3-channel)
  std::string alpha;  // file name of the coverage sheet (1-channel)
  std::string chars;  // characters of the cells, top to bottom
};

// Font.load after the description has run: appends the font and returns its handle,
// or 0 when the description is incomplete, a sheet does not load, or the sheets do
// not fit (both as wide as a cell, equally high, tall enough for every character).
// `get_file(name)` yields a sheet's bytes. Sheets that loaded stay in image_table
// even when the font is refused.
template <class GetFile>
int load_font(ImageModule& mod, const FontDescription& desc, GetFile&& get_file);
int load_font(ImageModule& mod, const FontDescription& desc, DataStore& store);

// Image.text: draws `str` with the first cell's top-left corner at (x, y), blending
// each cell's colours into the target through its coverage. Drawn only when the cells
// fit vertically (y >= 0 and y + height < target height); clipped horizontally. A-Z
// draw the a-z cells; a character without a cell leaves a one-cell gap. Needs a
// 3-channel target and a font whose sheets are 3- and 1-channel; invalid handles and
// anything else: nothing happens.
void image_text(ImageModule& mod, int img, int fnt, int x, int y, std::string_view str);

// The same on records already looked up (`color` and `alpha` being the font's sheets).
void draw_text(Image& target, const Font& font, const Image& color, const Image& alpha, int x,
               int y, std::string_view str);

namespace detail {
// The two halves of load_font around the loading of the sheets.
int begin_font(ImageModule& mod, const FontDescription& desc);
int finish_font(ImageModule& mod, int handle, const FontDescription& desc, int color_image,
                int alpha_image);
}  // namespace detail

template <class GetFile>
int load_font(ImageModule& mod, const FontDescription& desc, GetFile&& get_file) {
  int handle = detail::begin_font(mod, desc);
  if (handle == 0) return 0;
  int color_image = load_image(mod, get_file(desc.color));
  int alpha_image = load_image(mod, get_file(desc.alpha));
  return detail::finish_font(mod, handle, desc, color_image, alpha_image);
}

}  // namespace bw
