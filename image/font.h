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
// On refusal `why` (when given) says what was wrong, e.g. "the colour sheet
// \"f.ppm\" is 96 pixels wide but the font's width is 8 (a sheet is one cell wide)".
template <class GetFile>
int load_font(ImageModule& mod, const FontDescription& desc, GetFile&& get_file,
              std::string* why = nullptr);
int load_font(ImageModule& mod, const FontDescription& desc, DataStore& store,
              std::string* why = nullptr);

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
// Both set `why` (when given) on refusal. A sheet that did not load is named with
// its own reason (`color_why`, `alpha_why`).
int begin_font(ImageModule& mod, const FontDescription& desc, std::string* why = nullptr);
int finish_font(ImageModule& mod, int handle, const FontDescription& desc, int color_image,
                int alpha_image, std::string* why = nullptr, const std::string& color_why = {},
                const std::string& alpha_why = {});
}  // namespace detail

template <class GetFile>
int load_font(ImageModule& mod, const FontDescription& desc, GetFile&& get_file, std::string* why) {
  int handle = detail::begin_font(mod, desc, why);
  if (handle == 0) return 0;
  std::string color_why, alpha_why;
  int color_image = load_image(mod, get_file(desc.color), &color_why);
  int alpha_image = load_image(mod, get_file(desc.alpha), &alpha_why);
  return detail::finish_font(mod, handle, desc, color_image, alpha_image, why, color_why,
                             alpha_why);
}

}  // namespace bw
