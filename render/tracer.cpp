#include "render/tracer.h"

#include <algorithm>
#include <cmath>

#include "image/image.h"
#include "render/scene.h"
#include "render/vec.h"

namespace bw {

using namespace rv;

// ---- Samplers ----

namespace {

// Byte offset of the nearest texel, wrapped; -1 for an image without pixels.
std::int64_t texel_offset(const Image* img, float u, float v) {
  if (!img || img->width <= 0 || img->height <= 0 || img->channels <= 0) return -1;
  const std::int64_t needed =
      std::int64_t{img->width} * img->height * img->channels;
  if (static_cast<std::int64_t>(img->pixels.size()) < needed) return -1;
  int x = to_int32(std::floor(u * static_cast<float>(img->width))) % img->width;
  if (x < 0) x += img->width;
  int y = to_int32(std::floor(v * static_cast<float>(img->height))) % img->height;
  if (y < 0) y += img->height;
  return (std::int64_t{y} * img->width + x) * img->channels;
}

}  // namespace

Float3 sample_color(const Image* img, float u, float v) {
  std::int64_t at = texel_offset(img, u, v);
  if (at < 0) return {0.0f, 0.0f, 0.0f};
  const std::uint8_t* px = img->pixels.data() + at;
  if (img->channels < 3) {
    float g = static_cast<float>(px[0]) * kByteScale;
    return {g, g, g};
  }
  return {static_cast<float>(px[2]) * kByteScale, static_cast<float>(px[1]) * kByteScale,
          static_cast<float>(px[0]) * kByteScale};
}

float sample_grey(const Image* img, float u, float v) {
  std::int64_t at = texel_offset(img, u, v);
  if (at < 0) return 0.0f;
  return static_cast<float>(img->pixels[static_cast<std::size_t>(at)]) * kByteScale;
}

// ---- Preparation ----

void Tracer::prepare(const Scene& scene) {
  scene_ = &scene;
  const std::size_t n = scene.triangles.size();
  tri_material_.resize(n);

  const int material_count = scene.material_lookup ? scene.material_lookup->material_count() : 0;
  materials_.resize(static_cast<std::size_t>(material_count) + 1);
  auto resolve = [&](ShadeMaterial& sm, const Material& m) {
    sm.mat = m;
    sm.ambient_used = m.ambient_tex > 0;
    sm.diffuse_used = m.diffuse_tex > 0;
    sm.specular_used = m.specular_tex > 0;
    sm.transmittance_used = m.transmittance_tex > 0;
    sm.normal_from_tex = m.normal_tex > 0;
    sm.ambient_tex = sm.ambient_used ? lookup_image(scene, m.ambient_tex) : nullptr;
    sm.diffuse_tex = sm.diffuse_used ? lookup_image(scene, m.diffuse_tex) : nullptr;
    sm.specular_tex = sm.specular_used ? lookup_image(scene, m.specular_tex) : nullptr;
    sm.transmittance_tex =
        sm.transmittance_used ? lookup_image(scene, m.transmittance_tex) : nullptr;
    sm.normal_tex = sm.normal_from_tex ? lookup_image(scene, m.normal_tex) : nullptr;
  };
  for (int i = 0; i < material_count; ++i) {
    resolve(materials_[static_cast<std::size_t>(i)], lookup_material(scene, i));
  }
  // The last slot stands for every index outside the table.
  resolve(materials_.back(), lookup_material(scene, -1));

  for (std::size_t i = 0; i < n; ++i) {
    const int m = scene.triangles[i].material;
    tri_material_[i] = (m >= 0 && m < material_count) ? m : material_count;
  }
  if (scene.revision == 0 || scene.revision != packed_revision_) pack_cells(scene);
  flare_ = scene.t > 0 ? lookup_image(scene, scene.t) : nullptr;
}

// ---- Intersection and the grid walk ----

float Tracer::intersect(std::int32_t tri, const Ray& ray, float& u, float& v) const {
  const TriRecord& t = tris_[static_cast<std::size_t>(tri)];
  const Float3 pv = cross(ray.dir, t.e2);
  const float det = dot(t.e1, pv);
  if (std::fabs(det) < 0.00001f) return kInfinity;
  const float r = 1.0f / det;
  const Float3 tv = sub(ray.origin, t.p0);
  const float uu = dot(tv, pv) * r;
  if (uu < 0.0f || uu > 1.0f) return kInfinity;
  const Float3 qv = cross(tv, t.e1);
  const float vv = dot(ray.dir, qv) * r;
  if (vv < 0.0f || uu + vv > 1.0f) return kInfinity;
  const float d = dot(t.e2, qv) * r;
  if (d <= 0.00001f) return kInfinity;
  u = uu;
  v = vv;
  return d;
}

// Copies every cell's entries, in list order, into blocks of eight lanes; padding
// lanes never hit. Triangle records are formed once, so each lane holds exactly the
// edges the plain test computes.
void Tracer::pack_cells(const Scene& scene) {
  const std::size_t n = scene.triangles.size();
  tris_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Triangle& t = scene.triangles[i];
    tris_[i] = {t.p0, sub(t.p1, t.p0), sub(t.p2, t.p0)};
  }
  const std::vector<GridCell>& cells = scene.grid.cells;
  cell_block_.resize(cells.size() + 1);
  std::int32_t blocks = 0;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    cell_block_[c] = blocks;
    blocks += (cells[c].count + detail::kBlockLanes - 1) / detail::kBlockLanes;
  }
  cell_block_[cells.size()] = blocks;
  blocks_.resize(static_cast<std::size_t>(blocks));
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const GridCell& cell = cells[c];
    detail::TriBlock* b = blocks_.data() + cell_block_[c];
    for (int j = 0; j < cell.count; ++j) {
      const int lane = j % detail::kBlockLanes;
      if (lane == 0) detail::clear_block(b[j / detail::kBlockLanes]);
      const std::int32_t k = cell.items[static_cast<std::size_t>(j)];
      // Entries past the triangle count cannot occur through the scene operations;
      // a padding lane keeps a damaged cell from reading outside the records.
      if (k < 0 || static_cast<std::size_t>(k) >= n) continue;
      const TriRecord& t = tris_[static_cast<std::size_t>(k)];
      detail::set_lane(b[j / detail::kBlockLanes], lane, k, t.p0, t.e1, t.e2);
    }
  }
  packed_revision_ = scene.revision;
}

