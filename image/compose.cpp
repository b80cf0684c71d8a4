// The mixing operations: fade toward a colour, blends and the mask cross-fade.
//
// Every byte these write is the plain single-precision formula of image.h. The
// kernels compute that same formula 4, 8 or 16 lanes at a time: widening bytes to
// floats and narrowing the truncated result are exact, the difference of two bytes is
// exact in any form, and the multiply and add are the same IEEE operations in the
// same order (no contraction), so vector and scalar paths agree bit for bit. Baseline
// x86-64 gets SSE2 kernels; AVX2 and AVX-512 kernels are compiled per function and
// chosen at run time (cpu/cpu.h).
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/sse2.h"
#include "image/image.h"
#include "image/pixel_util.h"

#if BW_SSE2
#include <immintrin.h>
#endif

namespace bw {

namespace {

using detail::trunc_low8;

enum MixMode {
  kBlend,     // f = c * k; bytes with c == 0 keep the target's value
  kBlendAll,  // f = c * k; every byte written
  kMaskfade,  // f = clamp01((base - (1 - c * k)) * 10); every byte written
  kConst,     // f = the parameter for every byte (the fade); c is not read
};

// Scalar helpers the vector kernels call are inlined into them, so that they are
// built with the kernels' instruction encoding: legacy SSE code run while the wide
// registers' upper halves are in use is very slow on some processors.
#define BW_INLINE inline __attribute__((always_inline))

// The factor for control byte c, exactly as the definitions compute it.
template <int Mode>
BW_INLINE float mix_factor(std::uint8_t c, float param) {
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
BW_INLINE SettledRange settled_range(float param) {
  SettledRange r;
  if constexpr (Mode == kMaskfade) {
    auto f = [&](int c) { return mix_factor<Mode>(static_cast<std::uint8_t>(c), param); };
    if (f(0) == 0.0f) {
      int lo = 0, hi = 255;  // f(lo) == 0; find the last such byte
      while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        if (f(mid) == 0.0f) lo = mid;
        else hi = mid - 1;
      }
      r.zero_max = lo;
    }
    if (f(255) == 1.0f) {
      int lo = 0, hi = 255;  // f(hi) == 1; find the first such byte
      while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (f(mid) == 1.0f) hi = mid;
        else lo = mid + 1;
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

using MixFn = void (*)(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                       std::size_t, float);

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

#if BW_SSE2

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
      __m128 below = _mm_cmplt_ps(f, one);                   // not < 1: 1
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
      __m128i a32 = (q & 1) ? _mm_unpackhi_epi16(a16[q >> 1], z)
                            : _mm_unpacklo_epi16(a16[q >> 1], z);
      __m128i b32 = (q & 1) ? _mm_unpackhi_epi16(b16[q >> 1], z)
                            : _mm_unpacklo_epi16(b16[q >> 1], z);
      __m128i c32 = (q & 1) ? _mm_unpackhi_epi16(c16[q >> 1], z)
                            : _mm_unpacklo_epi16(c16[q >> 1], z);
      __m128 fa = _mm_cvtepi32_ps(a32);
      __m128 fd = _mm_cvtepi32_ps(_mm_sub_epi32(b32, a32));
      __m128 f = factor_sse2<Mode>(c32, pv);
      __m128 r = _mm_add_ps(_mm_mul_ps(fd, f), fa);
      res[q] = cpu::truncate_ps(r);
      if constexpr (Mode == kConst) res[q] = _mm_and_si128(res[q], low8);
    }
    __m128i out = _mm_packus_epi16(_mm_packs_epi32(res[0], res[1]),
                                   _mm_packs_epi32(res[2], res[3]));
    if constexpr (Mode == kBlend) {
      __m128i keep = _mm_cmpeq_epi8(cb, z);
      __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
      out = _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, out));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), out);
  }
  if (i < n)
    pad_tail<16>(&mix_sse2<Mode>, t + i, s1 + i, s2 + i, Mode == kConst ? nullptr : c + i, n - i,
                 param);
}

