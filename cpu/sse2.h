// SSE2 operations whose WebAssembly translation is slow, in forms that give the same
// results there and stay the plain instruction on x86.
#pragma once

#include "cpu/cpu.h"

#if BW_SSE2
#include <climits>

#include <immintrin.h>
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace bw::cpu {

// _mm_cvttps_epi32: each lane truncated toward zero, INT_MIN where the value is NaN or
// does not fit an int.
inline __m128i truncate_ps(__m128 v) {
#if defined(__wasm_simd128__)
  // The toolchain's translation converts lane by lane through the C library. The
  // saturating conversion agrees wherever the value fits; the other lanes take
  // INT_MIN, as on x86.
  const v128_t t = wasm_i32x4_trunc_sat_f32x4(static_cast<v128_t>(v));
  const v128_t fits = wasm_f32x4_lt(wasm_f32x4_abs(static_cast<v128_t>(v)),
                                    wasm_f32x4_splat(2147483648.0f));
  return static_cast<__m128i>(wasm_v128_bitselect(t, wasm_i32x4_splat(INT_MIN), fits));
#else
  return _mm_cvttps_epi32(v);
#endif
}

}  // namespace bw::cpu

#endif  // BW_SSE2
