// Small helpers shared by the pixel operations of this folder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image.h"

namespace bw::detail {

// The placement rectangle of a source placed with its top-left pixel at (x, y) of a
// target, clipped to both: w x h pixels starting at target (tx, ty) and source
// (sx, sy).
struct Placement {
  int tx = 0, ty = 0, sx = 0, sy = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
};
Placement place(const Image& tgt, int src_width, int src_height, int x, int y);

inline std::uint8_t* pixel_ptr(Image& img, int x, int y) {
  return img.pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) +
                              static_cast<std::size_t>(x)) *
                                 static_cast<std::size_t>(img.channels);
}
inline const std::uint8_t* pixel_ptr(const Image& img, int x, int y) {
  return img.pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) +
                              static_cast<std::size_t>(x)) *
                                 static_cast<std::size_t>(img.channels);
}

// Float to byte as the mixing formulas store it: truncate toward zero, keep the low
// eight bits. Values outside the int32 range (and NaN) give 0, which is what the
// vector conversion instructions produce (0x80000000), so both paths agree.
inline std::uint8_t trunc_low8(float v) {
  if (v >= -2147483648.0f && v < 2147483648.0f)
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
  return 0;
}

// Blends npix three-byte pixels of `color` into `t` through one coverage byte per
// pixel: t = trunc(float(c - t) * cov * k + float(t)); coverage 0 leaves the pixel.
// `t` must not overlap `color` or `cov`.
void cover_pixels(std::uint8_t* t, const std::uint8_t* color, const std::uint8_t* cov,
                  std::size_t npix);

}  // namespace bw::detail