#endif  // BW_SSE2

#if BW_X86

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
        c32 = _mm256_cvtepu8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + i + 8 * q)));
      f[q] = factor_avx2<Mode>(c32, pv);
    }
    __m256i res[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      std::size_t at = i + 8 * static_cast<std::size_t>(q);
      __m256i a32 = _mm256_cvtepu8_epi32(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s1 + at)));
      __m256i b32 = _mm256_cvtepu8_epi32(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s2 + at)));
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
  if (i < n)
    pad_tail<32>(&mix_avx2<Mode>, t + i, s1 + i, s2 + i, Mode == kConst ? nullptr : c + i, n - i,
                 param);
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
      __m256i a32 = _mm256_cvtepu8_epi32(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 8 * g)));
      __m256i b32 = _mm256_cvtepu8_epi32(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + 8 * g)));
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
    for (int lane = 0; lane < 8; ++lane)
      lanes[lane] = static_cast<float>(color[(v * 8 + lane) % 3]);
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
        __m256 fv = _mm256_cvtepi32_ps(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + 8 * g))));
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

#if BW_AVX512

// ---- AVX-512 ----
//
// Bytes become floats without a conversion instruction: a byte permute builds each
// 32-bit lane as 0x4B0000bb, the float 2^23 + b. The difference of two such lanes is
// exactly s2 - s1, and subtracting 2^23 gives exactly float(s1), so every lane still
// follows the scalar steps one for one. The same permutes pick the bytes of one
// colour channel for sixteen pixels at once, so a pixel's factor needs no spreading,
// and put the low bytes of the results back in pixel order. (Single-table byte
// permutes only: the two-table form costs several times as much.)

// Some compilers' AVX-512 headers build "undefined" vectors as self-initialised
// variables, which their own uninitialised-value check then reports wherever the
// plain conversions and extracts are inlined.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Byte indices for _mm512_permutexvar_epi8. The tables read from hold their bytes
// in 0..47 and the constant bytes of 2^23 in 48..63 (see with_magic), so one plain
// permute makes a whole lane.
struct Avx512Tables {
  alignas(64) std::uint8_t channel[3][64];  // lane i <- 2^23 + byte 3 i + k
  alignas(64) std::uint8_t spread[4][64];   // lane i <- 2^23 + byte 16 g + i (see below)
  alignas(64) std::uint8_t low[64];         // byte j <- low byte of lane j % 16
  alignas(64) std::uint8_t pixels[64];      // byte j <- low byte of lane j / 3
  alignas(64) std::uint8_t magic[64];       // 48: 0x00, 49: 0x4B
};
// (spread[3] reads bytes 48..63, so it is only used where just the low byte of each
// lane matters: for table entries, see FadeLookup.)

constexpr Avx512Tables make_avx512_tables() {
  Avx512Tables t{};
  for (int j = 0; j < 64; ++j) {
    const int lane = j / 4, part = j % 4;
    for (int k = 0; k < 3; ++k)
      t.channel[k][j] = static_cast<std::uint8_t>(part == 0 ? 3 * lane + k : part == 3 ? 49 : 48);
    for (int g = 0; g < 4; ++g)
      t.spread[g][j] = static_cast<std::uint8_t>(part == 0 ? 16 * g + lane : part == 3 ? 49 : 48);
    t.low[j] = static_cast<std::uint8_t>(4 * (j % 16));
    t.pixels[j] = static_cast<std::uint8_t>(4 * (j / 3 % 16));
    t.magic[j] = j == 49 ? 0x4B : 0;
  }
  return t;
}

constexpr Avx512Tables kAvx512Tables = make_avx512_tables();

