/*
 * Implements the ImageModule tables and the plain 2-D operations: fill, whole and placed copy, and
 * saturating add. Handles are indices into the two deques, and restart puts back the placeholder
 * entry 0 that release removes. Each operation checks well_formed and matching shapes first and
 * silently returns otherwise. The placed operations share detail::place, which clips the source
 * rectangle to the target, then walk rows through detail::pixel_ptr. The add picks an AVX2, SSE2
 * or plain loop per row, but uses the plain loop when source and target are one image.
 */
#include "image/image.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "cpu/cpu.h"
#include "image/pixel_util.h"

#if BW_SSE2
#include <immintrin.h>
#endif

namespace bw {

// ---- Tables ----

ImageModule::ImageModule() {
  image_table.emplace_back();  // handle 0: the 0 x 0 image
  font_table.emplace_back();   // handle 0: no font
}

void ImageModule::release() {
  image_table.clear();
  font_table.clear();
}

void ImageModule::restart() {
  // Re-adding both placeholders after release makes the next appended image or font get handle 1
  // again.
  release();
  image_table.emplace_back();
  font_table.emplace_back();
}

int ImageModule::create_image(int width, int height, int channels) {
  Image img;
  bool sane = width >= 0 && height >= 0 && channels >= 0;
  std::int64_t bytes = 0;
  if (sane) {
    // Checking the pixel count first keeps the next product from overflowing: 65536 x 65536 is
    // 2^32 pixels, over kMaxImageBytes, so pixels * channels is never computed.
    std::int64_t pixels = std::int64_t{width} * height;  // below 2^62
    sane = pixels <= kMaxImageBytes && (bytes = pixels * channels) <= kMaxImageBytes;
  }
  if (sane) {
    // A size the machine cannot provide gives the empty image too.
    try {
      // The size fields are set only after the allocation succeeds, and a bad_alloc resets the
      // record, so a failure still appends a consistent empty image.
      img.pixels.assign(static_cast<std::size_t>(bytes), 0);
      img.width = width;
      img.height = height;
      img.channels = channels;
    } catch (const std::bad_alloc&) {
      img = Image{};
    }
  }
  image_table.push_back(std::move(img));
  // The handle is the new record's index, even when the size was refused.
  return static_cast<int>(image_table.size()) - 1;
}

Image* ImageModule::image(int handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= image_table.size()) return nullptr;
  return &image_table[static_cast<std::size_t>(handle)];
}

Font* ImageModule::font(int handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= font_table.size()) return nullptr;
  return &font_table[static_cast<std::size_t>(handle)];
}

bool well_formed(const Image& img) {
  if (img.width < 0 || img.height < 0 || img.channels < 0) return false;
  return static_cast<std::uint64_t>(img.pixels.size()) ==
         static_cast<std::uint64_t>(img.width) * static_cast<std::uint64_t>(img.height) *
             static_cast<std::uint64_t>(img.channels);
}

// ---- Fill ----

void image_color(Image& img, int r, int g, int b) {
  // Non-colour, malformed or empty images are left untouched.
  if (img.channels != 3 || !well_formed(img) || img.pixels.empty()) return;
  // One pattern block, then whole copies of it: the fill runs at store speed.
  std::uint8_t block[3 * 256];
  // The block holds 256 pixels (768 bytes), a multiple of 3, so every chunk starts on a pixel
  // boundary. Example: 320 x 200 x 3 = 192000 bytes is exactly 250 blocks.
  for (int i = 0; i < 256; ++i) {
    block[3 * i + 0] = static_cast<std::uint8_t>(b);
    block[3 * i + 1] = static_cast<std::uint8_t>(g);
    block[3 * i + 2] = static_cast<std::uint8_t>(r);
  }
  std::uint8_t* p = img.pixels.data();
  std::size_t left = img.pixels.size();
  while (left > 0) {
    // The last chunk may be partial but still ends on a pixel, since the size is a multiple of 3.
    std::size_t n = std::min(left, sizeof block);
    std::memcpy(p, block, n);
    p += n;
    left -= n;
  }
}

// ---- Copies ----

void image_copy(Image& tgt, const Image& src) {
  if (&tgt == &src) return;
  if (tgt.width != src.width || tgt.height != src.height || tgt.channels != src.channels) return;
  if (!well_formed(tgt) || !well_formed(src) || src.pixels.empty()) return;
  std::memcpy(tgt.pixels.data(), src.pixels.data(), src.pixels.size());
}

