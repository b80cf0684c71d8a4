// Three single-precision floats: positions, normals, colours, script vectors.
#pragma once

#include <cmath>

namespace bw {

struct Float3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  friend bool operator==(const Float3&, const Float3&) = default;
};

// v scaled to unit length through its reciprocal length; (0, 0, 0) stays. Loading
// and transforming use this one formula, so a normal comes out bit for bit the same
// whichever of them made it.
inline Float3 unit(Float3 v) {
  float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (len == 0.0f) return {0.0f, 0.0f, 0.0f};
  float inv = 1.0f / len;
  return {v.x * inv, v.y * inv, v.z * inv};
}

}  // namespace bw