constexpr __mmask64 kFirst48 = 0xFFFFFFFFFFFFull;
constexpr __mmask64 kChannelBytes[3] = {0x9249249249249249ull & kFirst48,
                                        0x2492492492492492ull & kFirst48,
                                        0x4924924924924924ull & kFirst48};

BW_TARGET_AVX512 inline __m512i load64(const std::uint8_t* p) {
  return _mm512_loadu_si512(static_cast<const void*>(p));
}
BW_TARGET_AVX512 inline __m512i table(const std::uint8_t (&idx)[64]) {
  return _mm512_load_si512(static_cast<const void*>(idx));
}
// The 48 bytes at p with the constant bytes of 2^23 after them.
BW_TARGET_AVX512 inline __m512i with_magic(const std::uint8_t* p) {
  return _mm512_mask_blend_epi8(kFirst48, table(kAvx512Tables.magic), load64(p));
}
BW_TARGET_AVX512 inline __m512i with_magic(__m512i v) {
  return _mm512_mask_blend_epi8(kFirst48, table(kAvx512Tables.magic), v);
}

// The blends' factors for 16 control bytes given as floats.
BW_TARGET_AVX512 inline __m512 blend_factors(__m512 cf) {
  return _mm512_mul_ps(cf, _mm512_set1_ps(kByteScale));
}

// Sixteen lanes of s1 and s2 (2^23 + byte form) mixed with factors f, truncated to
// int32 (results 0..255, f being 0..1).
BW_TARGET_AVX512 inline __m512i mix16(__m512i a, __m512i b, __m512 f) {
  const __m512 two23 = _mm512_set1_ps(8388608.0f);
  __m512 fa = _mm512_sub_ps(_mm512_castsi512_ps(a), two23);
  __m512 fd = _mm512_sub_ps(_mm512_castsi512_ps(b), _mm512_castsi512_ps(a));
  return _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(fd, f), fa));
}

// Whether all control bytes of c under `use` give a factor of exactly 0 / exactly 1.
BW_TARGET_AVX512 inline bool settled_zero(__m512i c, const SettledRange& s, __mmask64 use = ~0ull) {
  return s.zero_max >= 0 &&
         _mm512_mask_cmpgt_epu8_mask(use, c, _mm512_set1_epi8(static_cast<char>(s.zero_max))) == 0;
}
BW_TARGET_AVX512 inline bool settled_one(__m512i c, const SettledRange& s, __mmask64 use = ~0ull) {
  return s.one_min <= 255 &&
         _mm512_mask_cmplt_epu8_mask(use, c, _mm512_set1_epi8(static_cast<char>(s.one_min))) == 0;
}

// The cross-fade's factor is 0 up to some control byte z and 1 from some byte on,
// with at most 27 values in between (its ramp spans 25.5 control steps). The factors
// of z .. z + 31 are thus all there is: a 32-entry table of them, computed by the
// scalar definition, replaces the per-pixel arithmetic, the factor of c being entry
// min(max(c - z, 0), 31). (fade_table_fits checks this before these kernels run.)
struct FadeLookup {
  __m512i z;      // z in every byte
  __m512 lo, hi;  // the factors of z .. z + 31
};

BW_INLINE int fade_table_start(const SettledRange& s) { return s.zero_max < 0 ? 0 : s.zero_max; }

template <int Mode>
BW_TARGET_AVX512 BW_INLINE FadeLookup fade_lookup(const SettledRange& s, float param) {
  FadeLookup look{};
  if constexpr (Mode == kMaskfade) {
    const int z = fade_table_start(s);
    alignas(64) float v[32];
    for (int i = 0; i < 32; ++i)
      v[i] = mix_factor<Mode>(static_cast<std::uint8_t>(std::min(z + i, 255)), param);
    look.z = _mm512_set1_epi8(static_cast<char>(z));
    look.lo = _mm512_load_ps(v);
    look.hi = _mm512_load_ps(v + 16);
  } else {
    (void)s;
    (void)param;
  }
  return look;
}