namespace detail {

Placement place(const Image& tgt, int src_width, int src_height, int x, int y) {
  Placement p;
  // The bounds are 64-bit so x + src_width cannot overflow. Example: target 320 wide, source 100
  // wide, x = -30 gives x0 = 0, x1 = 70, sx = 30, w = 70.
  std::int64_t x0 = std::max<std::int64_t>(0, x);
  std::int64_t y0 = std::max<std::int64_t>(0, y);
  std::int64_t x1 = std::min<std::int64_t>(tgt.width, std::int64_t{x} + src_width);
  std::int64_t y1 = std::min<std::int64_t>(tgt.height, std::int64_t{y} + src_height);
  // No overlap returns the default Placement, which the callers test with empty().
  if (x0 >= x1 || y0 >= y1) return p;
  p.tx = static_cast<int>(x0);
  p.ty = static_cast<int>(y0);
  p.sx = static_cast<int>(x0 - x);
  p.sy = static_cast<int>(y0 - y);
  p.w = static_cast<int>(x1 - x0);
  p.h = static_cast<int>(y1 - y0);
  return p;
}

}  // namespace detail

void image_copy_pos(Image& tgt, const Image& src, int x, int y) {
  if (tgt.channels != src.channels || !well_formed(tgt) || !well_formed(src)) return;
  detail::Placement p = detail::place(tgt, src.width, src.height, x, y);
  if (p.empty()) return;
  const std::size_t ch = static_cast<std::size_t>(tgt.channels);
  const std::size_t row_bytes = static_cast<std::size_t>(p.w) * ch;
  for (int r = 0; r < p.h; ++r) {
    std::uint8_t* t = detail::pixel_ptr(tgt, p.tx, p.ty + r);
    const std::uint8_t* s = detail::pixel_ptr(src, p.sx, p.sy + r);
    // memcpy on overlapping ranges of one image is undefined, so the same-image case copies byte
    // by byte.
    if (&tgt == &src) {
      // A move within one image reads what this call has already written, byte by
      // byte in visiting order; a forward copy is exactly that.
      for (std::size_t i = 0; i < row_bytes; ++i) t[i] = s[i];
    } else {
      std::memcpy(t, s, row_bytes);
    }
  }
}

// ---- Saturating add ----

namespace {

void add_saturate_plain(std::uint8_t* t, const std::uint8_t* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // The unsigned sum reaches at most 510 and is clamped to 255.
    unsigned v = unsigned{t[i]} + s[i];
    t[i] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
  }
}

#if BW_SSE2
void add_saturate_sse2(std::uint8_t* t, const std::uint8_t* s, std::size_t n) {
  std::size_t i = 0;
  // Whole 16-byte chunks use the saturating vector add, which gives the same bytes as the plain
  // loop; the rest goes to the plain loop.
  for (; i + 16 <= n; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), _mm_adds_epu8(a, b));
  }
  add_saturate_plain(t + i, s + i, n - i);
}
#endif

#if BW_X86
BW_TARGET_AVX2 void add_saturate_avx2(std::uint8_t* t, const std::uint8_t* s, std::size_t n) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + i), _mm256_adds_epu8(a, b));
  }
  add_saturate_plain(t + i, s + i, n - i);
}
#endif

// Saturating add of two disjoint byte runs.
void add_saturate(std::uint8_t* t, const std::uint8_t* s, std::size_t n) {
#if BW_X86
  // The AVX2 path is chosen at run time, because only that function is compiled for AVX2.
  if (cpu::use_avx2()) add_saturate_avx2(t, s, n);
  else add_saturate_sse2(t, s, n);
#elif BW_SSE2
  add_saturate_sse2(t, s, n);
#else
  add_saturate_plain(t, s, n);
#endif
}

}  // namespace

void image_add_pos(Image& tgt, const Image& src, int x, int y) {
  if (tgt.channels != src.channels || !well_formed(tgt) || !well_formed(src)) return;
  detail::Placement p = detail::place(tgt, src.width, src.height, x, y);
  if (p.empty()) return;
  const std::size_t ch = static_cast<std::size_t>(tgt.channels);
  const std::size_t row_bytes = static_cast<std::size_t>(p.w) * ch;
  for (int r = 0; r < p.h; ++r) {
    std::uint8_t* t = detail::pixel_ptr(tgt, p.tx, p.ty + r);
    const std::uint8_t* s = detail::pixel_ptr(src, p.sx, p.sy + r);
    // The vector paths read ahead of what they write, so overlapping moves within one image take
    // the per-byte loop.
    if (&tgt == &src) add_saturate_plain(t, s, row_bytes);  // in visiting order, like the copy
    else add_saturate(t, s, row_bytes);
  }
}

}  // namespace bw
