// The tracer's steps, shared by its plain pipeline (trace_scalar.cpp), its eight-lane
// one (trace_packet.cpp) and the cell kernels (cell_kernel.cpp).
//
// The rules with arithmetic only live in steps.inc, written once over a lane type;
// this header instantiates them twice: lanes::plain for float and the SSE2 lanes
// (baseline code), lanes::avx2 for the AVX2 lanes (compiled for AVX2, inlined only
// into AVX2 functions). The steps with integers follow below: the texel wrap (plain
// code in both pipelines), and the eight-lane floor and cell index, whose plain forms
// are rv::floor_to_int32 and rv::cell_index (render/vec.h).
#pragma once

#include <climits>
#include <cstdint>

#include "cpu/cpu.h"
#include "render/lanes.h"
#include "render/trace.h"
#include "render/vec.h"

namespace bw::lanes {

namespace plain {
#define BW_STEP inline
#include "render/steps.inc"
#undef BW_STEP
}  // namespace plain

#if BW_X86
namespace avx2 {
#define BW_STEP BW_TARGET_AVX2 __attribute__((always_inline)) inline
#include "render/steps.inc"
#undef BW_STEP
}  // namespace avx2
#endif

// ---- Lane arrays ----

// Lane l of three arrays of lanes (x, y, z) takes v.
inline void put_lanes(float* x, float* y, float* z, int l, Float3 v) {
  x[l] = v.x;
  y[l] = v.y;
  z[l] = v.z;
}

// ---- Texels ----

// A texel index wrapped into 0..n-1; most coordinates already fall inside, so the
// remainder is taken only when needed.
inline int wrap_texel(int i, int n) {
  if (static_cast<unsigned>(i) >= static_cast<unsigned>(n)) {
    // A power-of-two size wraps by its low bits (two's complement gives the same
    // remainder, negative i included), without a division.
    if ((n & (n - 1)) == 0) return i & (n - 1);
    i %= n;
    if (i < 0) i += n;
  }
  return i;
}

// The texel of coordinate c over n texels: floor(c n), wrapped.
inline int texel_index(float c, int n) {
  return wrap_texel(rv::floor_to_int32(c * static_cast<float>(n)), n);
}

#if BW_X86

// ---- Integer lanes: floor and cell index ----

// rv::floor_to_int32 lane by lane: truncate, step down where that went up, INT_MIN
// where the value does not fit.
BW_LANES8 __m256i floor_to_int32(F8 v) {
  const __m256 fits = _mm256_and_ps(_mm256_cmp_ps(v.v, _mm256_set1_ps(-2147483648.0f), _CMP_GE_OQ),
                                    _mm256_cmp_ps(v.v, _mm256_set1_ps(2147483648.0f), _CMP_LT_OQ));
  __m256i i = _mm256_cvttps_epi32(v.v);
  const __m256 up = _mm256_cmp_ps(_mm256_cvtepi32_ps(i), v.v, _CMP_GT_OQ);
  i = _mm256_add_epi32(i, _mm256_castps_si256(up));  // a true mask is -1
  return _mm256_blendv_epi8(_mm256_set1_epi32(INT_MIN), i, _mm256_castps_si256(fits));
}

// rv::cell_index lane by lane: the floor clamped to 0..n-1.
BW_LANES8 __m256i cell_index(F8 v, int n) {
  return _mm256_min_epi32(_mm256_max_epi32(floor_to_int32(v), _mm256_setzero_si256()),
                          _mm256_set1_epi32(n - 1));
}

// Eight floats that were just stored one at a time, read lane by lane: a single wide
// load of them would wait until every one of those stores has reached the cache.
BW_LANES8 F8 load_lanes(const float* a) {
  __m128 lo = _mm_load_ss(a), hi = _mm_load_ss(a + 4);
  lo = _mm_insert_ps(lo, _mm_load_ss(a + 1), 0x10);
  hi = _mm_insert_ps(hi, _mm_load_ss(a + 5), 0x10);
  lo = _mm_insert_ps(lo, _mm_load_ss(a + 2), 0x20);
  hi = _mm_insert_ps(hi, _mm_load_ss(a + 6), 0x20);
  lo = _mm_insert_ps(lo, _mm_load_ss(a + 3), 0x30);
  hi = _mm_insert_ps(hi, _mm_load_ss(a + 7), 0x30);
  return F8(_mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1));
}

#endif  // BW_X86

}  // namespace bw::lanes
