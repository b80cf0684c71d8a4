// The mixing operations: fade toward a colour, blends and the mask cross-fade.
//
// Every byte these write is the plain single-precision formula of image.h. The
// kernels compute that same formula 4 or 8 lanes at a time: widening bytes to floats
// and narrowing the truncated result are exact, the difference of two bytes is exact
// in any form, and the multiply and add are the same IEEE operations in the same
// order (no contraction), so vector and scalar paths agree bit for bit. Baseline
// x86-64 gets SSE2 kernels; AVX2 kernels are compiled per function and chosen at run
// time (image/cpu.h).
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "image/cpu.h"
#include "image/image.h"
#include "image/pixel_util.h"

#if BW_X86
#include <immintrin.h>
#endif

namespace bw {

namespace {

using detail::trunc_low8;

enum MixMode {
  kBlend,      // f = c * k; bytes with c == 0 keep the target's value
  kBlendAll,   // f = c * k; every byte written
  kMaskfade,   // f = clamp01((base - (1 - c * k)) * 10); every byte written
  kConst,      // f = the parameter for every byte (the fade); c is not read
};

// The factor for control byte c, exactly as the definitions compute it.
template <int Mode>
inline float mix_factor(std::uint8_t c, float param) {
  if constexpr (Mode == kConst) {
    (void)c;
    return param;
  } else {
    float f = static_cast<float>(c) * kByteScale;
    if constexpr (Mode == kMaskfade) {
      float t = (param - (1.0f - f)) * 10.0f;
      if (!(t > 0.0f)) t = 0.0f;
      if (!(t < 1.0f)) t = 1.0f;
      return t;
    }
    return f;
  }
}

// The plain per-byte loop: the kernel where there are no vector kernels.
template <int Mode>
void mix_plain(std::uint8_t* t, const std::uint8_t* s1, const std::uint8_t* s2,
               const std::uint8_t* c, std::size_t n, float param) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t cb = Mode == kConst ? 0 : c[i];
    if (Mode == kBlend && cb == 0) continue;
    float f = mix_factor<Mode>(cb, param);
    t[i] = trunc_low8(static_cast<float>(s2[i] - s1[i]) * f + static_cast<float>(s1[i]));
  }
}

// The control bytes whose factor is exactly 0 (c <= zero_max) or exactly 1
// (c >= one_min). Such blocks are copies: a factor of 0 gives s1 exactly and a
// factor of 1 gives s2 exactly. The factor never decreases as c grows, so both sets
// are runs at the ends of 0..255 (for a NaN position every factor is 0).
struct SettledRange {
  int zero_max = -1;  // -1: no byte gives 0
  int one_min = 256;  // 256: no byte gives 1
};

template <int Mode>
SettledRange settled_range(float param) {
  SettledRange r;
  if constexpr (Mode == kMaskfade) {
    auto f = [&](int c) { return mix_factor<Mode>(static_cast<std::uint8_t>(c), param); };
    if (f(0) == 0.0f) {
      int lo = 0, hi = 255;  // f(lo) == 0; find the last such byte
      while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        if (f(mid) == 0.0f) lo = mid; else hi = mid - 1;
      }
      r.zero_max = lo;
    }
    if (f(255) == 1.0f) {
      int lo = 0, hi = 255;  // f(hi) == 1; find the first such byte
      while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (f(mid) == 1.0f) hi = mid; else lo = mid + 1;
      }
      r.one_min = hi;
    }
  } else if constexpr (Mode != kConst) {
    (void)param;
    r.zero_max = 0;   // c * k is 0 only for c = 0
    r.one_min = 255;  // and exactly 1 only for c = 255
  }
  return r;
}

using MixFn = void (*)(std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                       const std::uint8_t*, std::size_t, float);

