// Single-precision vector helpers for the tracer. Every product and sum is formed left
// to right exactly as written, because pixels are compared byte for byte.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

#include "mesh/float3.h"

namespace bw::rv {

inline Float3 add(Float3 a, Float3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Float3 sub(Float3 a, Float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Float3 mul(Float3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Float3 mul(Float3 a, Float3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline Float3 neg(Float3 a) { return {-a.x, -a.y, -a.z}; }
inline float dot(Float3 a, Float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Float3 cross(Float3 a, Float3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(Float3 a) { return std::sqrt(dot(a, a)); }
// Component-wise division by the length; zero stays zero.
inline Float3 normalize_or_zero(Float3 a) {
  float len = length(a);
  if (len == 0.0f) return {0.0f, 0.0f, 0.0f};
  return {a.x / len, a.y / len, a.z / len};
}
inline Float3 reciprocal(Float3 a) { return {1.0f / a.x, 1.0f / a.y, 1.0f / a.z}; }

// a + b * s, the way ray points are formed.
inline Float3 madd(Float3 a, Float3 b, float s) {
  return {a.x + b.x * s, a.y + b.y * s, a.z + b.z * s};
}

// Float to int32 the way the processor's truncating conversion does it: values that
// do not fit (infinities, NaN, |v| >= 2^31) give INT_MIN. Defined for every input.
inline std::int32_t to_int32(float v) {
  if (v >= -2147483648.0f && v < 2147483648.0f) return static_cast<std::int32_t>(v);
  return INT_MIN;
}

// to_int32(floor(v)) without a call into the maths library (x86-64 has no rounding
// instruction before SSE4.1): truncate, then step down when that went up. Exact: a
// float of magnitude 2^23 or more is an integer already.
inline std::int32_t floor_to_int32(float v) {
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return INT_MIN;
  std::int32_t i = static_cast<std::int32_t>(v);
  if (static_cast<float>(i) > v) --i;
  return i;
}

// floor, converted as above, clamped to 0..n-1 (INT_MIN lands on 0).
inline int cell_index(float v, int n) {
  int i = floor_to_int32(v);
  if (i < 0) return 0;
  if (i >= n) return n - 1;
  return i;
}

// std::min / std::max argument order, spelled out: NaN handling depends on it.
inline float min2(float a, float b) { return (b < a) ? b : a; }
inline float max2(float a, float b) { return (a < b) ? b : a; }

}  // namespace bw::rv