// Control bytes as table entries: min(max(c - z, 0), 31) in each byte.
BW_TARGET_AVX512 inline __m512i fade_entries(__m512i c, const FadeLookup& look) {
  return _mm512_min_epu8(_mm512_subs_epu8(c, look.z), _mm512_set1_epi8(31));
}

// The factors of 16 entries, one in the low byte of each lane (the rest of a lane
// is not read).
BW_TARGET_AVX512 inline __m512 fade_factors(__m512i entries, const FadeLookup& look) {
  return _mm512_permutex2var_ps(look.lo, entries, look.hi);
}

// 48 bytes from a 64-byte vector. (A masked store would do, but a later load near a
// masked store waits for it to complete.)
BW_TARGET_AVX512 inline void store48(std::uint8_t* p, __m512i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_castsi512_si256(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm512_extracti32x4_epi32(v, 2));
}

// One control byte per byte, 48 bytes per step, `steps` steps. Each step reads 64
// bytes of every input, 16 beyond its own: the caller guarantees they exist (they
// are not used).
template <int Mode>
BW_TARGET_AVX512 void mix_steps_avx512(std::uint8_t* t, const std::uint8_t* s1,
                                       const std::uint8_t* s2, const std::uint8_t* c,
                                       std::size_t steps, float param) {
  const Avx512Tables& tb = kAvx512Tables;
  const SettledRange settled = settled_range<Mode>(param);
  const FadeLookup look = fade_lookup<Mode>(settled, param);
  for (std::size_t i = 0; i < 48 * steps; i += 48) {
    const __m512i craw = load64(c + i), cb = with_magic(craw);
    const __m512i a = with_magic(s1 + i), b = with_magic(s2 + i);
    if (settled_zero(craw, settled, kFirst48)) {
      if (Mode != kBlend) store48(t + i, a);
      continue;
    }
    if (settled_one(craw, settled, kFirst48)) {
      store48(t + i, b);
      continue;
    }
    const __m512 two23 = _mm512_set1_ps(8388608.0f);
    __m512 fs[3];
    if constexpr (Mode == kMaskfade) {
      const __m512i entries = fade_entries(craw, look);
#pragma GCC unroll 3
      for (int g = 0; g < 3; ++g)
        fs[g] = fade_factors(_mm512_permutexvar_epi8(table(tb.spread[g]), entries), look);
    } else {
#pragma GCC unroll 3
      for (int g = 0; g < 3; ++g)
        fs[g] = blend_factors(_mm512_sub_ps(
            _mm512_castsi512_ps(_mm512_permutexvar_epi8(table(tb.spread[g]), cb)), two23));
    }
    __m512i out = _mm512_setzero_si512();
#pragma GCC unroll 3
    for (int g = 0; g < 3; ++g) {
      const __m512i idx = table(tb.spread[g]);
      const __m512 f = fs[g];
      const __m512i res = mix16(_mm512_permutexvar_epi8(idx, a), _mm512_permutexvar_epi8(idx, b),
                                f);
      out = _mm512_mask_permutexvar_epi8(out, 0xFFFFull << (16 * g), table(tb.low), res);
    }
    if constexpr (Mode == kBlend)  // bytes under a 0 control keep their value
      out = _mm512_mask_blend_epi8(_mm512_test_epi8_mask(craw, craw), load64(t + i), out);
    store48(t + i, out);
  }
}

template <int Mode>
BW_TARGET_AVX512 void mix_avx512(std::uint8_t* t, const std::uint8_t* s1, const std::uint8_t* s2,
                                 const std::uint8_t* c, std::size_t n, float param) {
  const std::size_t steps = n > 16 ? (n - 16) / 48 : 0;
  if (steps > 0) mix_steps_avx512<Mode>(t, s1, s2, c, steps, param);
  // The last bytes (fewer than 64), and short runs whole: the AVX2 kernel, which
  // reads nothing beyond its run.
  const std::size_t i = 48 * steps;
  if (i < n) mix_avx2<Mode>(t + i, s1 + i, s2 + i, c + i, n - i, param);
}