// The last r < B bytes of a run, through the same kernel as the rest: copied into
// zero-padded blocks (inputs first, so aliasing is harmless), mixed as one whole
// block, and the r real bytes copied back. The padding's results are dropped.
template <std::size_t B>
void pad_tail(MixFn kernel, std::uint8_t* t, const std::uint8_t* s1, const std::uint8_t* s2,
              const std::uint8_t* c, std::size_t r, float param) {
  std::uint8_t bt[B] = {}, b1[B] = {}, b2[B] = {}, bc[B] = {};
  std::memcpy(b1, s1, r);
  std::memcpy(b2, s2, r);
  if (c) std::memcpy(bc, c, r);
  std::memcpy(bt, t, r);
  kernel(bt, b1, b2, bc, B, param);
  std::memcpy(t, bt, r);
}

#if BW_X86

// Kernels: t[i] = mix(s1[i], s2[i]) under control byte c[i] (or the constant factor),
// for n bytes. Any of s1, s2 and c may be t itself: a block's inputs are all read
// before the block is written, and each output byte depends only on the inputs at
// its own index.
//
// Per lane the steps are the scalar ones: byte -> int32 -> float (exact), the
// difference s2 - s1 as an integer, converted (exact), the factor, then
// d * f + s1 as two rounded operations and truncation (cvttps2dq gives 0x80000000,
// low byte 0, for values outside int32 and NaN, as trunc_low8 does). With f in 0..1
// (blends, cross-fade) every result lies in 0..255 and the saturating packs keep it;
// the fade's results may wrap, so they are masked to their low eight bits first.

template <int Mode>
inline __m128 factor_sse2(__m128i c32, __m128 param) {
  if constexpr (Mode == kConst) {
    (void)c32;
    return param;
  } else {
    __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(c32), _mm_set1_ps(kByteScale));
    if constexpr (Mode == kMaskfade) {
      const __m128 one = _mm_set1_ps(1.0f);
      f = _mm_mul_ps(_mm_sub_ps(param, _mm_sub_ps(one, f)), _mm_set1_ps(10.0f));
      f = _mm_and_ps(_mm_cmpgt_ps(f, _mm_setzero_ps()), f);  // not > 0 (NaN too): 0
      __m128 below = _mm_cmplt_ps(f, one);                    // not < 1: 1
      f = _mm_or_ps(_mm_and_ps(below, f), _mm_andnot_ps(below, one));
    }
    return f;
  }
}

template <int Mode>
void mix_sse2(std::uint8_t* t, const std::uint8_t* s1, const std::uint8_t* s2,
              const std::uint8_t* c, std::size_t n, float param) {
  const __m128i z = _mm_setzero_si128();
  const __m128i low8 = _mm_set1_epi32(255);
  const __m128 pv = _mm_set1_ps(param);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s2 + i));
    __m128i cb = z;
    if constexpr (Mode != kConst) cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
    __m128i a16[2] = {_mm_unpacklo_epi8(a, z), _mm_unpackhi_epi8(a, z)};
    __m128i b16[2] = {_mm_unpacklo_epi8(b, z), _mm_unpackhi_epi8(b, z)};
    __m128i c16[2] = {_mm_unpacklo_epi8(cb, z), _mm_unpackhi_epi8(cb, z)};
    __m128i res[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      __m128i a32 = (q & 1) ? _mm_unpackhi_epi16(a16[q >> 1], z) : _mm_unpacklo_epi16(a16[q >> 1], z);
      __m128i b32 = (q & 1) ? _mm_unpackhi_epi16(b16[q >> 1], z) : _mm_unpacklo_epi16(b16[q >> 1], z);
      __m128i c32 = (q & 1) ? _mm_unpackhi_epi16(c16[q >> 1], z) : _mm_unpacklo_epi16(c16[q >> 1], z);
      __m128 fa = _mm_cvtepi32_ps(a32);
      __m128 fd = _mm_cvtepi32_ps(_mm_sub_epi32(b32, a32));
      __m128 f = factor_sse2<Mode>(c32, pv);
      __m128 r = _mm_add_ps(_mm_mul_ps(fd, f), fa);
      res[q] = _mm_cvttps_epi32(r);
      if constexpr (Mode == kConst) res[q] = _mm_and_si128(res[q], low8);
    }
    __m128i out = _mm_packus_epi16(_mm_packs_epi32(res[0], res[1]), _mm_packs_epi32(res[2], res[3]));
    if constexpr (Mode == kBlend) {
      __m128i keep = _mm_cmpeq_epi8(cb, z);
      __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
      out = _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, out));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), out);
  }
  if (i < n) pad_tail<16>(&mix_sse2<Mode>, t + i, s1 + i, s2 + i, Mode == kConst ? nullptr : c + i, n - i, param);
}