Hit Tracer::walk_grid(const Ray& ray, float max_dist) const { return walk_cells(ray, max_dist); }

Hit Tracer::walk_cells(const Ray& ray, float max_dist) const {
  Hit hit;
  const SceneGrid& g = scene_->grid;
  const Float3 bmin = g.bounds.min;
  const Float3 bmax = g.bounds.max;
  const Float3 o = ray.origin;
  const Float3 d = ray.dir;

  // Entry point: the origin when inside (faces included), else the slab test.
  Float3 entry;
  if (bmin.x <= o.x && o.x <= bmax.x && bmin.y <= o.y && o.y <= bmax.y && bmin.z <= o.z &&
      o.z <= bmax.z) {
    entry = o;
  } else {
    auto slab = [](float lo, float hi, float orig, float dir, float& t0, float& t1) {
      float near = dir >= 0.0f ? lo : hi;
      float far = dir >= 0.0f ? hi : lo;
      float rcp = 1.0f / dir;
      t0 = (near - orig) * rcp;
      t1 = (far - orig) * rcp;
    };
    float tx0, tx1, ty0, ty1, tz0, tz1;
    slab(bmin.x, bmax.x, o.x, d.x, tx0, tx1);
    slab(bmin.y, bmax.y, o.y, d.y, ty0, ty1);
    if (tx0 > ty1 || ty0 > tx1) return hit;
    float t0 = max2(ty0, tx0);
    float t1 = min2(ty1, tx1);
    slab(bmin.z, bmax.z, o.z, d.z, tz0, tz1);
    if (t0 > tz1 || tz0 > t1) return hit;
    t0 = max2(tz0, t0);
    t1 = min2(tz1, t1);
    float te;
    if (t0 >= 0.0f) {
      te = t0;
    } else if (t1 >= 0.0f) {
      te = t1;
    } else {
      return hit;
    }
    if (te == kInfinity) return hit;
    entry = madd(o, d, te);
  }

  const int nx = g.nx, ny = g.ny, nz = g.nz;
  int ix = cell_index((entry.x - bmin.x) * static_cast<float>(nx) / (bmax.x - bmin.x), nx);
  int iy = cell_index((entry.y - bmin.y) * static_cast<float>(ny) / (bmax.y - bmin.y), ny);
  int iz = cell_index((entry.z - bmin.z) * static_cast<float>(nz) / (bmax.z - bmin.z), nz);

  const Float3 cs = g.cell_size;
  const Float3 inv = ray.inv;
  auto setup = [](float dir, int n, int i, float lo, float orig, float size, float rcp, int& step,
                  int& stop, float& tmax, float& delta) {
    if (dir >= 0.0f) {
      step = 1;
      stop = n;
      tmax = ((lo - orig) + size * static_cast<float>(i) + size) * rcp;
    } else {
      step = -1;
      stop = -1;
      tmax = ((lo - orig) + size * static_cast<float>(i)) * rcp;
    }
    delta = std::fabs(size * rcp);
  };
  int sx, sy, sz, ex, ey, ez;
  float tx, ty, tz, dx, dy, dz;
  setup(d.x, nx, ix, bmin.x, o.x, cs.x, inv.x, sx, ex, tx, dx);
  setup(d.y, ny, iy, bmin.y, o.y, cs.y, inv.y, sy, ey, ty, dy);
  setup(d.z, nz, iz, bmin.z, o.z, cs.z, inv.z, sz, ez, tz, dz);

  // The walk, with the axis choice written as selects rather than branches (it is
  // data dependent and would mispredict on almost every step). Per axis: the next
  // boundary, its increment, the cell index step and the cells left before the
  // stop value.
  float tm[3] = {tx, ty, tz};
  const float delta[3] = {dx, dy, dz};
  const int cell_step[3] = {sx, sy * nx, sz * nx * ny};
  int left[3] = {sx > 0 ? nx - 1 - ix : ix, sy > 0 ? ny - 1 - iy : iy,
                 sz > 0 ? nz - 1 - iz : iz};
  (void)ex;
  (void)ey;
  (void)ez;
  int cell = (iz * ny + iy) * nx + ix;
  const std::int32_t* cell_block = cell_block_.data();
  const detail::TriBlock* blocks = blocks_.data();

  for (;;) {
    const float t0 = tm[0], t1 = tm[1], t2 = tm[2];
    const float exit = min2(min2(t0, t1), t2) + 0.001f;
    if (exit > max_dist) break;
    const std::int32_t first = cell_block[cell], last = cell_block[cell + 1];
    if (first != last) {
      cell_test_(blocks + first, last - first, ray, exit, hit);
      // The first cell that accepts a hit ends the walk.
      if (hit.distance != kInfinity) break;
    }
    // x when tx < ty and tx < tz; y when not tx < ty and ty < tz; z otherwise.
    const int axy = t0 < t1 ? 0 : 1;
    const int a = (axy == 0 ? t0 : t1) < t2 ? axy : 2;
    if (left[a] == 0) break;
    --left[a];
    tm[a] += delta[a];
    cell += cell_step[a];
  }
  return hit;
}

