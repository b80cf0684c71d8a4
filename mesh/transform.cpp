// Per-frame object transforms. Every product and sum below is single precision in
// the order written: the tracer's pictures are byte-exact, so the geometry is too.
#include <algorithm>
#include <cmath>

#include "mesh/mesh.h"

namespace bw {

namespace {

struct Mat3 {
  float m[3][3];
};

// M * v, each row summed left to right.
Float3 mul(const Mat3& M, Float3 v) {
  return {M.m[0][0] * v.x + M.m[0][1] * v.y + M.m[0][2] * v.z,
          M.m[1][0] * v.x + M.m[1][1] * v.y + M.m[1][2] * v.z,
          M.m[2][0] * v.x + M.m[2][1] * v.y + M.m[2][2] * v.z};
}

Float3 apply(const Mat3& M, Float3 p, Float3 trans) {
  Float3 q = mul(M, p);
  return {q.x + trans.x, q.y + trans.y, q.z + trans.z};
}

// No translation term at all: adding zero would turn a -0 component into +0.
Float3 turn_normal(const Mat3& M, Float3 n) { return unit(mul(M, n)); }

// One corner moved along the wave: the travel distance comes from the corner as it
// was before this step.
Float3 wobble_point(Float3 p, float t, Float3 f, Float3 s) {
  float d = s.x * p.x + s.y * p.y + s.z * p.z;
  return {p.x + std::sin(f.x * d + t) * s.x, p.y + std::sin(f.y * d + t) * s.y,
          p.z + std::sin(f.z * d + t) * s.z};
}

}  // namespace

void reset_object(MeshObject& obj) {
  std::size_t n = std::min(obj.base_triangles.size(), obj.triangles.size());
  std::copy(obj.base_triangles.begin(), obj.base_triangles.begin() + static_cast<long>(n),
            obj.triangles.begin());
}

// M = scl * R with R = Rx(-rot.x) * Rz(rot.z) * Ry(-rot.y) on column vectors: turn
// about y, then z, then x. Models were mirrored in z on loading, so in the file's own
// frame this is Rx(rot.x) * Rz(rot.z) * Ry(rot.y).
void transform_object(MeshObject& obj, Float3 trans, Float3 rot, float scl) {
  const float cx = std::cos(rot.x), sx = std::sin(rot.x);
  const float cy = std::cos(rot.y), sy = std::sin(rot.y);
  const float cz = std::cos(rot.z), sz = std::sin(rot.z);
  const float r[3][3] = {
      {cy * cz, -sz, -sy * cz},
      {cx * cy * sz + sx * sy, cx * cz, cy * sx - cx * sy * sz},
      {cx * sy - sx * cy * sz, -sx * cz, cx * cy + sx * sy * sz},
  };
  Mat3 M;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) M.m[i][j] = scl * r[i][j];

  for (Triangle& t : obj.triangles) {
    t.p0 = apply(M, t.p0, trans);
    t.p1 = apply(M, t.p1, trans);
    t.p2 = apply(M, t.p2, trans);
    t.normal0 = turn_normal(M, t.normal0);
    t.normal1 = turn_normal(M, t.normal1);
    t.normal2 = turn_normal(M, t.normal2);
  }
}

void wobble_object(MeshObject& obj, float t, Float3 f, Float3 s) {
  for (Triangle& tri : obj.triangles) {
    tri.p0 = wobble_point(tri.p0, t, f, s);
    tri.p1 = wobble_point(tri.p1, t, f, s);
    tri.p2 = wobble_point(tri.p2, t, f, s);
    // Smooth normals no longer fit the bent surface: each triangle shows its own.
    Float3 e1{tri.p1.x - tri.p0.x, tri.p1.y - tri.p0.y, tri.p1.z - tri.p0.z};
    Float3 e2{tri.p2.x - tri.p0.x, tri.p2.y - tri.p0.y, tri.p2.z - tri.p0.z};
    Float3 n = unit(
        {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x});
    tri.normal0 = tri.normal1 = tri.normal2 = n;
  }
}

void reset_object(MeshModule& mod, int obj) {
  if (MeshObject* o = mod.object(obj)) reset_object(*o);
}

void transform_object(MeshModule& mod, int obj, Float3 trans, Float3 rot, float scl) {
  if (MeshObject* o = mod.object(obj)) transform_object(*o, trans, rot, scl);
}

void wobble_object(MeshModule& mod, int obj, float t, Float3 f, Float3 s) {
  if (MeshObject* o = mod.object(obj)) wobble_object(*o, t, f, s);
}

}  // namespace bw
