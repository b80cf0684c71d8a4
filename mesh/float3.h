// Three single-precision floats: positions, normals, colours, script vectors.
#pragma once

namespace bw {

struct Float3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  friend bool operator==(const Float3&, const Float3&) = default;
};

}  // namespace bw
