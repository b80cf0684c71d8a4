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
#include "cpu/sse2.h"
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

#if BW_X86 && BW_AVX512
namespace avx512 {
#define BW_STEP BW_TARGET_AVX512 __attribute__((always_inline)) inline
#include "render/steps.inc"
#undef BW_STEP
}  // namespace avx512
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

// ---- The eight-lane pipeline's lane sets ----
//
// The eight-lane pipeline (render/trace_packet.inc) is written once over a lane set:
// Avx2Set (eight lanes of one AVX2 register, in functions compiled for AVX2) or
// PairSet (eight lanes as two SSE2 halves: the baseline tier, and WebAssembly's
// 128-bit vectors). A set names its float, mask and integer lanes, the steps compiled
// for it, and the integer steps: rv::floor_to_int32 and rv::cell_index lane by lane,
// the truncating conversion, and whether the cells under the lanes hold triangles.

#if BW_SSE2

// `a` where the mask k is set, else `b` (SSE2 has no blend).
inline __m128i blend4(__m128i k, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(k, a), _mm_andnot_si128(k, b));
}

// Eight 32-bit integers as two halves of four.
struct I4x2 {
  __m128i lo, hi;
  I4x2() = default;
  I4x2(__m128i a, __m128i b) : lo(a), hi(b) {}
  I4x2(int a) : lo(_mm_set1_epi32(a)), hi(_mm_set1_epi32(a)) {}  // every lane
  void store(std::int32_t* p) const {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 4), hi);
  }
};
inline I4x2 operator+(I4x2 a, I4x2 b) {
  return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)};
}
inline I4x2 operator-(I4x2 a, I4x2 b) {
  return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)};
}
inline I4x2 operator|(I4x2 a, I4x2 b) {
  return {_mm_or_si128(a.lo, b.lo), _mm_or_si128(a.hi, b.hi)};
}
// The mask as integers: -1 where set, else 0.
inline I4x2 as_int(M4x2 m) { return {_mm_castps_si128(m.lo.m), _mm_castps_si128(m.hi.m)}; }
// `a` where the mask is set, else 0.
inline I4x2 operator&(I4x2 a, M4x2 m) {
  const I4x2 k = as_int(m);
  return {_mm_and_si128(a.lo, k.lo), _mm_and_si128(a.hi, k.hi)};
}
inline I4x2 select(M4x2 m, I4x2 a, I4x2 b) {
  const I4x2 k = as_int(m);
  return {blend4(k.lo, a.lo, b.lo), blend4(k.hi, a.hi, b.hi)};
}
// The lanes whose sign bit is set.
inline unsigned sign_bits(I4x2 a) {
  return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(a.lo)) |
                               _mm_movemask_ps(_mm_castsi128_ps(a.hi)) << 4);
}

struct PairSet {
  using F = F4x2;
  using M = M4x2;
  using I = I4x2;

  static F to_float(I i) { return {F4(_mm_cvtepi32_ps(i.lo)), F4(_mm_cvtepi32_ps(i.hi))}; }
  // trunc, INT_MIN where the value does not fit (the processor's conversion).
  static I truncate(F v) { return {cpu::truncate_ps(v.lo.v), cpu::truncate_ps(v.hi.v)}; }
  static I floor_to_int32(F v) { return {floor4(v.lo.v), floor4(v.hi.v)}; }
  static I cell_index(F v, int n) { return {clamp4(floor4(v.lo.v), n), clamp4(floor4(v.hi.v), n)}; }
  // The low 32 bits of the product, lane by lane (SSE2 multiplies two lanes at a time).
  static I times(I a, int k) { return {mul4(a.lo, k), mul4(a.hi, k)}; }
  static F load_lanes(const float* a) { return F::load(a); }
  // Which lanes' cells have triangles, from the bit map. A lane that has left the grid
  // (its cell is not below `cell_count`) reads the clear bit past the last cell.
  static unsigned occupancy(I cell, const std::uint32_t* cell_bits, std::uint32_t cell_count) {
    alignas(16) std::int32_t cells[8];
    cell.store(cells);
    unsigned busy = 0;
    for (int l = 0; l < 8; ++l) {
      auto c = static_cast<std::uint32_t>(cells[l]);
      c = c < cell_count ? c : cell_count;
      busy |= ((cell_bits[c >> 5] >> (c & 31)) & 1u) << l;
    }
    return busy;
  }
  // Before plain code runs between vector steps: nothing to do for 128-bit lanes.
  static void leave_vector() {}

 private:
  static __m128i floor4(__m128 v) {
    const __m128 fits = _mm_and_ps(_mm_cmpge_ps(v, _mm_set1_ps(-2147483648.0f)),
                                   _mm_cmplt_ps(v, _mm_set1_ps(2147483648.0f)));
    __m128i i = cpu::truncate_ps(v);
    const __m128 up = _mm_cmpgt_ps(_mm_cvtepi32_ps(i), v);
    i = _mm_add_epi32(i, _mm_castps_si128(up));  // a true mask is -1
    return blend4(_mm_castps_si128(fits), i, _mm_set1_epi32(INT_MIN));
  }
  static __m128i clamp4(__m128i i, int n) {
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi32(n - 1);
    i = _mm_and_si128(i, _mm_cmpgt_epi32(i, zero));  // max(i, 0)
    return blend4(_mm_cmpgt_epi32(i, top), top, i);
  }
  static __m128i mul4(__m128i a, int k) {
    const __m128i kk = _mm_set1_epi32(k);
    const __m128i even = _mm_mul_epu32(a, kk);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), kk);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
  }
};