template <int Mode>
BW_TARGET_AVX2 inline __m256 factor_avx2(__m256i c32, __m256 param) {
  if constexpr (Mode == kConst) {
    (void)c32;
    return param;
  } else {
    __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(c32), _mm256_set1_ps(kByteScale));
    if constexpr (Mode == kMaskfade) {
      const __m256 one = _mm256_set1_ps(1.0f);
      f = _mm256_mul_ps(_mm256_sub_ps(param, _mm256_sub_ps(one, f)), _mm256_set1_ps(10.0f));
      f = _mm256_and_ps(_mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_GT_OQ), f);
      __m256 below = _mm256_cmp_ps(f, one, _CMP_LT_OQ);
      f = _mm256_or_ps(_mm256_and_ps(below, f), _mm256_andnot_ps(below, one));
    }
    return f;
  }
}

// Whether every byte of a block is at most z / at least o (both 0..255).
BW_TARGET_AVX2 inline bool all_at_most(__m256i v, __m256i z) {
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(v, z), z)) == -1;
}
BW_TARGET_AVX2 inline bool all_at_least(__m256i v, __m256i o) {
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v, o), o)) == -1;
}
BW_TARGET_AVX2 inline bool all_at_most(__m128i v, __m128i z) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, z), z)) == 0xFFFF;
}
BW_TARGET_AVX2 inline bool all_at_least(__m128i v, __m128i o) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, o), o)) == 0xFFFF;
}

// 32 or 48 bytes from src to dst, which are the same bytes or do not overlap at all.
BW_TARGET_AVX2 inline void copy32(std::uint8_t* dst, const std::uint8_t* src) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)));
}
BW_TARGET_AVX2 inline void copy48(std::uint8_t* dst, const std::uint8_t* src) {
  __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), x);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), y);
}

template <int Mode>
BW_TARGET_AVX2 void mix_avx2(std::uint8_t* t, const std::uint8_t* s1, const std::uint8_t* s2,
                             const std::uint8_t* c, std::size_t n, float param) {
  const __m256i low8 = _mm256_set1_epi32(255);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256 pv = _mm256_set1_ps(param);
  std::size_t i = 0;
  const SettledRange settled = settled_range<Mode>(param);
  const __m256i zmax = _mm256_set1_epi8(static_cast<char>(settled.zero_max));
  const __m256i omin = _mm256_set1_epi8(static_cast<char>(settled.one_min));
  for (; i + 32 <= n; i += 32) {
    if constexpr (Mode != kConst) {
      // Settled blocks are copies (see SettledRange).
      const __m256i cb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + i));
      if (settled.zero_max >= 0 && all_at_most(cb, zmax)) {
        if (Mode != kBlend) copy32(t + i, s1 + i);
        continue;
      }
      if (settled.one_min <= 255 && all_at_least(cb, omin)) {
        copy32(t + i, s2 + i);
        continue;
      }
    }
    __m256 f[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      __m256i c32 = _mm256_setzero_si256();
      if constexpr (Mode != kConst)
        c32 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + i + 8 * q)));
      f[q] = factor_avx2<Mode>(c32, pv);
    }
    __m256i res[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      std::size_t at = i + 8 * static_cast<std::size_t>(q);
      __m256i a32 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s1 + at)));
      __m256i b32 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s2 + at)));
      __m256 fa = _mm256_cvtepi32_ps(a32);
      __m256 fd = _mm256_cvtepi32_ps(_mm256_sub_epi32(b32, a32));
      __m256 r = _mm256_add_ps(_mm256_mul_ps(fd, f[q]), fa);
      res[q] = _mm256_cvttps_epi32(r);
      if constexpr (Mode == kConst) res[q] = _mm256_and_si256(res[q], low8);
    }
    // The packs work within 128-bit halves; the permute puts the bytes back in order.
    __m256i out = _mm256_packus_epi16(_mm256_packus_epi32(res[0], res[1]),
                                      _mm256_packus_epi32(res[2], res[3]));
    out = _mm256_permutevar8x32_epi32(out, order);
    if constexpr (Mode == kBlend) {
      __m256i cb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + i));
      __m256i keep = _mm256_cmpeq_epi8(cb, _mm256_setzero_si256());
      __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
      out = _mm256_blendv_epi8(out, old, keep);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + i), out);
  }
  if (i < n) pad_tail<32>(&mix_avx2<Mode>, t + i, s1 + i, s2 + i, Mode == kConst ? nullptr : c + i, n - i, param);
}