// 16 pixels: the three channels of each, mixed under factors f, back in pixel order
// (bytes 0..47). a and b hold the pixels' bytes in with_magic form.
BW_TARGET_AVX512 BW_INLINE __m512i mix3_block(__m512i a, __m512i b, __m512 f) {
  const Avx512Tables& tb = kAvx512Tables;
  __m512i out = _mm512_setzero_si512();
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) {
    const __m512i idx = table(tb.channel[k]);
    const __m512i res = mix16(_mm512_permutexvar_epi8(idx, a), _mm512_permutexvar_epi8(idx, b), f);
    out = _mm512_mask_permutexvar_epi8(out, kChannelBytes[k], table(tb.pixels), res);
  }
  return out;
}

// The blends' factors of 16 control bytes.
BW_TARGET_AVX512 BW_INLINE __m512 blend_factors16(const std::uint8_t* ctrl) {
  return blend_factors(_mm512_cvtepi32_ps(
      _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ctrl)))));
}

// A 16-bit pixel mask as a 48-bit byte mask: each pixel's bit three times.
BW_TARGET_AVX512 BW_INLINE __mmask64 spread3(std::uint64_t pixels) {
  return _pdep_u64(pixels, 0x249249249249ull) * 7;
}

// Three-byte pixels under one control byte per pixel, in groups of 64 pixels (192
// bytes) that are checked for settled controls at once and mixed 16 pixels at a time.
// Each 16-pixel block reads 64-byte windows of the target and sources, 16 bytes beyond
// its own 48: the caller guarantees they exist (they are not used). A group reads all
// its inputs before it writes, so that blocks may be stored as whole 64-byte vectors,
// each overwriting the next block's first 16 bytes before that block is stored; the
// last block is stored as 48 bytes.
template <int Mode>
BW_TARGET_AVX512 void mix3_groups_avx512(std::uint8_t* t, const std::uint8_t* s1,
                                         const std::uint8_t* s2, const std::uint8_t* ctrl,
                                         std::size_t ngroups, float param) {
  const Avx512Tables& tb = kAvx512Tables;
  const SettledRange settled = settled_range<Mode>(param);
  const FadeLookup look = fade_lookup<Mode>(settled, param);
  for (std::size_t grp = 0; grp < ngroups; ++grp, t += 192, s1 += 192, s2 += 192, ctrl += 64) {
    const __m512i cb = load64(ctrl);
    if (settled_zero(cb, settled)) {
      if (Mode != kBlend) {
        __m512i x0 = load64(s1), x1 = load64(s1 + 64), x2 = load64(s1 + 128);
        _mm512_storeu_si512(static_cast<void*>(t), x0);
        _mm512_storeu_si512(static_cast<void*>(t + 64), x1);
        _mm512_storeu_si512(static_cast<void*>(t + 128), x2);
      }
      continue;
    }
    if (settled_one(cb, settled)) {
      __m512i x0 = load64(s2), x1 = load64(s2 + 64), x2 = load64(s2 + 128);
      _mm512_storeu_si512(static_cast<void*>(t), x0);
      _mm512_storeu_si512(static_cast<void*>(t + 64), x1);
      _mm512_storeu_si512(static_cast<void*>(t + 128), x2);
      continue;
    }
    __m512i a[4], b[4];
    __m512 fs[4];
    if constexpr (Mode == kMaskfade) {
      const __m512i entries = fade_entries(cb, look);
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j)
        fs[j] = fade_factors(_mm512_permutexvar_epi8(table(tb.spread[j]), entries), look);
    } else {
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) fs[j] = blend_factors16(ctrl + 16 * j);
    }
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      a[j] = with_magic(s1 + 48 * j);
      b[j] = with_magic(s2 + 48 * j);
    }
    // Blend: pixels under a 0 control keep their bytes. Without a branch: groups
    // with and without such pixels alternate unpredictably where the control varies.
    [[maybe_unused]] std::uint64_t live = ~0ull;
    [[maybe_unused]] __m512i old[4];
    if constexpr (Mode == kBlend) {
      live = _mm512_test_epi8_mask(cb, cb);
      for (int j = 0; j < 4; ++j) old[j] = load64(t + 48 * j);
    }
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      __m512i out = mix3_block(a[j], b[j], fs[j]);
      if constexpr (Mode == kBlend)
        out = _mm512_mask_blend_epi8(spread3((live >> (16 * j)) & 0xFFFF), old[j], out);
      if (j < 3) _mm512_storeu_si512(static_cast<void*>(t + 48 * j), out);
      else store48(t + 48 * j, out);
    }
  }
}