// ---- Shading ----

Float3 Tracer::shadow_transmission(const Ray& ray, float max_dist) const {
  return shadow(ray, max_dist, 0);
}

Float3 Tracer::shadow(const Ray& ray, float max_dist, int layers) const {
  const Hit h = walk_cells(ray, max_dist);
  if (h.triangle < 0) return {1.0f, 1.0f, 1.0f};
  const std::size_t ti = static_cast<std::size_t>(h.triangle);
  const ShadeMaterial& sm = materials_[static_cast<std::size_t>(tri_material_[ti])];
  if ((sm.mat.illum & 1) == 0) return {0.0f, 0.0f, 0.0f};
  if (layers >= kMaxSeeThroughLayers) return {0.0f, 0.0f, 0.0f};
  Float3 tr = sm.mat.transmittance;
  if (sm.transmittance_used) {
    const Triangle& tri = scene_->triangles[ti];
    const float u = h.u, v = h.v, w = 1.0f - u - v;
    const float tu = w * tri.uv0.u + u * tri.uv1.u + v * tri.uv2.u;
    const float tv = w * tri.uv0.v + u * tri.uv1.v + v * tri.uv2.v;
    tr = mul(tr, sample_color(sm.transmittance_tex, tu, tv));
  }
  const Ray next{madd(ray.origin, ray.dir, h.distance + 0.01f), ray.dir, ray.inv};
  const float remaining = max_dist - h.distance - 0.01f;
  return mul(tr, shadow(next, remaining, layers + 1));
}