// Three-byte pixels under a one-byte-per-pixel control, 16 pixels (48 bytes) per
// step: the factor is computed once per pixel and spread to the pixel's three bytes
// with a lane permute, instead of once per byte. Returns the number of pixels done
// (all of them).
template <int Mode>
BW_TARGET_AVX2 std::size_t mix3_avx2(std::uint8_t* t, const std::uint8_t* s1,
                                     const std::uint8_t* s2, const std::uint8_t* ctrl,
                                     std::size_t npix, float param) {
  static_assert(Mode != kConst, "results must stay within 0..255 (factors 0..1)");
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256 pv = _mm256_set1_ps(param);
  // Byte j of 8-byte group g belongs to pixel (8g + j) / 3; groups 3..5 repeat 0..2
  // on the second eight pixels.
  const __m256i spread[3] = {_mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2),
                             _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5),
                             _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7)};
  const __m128i spread_bytes[3] = {
      _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5),
      _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10),
      _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15)};
  const SettledRange settled = settled_range<Mode>(param);
  const __m128i zmax = _mm_set1_epi8(static_cast<char>(settled.zero_max));
  const __m128i omin = _mm_set1_epi8(static_cast<char>(settled.one_min));
  std::size_t p = 0;
  for (; p + 16 <= npix; p += 16) {
    const __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctrl + p));
    const std::uint8_t* a = s1 + 3 * p;
    const std::uint8_t* b = s2 + 3 * p;
    std::uint8_t* o = t + 3 * p;
    // Settled blocks (transparent or opaque overlay, finished part of a wipe) are
    // copies (see SettledRange).
    if (settled.zero_max >= 0 && all_at_most(cb, zmax)) {
      if (Mode != kBlend) copy48(o, a);
      continue;
    }
    if (settled.one_min <= 255 && all_at_least(cb, omin)) {
      copy48(o, b);
      continue;
    }
    const __m256 fpix[2] = {factor_avx2<Mode>(_mm256_cvtepu8_epi32(cb), pv),
                            factor_avx2<Mode>(_mm256_cvtepu8_epi32(_mm_srli_si128(cb, 8)), pv)};
    __m256i res[6];
