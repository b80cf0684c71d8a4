// Lane types for the tracer's step functions (render/steps.h): one float, four floats
// (SSE2), eight floats as two halves of four (SSE2) or eight floats (AVX2), each with
// the same arithmetic, comparisons and masks, so one template body gives the plain
// form and the vector forms of a step.
// Every operation is the single IEEE operation of the plain form, lane by lane (no
// fused multiply-adds, a true division), which is what keeps the vector forms bit for
// bit equal to the plain one.
//
// A comparison gives a mask: bool for a float, all-ones lanes for the vector types.
// Ordered comparisons are false where a NaN is involved and != is true there, as for
// plain floats.
#pragma once

#include <cmath>

#include "cpu/cpu.h"

#if BW_SSE2
#include <immintrin.h>
#endif

namespace bw::lanes {

// ---- One float ----

inline float abs(float a) { return std::fabs(a); }
inline float sqrt(float a) { return std::sqrt(a); }
// `a` where the mask is set, else `b`.
inline float select(bool m, float a, float b) { return m ? a : b; }
// True when every lane in `lanes` is set (a float has one lane).
inline bool all_of(bool m, unsigned /*lanes*/) { return m; }
inline unsigned bits(bool m) { return m ? 1u : 0u; }
// Not a, and b; not a.
inline bool and_not(bool a, bool b) { return !a && b; }
inline bool inverse(bool a) { return !a; }
// rv::min2 / rv::max2: the argument order decides the NaN and signed-zero cases.
inline float min2(float a, float b) { return (b < a) ? b : a; }
inline float max2(float a, float b) { return (a < b) ? b : a; }

#if BW_SSE2

// ---- Four floats, SSE2 (every x86-64 has it; WebAssembly's 128-bit vectors too) ----

struct M4 {
  __m128 m;
};
struct F4 {
  __m128 v;
  F4() = default;
  explicit F4(__m128 a) : v(a) {}
  F4(float a) : v(_mm_set1_ps(a)) {}  // every lane
  static F4 load(const float* p) { return F4(_mm_load_ps(p)); }
  void store(float* p) const { _mm_store_ps(p, v); }
};
inline F4 operator+(F4 a, F4 b) { return F4(_mm_add_ps(a.v, b.v)); }
inline F4 operator-(F4 a, F4 b) { return F4(_mm_sub_ps(a.v, b.v)); }
inline F4 operator*(F4 a, F4 b) { return F4(_mm_mul_ps(a.v, b.v)); }
inline F4 operator/(F4 a, F4 b) { return F4(_mm_div_ps(a.v, b.v)); }
inline M4 operator<(F4 a, F4 b) { return {_mm_cmplt_ps(a.v, b.v)}; }
inline M4 operator>(F4 a, F4 b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
inline M4 operator<=(F4 a, F4 b) { return {_mm_cmple_ps(a.v, b.v)}; }
inline M4 operator>=(F4 a, F4 b) { return {_mm_cmpge_ps(a.v, b.v)}; }
inline M4 operator==(F4 a, F4 b) { return {_mm_cmpeq_ps(a.v, b.v)}; }
inline M4 operator!=(F4 a, F4 b) { return {_mm_cmpneq_ps(a.v, b.v)}; }
inline M4 operator|(M4 a, M4 b) { return {_mm_or_ps(a.m, b.m)}; }
inline M4 operator&(M4 a, M4 b) { return {_mm_and_ps(a.m, b.m)}; }
inline F4 abs(F4 a) { return F4(_mm_and_ps(a.v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)))); }
inline F4 sqrt(F4 a) { return F4(_mm_sqrt_ps(a.v)); }
inline F4 select(M4 m, F4 a, F4 b) {
  return F4(_mm_or_ps(_mm_and_ps(m.m, a.v), _mm_andnot_ps(m.m, b.v)));
}
inline unsigned bits(M4 m) { return static_cast<unsigned>(_mm_movemask_ps(m.m)); }
inline bool all_of(M4 m, unsigned lanes) { return (bits(m) & lanes) == lanes; }
inline M4 and_not(M4 a, M4 b) { return {_mm_andnot_ps(a.m, b.m)}; }
inline M4 inverse(M4 a) { return {_mm_andnot_ps(a.m, _mm_castsi128_ps(_mm_set1_epi32(-1)))}; }
// As for eight lanes below: min2(a, b) is min_ps(b, a), max2(a, b) is max_ps(b, a).
inline F4 min2(F4 a, F4 b) { return F4(_mm_min_ps(b.v, a.v)); }
inline F4 max2(F4 a, F4 b) { return F4(_mm_max_ps(b.v, a.v)); }