// Single 16-pixel blocks, for what is left after the groups; same window rule.
template <int Mode>
BW_TARGET_AVX512 void mix3_blocks_avx512(std::uint8_t* t, const std::uint8_t* s1,
                                         const std::uint8_t* s2, const std::uint8_t* ctrl,
                                         std::size_t nblocks, float param) {
  const SettledRange settled = settled_range<Mode>(param);
  const FadeLookup look = fade_lookup<Mode>(settled, param);
  for (std::size_t blk = 0; blk < nblocks; ++blk, t += 48, s1 += 48, s2 += 48, ctrl += 16) {
    const __m512i cb = _mm512_zextsi128_si512(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctrl)));
    const __m512i a = with_magic(s1), b = with_magic(s2);
    if (settled_zero(cb, settled, 0xFFFF)) {
      if (Mode != kBlend) store48(t, a);
      continue;
    }
    if (settled_one(cb, settled, 0xFFFF)) {
      store48(t, b);
      continue;
    }
    __m512 f;
    if constexpr (Mode == kMaskfade)
      f = fade_factors(
          _mm512_permutexvar_epi8(table(kAvx512Tables.spread[0]), fade_entries(cb, look)), look);
    else f = blend_factors16(ctrl);
    __m512i out = mix3_block(a, b, f);
    if constexpr (Mode == kBlend)
      out = _mm512_mask_blend_epi8(spread3(_mm512_test_epi8_mask(cb, cb)), load64(t), out);
    store48(t, out);
  }
}

// Up to 16 pixels at a time with masked loads and stores (slower than whole windows,
// so for the ends of runs only): bytes past the run are neither read nor written.
template <int Mode>
BW_TARGET_AVX512 void mix3_masked_avx512(std::uint8_t* t, const std::uint8_t* s1,
                                         const std::uint8_t* s2, const std::uint8_t* ctrl,
                                         std::size_t npix, float param) {
  [[maybe_unused]] const FadeLookup look = fade_lookup<Mode>(settled_range<Mode>(param), param);
  for (std::size_t p = 0; p < npix; p += 16) {
    const std::size_t m = std::min<std::size_t>(16, npix - p);
    const __mmask64 pix = _bzhi_u64(~0ull, static_cast<unsigned>(m));
    const __mmask64 bytes = _bzhi_u64(~0ull, static_cast<unsigned>(3 * m));
    const __m512i cb = _mm512_maskz_loadu_epi8(pix, ctrl + p);
    const __m512i a = with_magic(_mm512_maskz_loadu_epi8(bytes, s1 + 3 * p));
    const __m512i b = with_magic(_mm512_maskz_loadu_epi8(bytes, s2 + 3 * p));
    __m512 f;
    if constexpr (Mode == kMaskfade)
      f = fade_factors(
          _mm512_permutexvar_epi8(table(kAvx512Tables.spread[0]), fade_entries(cb, look)), look);
    else f = blend_factors(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(cb))));
    __m512i out = mix3_block(a, b, f);
    if constexpr (Mode == kBlend)
      out = _mm512_mask_blend_epi8(spread3(_mm512_test_epi8_mask(cb, cb)),
                                   _mm512_maskz_loadu_epi8(bytes, t + 3 * p), out);
    _mm512_mask_storeu_epi8(t + 3 * p, bytes, out);
  }
}

