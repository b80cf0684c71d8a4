#include "render/trace.h"

#include <cmath>

#include "render/scene.h"
#include "render/vec.h"

namespace bw {

using namespace rv;

CameraBasis look_at_basis(Float3 eye, Float3 tgt, Float3 up) {
  CameraBasis b;
  b.forward = normalize_or_zero(sub(tgt, eye));
  b.right = normalize_or_zero(cross(b.forward, up));
  b.upv = cross(b.right, b.forward);
  return b;
}

Projection::Projection(int width, int height, float f_, float m_) : f(f_), m(m_) {
  inv_w = 1.0f / static_cast<float>(width);
  inv_h = 1.0f / static_cast<float>(height);
  h = static_cast<float>(height);
  k = (m * 0.57f + 1.0f) * f;
}

float Projection::column_x(int col) const { return 1.0f - static_cast<float>(2 * col) * inv_w; }

float Projection::row_y(int row) const {
  return (1.0f - static_cast<float>(2 * row) * inv_h) * h * inv_w;
}

Float3 camera_direction(const Projection& pr, const CameraBasis& basis, float x, float y,
                        float sin_theta, float cos_theta, float sin_phi, float cos_phi) {
  const float m = pr.m;
  const float rest = 1.0f - m;
  float cx = m * sin_theta + rest * x;
  float cy = m * sin_phi + rest * y;
  float cz = m * cos_theta * cos_phi + rest * pr.k;
  float len = std::sqrt(cx * cx + cy * cy + cz * cz);
  if (len == 0.0f) {
    cx = cy = cz = 0.0f;
  } else {
    cx = cx / len;
    cy = cy / len;
    cz = cz / len;
  }
  return {cx * basis.right.x + cy * basis.upv.x + cz * basis.forward.x,
          cx * basis.right.y + cy * basis.upv.y + cz * basis.forward.y,
          cx * basis.right.z + cy * basis.upv.z + cz * basis.forward.z};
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

float intersect_triangle(const Triangle& tri, const Ray& ray, float& u, float& v) {
  const Float3 e1 = sub(tri.p1, tri.p0);
  const Float3 e2 = sub(tri.p2, tri.p0);
  const Float3 pv = cross(ray.dir, e2);
  const float det = dot(e1, pv);
  if (std::fabs(det) < 0.00001f) return kInfinity;
  const float r = 1.0f / det;
  const Float3 tv = sub(ray.origin, tri.p0);
  const float uu = dot(tv, pv) * r;
  if (uu < 0.0f || uu > 1.0f) return kInfinity;
  const Float3 qv = cross(tv, e1);
  const float vv = dot(ray.dir, qv) * r;
  if (vv < 0.0f || uu + vv > 1.0f) return kInfinity;
  const float t = dot(e2, qv) * r;
  if (t <= 0.00001f) return kInfinity;
  u = uu;
  v = vv;
  return t;
}

}  // namespace bw