#pragma GCC unroll 6
    for (int g = 0; g < 6; ++g) {
      __m256 f = _mm256_permutevar8x32_ps(fpix[g / 3], spread[g % 3]);
      __m256i a32 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 8 * g)));
      __m256i b32 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + 8 * g)));
      __m256 fd = _mm256_cvtepi32_ps(_mm256_sub_epi32(b32, a32));
      __m256 r = _mm256_add_ps(_mm256_mul_ps(fd, f), _mm256_cvtepi32_ps(a32));
      // With f in 0..1 every result lies in 0..255: the saturating packs keep it.
      res[g] = _mm256_cvttps_epi32(r);
    }
    // Bytes 0..31 from groups 0..3, bytes 32..47 from groups 4 and 5.
    __m256i lo = _mm256_packus_epi16(_mm256_packus_epi32(res[0], res[1]),
                                     _mm256_packus_epi32(res[2], res[3]));
    lo = _mm256_permutevar8x32_epi32(lo, order);
    __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(res[4], res[5]), 0xD8);
    __m128i hi = _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
    if constexpr (Mode == kBlend) {
      const __m128i keep = _mm_cmpeq_epi8(cb, _mm_setzero_si128());
      __m256i keep_lo = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_shuffle_epi8(keep, spread_bytes[0])),
          _mm_shuffle_epi8(keep, spread_bytes[1]), 1);
      __m128i keep_hi = _mm_shuffle_epi8(keep, spread_bytes[2]);
      lo = _mm256_blendv_epi8(lo, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(o)), keep_lo);
      hi = _mm_blendv_epi8(hi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + 32)), keep_hi);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), hi);
  }
  if (p < npix) {  // the last pixels, padded to one block (see pad_tail)
    const std::size_t r = npix - p;
    std::uint8_t bt[48] = {}, b1[48] = {}, b2[48] = {}, bc[16] = {};
    std::memcpy(b1, s1 + 3 * p, 3 * r);
    std::memcpy(b2, s2 + 3 * p, 3 * r);
    std::memcpy(bc, ctrl + p, r);
    std::memcpy(bt, t + 3 * p, 3 * r);
    mix3_avx2<Mode>(bt, b1, b2, bc, 16, param);
    std::memcpy(t + 3 * p, bt, 3 * r);
  }
  return npix;
}

// The fade: the colour's three components as floats in fixed lane patterns, so only
// the image's bytes are read and converted. 96 bytes (32 pixels) per step.
BW_TARGET_AVX2 std::size_t fade_avx2(std::uint8_t* px, std::size_t n, const std::uint8_t color[3],
                                     float a) {
  __m256 cf[3];
  for (int v = 0; v < 3; ++v) {
    alignas(32) float lanes[8];
    for (int lane = 0; lane < 8; ++lane) lanes[lane] = static_cast<float>(color[(v * 8 + lane) % 3]);
    cf[v] = _mm256_load_ps(lanes);
  }
  const __m256 av = _mm256_set1_ps(a);
  const __m256i low8 = _mm256_set1_epi32(255);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::size_t i = 0;
  for (; i + 96 <= n; i += 96) {
#pragma GCC unroll 3
    for (int blk = 0; blk < 3; ++blk) {
      std::uint8_t* q = px + i + 32 * blk;
      __m256i res[4];
#pragma GCC unroll 4
      for (int g = 0; g < 4; ++g) {
        __m256 fv = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + 8 * g))));
        // float(C - v) is exact either way; as a float subtraction it needs no
        // second conversion.
        __m256 r = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(cf[(blk * 4 + g) % 3], fv), av), fv);
        res[g] = _mm256_and_si256(_mm256_cvttps_epi32(r), low8);
      }
      __m256i out = _mm256_packus_epi16(_mm256_packus_epi32(res[0], res[1]),
                                        _mm256_packus_epi32(res[2], res[3]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm256_permutevar8x32_epi32(out, order));
    }
  }
  return i;
}

#endif  // BW_X86

template <int Mode>
MixFn mix_kernel() {
#if BW_X86
  return detail::use_avx2() ? &mix_avx2<Mode> : &mix_sse2<Mode>;
#else
  return &mix_plain<Mode>;
#endif
}

