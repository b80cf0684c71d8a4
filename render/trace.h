// Rays, hits, the camera basis and primary directions.
// All single precision, every product and sum in the order written here: the pixels
// these feed are compared byte for byte.
#pragma once

#include <cstdint>
#include <limits>

#include "mesh/float3.h"
#include "mesh/mesh.h"

namespace bw {

struct Scene;

inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct Ray {
  Float3 origin;
  Float3 dir;  // hit distances are in multiples of its length
  Float3 inv;  // 1 / dir per component, filled by whoever makes the ray
};

struct Hit {
  float distance = kInfinity;  // +infinity: no hit
  std::int32_t triangle = -1;  // index into the scene's triangles; -1: no hit
  float u = 0.0f;              // barycentric weights of p1 and p2
  float v = 0.0f;
};

// Columns are the camera axes; a camera-space (x, y, z) maps to
// x * right + y * upv + z * forward.
struct CameraBasis {
  Float3 right, upv, forward;
};

// forward = normalised (tgt - eye), right = normalised (forward x up), upv = right x
// forward (not normalised again); a zero-length vector stays zero.
CameraBasis look_at_basis(Float3 eye, Float3 tgt, Float3 up);

// The per-image and per-row parts of the primary-ray mapping, so a pixel loop can
// hoist them: x = 1 - (2 col)(1/W), y = (1 - (2 row)(1/H)) H (1/W), k = (m 0.57 + 1) f.
struct Projection {
  float inv_w = 0.0f, inv_h = 0.0f, h = 0.0f;
  float f = 0.0f, m = 0.0f, k = 0.0f;
  Projection(int width, int height, float f, float m);
  float column_x(int col) const;
  float row_y(int row) const;
};

// Camera-space direction blended between the angular and the planar projection,
// normalised, then turned into the world by the basis. sin/cos of theta = x k and
// phi = y k are passed in so loops can compute them once per column or row.
Float3 camera_direction(const Projection& pr, const CameraBasis& basis, float x, float y,
                        float sin_theta, float cos_theta, float sin_phi, float cos_phi);

// The primary direction of pixel (col, row) of a width x height image.
Float3 primary_direction(const Scene& scene, const CameraBasis& basis, int width, int height,
                         int col, int row);

// A ray from `origin` along `dir` with its reciprocal filled in.
Ray make_ray(Float3 origin, Float3 dir);

}  // namespace bw