template <int Mode>
BW_TARGET_AVX512 void mix3_avx512(std::uint8_t* t, const std::uint8_t* s1, const std::uint8_t* s2,
                                  const std::uint8_t* ctrl, std::size_t npix, float param) {
  // Whole groups, then whole blocks, whose last windows end inside the images.
  const std::size_t ngroups = npix > 6 ? (npix - 6) / 64 : 0;
  if (ngroups > 0) mix3_groups_avx512<Mode>(t, s1, s2, ctrl, ngroups, param);
  std::size_t p = 64 * ngroups;
  const std::size_t nblocks = npix - p > 6 ? (npix - p - 6) / 16 : 0;
  if (nblocks > 0)
    mix3_blocks_avx512<Mode>(t + 3 * p, s1 + 3 * p, s2 + 3 * p, ctrl + p, nblocks, param);
  p += 16 * nblocks;
  // The last pixels (fewer than 22), and short runs whole: blocks read and written
  // under byte masks, touching nothing beyond the run.
  if (p < npix)
    mix3_masked_avx512<Mode>(t + 3 * p, s1 + 3 * p, s2 + 3 * p, ctrl + p, npix - p, param);
}

// The fade, 16 lanes wide: the colour pattern repeats every 48 bytes, so three
// registers hold it; a step is 192 bytes (64 pixels), three 64-byte stores.
BW_TARGET_AVX512 std::size_t fade_avx512(std::uint8_t* px, std::size_t n,
                                         const std::uint8_t color[3], float a) {
  __m512 cf[3];
  for (int v = 0; v < 3; ++v) {
    alignas(64) float lanes[16];
    for (int lane = 0; lane < 16; ++lane)
      lanes[lane] = static_cast<float>(color[(v * 16 + lane) % 3]);
    cf[v] = _mm512_load_ps(lanes);
  }
  const __m512 av = _mm512_set1_ps(a);
  // The low byte of each result lane, the four vectors' in turn: byte 16 g + j of a
  // store is byte 4 j of vector g. Taking low bytes wraps the results as the plain
  // path does, without masking or packing.
  const __m512i low = table(kAvx512Tables.low);
  std::size_t i = 0;
  for (; i + 192 <= n; i += 192) {
#pragma GCC unroll 3
    for (int blk = 0; blk < 3; ++blk) {
      std::uint8_t* q = px + i + 64 * blk;
      __m512i out = _mm512_setzero_si512();
#pragma GCC unroll 4
      for (int g = 0; g < 4; ++g) {
        __m512 fv = _mm512_cvtepi32_ps(
            _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * g))));
        __m512 r = _mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(cf[(blk * 4 + g) % 3], fv), av), fv);
        out = _mm512_mask_permutexvar_epi8(out, 0xFFFFull << (16 * g), low, _mm512_cvttps_epi32(r));
      }
      _mm512_storeu_si512(static_cast<void*>(q), out);
    }
  }
  return i;
}

#pragma GCC diagnostic pop

#endif  // BW_AVX512

#endif  // BW_X86

// Whether the AVX-512 kernels take this call: they do not fade, and they need the
// cross-fade's factors to fit their table (which they always do; see FadeLookup).
template <int Mode>
bool avx512_for(float param) {
#if BW_AVX512
  if (Mode == kConst || !cpu::use_avx512()) return false;
  if constexpr (Mode == kMaskfade) {
    const SettledRange s = settled_range<Mode>(param);
    const int z = fade_table_start(s);
    return z + 31 >= 255 || s.one_min <= z + 31;
  }
  (void)param;
  return true;
#else
  (void)param;
  return false;
#endif
}

