/*
 * Implements trace.h's camera basis, projection constants, primary directions and ray
 * construction. primary_direction builds a Projection, derives the pixel's x, y and the angles x k
 * and y k, then hands them to camera_direction, whose arithmetic is the plain-lane step shared
 * with the eight-lane pipeline.
 */
#include "render/trace.h"

#include <cmath>

#include "render/scene.h"
#include "render/steps.h"
#include "render/vec.h"

namespace bw {

using namespace rv;

CameraBasis look_at_basis(Float3 eye, Float3 tgt, Float3 up) {
  CameraBasis b;
  b.forward = normalize_or_zero(sub(tgt, eye));
  b.right = normalize_or_zero(cross(b.forward, up));
  // right is a unit vector perpendicular to forward, so their cross product needs no second
  // normalisation.
  b.upv = cross(b.right, b.forward);
  return b;
}

Projection::Projection(int width, int height, float f_, float m_) : f(f_), m(m_) {
  inv_w = 1.0f / static_cast<float>(width);
  inv_h = 1.0f / static_cast<float>(height);
  h = static_cast<float>(height);
  k = (m * 0.57f + 1.0f) * f;
}

// Example: width 4 gives col 0 → 1 and col 3 → -0.5.
float Projection::column_x(int col) const { return 1.0f - static_cast<float>(2 * col) * inv_w; }

float Projection::row_y(int row) const {
  // The H/W factor keeps pixels square: height 2, width 4, row 0 → 0.5.
  return (1.0f - static_cast<float>(2 * row) * inv_h) * h * inv_w;
}

Float3 camera_direction(const Projection& pr, const CameraBasis& basis, float x, float y,
                        float sin_theta, float cos_theta, float sin_phi, float cos_phi) {
  Float3 d;
  // Calls the same step the packet pipeline uses, so both give identical bytes.
  lanes::plain::camera_direction(pr, basis, x, y, sin_theta, cos_theta, sin_phi, cos_phi, d.x, d.y,
                                 d.z);
  return d;
}

Float3 primary_direction(const Scene& scene, const CameraBasis& basis, int width, int height,
                         int col, int row) {
  Projection pr(width, height, scene.f, scene.m);
  float x = pr.column_x(col);
  float y = pr.row_y(row);
  float theta = x * pr.k;
  float phi = y * pr.k;
  return camera_direction(pr, basis, x, y, std::sin(theta), std::cos(theta), std::sin(phi),
                          std::cos(phi));
}

Ray make_ray(Float3 origin, Float3 dir) { return {origin, dir, reciprocal(dir)}; }

}  // namespace bw