Float3 Tracer::trace_ray(const Ray& ray, int depth) const { return trace(ray, depth, 0); }

Float3 Tracer::trace(const Ray& ray, int depth, int layers) const {
  const Scene& sc = *scene_;
  const Hit h = walk_cells(ray, kInfinity);
  Float3 colour{0.0f, 0.0f, 0.0f};
  if (h.triangle >= 0) {
    const Float3 P = madd(ray.origin, ray.dir, h.distance);
    const std::size_t ti = static_cast<std::size_t>(h.triangle);
    const Triangle& tri = sc.triangles[ti];
    const ShadeMaterial& sm = materials_[static_cast<std::size_t>(tri_material_[ti])];
    const Material& mat = sm.mat;
    const float u = h.u, v = h.v, w = 1.0f - u - v;
    const float tu = w * tri.uv0.u + u * tri.uv1.u + v * tri.uv2.u;
    const float tv = w * tri.uv0.v + u * tri.uv1.v + v * tri.uv2.v;

    Float3 N;
    if (sm.normal_from_tex) {
      N = sample_color(sm.normal_tex, tu, tv);
    } else {
      N = {w * tri.normal0.x + u * tri.normal1.x + v * tri.normal2.x,
           w * tri.normal0.y + u * tri.normal1.y + v * tri.normal2.y,
           w * tri.normal0.z + u * tri.normal1.z + v * tri.normal2.z};
    }
    Float3 K = mat.specular;
    if (sm.specular_used) K = mul(K, sample_color(sm.specular_tex, tu, tv));
    const bool back = dot(ray.dir, N) > 0.0f;

    colour = mat.ambient;
    if (sm.ambient_used) colour = mul(colour, sample_color(sm.ambient_tex, tu, tv));

    if ((mat.illum & 1) != 0 && layers < kMaxSeeThroughLayers) {
      Float3 T = mat.transmittance;
      if (sm.transmittance_used) T = mul(T, sample_color(sm.transmittance_tex, tu, tv));
      if (dot(T, T) > 0.001f) {
        const Ray through{madd(P, ray.dir, 0.01f), ray.dir, ray.inv};
        colour = add(colour, mul(T, trace(through, depth, layers + 1)));
      }
    }

    if (back) N = neg(N);

    if ((mat.illum & 4) != 0 && depth < 2 && dot(K, K) > 0.001f) {
      const float s2 = 2.0f * dot(ray.dir, N);
      const Float3 R = sub(ray.dir, mul(N, s2));
      const Ray mirror = make_ray(madd(P, N, 0.001f), R);
      colour = add(colour, mul(K, trace(mirror, depth + 1, 0)));
    }

    if ((mat.illum & 2) != 0) {
      const Float3 L = sub(sc.p, P);
      const float dist = length(L);
      if (sc.r > dist) {
        Float3 Ldir{0.0f, 0.0f, 0.0f};
        if (dist != 0.0f) Ldir = mul(L, 1.0f / dist);
        if (!(sc.a != 0.0f && !(dot(sc.spot_axis, Ldir) > sc.a))) {
          const Ray to_light = make_ray(madd(P, N, 0.001f), Ldir);
          const Float3 S = shadow(to_light, dist, 0);
          if (dot(S, S) > 0.001f) {
            const float a1 = 1.0f - dist / sc.r;
            const float att = a1 * a1;
            Float3 D = mat.diffuse;
            if (sm.diffuse_used) D = mul(D, sample_color(sm.diffuse_tex, tu, tv));
            const float nl = max2(0.0f, dot(N, Ldir));
            const float sp = std::pow(nl, mat.shininess);
            colour.x = colour.x + (K.x * sp + D.x * nl) * sc.c.x * att * S.x;
            colour.y = colour.y + (K.y * sp + D.y * nl) * sc.c.y * att * S.y;
            colour.z = colour.z + (K.z * sp + D.z * nl) * sc.c.z * att * S.z;
          }
        }
      }
    }
  }

  // Glow: closest approach to the light, in front of whatever the ray hits.
  const float tc = dot(sub(sc.p, ray.origin), ray.dir);
  if (tc > 0.01f && h.distance > tc) {
    const Float3 Q = madd(ray.origin, ray.dir, tc);
    const float hd = length(sub(Q, sc.p));
    if (sc.s > hd) {
      const float g1 = 1.0f - hd / sc.s;
      float g = g1 * g1;
      if (sc.t > 0) {
        const Float3 A = cross(ray.dir, sc.up);
        const Float3 B = cross(ray.dir, A);
        const Float3 V = sub(sc.p, Q);
        const float inv_s = 1.0f / sc.s;
        const float fu = dot(A, V) * 0.5f * inv_s + 0.5f;
        const float fv = dot(B, V) * 0.5f * inv_s + 0.5f;
        g += sample_grey(flare_, fu, fv);
      }
      colour = add(colour, mul(sc.c, g));
    }
  }
  return colour;
}