// Mixes `npix` consecutive pixels of `ch` bytes; the control of pixel p is
// ctrl[p * ctrl_stride]. Controls are spread to one byte per pixel byte in a small
// buffer, chunk by chunk, before the chunk is written: a control image that is the
// target itself is thus read as it was, like the pixel-by-pixel definition reads it.
template <int Mode>
void mix_pixels(std::uint8_t* t, const std::uint8_t* s1, const std::uint8_t* s2,
                const std::uint8_t* ctrl, std::size_t ctrl_stride, std::size_t npix,
                std::size_t ch, float base) {
  if (ch == 0 || npix == 0) return;
  MixFn kernel = mix_kernel<Mode>();
  if (ch == 1 && ctrl_stride == 1) {
    kernel(t, s1, s2, ctrl, npix, base);
    return;
  }
#if BW_X86
  if (ch == 3 && ctrl_stride == 1 && detail::use_avx2()) {
    std::size_t done = mix3_avx2<Mode>(t, s1, s2, ctrl, npix, base);
    t += 3 * done;
    s1 += 3 * done;
    s2 += 3 * done;
    ctrl += done;
    npix -= done;
    if (npix == 0) return;
  }
#endif
  constexpr std::size_t kBuf = 3 * 1024;
  std::uint8_t cbuf[kBuf];
  if (ch > kBuf) {  // absurdly wide pixels: one pixel at a time, in slices
    for (std::size_t p = 0; p < npix; ++p) {
      std::memset(cbuf, ctrl[p * ctrl_stride], kBuf);
      for (std::size_t off = 0; off < ch; off += kBuf) {
        std::size_t n = std::min(kBuf, ch - off);
        std::size_t at = p * ch + off;
        kernel(t + at, s1 + at, s2 + at, cbuf, n, base);
      }
    }
    return;
  }
  const std::size_t per_chunk = kBuf / ch;
  for (std::size_t p0 = 0; p0 < npix; p0 += per_chunk) {
    std::size_t np = std::min(per_chunk, npix - p0);
    const std::uint8_t* cp = ctrl + p0 * ctrl_stride;
    if (ch == 3) {
      for (std::size_t p = 0; p < np; ++p) {
        std::uint8_t v = cp[p * ctrl_stride];
        cbuf[3 * p] = v;
        cbuf[3 * p + 1] = v;
        cbuf[3 * p + 2] = v;
      }
    } else {
      for (std::size_t p = 0; p < np; ++p) std::memset(cbuf + p * ch, cp[p * ctrl_stride], ch);
    }
    std::size_t at = p0 * ch;
    kernel(t + at, s1 + at, s2 + at, cbuf, np * ch, base);
  }
}

bool same_shape(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && a.channels == b.channels;
}
bool same_size(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height;
}

// A control image must have at least one byte per pixel to be read.
bool usable_control(const Image& c) { return c.channels >= 1 && well_formed(c); }

}  // namespace

void detail::cover_pixels(std::uint8_t* t, const std::uint8_t* color, const std::uint8_t* cov,
                          std::size_t npix) {
  // The target is the first source: (c - t) * f + t is the blend's formula.
  mix_pixels<kBlend>(t, t, color, cov, 1, npix, 3, 0.0f);
}

void image_fade_color(Image& img, int r, int g, int b, float a) {
  if (img.channels != 3 || !well_formed(img) || img.pixels.empty()) return;
  // The fade is the two-source mix with the image as first source, a run of the
  // colour as second source and a as the factor: float(C - v) * a + float(v).
  constexpr std::size_t kRun = 3 * 1024;
  std::uint8_t run[kRun];
  for (std::size_t i = 0; i < kRun; i += 3) {
    run[i] = static_cast<std::uint8_t>(b);
    run[i + 1] = static_cast<std::uint8_t>(g);
    run[i + 2] = static_cast<std::uint8_t>(r);
  }
  MixFn kernel = mix_kernel<kConst>();
  std::uint8_t* p = img.pixels.data();
  std::size_t at = 0;
  const std::size_t n = img.pixels.size();
#if BW_X86
  if (detail::use_avx2()) at = fade_avx2(p, n, run, a);  // whole pixels: the pattern stays aligned
#endif
  for (; at < n; at += kRun)
    kernel(p + at, p + at, run, nullptr, std::min(kRun, n - at), a);
}

