// Byte images, the image and font tables, and the 2-D pixel operations.
//
// An Image is rows top to bottom without padding; a 3-channel pixel is blue, green,
// red. All mixing is single precision and truncates toward zero, so the bytes every
// operation writes are fixed facts: the vectorised paths give exactly the bytes of
// the plain per-byte formulas written beside each declaration.
//
// The script natives are thin wrappers: read the arguments, turn the handles into
// records with with_images (or ImageModule::image / ImageModule::font; null: do
// nothing), call the operation. A call the operation will ignore says why first
// (complain(), with the reasons below and in image_natives.cpp). Registration order and what each native calls:
//   1 Image.create(w, h, c)                      ImageModule::create_image
//   2 Image.color(img, r, g, b)                  image_color
//   3 Image.fade_color(img, r, g, b, a)          image_fade_color (a narrowed to float)
//   4 Image.load(name)                           load_image(mod, store, name)  netpbm.h
//   5 Image.copy(tgt, src)                       image_copy
//   6 Image.copy_pos(tgt, src, x, y)             image_copy_pos
//   7 Image.add_pos(tgt, src, x, y)              image_add_pos
//   8 Image.blend(tgt, src1, src2, alpha)        image_blend
//   9 Image.blend_pos(tgt, src1, src2, alpha, x, y)  image_blend_pos
//  10 Image.maskfade(tgt, src1, src2, mask, pos) image_maskfade (pos narrowed to float)
//  11 Image.text(img,fnt,x,y,str)                image_text                    font.h
//  12 Font.load(name)                            load_font(mod, description, store)  font.h
// The tables are ready (placeholders in place) once an ImageModule is constructed;
// ImageModule::release is the teardown step.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace bw {

class DataStore;

struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t channels = 0;         // 1 (grey) or 3 (blue, green, red); create keeps any
  std::vector<std::uint8_t> pixels;  // width * height * channels bytes
};

// A fixed-cell bitmap font: the cell of the character at position p of its
// character list occupies sheet rows p * height .. p * height + height - 1.
struct Font {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t color_image = 0;  // image handle: 3-channel colour sheet
  std::int32_t alpha_image = 0;  // image handle: 1-channel coverage sheet
  std::unordered_map<std::uint8_t, std::int32_t> glyph_rows;  // byte -> first sheet row
};

// The single-precision value nearest 1/255: control bytes become factors with it,
// 0 -> 0.0f and 255 -> exactly 1.0f.
inline constexpr float kByteScale = std::bit_cast<float>(0x3B808081u);

// Images larger than this many bytes (or with a negative size) are created empty.
inline constexpr std::int64_t kMaxImageBytes = std::int64_t{1} << 30;

// Owns image_table and font_table. Records never move once appended (deque storage),
// so a reference to one stays valid while others are appended, also past the 1024
// records the scripts are promised. Entry 0 of each table is a placeholder: the
// 0 x 0 image, and the empty font that stands for "no font".
class ImageModule {
 public:
  ImageModule();  // the registration step's tables: both placeholders in place

  // Teardown: releases every image's bytes and every font; both tables end empty.
  void release();
  // Between two runs of a demo: released as above, then both placeholders again, as
  // at registration, so the next run's first load gets handle 1 (not the 0 of a
  // failure).
  void restart();

  // Appends an image of the given size, all bytes zero, and returns its handle.
  // A negative size, or more than kMaxImageBytes bytes, gives an empty 0 x 0 x 0 image
  // (still a new handle), so a wild script number never exhausts memory.
  int create_image(int width, int height, int channels);

  // The record behind a handle, or null for anything that is not an index of the
  // table (the -1 of a failed load included). Every native goes through these.
  Image* image(int handle);
  Font* font(int handle);

  int image_count() const { return static_cast<int>(image_table.size()); }
  int font_count() const { return static_cast<int>(font_table.size()); }

  std::deque<Image> image_table;
  std::deque<Font> font_table;