// ---- Pixels ----

Float3 Tracer::render_pixel(int width, int height, int col, int row) const {
  const Scene& sc = *scene_;
  const CameraBasis basis = look_at_basis(sc.eye, sc.tgt, sc.up);
  const Float3 dir = primary_direction(sc, basis, width, height, col, row);
  return trace_ray(make_ray(sc.eye, dir), 0);
}

void Tracer::render_tile(Image& target, int x0, int x1, int y0, int y1, bool overwrite) const {
  const Scene& sc = *scene_;
  const int width = target.width;
  const CameraBasis basis = look_at_basis(sc.eye, sc.tgt, sc.up);
  const Projection pr(width, target.height, sc.f, sc.m);
  std::uint8_t* pixels = target.pixels.data();
  // sin and cos of theta depend on the column only: computed once per tile column,
  // in chunks so the scratch stays on the stack.
  constexpr int kChunk = 64;
  float sin_theta[kChunk], cos_theta[kChunk], xs[kChunk];
  for (int c0 = x0; c0 < x1; c0 += kChunk) {
    const int c1 = std::min(x1, c0 + kChunk);
    for (int col = c0; col < c1; ++col) {
      const float x = pr.column_x(col);
      const float theta = x * pr.k;
      xs[col - c0] = x;
      sin_theta[col - c0] = std::sin(theta);
      cos_theta[col - c0] = std::cos(theta);
    }
    for (int row = y0; row < y1; ++row) {
      const float y = pr.row_y(row);
      const float phi = y * pr.k;
      const float sin_phi = std::sin(phi), cos_phi = std::cos(phi);
      for (int col = c0; col < c1; ++col) {
        const int i = col - c0;
        const Float3 dir = camera_direction(pr, basis, xs[i], y, sin_theta[i], cos_theta[i],
                                            sin_phi, cos_phi);
        Float3 c = trace_ray(make_ray(sc.eye, dir), 0);
        c.x = min2(c.x, 1.0f);
        c.y = min2(c.y, 1.0f);
        c.z = min2(c.z, 1.0f);
        if (overwrite || c.x + c.y + c.z != 0.0f) {
          std::uint8_t* px = pixels + (static_cast<std::size_t>(row) * width + col) * 3;
          px[0] = static_cast<std::uint8_t>(to_int32(c.z * 255.0f) & 0xff);
          px[1] = static_cast<std::uint8_t>(to_int32(c.y * 255.0f) & 0xff);
          px[2] = static_cast<std::uint8_t>(to_int32(c.x * 255.0f) & 0xff);
        }
      }
    }
  }
}

}  // namespace bw