void image_blend(Image& tgt, const Image& src1, const Image& src2, const Image& alpha) {
  if (!same_shape(tgt, src1) || !same_shape(tgt, src2) || !same_size(tgt, alpha)) return;
  if (std::int64_t{tgt.width} * tgt.height <= 0) return;
  if (!well_formed(tgt) || !well_formed(src1) || !well_formed(src2) || !usable_control(alpha))
    return;
  std::size_t npix = static_cast<std::size_t>(tgt.width) * static_cast<std::size_t>(tgt.height);
  mix_pixels<kBlend>(tgt.pixels.data(), src1.pixels.data(), src2.pixels.data(),
                     alpha.pixels.data(), static_cast<std::size_t>(alpha.channels), npix,
                     static_cast<std::size_t>(tgt.channels), 0.0f);
}

void image_blend_pos(Image& tgt, const Image& src1, const Image& src2, const Image& alpha,
                     int x, int y) {
  if (!same_shape(tgt, src1) || !same_size(src2, alpha) || src2.channels != src1.channels)
    return;
  if (!well_formed(tgt) || !well_formed(src1) || !well_formed(src2) || !usable_control(alpha))
    return;
  detail::Placement p = detail::place(tgt, src2.width, src2.height, x, y);
  if (p.empty() || tgt.channels == 0) return;
  const std::size_t ch = static_cast<std::size_t>(tgt.channels);
  const std::size_t ac = static_cast<std::size_t>(alpha.channels);
  if (&src2 == &tgt || &alpha == &tgt) {
    // The placed source overlaps what this call writes: pixel by pixel in visiting
    // order, reading each input at the moment the definition reads it.
    for (int r = 0; r < p.h; ++r) {
      for (int c = 0; c < p.w; ++c) {
        float f = static_cast<float>(detail::pixel_ptr(alpha, p.sx + c, p.sy + r)[0]) * kByteScale;
        std::uint8_t* t = detail::pixel_ptr(tgt, p.tx + c, p.ty + r);
        const std::uint8_t* a = detail::pixel_ptr(src1, p.tx + c, p.ty + r);
        const std::uint8_t* b = detail::pixel_ptr(src2, p.sx + c, p.sy + r);
        for (std::size_t k = 0; k < ch; ++k)
          t[k] = trunc_low8(static_cast<float>(b[k] - a[k]) * f + static_cast<float>(a[k]));
      }
    }
    return;
  }
  for (int r = 0; r < p.h; ++r) {
    mix_pixels<kBlendAll>(detail::pixel_ptr(tgt, p.tx, p.ty + r),
                          detail::pixel_ptr(src1, p.tx, p.ty + r),
                          detail::pixel_ptr(src2, p.sx, p.sy + r),
                          detail::pixel_ptr(alpha, p.sx, p.sy + r), ac,
                          static_cast<std::size_t>(p.w), ch, 0.0f);
  }
}

void image_maskfade(Image& tgt, const Image& src1, const Image& src2, const Image& mask,
                    float pos) {
  if (!same_shape(tgt, src1) || !same_shape(tgt, src2) || !same_size(tgt, mask)) return;
  if (std::int64_t{tgt.width} * tgt.height <= 0) return;
  if (!well_formed(tgt) || !well_formed(src1) || !well_formed(src2) || !usable_control(mask))
    return;
  const float base = pos * 1.2f - 0.1f;
  std::size_t npix = static_cast<std::size_t>(tgt.width) * static_cast<std::size_t>(tgt.height);
  mix_pixels<kMaskfade>(tgt.pixels.data(), src1.pixels.data(), src2.pixels.data(),
                        mask.pixels.data(), static_cast<std::size_t>(mask.channels), npix,
                        static_cast<std::size_t>(tgt.channels), base);
}

}  // namespace bw