// ---- Eight floats as two halves of four (the baseline tier's eight-lane pipeline) ----

struct M4x2 {
  M4 lo, hi;
};
struct F4x2 {
  F4 lo, hi;
  F4x2() = default;
  F4x2(F4 a, F4 b) : lo(a), hi(b) {}
  F4x2(float a) : lo(a), hi(a) {}  // every lane
  static F4x2 load(const float* p) { return {F4::load(p), F4::load(p + 4)}; }
  static F4x2 loadu(const float* p) { return {F4(_mm_loadu_ps(p)), F4(_mm_loadu_ps(p + 4))}; }
  void store(float* p) const {
    lo.store(p);
    hi.store(p + 4);
  }
};
#define BW_HALVES_OP(R, op) \
  inline R operator op(F4x2 a, F4x2 b) { return {a.lo op b.lo, a.hi op b.hi}; }
BW_HALVES_OP(F4x2, +)
BW_HALVES_OP(F4x2, -)
BW_HALVES_OP(F4x2, *)
BW_HALVES_OP(F4x2, /)
BW_HALVES_OP(M4x2, <)
BW_HALVES_OP(M4x2, >)
BW_HALVES_OP(M4x2, <=)
BW_HALVES_OP(M4x2, >=)
BW_HALVES_OP(M4x2, ==)
BW_HALVES_OP(M4x2, !=)
#undef BW_HALVES_OP
inline M4x2 operator|(M4x2 a, M4x2 b) { return {a.lo | b.lo, a.hi | b.hi}; }
inline M4x2 operator&(M4x2 a, M4x2 b) { return {a.lo & b.lo, a.hi & b.hi}; }
inline F4x2 abs(F4x2 a) { return {abs(a.lo), abs(a.hi)}; }
inline F4x2 sqrt(F4x2 a) { return {sqrt(a.lo), sqrt(a.hi)}; }
inline F4x2 select(M4x2 m, F4x2 a, F4x2 b) {
  return {select(m.lo, a.lo, b.lo), select(m.hi, a.hi, b.hi)};
}
inline unsigned bits(M4x2 m) { return bits(m.lo) | bits(m.hi) << 4; }
inline bool all_of(M4x2 m, unsigned lanes) { return (bits(m) & lanes) == lanes; }
inline M4x2 and_not(M4x2 a, M4x2 b) { return {and_not(a.lo, b.lo), and_not(a.hi, b.hi)}; }
inline M4x2 inverse(M4x2 a) { return {inverse(a.lo), inverse(a.hi)}; }
inline F4x2 min2(F4x2 a, F4x2 b) { return {min2(a.lo, b.lo), min2(a.hi, b.hi)}; }
inline F4x2 max2(F4x2 a, F4x2 b) { return {max2(a.lo, b.lo), max2(a.hi, b.hi)}; }

#endif  // BW_SSE2

#if BW_X86

// ---- Eight floats, AVX2 (only inside functions compiled for it) ----

#define BW_LANES8 BW_TARGET_AVX2 __attribute__((always_inline)) inline