  DataStore* store = nullptr;  // where Image.load and Font.load read their files
};

class CTinyJS;
class CScriptVar;
struct NativeEntry;

// ---- Reasons for ignored calls (said on stderr by the natives) ----

// Why the argument `name` is not an image / font handle of `mod`'s tables, or "".
std::string image_handle_problem(CScriptVar* scope, const char* name, const ImageModule& mod);
std::string font_handle_problem(CScriptVar* scope, const char* name, const ImageModule& mod);
// "320x200 with 1 channel", "640x360 with 3 channels".
std::string image_shape(const Image& img);
// Why image `handle` (record `img`) is not a colour image, or "": `use` says what
// needs one ("only colour images can be filled").
std::string colour_problem(int handle, const Image& img, const char* use);

// The registration step: the twelve natives in their order (Image.create ...
// Image.text, then Font.load), with `mod` as their userdata; and their table.
void register_image_natives(CTinyJS& js, ImageModule& mod);
std::span<const NativeEntry> image_native_table();

// True when the record's byte count matches its size fields (all non-negative).
bool well_formed(const Image& img);

// The natives' handle check in one place: calls fn with the records behind all the
// handles, in order, when every one of them is valid, and returns true; does nothing
// and returns false otherwise. Handles may repeat (the same record is passed twice).
//   with_images(mod, [&](Image& t, Image& s) { image_copy(t, s); }, tgt, src);
template <class Fn, class... Handles>
bool with_images(ImageModule& mod, Fn&& fn, Handles... handles) {
  std::array<Image*, sizeof...(Handles)> recs{mod.image(handles)...};
  for (Image* r : recs)
    if (!r) return false;
  std::apply([&](auto*... r) { fn(*r...); }, recs);
  return true;
}

// ---- Basic operations (each does nothing when its conditions are not met) ----

// Fill: every pixel becomes (b, g, r). Only the low 8 bits of each component count.
// 3-channel images only.
void image_color(Image& img, int r, int g, int b);

// Fade toward a colour, per byte v with target component C:
//   v = low8(trunc(float(C - v) * a + float(v)))
// No clamping: amounts outside 0..1 wrap around. 3-channel images only.
void image_fade_color(Image& img, int r, int g, int b, float a);

// Whole-image copy between images of equal width, height and channels.
void image_copy(Image& tgt, const Image& src);

// Placed copy / saturating add of `src` with its top-left pixel at (x, y) of `tgt`,
// clipped to both images; channel counts must match. Pixels are visited row by row,
// left to right, so with tgt and src the same image an overlapping move reads bytes
// the call has already written.
void image_copy_pos(Image& tgt, const Image& src, int x, int y);
void image_add_pos(Image& tgt, const Image& src, int x, int y);

// ---- Compositing ----
// A control image (alpha, mask) is read through the first byte of each pixel.
// Mixing one byte: out = trunc(float(s2 - s1) * f + float(s1)).

// Whole-image blend with f = float(alpha byte) * kByteScale; pixels whose alpha byte
// is 0 are left as they are. tgt, src1, src2 must agree in size and channels, alpha
// in size, and the image must not be empty.
void image_blend(Image& tgt, const Image& src1, const Image& src2, const Image& alpha);

// Blend of `src2` (with its `alpha`) placed at (x, y) over `src1`, into `tgt` (which
// has src1's size and channels). Every pixel of the placement rectangle is written.
void image_blend_pos(Image& tgt, const Image& src1, const Image& src2, const Image& alpha, int x,
                     int y);

// Mask-driven cross-fade: base = pos * 1.2f - 0.1f; per pixel
//   t = clamp01((base - (1 - float(mask byte) * kByteScale)) * 10)   (NaN -> 0)
// and every byte becomes the mix of src1 and src2 with t.
void image_maskfade(Image& tgt, const Image& src1, const Image& src2, const Image& mask, float pos);

}  // namespace bw
