#include "image/font.h"

#include <algorithm>

#include "data/datastore.h"
#include "image/pixel_util.h"

namespace bw {

namespace detail {

int begin_font(ImageModule& mod, const FontDescription& desc, std::string* why) {
  auto fail = [why](const std::string& reason) {
    if (why) *why = reason;
    return 0;
  };
  if (!desc.is_object) return fail("the file sets no object \"font\"");
  std::string missing;
  auto need = [&](bool has, const char* member) {
    if (!has) missing += (missing.empty() ? "" : ", ") + std::string(member);
  };
  need(desc.has_width, "width");
  need(desc.has_height, "height");
  need(desc.has_color, "color");
  need(desc.has_alpha, "alpha");
  need(desc.has_chars, "chars");
  if (!missing.empty()) return fail("its \"font\" lacks " + missing);
  mod.font_table.emplace_back();
  return mod.font_count() - 1;
}

int finish_font(ImageModule& mod, int handle, const FontDescription& desc, int color_image,
                int alpha_image, std::string* why, const std::string& color_why,
                const std::string& alpha_why) {
  // The font record is always the last one here; it is dropped again on refusal.
  auto refuse = [&](const std::string& reason) {
    if (why) *why = reason;
    mod.font_table.pop_back();
    return 0;
  };
  auto sheet_failed = [](const char* which, const std::string& name, const std::string& reason) {
    return std::string("its ") + which + " sheet \"" + name + "\" did not load" +
           (reason.empty() ? std::string() : ": " + reason);
  };
  if (color_image < 0) return refuse(sheet_failed("colour", desc.color, color_why));
  if (alpha_image < 0) return refuse(sheet_failed("alpha", desc.alpha, alpha_why));

  Font& font = *mod.font(handle);
  font.width = desc.width;
  font.height = desc.height;
  for (std::size_t p = 0; p < desc.chars.size(); ++p) {
    // A later occurrence of the same byte wins. Rows of fonts with a negative height
    // are never drawn; the product is only kept from overflowing.
    std::int64_t row = std::int64_t{desc.height} * static_cast<std::int64_t>(p);
    row = std::clamp<std::int64_t>(row, INT32_MIN, INT32_MAX);
    font.glyph_rows[static_cast<std::uint8_t>(desc.chars[p])] = static_cast<std::int32_t>(row);
  }
  font.color_image = color_image;
  font.alpha_image = alpha_image;

  const Image& color = *mod.image(color_image);
  const Image& alpha = *mod.image(alpha_image);
  auto px = [](std::int64_t n) { return std::to_string(n) + (n == 1 ? " pixel" : " pixels"); };
  // A sheet is one column of cells: exactly one cell wide, one cell high per character.
  if (desc.width != color.width)
    return refuse("the colour sheet \"" + desc.color + "\" is " + px(color.width) +
                  " wide but the font's width is " + std::to_string(desc.width) +
                  " (a sheet is one cell wide)");
  if (desc.width != alpha.width)
    return refuse("the alpha sheet \"" + desc.alpha + "\" is " + px(alpha.width) +
                  " wide but the font's width is " + std::to_string(desc.width) +
                  " (a sheet is one cell wide)");
  if (color.height != alpha.height)
    return refuse("the colour sheet is " + px(color.height) + " high but the alpha sheet " +
                  px(alpha.height) + "; they must match");
  const std::int64_t needed = std::int64_t{desc.height} *
                              static_cast<std::int64_t>(desc.chars.size());
  if (needed > color.height)
    return refuse("the sheets are " + px(color.height) + " high but " +
                  std::to_string(desc.chars.size()) + " characters of height " +
                  std::to_string(desc.height) + " need " + std::to_string(needed));
  return handle;
}

}  // namespace detail

int load_font(ImageModule& mod, const FontDescription& desc, DataStore& store, std::string* why) {
  // The store's own load, so that a missing sheet is named the way every load names it.
  int handle = detail::begin_font(mod, desc, why);
  if (handle == 0) return 0;
  std::string color_why, alpha_why;
  int color_image = load_image(mod, store, desc.color, &color_why);
  int alpha_image = load_image(mod, store, desc.alpha, &alpha_why);
  return detail::finish_font(mod, handle, desc, color_image, alpha_image, why, color_why,
                             alpha_why);
}

void draw_text(Image& target, const Font& font, const Image& color, const Image& alpha, int x,
               int y, std::string_view str) {
  if (target.channels != 3 || color.channels != 3 || alpha.channels != 1) return;
  if (!well_formed(target) || !well_formed(color) || !well_formed(alpha)) return;
  const std::int64_t fw = font.width;
  const std::int64_t fh = font.height;
  if (fw <= 0 || fh <= 0) return;
  // Sheets narrower than a cell would be read across their rows' ends.
  if (color.width < fw || alpha.width < fw) return;
  // The whole string or nothing: no clipping at the top or bottom.
  if (y < 0 || std::int64_t{y} + fh >= target.height) return;

  const std::int64_t tw = target.width;
  std::int64_t pen = x;
  for (char ch : str) {
    if (pen >= tw) break;  // every later cell starts further right
    if (pen + fw > 0) {
      auto byte = static_cast<std::uint8_t>(ch);
      if (byte >= 'A' && byte <= 'Z') byte = static_cast<std::uint8_t>(byte - 'A' + 'a');
      auto it = font.glyph_rows.find(byte);
      // The cell must lie inside both sheets (it does for every font load_font accepted).
      if (it != font.glyph_rows.end() && it->second >= 0 &&
          std::int64_t{it->second} + fh <= std::min(color.height, alpha.height)) {
        const std::int64_t row0 = it->second;
        const std::int64_t j0 = std::max<std::int64_t>(0, -pen);
        const std::int64_t j1 = std::min<std::int64_t>(fw, tw - pen);
        for (std::int64_t r = 0; r < fh; ++r) {
          const std::uint8_t* cov = detail::pixel_ptr(alpha, 0, static_cast<int>(row0 + r));
          const std::uint8_t* col = detail::pixel_ptr(color, 0, static_cast<int>(row0 + r));
          std::uint8_t* out = detail::pixel_ptr(target, 0, static_cast<int>(y + r));
          if (&target != &color) {
            detail::cover_pixels(out + (pen + j0) * 3, col + j0 * 3, cov + j0,
                                 static_cast<std::size_t>(j1 - j0));
            continue;
          }
          // Drawing into the colour sheet itself: pixel by pixel, so that a cell
          // row reads what this call has already written, in drawing order.
          for (std::int64_t j = j0; j < j1; ++j) {
            float f = static_cast<float>(cov[j]) * kByteScale;
            if (!(f > 0.0f)) continue;
            std::uint8_t* t = out + (pen + j) * 3;
            const std::uint8_t* c = col + j * 3;
            for (int k = 0; k < 3; ++k)
              t[k] = detail::trunc_low8(static_cast<float>(c[k] - t[k]) * f +
                                        static_cast<float>(t[k]));
          }
        }
      }
    }
    pen += fw;
  }
}

void image_text(ImageModule& mod, int img, int fnt, int x, int y, std::string_view str) {
  Image* target = mod.image(img);
  const Font* font = mod.font(fnt);
  if (!target || !font) return;
  const Image* color = mod.image(font->color_image);
  const Image* alpha = mod.image(font->alpha_image);
  if (!color || !alpha) return;
  draw_text(*target, *font, *color, *alpha, x, y, str);
}

}  // namespace bw