struct M8 {
  __m256 m;
};
struct F8 {
  __m256 v;
  F8() = default;
  BW_LANES8 explicit F8(__m256 a) : v(a) {}
  BW_LANES8 F8(float a) : v(_mm256_set1_ps(a)) {}  // every lane
  BW_LANES8 static F8 load(const float* p) { return F8(_mm256_load_ps(p)); }
  BW_LANES8 static F8 loadu(const float* p) { return F8(_mm256_loadu_ps(p)); }
  BW_LANES8 void store(float* p) const { _mm256_store_ps(p, v); }
};
BW_LANES8 F8 operator+(F8 a, F8 b) { return F8(_mm256_add_ps(a.v, b.v)); }
BW_LANES8 F8 operator-(F8 a, F8 b) { return F8(_mm256_sub_ps(a.v, b.v)); }
BW_LANES8 F8 operator*(F8 a, F8 b) { return F8(_mm256_mul_ps(a.v, b.v)); }
BW_LANES8 F8 operator/(F8 a, F8 b) { return F8(_mm256_div_ps(a.v, b.v)); }
BW_LANES8 M8 operator<(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
BW_LANES8 M8 operator>(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)}; }
BW_LANES8 M8 operator<=(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LE_OQ)}; }
BW_LANES8 M8 operator>=(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GE_OQ)}; }
BW_LANES8 M8 operator==(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ)}; }
BW_LANES8 M8 operator!=(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_NEQ_UQ)}; }
BW_LANES8 M8 operator|(M8 a, M8 b) { return {_mm256_or_ps(a.m, b.m)}; }
BW_LANES8 M8 operator&(M8 a, M8 b) { return {_mm256_and_ps(a.m, b.m)}; }
BW_LANES8 F8 abs(F8 a) {
  return F8(_mm256_and_ps(a.v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))));
}
BW_LANES8 F8 sqrt(F8 a) { return F8(_mm256_sqrt_ps(a.v)); }
BW_LANES8 F8 select(M8 m, F8 a, F8 b) { return F8(_mm256_blendv_ps(b.v, a.v, m.m)); }
BW_LANES8 unsigned bits(M8 m) { return static_cast<unsigned>(_mm256_movemask_ps(m.m)); }
BW_LANES8 bool all_of(M8 m, unsigned lanes) { return (bits(m) & lanes) == lanes; }
BW_LANES8 M8 and_not(M8 a, M8 b) { return {_mm256_andnot_ps(a.m, b.m)}; }
BW_LANES8 M8 inverse(M8 a) {
  return {_mm256_andnot_ps(a.m, _mm256_castsi256_ps(_mm256_set1_epi32(-1)))};
}
// min_ps(x, y) is x < y ? x : y, so min2(a, b) = (b < a) ? b : a is min_ps(b, a);
// max_ps(x, y) is x > y ? x : y, so max2(a, b) = (a < b) ? b : a is max_ps(b, a).
BW_LANES8 F8 min2(F8 a, F8 b) { return F8(_mm256_min_ps(b.v, a.v)); }
BW_LANES8 F8 max2(F8 a, F8 b) { return F8(_mm256_max_ps(b.v, a.v)); }

#endif  // BW_X86

#if BW_X86 && BW_AVX512

// ---- Sixteen floats, AVX-512 (only inside functions compiled for it): what the
// triangle test needs ----

#define BW_LANES16 BW_TARGET_AVX512 __attribute__((always_inline)) inline

struct M16 {
  __mmask16 m;
};
struct F16 {
  __m512 v;
  F16() = default;
  BW_LANES16 explicit F16(__m512 a) : v(a) {}
  BW_LANES16 F16(float a) : v(_mm512_set1_ps(a)) {}  // every lane
  // Lanes 0-7 from lo, 8-15 from hi.
  BW_LANES16 static F16 join(__m256 lo, __m256 hi) {
    // The masked insert: the plain one leaves lanes undefined in a way some compilers
    // warn about.
    const __m512d low = _mm512_castpd256_pd512(_mm256_castps_pd(lo));
    return F16(_mm512_castpd_ps(_mm512_mask_insertf64x4(low, 0xff, low, _mm256_castps_pd(hi), 1)));
  }
  BW_LANES16 void store(float* p) const { _mm512_store_ps(p, v); }
};
BW_LANES16 F16 operator+(F16 a, F16 b) { return F16(_mm512_add_ps(a.v, b.v)); }
BW_LANES16 F16 operator-(F16 a, F16 b) { return F16(_mm512_sub_ps(a.v, b.v)); }
BW_LANES16 F16 operator*(F16 a, F16 b) { return F16(_mm512_mul_ps(a.v, b.v)); }
BW_LANES16 F16 operator/(F16 a, F16 b) { return F16(_mm512_div_ps(a.v, b.v)); }
BW_LANES16 M16 operator<(F16 a, F16 b) { return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_LT_OQ)}; }
BW_LANES16 M16 operator>(F16 a, F16 b) { return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_GT_OQ)}; }
BW_LANES16 M16 operator<=(F16 a, F16 b) { return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_LE_OQ)}; }
BW_LANES16 M16 operator|(M16 a, M16 b) { return {static_cast<__mmask16>(a.m | b.m)}; }
BW_LANES16 F16 abs(F16 a) {
  return F16(_mm512_castsi512_ps(
      _mm512_and_si512(_mm512_castps_si512(a.v), _mm512_set1_epi32(0x7fffffff))));
}
BW_LANES16 unsigned bits(M16 m) { return m.m; }
BW_LANES16 bool all_of(M16 m, unsigned lanes) { return (bits(m) & lanes) == lanes; }
BW_LANES16 M16 and_not(M16 a, M16 b) { return {static_cast<__mmask16>(~a.m & b.m)}; }

#endif  // BW_X86 && BW_AVX512

// The mask type of lane type T.
template <class T>
using Mask = decltype(T() < T());

}  // namespace bw::lanes