#endif  // BW_SSE2

#if BW_X86

// Eight 32-bit integers of one AVX2 register.
struct I8 {
  __m256i v;
  I8() = default;
  BW_LANES8 explicit I8(__m256i a) : v(a) {}
  BW_LANES8 I8(int a) : v(_mm256_set1_epi32(a)) {}  // every lane
  BW_LANES8 void store(std::int32_t* p) const {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
  }
};
BW_LANES8 I8 operator+(I8 a, I8 b) { return I8(_mm256_add_epi32(a.v, b.v)); }
BW_LANES8 I8 operator-(I8 a, I8 b) { return I8(_mm256_sub_epi32(a.v, b.v)); }
BW_LANES8 I8 operator|(I8 a, I8 b) { return I8(_mm256_or_si256(a.v, b.v)); }
BW_LANES8 I8 as_int(M8 m) { return I8(_mm256_castps_si256(m.m)); }
BW_LANES8 I8 operator&(I8 a, M8 m) { return I8(_mm256_and_si256(a.v, _mm256_castps_si256(m.m))); }
BW_LANES8 I8 select(M8 m, I8 a, I8 b) {
  return I8(_mm256_blendv_epi8(b.v, a.v, _mm256_castps_si256(m.m)));
}
BW_LANES8 unsigned sign_bits(I8 a) {
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(a.v)));
}

struct Avx2Set {
  using F = F8;
  using M = M8;
  using I = I8;

  BW_LANES8 static F to_float(I i) { return F(_mm256_cvtepi32_ps(i.v)); }
  BW_LANES8 static I truncate(F v) { return I(_mm256_cvttps_epi32(v.v)); }
  // Truncate, step down where that went up, INT_MIN where the value does not fit.
  BW_LANES8 static I floor_to_int32(F v) {
    const __m256 fits = _mm256_and_ps(
        _mm256_cmp_ps(v.v, _mm256_set1_ps(-2147483648.0f), _CMP_GE_OQ),
        _mm256_cmp_ps(v.v, _mm256_set1_ps(2147483648.0f), _CMP_LT_OQ));
    __m256i i = _mm256_cvttps_epi32(v.v);
    const __m256 up = _mm256_cmp_ps(_mm256_cvtepi32_ps(i), v.v, _CMP_GT_OQ);
    i = _mm256_add_epi32(i, _mm256_castps_si256(up));  // a true mask is -1
    return I(_mm256_blendv_epi8(_mm256_set1_epi32(INT_MIN), i, _mm256_castps_si256(fits)));
  }
  // The floor clamped to 0..n-1.
  BW_LANES8 static I cell_index(F v, int n) {
    return I(_mm256_min_epi32(_mm256_max_epi32(floor_to_int32(v).v, _mm256_setzero_si256()),
                              _mm256_set1_epi32(n - 1)));
  }
  BW_LANES8 static I times(I a, int k) { return I(_mm256_mullo_epi32(a.v, _mm256_set1_epi32(k))); }
  // Eight floats that were just stored one at a time, read lane by lane: a single wide
  // load of them would wait until every one of those stores has reached the cache.
  BW_LANES8 static F load_lanes(const float* a) {
    __m128 lo = _mm_load_ss(a), hi = _mm_load_ss(a + 4);
    lo = _mm_insert_ps(lo, _mm_load_ss(a + 1), 0x10);
    hi = _mm_insert_ps(hi, _mm_load_ss(a + 5), 0x10);
    lo = _mm_insert_ps(lo, _mm_load_ss(a + 2), 0x20);
    hi = _mm_insert_ps(hi, _mm_load_ss(a + 6), 0x20);
    lo = _mm_insert_ps(lo, _mm_load_ss(a + 3), 0x30);
    hi = _mm_insert_ps(hi, _mm_load_ss(a + 7), 0x30);
    return F(_mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1));
  }
  // Which lanes' cells have triangles, from the bit map (one gather, from the first
  // level cache). Lanes outside the grid (their walk has ended) read the clear bit past
  // the last cell, so every lane may be read: the gather waits on the cell indices
  // alone, not on the set of active lanes.
  BW_LANES8 static unsigned occupancy(I cell, const std::uint32_t* cell_bits,
                                      std::uint32_t cell_count) {
    const __m256i c = _mm256_min_epu32(cell.v, _mm256_set1_epi32(static_cast<int>(cell_count)));
    const __m256i words =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(cell_bits), _mm256_srli_epi32(c, 5), 4);
    const __m256i bit = _mm256_and_si256(
        _mm256_srlv_epi32(words, _mm256_and_si256(c, _mm256_set1_epi32(31))),
        _mm256_set1_epi32(1));
    return static_cast<unsigned>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(bit, _mm256_set1_epi32(1)))));
  }
  // The plain code between the steps is SSE code: clear the upper halves first.
  BW_LANES8 static void leave_vector() { _mm256_zeroupper(); }
};

#endif  // BW_X86

}  // namespace bw::lanes