template <int Mode>
MixFn mix_kernel(float param) {
  (void)param;
#if BW_X86
#if BW_AVX512
  if constexpr (Mode != kConst)
    if (avx512_for<Mode>(param)) return &mix_avx512<Mode>;
#endif
  return cpu::use_avx2() ? &mix_avx2<Mode> : &mix_sse2<Mode>;
#elif BW_SSE2
  return &mix_sse2<Mode>;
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
                const std::uint8_t* ctrl, std::size_t ctrl_stride, std::size_t npix, std::size_t ch,
                float base) {
  if (ch == 0 || npix == 0) return;
  MixFn kernel = mix_kernel<Mode>(base);
  if (ch == 1 && ctrl_stride == 1) {
    kernel(t, s1, s2, ctrl, npix, base);
    return;
  }
#if BW_X86
#if BW_AVX512
  if (ch == 3 && ctrl_stride == 1 && avx512_for<Mode>(base)) {
    mix3_avx512<Mode>(t, s1, s2, ctrl, npix, base);
    return;
  }
#endif
  if (ch == 3 && ctrl_stride == 1 && cpu::use_avx2()) {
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
  MixFn kernel = mix_kernel<kConst>(a);
  std::uint8_t* p = img.pixels.data();
  std::size_t at = 0;
  const std::size_t n = img.pixels.size();
#if BW_X86
  // Each tier stops at whole pixels, so the colour pattern stays aligned for the next.
#if BW_AVX512
  if (cpu::use_avx512()) at = fade_avx512(p, n, run, a);
#endif
  if (cpu::use_avx2()) at += fade_avx2(p + at, n - at, run, a);
#endif
  for (; at < n; at += kRun) kernel(p + at, p + at, run, nullptr, std::min(kRun, n - at), a);
}

void image_blend(Image& tgt, const Image& src1, const Image& src2, const Image& alpha) {
  if (!same_shape(tgt, src1) || !same_shape(tgt, src2) || !same_size(tgt, alpha)) return;
  if (std::int64_t{tgt.width} * tgt.height <= 0) return;
  if (!well_formed(tgt) || !well_formed(src1) || !well_formed(src2) || !usable_control(alpha))
    return;
  std::size_t npix = static_cast<std::size_t>(tgt.width) * static_cast<std::size_t>(tgt.height);
  // Over itself (the usual overlay call) a skipped pixel and a pixel mixed with a 0
  // factor both keep the target's bytes, so nothing needs skipping.
  auto mix = &tgt == &src1 ? &mix_pixels<kBlendAll> : &mix_pixels<kBlend>;
  mix(tgt.pixels.data(), src1.pixels.data(), src2.pixels.data(), alpha.pixels.data(),
      static_cast<std::size_t>(alpha.channels), npix, static_cast<std::size_t>(tgt.channels), 0.0f);
}

void image_blend_pos(Image& tgt, const Image& src1, const Image& src2, const Image& alpha, int x,
                     int y) {
  if (!same_shape(tgt, src1) || !same_size(src2, alpha) || src2.channels != src1.channels) return;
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
  // Whole rows of the target and of the placed source: the rows of every image
  // follow one another, so the rectangle is one run.
  const bool whole_rows = p.w == tgt.width && p.w == src2.width;
  const int runs = whole_rows ? 1 : p.h;
  const std::size_t run_pixels = static_cast<std::size_t>(p.w) *
                                 (whole_rows ? static_cast<std::size_t>(p.h) : 1);
  for (int r = 0; r < runs; ++r) {
    mix_pixels<kBlendAll>(detail::pixel_ptr(tgt, p.tx, p.ty + r),
                          detail::pixel_ptr(src1, p.tx, p.ty + r),
                          detail::pixel_ptr(src2, p.sx, p.sy + r),
                          detail::pixel_ptr(alpha, p.sx, p.sy + r), ac, run_pixels, ch, 0.0f);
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
