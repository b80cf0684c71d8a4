#include "render/tracer.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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
  // Wrap with the remainder only when needed: most coordinates already fall inside.
  int x = floor_to_int32(u * static_cast<float>(img->width));
  if (static_cast<unsigned>(x) >= static_cast<unsigned>(img->width)) {
    x %= img->width;
    if (x < 0) x += img->width;
  }
  int y = floor_to_int32(v * static_cast<float>(img->height));
  if (static_cast<unsigned>(y) >= static_cast<unsigned>(img->height)) {
    y %= img->height;
    if (y < 0) y += img->height;
  }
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
  cell_test_ = detail::cell_test();
  cell_lanes_ = detail::cell_lanes_test();
  use_packets_ = cell_lanes_ != nullptr;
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
  // The packet code samples the flare itself; an image sample_grey reads as black
  // (no pixels, or fewer bytes than its size says) gets width 0 there.
  flare_w_ = flare_h_ = flare_channels_ = 0;
  if (flare_ && flare_->width > 0 && flare_->height > 0 && flare_->channels > 0 &&
      static_cast<std::int64_t>(flare_->pixels.size()) >=
          std::int64_t{flare_->width} * flare_->height * flare_->channels) {
    flare_w_ = flare_->width;
    flare_h_ = flare_->height;
    flare_channels_ = flare_->channels;
  }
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
  cell_bits_.assign((cells.size() + 31) / 32, 0);
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (cell_block_[c] != cell_block_[c + 1]) cell_bits_[c / 32] |= std::uint32_t{1} << (c % 32);
  }
  blocks_.resize(static_cast<std::size_t>(blocks));
  cell_slots_.assign(cells.size(), 0);
  if (static_cast<std::int64_t>(blocks) * std::int64_t{sizeof(detail::TriBlock) / sizeof(float)} <
      std::int64_t{1} << 30) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (cell_block_[c + 1] - cell_block_[c] == 1)
        cell_slots_[c] = static_cast<std::uint8_t>(cells[c].count);
    }
  }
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
  // Which blocks of 4 x 4 x 4 cells hold no triangle at all.
  const SceneGrid& g = scene.grid;
  macro_nx_ = (g.nx + kMacroSize - 1) >> kMacroShift;
  macro_ny_ = (g.ny + kMacroSize - 1) >> kMacroShift;
  const int macro_nz = (g.nz + kMacroSize - 1) >> kMacroShift;
  macro_empty_.assign(static_cast<std::size_t>(macro_nx_) * macro_ny_ * macro_nz, 1);
  for (int iz = 0; iz < g.nz; ++iz) {
    for (int iy = 0; iy < g.ny; ++iy) {
      for (int ix = 0; ix < g.nx; ++ix) {
        const std::size_t c = static_cast<std::size_t>((iz * g.ny + iy) * g.nx + ix);
        if (cell_block_[c] != cell_block_[c + 1]) {
          macro_empty_[static_cast<std::size_t>(
              ((iz >> kMacroShift) * macro_ny_ + (iy >> kMacroShift)) * macro_nx_ +
              (ix >> kMacroShift))] = 0;
        }
      }
    }
  }
  packed_revision_ = scene.revision;
}

Hit Tracer::walk_grid(const Ray& ray, float max_dist) const { return walk_cells(ray, max_dist); }

void Tracer::walk_grid8(const Ray* rays, Hit* hits) const {
  const float unlimited[8] = {kInfinity, kInfinity, kInfinity, kInfinity,
                              kInfinity, kInfinity, kInfinity, kInfinity};
  walk_grid8(rays, unlimited, hits);
}

void Tracer::walk_grid8(const Ray* rays, const float* max_dist, Hit* hits) const {
#if defined(__x86_64__) || defined(__i386__)
  if (use_packets_) {
    walk_packet8(rays, max_dist, hits);
    return;
  }
#endif
  for (int i = 0; i < 8; ++i) hits[i] = walk_cells(rays[i], max_dist[i]);
}

// Entry into the grid and the per-axis set-up of the walk; false when the ray does
// not enter the box (no hit).
bool Tracer::start_walk(const Ray& ray, WalkStart& w) const {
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
    if (tx0 > ty1 || ty0 > tx1) return false;
    float t0 = max2(ty0, tx0);
    float t1 = min2(ty1, tx1);
    slab(bmin.z, bmax.z, o.z, d.z, tz0, tz1);
    if (t0 > tz1 || tz0 > t1) return false;
    t0 = max2(tz0, t0);
    t1 = min2(tz1, t1);
    float te;
    if (t0 >= 0.0f) {
      te = t0;
    } else if (t1 >= 0.0f) {
      te = t1;
    } else {
      return false;
    }
    if (te == kInfinity) return false;
    entry = madd(o, d, te);
  }

  const int nx = g.nx, ny = g.ny, nz = g.nz;
  w.ix = cell_index((entry.x - bmin.x) * static_cast<float>(nx) / (bmax.x - bmin.x), nx);
  w.iy = cell_index((entry.y - bmin.y) * static_cast<float>(ny) / (bmax.y - bmin.y), ny);
  w.iz = cell_index((entry.z - bmin.z) * static_cast<float>(nz) / (bmax.z - bmin.z), nz);

  const Float3 cs = g.cell_size;
  const Float3 inv = ray.inv;
  // The next boundary is measured from the origin, not from the entry point.
  auto setup = [](float dir, int i, float lo, float orig, float size, float rcp, int& step,
                  float& tmax, float& delta) {
    if (dir >= 0.0f) {
      step = 1;
      tmax = ((lo - orig) + size * static_cast<float>(i) + size) * rcp;
    } else {
      step = -1;
      tmax = ((lo - orig) + size * static_cast<float>(i)) * rcp;
    }
    delta = std::fabs(size * rcp);
  };
  setup(d.x, w.ix, bmin.x, o.x, cs.x, inv.x, w.sx, w.tx, w.dx);
  setup(d.y, w.iy, bmin.y, o.y, cs.y, inv.y, w.sy, w.ty, w.dy);
  setup(d.z, w.iz, bmin.z, o.z, cs.z, inv.z, w.sz, w.tz, w.dz);
  w.finite = std::isfinite(w.tx) && std::isfinite(w.ty) && std::isfinite(w.tz) &&
             std::isfinite(w.dx) && std::isfinite(w.dy) && std::isfinite(w.dz);
  return true;
}

Hit Tracer::walk_cells(const Ray& ray, float max_dist) const {
  Hit hit;
  WalkStart w;
  if (!start_walk(ray, w)) return hit;
  const SceneGrid& g = scene_->grid;
  const int nx = g.nx, ny = g.ny, nz = g.nz;
  int ix = w.ix, iy = w.iy, iz = w.iz;
  const int sx = w.sx, sy = w.sy, sz = w.sz;
  const int ex = sx > 0 ? nx : -1, ey = sy > 0 ? ny : -1, ez = sz > 0 ? nz : -1;
  float tx = w.tx, ty = w.ty, tz = w.tz;
  const float dx = w.dx, dy = w.dy, dz = w.dz;

  if (w.finite) {
    return walk_skipping(ray, max_dist, ix, iy, iz, sx, sy, sz, tx, ty, tz, dx, dy, dz, hit);
  }

  // Rays along an axis plane (infinite increments) or with NaN about: the plain walk.
  int cell = (iz * ny + iy) * nx + ix;
  const std::int32_t* cell_block = cell_block_.data();
  const detail::TriBlock* blocks = blocks_.data();
  for (;;) {
    const float exit = min2(min2(tx, ty), tz) + 0.001f;
    if (exit > max_dist) break;
    const std::int32_t first = cell_block[cell], last = cell_block[cell + 1];
    if (first != last) {
      cell_test_(blocks + first, last - first, ray, exit, hit);
      // The first cell that accepts a hit ends the walk.
      if (hit.distance != kInfinity) break;
    }
    if (tx < ty) {
      if (tx < tz) {
        ix += sx;
        if (ix == ex) break;
        tx += dx;
        cell += sx;
      } else {
        iz += sz;
        if (iz == ez) break;
        tz += dz;
        cell += sz * nx * ny;
      }
    } else {
      if (ty < tz) {
        iy += sy;
        if (iy == ey) break;
        ty += dy;
        cell += sy * nx;
      } else {
        iz += sz;
        if (iz == ez) break;
        tz += dz;
        cell += sz * nx * ny;
      }
    }
  }
  return hit;
}

// The walk for rays whose boundary distances and increments are all finite, which
// crosses empty blocks of 4 x 4 x 4 cells in one go.
//
// With no NaN about, the plain step rule (x when tx < ty and tx < tz, y when not
// tx < ty and ty < tz, z otherwise) is a merge of the three per-axis sequences of
// boundary distances t, t + delta, (t + delta) + delta, ... by the key (distance,
// priority z before y before x); the sequences never decrease. So the step that
// leaves a block is the one with the least key among the three axes' leaving
// boundaries, and each other axis takes exactly its boundaries with a smaller key
// before it. The sequences are summed one addition at a time, as the plain walk
// sums them, so every distance is the same float. The exit distance never
// decreases along the walk either: a cell past an empty block ends the walk by
// max_dist whenever a cell inside it would have.
Hit Tracer::walk_skipping(const Ray& ray, float max_dist, int ix, int iy, int iz, int sx, int sy,
                          int sz, float tx, float ty, float tz, float dx, float dy, float dz,
                          Hit hit) const {
  const SceneGrid& g = scene_->grid;
  const int nx = g.nx, ny = g.ny, nz = g.nz;
  const int mnx = macro_nx_, mny = macro_ny_;
  const std::uint32_t* cell_bits = cell_bits_.data();
  const std::int32_t* cell_block = cell_block_.data();
  const detail::TriBlock* blocks = blocks_.data();
  const std::uint8_t* macro_empty = macro_empty_.data();
  const int csy = sy * nx, csz = sz * nx * ny;

  // Key order of (distance, priority): ties go to z, then y, then x.
  auto before = [](float ta, int pa, float tb, int pb) { return ta < tb || (ta == tb && pa < pb); };
  // Steps along one axis until it leaves the block of index i (the last one leaves).
  auto block_steps = [](int i, int step, int n) {
    const int base = (i >> kMacroShift) << kMacroShift;
    return step > 0 ? std::min(n, base + kMacroSize) - i : i - base + 1;
  };
  // An axis's boundaries from the current one on: t, t + d, (t + d) + d, ...,
  // always summed four times so the code has no data-dependent trip counts.
  auto sequence = [](float t, float d, float* seq) {
    seq[0] = t;
    for (int j = 1; j <= kMacroSize; ++j) seq[j] = seq[j - 1] + d;
  };
  // Boundaries of `seq` before `te` in key order: a prefix, since the sequence never
  // decreases, and the axis's own leaving boundary is never before it.
  auto count_before = [&](const float* seq, int pa, float te, int pe) {
    int c = 0;
    for (int j = 0; j < kMacroSize; ++j) c += before(seq[j], pa, te, pe) ? 1 : 0;
    return c;
  };

  for (;;) {
    const int kx = block_steps(ix, sx, nx), ky = block_steps(iy, sy, ny),
              kz = block_steps(iz, sz, nz);
    const int m = ((iz >> kMacroShift) * mny + (iy >> kMacroShift)) * mnx + (ix >> kMacroShift);
    if (macro_empty[m]) {
      float qx[kMacroSize + 1], qy[kMacroSize + 1], qz[kMacroSize + 1];
      sequence(tx, dx, qx);
      sequence(ty, dy, qy);
      sequence(tz, dz, qz);
      // Each axis's leaving boundary; the least in key order is where the walk leaves.
      const float lx = qx[kx - 1], ly = qy[ky - 1], lz = qz[kz - 1];
      int e = 0;
      float te = lx;
      int pe = 2;
      if (before(ly, 1, te, pe)) {
        e = 1;
        te = ly;
        pe = 1;
      }
      if (before(lz, 0, te, pe)) {
        e = 2;
        te = lz;
        pe = 0;
      }
      if (e == 0) {
        ix += sx * kx;
        if (ix == (sx > 0 ? nx : -1)) return hit;
        tx = qx[kx];
        const int cy = count_before(qy, 1, te, pe), cz = count_before(qz, 0, te, pe);
        iy += sy * cy;
        ty = qy[cy];
        iz += sz * cz;
        tz = qz[cz];
      } else if (e == 1) {
        iy += sy * ky;
        if (iy == (sy > 0 ? ny : -1)) return hit;
        ty = qy[ky];
        const int cx = count_before(qx, 2, te, pe), cz = count_before(qz, 0, te, pe);
        ix += sx * cx;
        tx = qx[cx];
        iz += sz * cz;
        tz = qz[cz];
      } else {
        iz += sz * kz;
        if (iz == (sz > 0 ? nz : -1)) return hit;
        tz = qz[kz];
        const int cx = count_before(qx, 2, te, pe), cy = count_before(qy, 1, te, pe);
        ix += sx * cx;
        tx = qx[cx];
        iy += sy * cy;
        ty = qy[cy];
      }
      continue;
    }

    // A block with triangles: plain steps until the walk leaves it.
    int rx = kx - 1, ry = ky - 1, rz = kz - 1;  // steps left inside the block
    int cell = (iz * ny + iy) * nx + ix;
    for (;;) {
      const float exit = min2(min2(tx, ty), tz) + 0.001f;
      if (exit > max_dist) return hit;
      if ((cell_bits[cell >> 5] >> (cell & 31)) & 1) {
        const std::int32_t first = cell_block[cell], last = cell_block[cell + 1];
        cell_test_(blocks + first, last - first, ray, exit, hit);
        if (hit.distance != kInfinity) return hit;
      }
      if (tx < ty && tx < tz) {
        ix += sx;
        if (ix == (sx > 0 ? nx : -1)) return hit;
        tx += dx;
        cell += sx;
        if (rx-- == 0) break;
      } else if (ty < tz) {
        iy += sy;
        if (iy == (sy > 0 ? ny : -1)) return hit;
        ty += dy;
        cell += csy;
        if (ry-- == 0) break;
      } else {
        iz += sz;
        if (iz == (sz > 0 ? nz : -1)) return hit;
        tz += dz;
        cell += csz;
        if (rz-- == 0) break;
      }
    }
  }
}

// ---- Primary rays eight at a time ----

#if defined(__x86_64__) || defined(__i386__)

__attribute__((target("avx2"))) void Tracer::walk_packet8(const Ray* rays, const float* max_dist,
                                                          Hit* hits) const {
  Packet8 p;
  for (int l = 0; l < 8; ++l) {
    p.ox[l] = rays[l].origin.x;
    p.oy[l] = rays[l].origin.y;
    p.oz[l] = rays[l].origin.z;
    p.dx[l] = rays[l].dir.x;
    p.dy[l] = rays[l].dir.y;
    p.dz[l] = rays[l].dir.z;
    p.ix[l] = rays[l].inv.x;
    p.iy[l] = rays[l].inv.y;
    p.iz[l] = rays[l].inv.z;
    p.max_dist[l] = max_dist[l];
  }
  walk_soa8(p, rays, hits, 0xffu, false);
}

namespace {

// floor_to_int32 lane by lane: truncate, step down where that went up, INT_MIN where
// the value does not fit.
// A packet's directions and their reciprocals (exactly 1 / dir, as make_ray forms them).
template <class Packet>
__attribute__((target("avx2"))) inline void store_directions8(Packet& p, __m256 dx, __m256 dy, __m256 dz) {
  const __m256 one = _mm256_set1_ps(1.0f);
  _mm256_store_ps(p.dx, dx);
  _mm256_store_ps(p.dy, dy);
  _mm256_store_ps(p.dz, dz);
  _mm256_store_ps(p.ix, _mm256_div_ps(one, dx));
  _mm256_store_ps(p.iy, _mm256_div_ps(one, dy));
  _mm256_store_ps(p.iz, _mm256_div_ps(one, dz));
}

__attribute__((target("avx2"))) inline __m256i floor8(__m256 v) {
  const __m256 fits = _mm256_and_ps(_mm256_cmp_ps(v, _mm256_set1_ps(-2147483648.0f), _CMP_GE_OQ),
                                    _mm256_cmp_ps(v, _mm256_set1_ps(2147483648.0f), _CMP_LT_OQ));
  __m256i i = _mm256_cvttps_epi32(v);
  const __m256 up = _mm256_cmp_ps(_mm256_cvtepi32_ps(i), v, _CMP_GT_OQ);
  i = _mm256_add_epi32(i, _mm256_castps_si256(up));  // a true mask is -1
  return _mm256_blendv_epi8(_mm256_set1_epi32(INT_MIN), i, _mm256_castps_si256(fits));
}

// cell_index lane by lane: the floor clamped to 0..n-1.
__attribute__((target("avx2"))) inline __m256i cell_index8(__m256 v, int n) {
  return _mm256_min_epi32(_mm256_max_epi32(floor8(v), _mm256_setzero_si256()),
                          _mm256_set1_epi32(n - 1));
}

// Lane-wise pieces of the packet code, each the scalar formula of its caller.
// `rcp` is 1 / d.
__attribute__((target("avx2"))) inline void slab8(__m256 lo, __m256 hi, __m256 o, __m256 rcp,
                                                  __m256 ge, __m256& t0, __m256& t1) {
  const __m256 near = _mm256_blendv_ps(hi, lo, ge);
  const __m256 far = _mm256_blendv_ps(lo, hi, ge);
  t0 = _mm256_mul_ps(_mm256_sub_ps(near, o), rcp);
  t1 = _mm256_mul_ps(_mm256_sub_ps(far, o), rcp);
}

// tmax := ((lo - o) + size i, plus size when stepping up) rcp; delta := |size rcp|.
// Clears `finite` in lanes where either is infinite or NaN.
__attribute__((target("avx2"))) inline void axis_setup8(__m256 ge, __m256i i, __m256 lo,
                                                        __m256 o, float size, const float* inv,
                                                        __m256& tmax, __m256& delta,
                                                        __m256& finite) {
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 inf = _mm256_set1_ps(kInfinity);
  const __m256 sz = _mm256_set1_ps(size);
  const __m256 rcp = _mm256_load_ps(inv);
  const __m256 base = _mm256_add_ps(_mm256_sub_ps(lo, o), _mm256_mul_ps(sz, _mm256_cvtepi32_ps(i)));
  tmax = _mm256_mul_ps(_mm256_blendv_ps(base, _mm256_add_ps(base, sz), ge), rcp);
  delta = _mm256_and_ps(_mm256_mul_ps(sz, rcp), abs_mask);
  finite = _mm256_and_ps(finite, _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(tmax, abs_mask), inf, _CMP_LT_OQ),
                                               _mm256_cmp_ps(delta, inf, _CMP_LT_OQ)));
}

// Cells left to walk along an axis: n - 1 - i stepping up, i stepping down.
__attribute__((target("avx2"))) inline __m256i cells_left8(__m256 ge, __m256i i, int n) {
  return _mm256_blendv_epi8(i, _mm256_sub_epi32(_mm256_set1_epi32(n - 1), i), _mm256_castps_si256(ge));
}

// +1 where stepping up, else -1.
__attribute__((target("avx2"))) inline __m256i step8(__m256 ge) {
  return _mm256_blendv_epi8(_mm256_set1_epi32(-1), _mm256_set1_epi32(1), _mm256_castps_si256(ge));
}

// (a b) + (c d) + (e f), summed left to right.
__attribute__((target("avx2"))) inline __m256 dot8(__m256 a, __m256 b, __m256 c, __m256 d,
                                                   __m256 e, __m256 f) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a, b), _mm256_mul_ps(c, d)), _mm256_mul_ps(e, f));
}

// One component of a cross product: a1 b2 - a2 b1.
__attribute__((target("avx2"))) inline __m256 cross8(__m256 a1, __m256 a2, __m256 b1, __m256 b2) {
  return _mm256_sub_ps(_mm256_mul_ps(a1, b2), _mm256_mul_ps(a2, b1));
}

// Eight floats that were just stored one at a time, read lane by lane: a single wide
// load of them would wait until every one of those stores has reached the cache.
__attribute__((target("avx2"))) inline __m256 load_lanes8(const float* a) {
  __m128 lo = _mm_load_ss(a), hi = _mm_load_ss(a + 4);
  lo = _mm_insert_ps(lo, _mm_load_ss(a + 1), 0x10);
  hi = _mm_insert_ps(hi, _mm_load_ss(a + 5), 0x10);
  lo = _mm_insert_ps(lo, _mm_load_ss(a + 2), 0x20);
  hi = _mm_insert_ps(hi, _mm_load_ss(a + 6), 0x20);
  lo = _mm_insert_ps(lo, _mm_load_ss(a + 3), 0x30);
  hi = _mm_insert_ps(hi, _mm_load_ss(a + 7), 0x30);
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

}  // namespace

// Eight walks side by side, one per lane. The entry into the grid and the set-up of
// every axis are start_walk's operations lane by lane (max2(a, b) is max_ps(b, a) and
// min2(a, b) is min_ps(b, a), which keeps the NaN and signed-zero cases). In the walk
// each lane performs exactly the plain walk's operations (the step masks select the
// axis by the same comparisons; adding a masked-out increment adds +0, which changes
// no later comparison); the lanes only share the instruction stream, so the chain of
// dependent steps of one ray no longer sets the pace. Rays whose walk is not all
// finite take the plain walk, and the lanes that reach a cell with triangles have it
// tested one lane after the other.
__attribute__((target("avx2"))) void Tracer::walk_soa8(const Packet8& p, const Ray* rays,
                                                       Hit* hits, unsigned lanes,
                                                       bool made_here) const {
  const SceneGrid& g = scene_->grid;
  const int nx = g.nx, ny = g.ny, nz = g.nz;
  for (int l = 0; l < 8; ++l) hits[l] = Hit{};

  const __m256 ox = _mm256_load_ps(p.ox), oy = _mm256_load_ps(p.oy), oz = _mm256_load_ps(p.oz);
  const __m256 dx = _mm256_load_ps(p.dx), dy = _mm256_load_ps(p.dy), dz = _mm256_load_ps(p.dz);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  const __m256 lox = _mm256_set1_ps(g.bounds.min.x), loy = _mm256_set1_ps(g.bounds.min.y),
               loz = _mm256_set1_ps(g.bounds.min.z);
  const __m256 hix = _mm256_set1_ps(g.bounds.max.x), hiy = _mm256_set1_ps(g.bounds.max.y),
               hiz = _mm256_set1_ps(g.bounds.max.z);

  // Entry point: the origin when inside (faces included), else the slab test.
  const __m256 inside = _mm256_and_ps(
      _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(lox, ox, _CMP_LE_OQ), _mm256_cmp_ps(ox, hix, _CMP_LE_OQ)),
                    _mm256_and_ps(_mm256_cmp_ps(loy, oy, _CMP_LE_OQ), _mm256_cmp_ps(oy, hiy, _CMP_LE_OQ))),
      _mm256_and_ps(_mm256_cmp_ps(loz, oz, _CMP_LE_OQ), _mm256_cmp_ps(oz, hiz, _CMP_LE_OQ)));
  const __m256 gex = _mm256_cmp_ps(dx, zero, _CMP_GE_OQ);
  const __m256 gey = _mm256_cmp_ps(dy, zero, _CMP_GE_OQ);
  const __m256 gez = _mm256_cmp_ps(dz, zero, _CMP_GE_OQ);
  __m256 ex = ox, ey = oy, ez = oz;
  __m256 entered = inside;
  if (_mm256_movemask_ps(inside) != 0xff) {
    __m256 tx0, tx1, ty0, ty1, tz0, tz1;
    // Rays made here carry exactly 1 / dir already; others get it formed anew.
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 rx = made_here ? _mm256_load_ps(p.ix) : _mm256_div_ps(one, dx);
    const __m256 ry = made_here ? _mm256_load_ps(p.iy) : _mm256_div_ps(one, dy);
    const __m256 rz = made_here ? _mm256_load_ps(p.iz) : _mm256_div_ps(one, dz);
    slab8(lox, hix, ox, rx, gex, tx0, tx1);
    slab8(loy, hiy, oy, ry, gey, ty0, ty1);
    __m256 missed = _mm256_or_ps(_mm256_cmp_ps(tx0, ty1, _CMP_GT_OQ), _mm256_cmp_ps(ty0, tx1, _CMP_GT_OQ));
    __m256 t0 = _mm256_max_ps(tx0, ty0);  // max2(ty0, tx0)
    __m256 t1 = _mm256_min_ps(tx1, ty1);  // min2(ty1, tx1)
    slab8(loz, hiz, oz, rz, gez, tz0, tz1);
    missed = _mm256_or_ps(missed, _mm256_or_ps(_mm256_cmp_ps(t0, tz1, _CMP_GT_OQ),
                                               _mm256_cmp_ps(tz0, t1, _CMP_GT_OQ)));
    t0 = _mm256_max_ps(t0, tz0);  // max2(tz0, t0)
    t1 = _mm256_min_ps(t1, tz1);  // min2(tz1, t1)
    const __m256 use0 = _mm256_cmp_ps(t0, zero, _CMP_GE_OQ);
    const __m256 use1 = _mm256_cmp_ps(t1, zero, _CMP_GE_OQ);
    const __m256 te = _mm256_blendv_ps(t1, t0, use0);
    missed = _mm256_or_ps(missed, _mm256_andnot_ps(_mm256_or_ps(use0, use1), all));
    missed = _mm256_or_ps(missed, _mm256_cmp_ps(te, _mm256_set1_ps(kInfinity), _CMP_EQ_OQ));
    ex = _mm256_blendv_ps(_mm256_add_ps(ox, _mm256_mul_ps(dx, te)), ox, inside);
    ey = _mm256_blendv_ps(_mm256_add_ps(oy, _mm256_mul_ps(dy, te)), oy, inside);
    ez = _mm256_blendv_ps(_mm256_add_ps(oz, _mm256_mul_ps(dz, te)), oz, inside);
    entered = _mm256_or_ps(inside, _mm256_andnot_ps(missed, all));
  }
  unsigned active = static_cast<unsigned>(_mm256_movemask_ps(entered)) & lanes;
  if (!active) return;

  const __m256i cix = cell_index8(
      _mm256_div_ps(_mm256_mul_ps(_mm256_sub_ps(ex, lox), _mm256_set1_ps(static_cast<float>(nx))),
                    _mm256_sub_ps(hix, lox)),
      nx);
  const __m256i ciy = cell_index8(
      _mm256_div_ps(_mm256_mul_ps(_mm256_sub_ps(ey, loy), _mm256_set1_ps(static_cast<float>(ny))),
                    _mm256_sub_ps(hiy, loy)),
      ny);
  const __m256i ciz = cell_index8(
      _mm256_div_ps(_mm256_mul_ps(_mm256_sub_ps(ez, loz), _mm256_set1_ps(static_cast<float>(nz))),
                    _mm256_sub_ps(hiz, loz)),
      nz);

  // The next boundary is measured from the origin, not from the entry point.
  __m256 finite = all;
  __m256 vtx, vty, vtz, vdx, vdy, vdz;
  axis_setup8(gex, cix, lox, ox, g.cell_size.x, p.ix, vtx, vdx, finite);
  axis_setup8(gey, ciy, loy, oy, g.cell_size.y, p.iy, vty, vdy, finite);
  axis_setup8(gez, ciz, loz, oz, g.cell_size.z, p.iz, vtz, vdz, finite);

  // Walks with an infinite or NaN boundary take the plain walk.
  unsigned odd = active & ~static_cast<unsigned>(_mm256_movemask_ps(finite));
  active &= ~odd;
  while (odd) {
    const int l = __builtin_ctz(odd);
    odd &= odd - 1;
    _mm256_zeroupper();  // the plain walk is SSE code
    hits[l] = walk_cells(rays[l], p.max_dist[l]);
  }
  if (!active) return;

  // Cells left to walk per axis; a lane whose counter goes negative has left the grid.
  __m256i vlx = cells_left8(gex, cix, nx), vly = cells_left8(gey, ciy, ny),
          vlz = cells_left8(gez, ciz, nz);
  __m256i vcell = _mm256_add_epi32(
      _mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(ciz, _mm256_set1_epi32(ny)), ciy),
                         _mm256_set1_epi32(nx)),
      cix);
  const __m256i vcsx = step8(gex);
  const __m256i vcsy = _mm256_mullo_epi32(step8(gey), _mm256_set1_epi32(nx));
  const __m256i vcsz = _mm256_mullo_epi32(step8(gez), _mm256_set1_epi32(nx * ny));
  const __m256 step_eps = _mm256_set1_ps(0.001f);
  const __m256 vmax = _mm256_load_ps(p.max_dist);
  const __m256i lane_bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const int* cell_block = cell_block_.data();
  const std::uint32_t* cell_bits = cell_bits_.data();
  const detail::TriBlock* blocks = blocks_.data();
  const std::uint8_t* cell_slots = cell_slots_.data();
  constexpr int kFewSlots = 4;

  while (active) {
    const __m256 exit =
        _mm256_add_ps(_mm256_min_ps(vtz, _mm256_min_ps(vty, vtx)), step_eps);  // min2 order
    // A walk ends before the cell in which its distance limit falls.
    active &= ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(exit, vmax, _CMP_GT_OQ)));
    if (!active) break;
    // Which lanes' cells have triangles, from the bit map (one gather, from the first
    // level cache); only those lanes read their cell's list.
    const __m256i on = _mm256_cmpeq_epi32(
        _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(active)), lane_bits), lane_bits);
    const __m256i words = _mm256_mask_i32gather_epi32(
        _mm256_setzero_si256(), reinterpret_cast<const int*>(cell_bits), _mm256_srli_epi32(vcell, 5),
        on, 4);
    const __m256i bit =
        _mm256_and_si256(_mm256_srlv_epi32(words, _mm256_and_si256(vcell, _mm256_set1_epi32(31))),
                         _mm256_set1_epi32(1));
    unsigned busy = active & static_cast<unsigned>(_mm256_movemask_ps(
                                 _mm256_castsi256_ps(_mm256_cmpeq_epi32(bit, _mm256_set1_epi32(1)))));
    if (busy) {
      alignas(32) std::int32_t cells[8];
      alignas(32) float exits[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(cells), vcell);
      _mm256_store_ps(exits, exit);
      // Cells of one block with few triangles cost a whole eight-lane test each; when
      // several lanes have one, they test them side by side, one triangle per lane.
      alignas(32) std::int32_t firsts[8] = {};
      unsigned few = 0;
      int slots = 0;
      for (unsigned b = busy; b; b &= b - 1) {
        const int l = __builtin_ctz(b);
        const int n = cell_slots[cells[l]];
        if (n == 0 || n > kFewSlots) continue;
        few |= 1u << l;
        firsts[l] = cell_block[cells[l]];
        slots = n > slots ? n : slots;
      }
      if (few) {
        cell_lanes_(blocks, firsts, few, slots, p.ox, p.oy, p.oz, p.dx, p.dy, p.dz,
                                 exits, hits);
        busy &= ~few;
        for (; few; few &= few - 1) {
          const int l = __builtin_ctz(few);
          if (hits[l].distance != kInfinity) active &= ~(1u << l);
        }
      }
      for (; busy; busy &= busy - 1) {
        const int l = __builtin_ctz(busy);
        const std::int32_t f = cell_block[cells[l]], e = cell_block[cells[l] + 1];
        cell_test_(blocks + f, e - f, rays[l], exits[l], hits[l]);
        if (hits[l].distance != kInfinity) active &= ~(1u << l);
      }
      if (!active) break;
    }
    const __m256 live = _mm256_castsi256_ps(_mm256_cmpeq_epi32(
        _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(active)), lane_bits), lane_bits));
    // x when tx < ty and tx < tz; y when not tx < ty and ty < tz; z otherwise.
    const __m256 cxy = _mm256_cmp_ps(vtx, vty, _CMP_LT_OQ);
    const __m256 mx = _mm256_and_ps(_mm256_and_ps(cxy, _mm256_cmp_ps(vtx, vtz, _CMP_LT_OQ)), live);
    const __m256 my = _mm256_and_ps(_mm256_andnot_ps(cxy, _mm256_cmp_ps(vty, vtz, _CMP_LT_OQ)), live);
    const __m256 mz = _mm256_andnot_ps(_mm256_or_ps(mx, my), live);
    // A lane whose counter of cells left goes negative has reached its stop value.
    vlx = _mm256_add_epi32(vlx, _mm256_castps_si256(mx));
    vly = _mm256_add_epi32(vly, _mm256_castps_si256(my));
    vlz = _mm256_add_epi32(vlz, _mm256_castps_si256(mz));
    const unsigned ended = static_cast<unsigned>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_or_si256(_mm256_or_si256(vlx, vly), vlz))));
    active &= ~ended;
    vtx = _mm256_add_ps(vtx, _mm256_and_ps(vdx, mx));
    vty = _mm256_add_ps(vty, _mm256_and_ps(vdy, my));
    vtz = _mm256_add_ps(vtz, _mm256_and_ps(vdz, mz));
    vcell = _mm256_add_epi32(
        vcell, _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(vcsx, _mm256_castps_si256(mx)),
                                               _mm256_and_si256(vcsy, _mm256_castps_si256(my))),
                               _mm256_and_si256(vcsz, _mm256_castps_si256(mz))));
  }
}

// Eight pixels of one row: camera_direction and make_ray lane by lane, the walks side
// by side, the surfaces of the lanes that hit one by one (their shadow and mirror
// walks side by side again beforehand), then the glow and the pixel bytes lane by
// lane, every operation the scalar one in the scalar order. The lane-wise steps are
// separate AVX functions and the per-lane shading runs between them in plain code, so
// no SSE code ever runs with the upper halves of the AVX registers in use (which
// costs dearly on some processors).
void Tracer::render_group8(const Projection& pr, const CameraBasis& basis, const float* xs,
                           const float* sin_theta, const float* cos_theta, RowAngles row,
                           std::uint8_t* px, bool overwrite) const {
  Group8 g;
  primary8(pr, basis, xs, sin_theta, cos_theta, row, g);
  for (int l = 0; l < 8; ++l) {
    Float3 P, N;
    const unsigned needs =
        g.hits[l].triangle >= 0 ? hit_needs(g.rays[l], g.hits[l], 0, P, N, g.mirror_rays[l]) : 0;
    if (needs & kNeedsLight) {
      g.lit |= 1u << l;
      g.px[l] = P.x;
      g.py[l] = P.y;
      g.pz[l] = P.z;
      g.nx[l] = N.x;
      g.ny[l] = N.y;
      g.nz[l] = N.z;
    } else {
      g.px[l] = g.py[l] = g.pz[l] = g.nx[l] = g.ny[l] = g.nz[l] = 0.0f;
    }
    Packet8& mp = g.mirror;
    if (needs & kNeedsMirror) {
      g.mirrors |= 1u << l;
      const Ray& r = g.mirror_rays[l];
      mp.ox[l] = r.origin.x;
      mp.oy[l] = r.origin.y;
      mp.oz[l] = r.origin.z;
      mp.dx[l] = r.dir.x;
      mp.dy[l] = r.dir.y;
      mp.dz[l] = r.dir.z;
      mp.ix[l] = r.inv.x;
      mp.iy[l] = r.inv.y;
      mp.iz[l] = r.inv.z;
    } else {
      mp.ox[l] = mp.oy[l] = mp.oz[l] = mp.dx[l] = mp.dy[l] = mp.dz[l] = 0.0f;
      mp.ix[l] = mp.iy[l] = mp.iz[l] = kInfinity;
    }
    mp.max_dist[l] = kInfinity;
  }
  if (g.lit) light8(g);
  // The reflected rays of mirrors hit at depth 0, walked side by side as well.
  if (g.mirrors) walk_soa8(g.mirror, g.mirror_rays.v, g.mirror_hits.v, g.mirrors, true);
  for (int l = 0; l < 8; ++l) {
    Float3 c{0.0f, 0.0f, 0.0f};
    if (g.hits[l].triangle >= 0) {
      LightPath path;  // the light does not reach this lane's hit
      if ((g.reaches >> l) & 1) {
        path.reaches = true;
        path.dist = g.shadow.max_dist[l];
        path.to_light = &g.to_light[l];
        path.through = shadow_behind(g.to_light[l], path.dist, g.blockers[l], 0);
      }
      c = surface(g.rays[l], g.hits[l], 0, 0, &path,
                  (g.mirrors >> l) & 1 ? &g.mirror_hits[l] : nullptr);
    }
    g.red[l] = c.x;
    g.green[l] = c.y;
    g.blue[l] = c.z;
  }
  finish8(g, px, overwrite);
  if (g.glowing) {
    flare8(g);
    finish8(g, px, overwrite);
  }
}

// The primary rays and their walks.
__attribute__((target("avx2"))) void Tracer::primary8(const Projection& pr,
                                                      const CameraBasis& basis, const float* xs,
                                                      const float* sin_theta,
                                                      const float* cos_theta, RowAngles row,
                                                      Group8& g) const {
  const Scene& sc = *scene_;
  const __m256 zero = _mm256_setzero_ps();

  // The direction: the blend of the two projections, normalised, turned by the basis.
  const float m = pr.m;
  const float rest = 1.0f - m;
  const __m256 vm = _mm256_set1_ps(m), vrest = _mm256_set1_ps(rest);
  const __m256 cx = _mm256_add_ps(_mm256_mul_ps(vm, _mm256_loadu_ps(sin_theta)),
                                  _mm256_mul_ps(vrest, _mm256_loadu_ps(xs)));
  const __m256 cy = _mm256_set1_ps(m * row.sin_phi + rest * row.y);
  const __m256 cz = _mm256_add_ps(
      _mm256_mul_ps(_mm256_mul_ps(vm, _mm256_loadu_ps(cos_theta)), _mm256_set1_ps(row.cos_phi)),
      _mm256_set1_ps(rest * pr.k));
  const __m256 len = _mm256_sqrt_ps(dot8(cx, cx, cy, cy, cz, cz));
  const __m256 some = _mm256_cmp_ps(len, zero, _CMP_NEQ_UQ);
  const __m256 nx = _mm256_and_ps(_mm256_div_ps(cx, len), some);
  const __m256 ny = _mm256_and_ps(_mm256_div_ps(cy, len), some);
  const __m256 nz = _mm256_and_ps(_mm256_div_ps(cz, len), some);
  const __m256 dx = dot8(nx, _mm256_set1_ps(basis.right.x), ny, _mm256_set1_ps(basis.upv.x), nz,
                         _mm256_set1_ps(basis.forward.x));
  const __m256 dy = dot8(nx, _mm256_set1_ps(basis.right.y), ny, _mm256_set1_ps(basis.upv.y), nz,
                         _mm256_set1_ps(basis.forward.y));
  const __m256 dz = dot8(nx, _mm256_set1_ps(basis.right.z), ny, _mm256_set1_ps(basis.upv.z), nz,
                         _mm256_set1_ps(basis.forward.z));

  Packet8& p = g.primary;
  _mm256_store_ps(p.ox, _mm256_set1_ps(sc.eye.x));
  _mm256_store_ps(p.oy, _mm256_set1_ps(sc.eye.y));
  _mm256_store_ps(p.oz, _mm256_set1_ps(sc.eye.z));
  store_directions8(p, dx, dy, dz);
  _mm256_store_ps(p.max_dist, _mm256_set1_ps(kInfinity));
  for (int l = 0; l < 8; ++l) {
    g.rays[l] = {sc.eye, {p.dx[l], p.dy[l], p.dz[l]}, {p.ix[l], p.iy[l], p.iz[l]}};
  }
  walk_soa8(p, g.rays.v, g.hits.v, 0xffu, true);
}

// light_ray for the lit lanes, then their shadow walks.
__attribute__((target("avx2"))) void Tracer::light8(Group8& g) const {
  const Scene& sc = *scene_;
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  const __m256 lpx = load_lanes8(g.px), lpy = load_lanes8(g.py), lpz = load_lanes8(g.pz);
  const __m256 lx = _mm256_sub_ps(_mm256_set1_ps(sc.p.x), lpx);
  const __m256 ly = _mm256_sub_ps(_mm256_set1_ps(sc.p.y), lpy);
  const __m256 lz = _mm256_sub_ps(_mm256_set1_ps(sc.p.z), lpz);
  const __m256 ldist = _mm256_sqrt_ps(dot8(lx, lx, ly, ly, lz, lz));
  __m256 reach = _mm256_cmp_ps(_mm256_set1_ps(sc.r), ldist, _CMP_GT_OQ);
  const __m256 nonzero = _mm256_cmp_ps(ldist, zero, _CMP_NEQ_UQ);
  const __m256 rcp = _mm256_div_ps(one, ldist);
  const __m256 ldx = _mm256_and_ps(_mm256_mul_ps(lx, rcp), nonzero);
  const __m256 ldy = _mm256_and_ps(_mm256_mul_ps(ly, rcp), nonzero);
  const __m256 ldz = _mm256_and_ps(_mm256_mul_ps(lz, rcp), nonzero);
  if (sc.a != 0.0f) {
    const __m256 cosine = dot8(_mm256_set1_ps(sc.spot_axis.x), ldx, _mm256_set1_ps(sc.spot_axis.y),
                               ldy, _mm256_set1_ps(sc.spot_axis.z), ldz);
    reach = _mm256_and_ps(reach, _mm256_cmp_ps(cosine, _mm256_set1_ps(sc.a), _CMP_GT_OQ));
  }
  g.reaches = g.lit & static_cast<unsigned>(_mm256_movemask_ps(reach));
  if (!g.reaches) return;
  Packet8& sp = g.shadow;
  const __m256 off = _mm256_set1_ps(0.001f);
  _mm256_store_ps(sp.ox, _mm256_add_ps(lpx, _mm256_mul_ps(load_lanes8(g.nx), off)));
  _mm256_store_ps(sp.oy, _mm256_add_ps(lpy, _mm256_mul_ps(load_lanes8(g.ny), off)));
  _mm256_store_ps(sp.oz, _mm256_add_ps(lpz, _mm256_mul_ps(load_lanes8(g.nz), off)));
  store_directions8(sp, ldx, ldy, ldz);
  _mm256_store_ps(sp.max_dist, ldist);
  for (unsigned b = g.reaches; b; b &= b - 1) {
    const int l = __builtin_ctz(b);
    g.to_light[l] = {{sp.ox[l], sp.oy[l], sp.oz[l]},
                     {sp.dx[l], sp.dy[l], sp.dz[l]},
                     {sp.ix[l], sp.iy[l], sp.iz[l]}};
  }
  walk_soa8(sp, g.to_light.v, g.blockers.v, g.reaches, true);
}

// The glow of every lane, added to the surface colours, and the pixel bytes. Lanes
// whose glow takes a flare sample stop after the fall-off (g.glowing, with the
// sample coordinates); flare8 adds the sample and finishes them.
__attribute__((target("avx2"))) void Tracer::finish8(Group8& g, std::uint8_t* px,
                                                     bool overwrite) const {
  const Scene& sc = *scene_;
  const Packet8& p = g.primary;
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  __m256 cr = load_lanes8(g.red), cg = load_lanes8(g.green), cb = load_lanes8(g.blue);
  if (!g.glow_done) {
    const __m256 ox = _mm256_load_ps(p.ox), oy = _mm256_load_ps(p.oy), oz = _mm256_load_ps(p.oz);
    const __m256 dx = _mm256_load_ps(p.dx), dy = _mm256_load_ps(p.dy), dz = _mm256_load_ps(p.dz);
    alignas(32) float dist[8];
    for (int l = 0; l < 8; ++l) dist[l] = g.hits[l].distance;
    // Closest approach to the light, in front of whatever the ray hits.
    const __m256 lpx = _mm256_set1_ps(sc.p.x), lpy = _mm256_set1_ps(sc.p.y),
                 lpz = _mm256_set1_ps(sc.p.z);
    const __m256 tc = dot8(_mm256_sub_ps(lpx, ox), dx, _mm256_sub_ps(lpy, oy), dy,
                           _mm256_sub_ps(lpz, oz), dz);
    __m256 near = _mm256_and_ps(_mm256_cmp_ps(tc, _mm256_set1_ps(0.01f), _CMP_GT_OQ),
                                _mm256_cmp_ps(load_lanes8(dist), tc, _CMP_GT_OQ));
    if (_mm256_movemask_ps(near)) {
      const __m256 qx = _mm256_add_ps(ox, _mm256_mul_ps(dx, tc));
      const __m256 qy = _mm256_add_ps(oy, _mm256_mul_ps(dy, tc));
      const __m256 qz = _mm256_add_ps(oz, _mm256_mul_ps(dz, tc));
      const __m256 wx = _mm256_sub_ps(qx, lpx), wy = _mm256_sub_ps(qy, lpy), wz = _mm256_sub_ps(qz, lpz);
      const __m256 hd = _mm256_sqrt_ps(dot8(wx, wx, wy, wy, wz, wz));
      const __m256 vs = _mm256_set1_ps(sc.s);
      near = _mm256_and_ps(near, _mm256_cmp_ps(vs, hd, _CMP_GT_OQ));
      const unsigned glowing = static_cast<unsigned>(_mm256_movemask_ps(near));
      if (glowing) {
        const __m256 g1 = _mm256_sub_ps(one, _mm256_div_ps(hd, vs));
        const __m256 fall = _mm256_mul_ps(g1, g1);
        if (sc.t > 0) {
          const __m256 ux = _mm256_set1_ps(sc.up.x), uy = _mm256_set1_ps(sc.up.y),
                       uz = _mm256_set1_ps(sc.up.z);
          const __m256 ax = cross8(dy, dz, uy, uz), ay = cross8(dz, dx, uz, ux),
                       az = cross8(dx, dy, ux, uy);
          const __m256 bx = cross8(dy, dz, ay, az), by = cross8(dz, dx, az, ax),
                       bz = cross8(dx, dy, ax, ay);
          const __m256 vx = _mm256_sub_ps(lpx, qx), vy = _mm256_sub_ps(lpy, qy),
                       vz = _mm256_sub_ps(lpz, qz);
          const __m256 half = _mm256_set1_ps(0.5f), inv_s = _mm256_set1_ps(1.0f / sc.s);
          const __m256 fu = _mm256_add_ps(
              _mm256_mul_ps(_mm256_mul_ps(dot8(ax, vx, ay, vy, az, vz), half), inv_s), half);
          const __m256 fv = _mm256_add_ps(
              _mm256_mul_ps(_mm256_mul_ps(dot8(bx, vx, by, vy, bz, vz), half), inv_s), half);
          _mm256_store_ps(g.fall, fall);
          _mm256_store_si256(reinterpret_cast<__m256i*>(g.tex_x),
                             floor8(_mm256_mul_ps(fu, _mm256_set1_ps(static_cast<float>(flare_w_)))));
          _mm256_store_si256(reinterpret_cast<__m256i*>(g.tex_y),
                             floor8(_mm256_mul_ps(fv, _mm256_set1_ps(static_cast<float>(flare_h_)))));
          g.glowing = glowing;
          return;
        }
        cr = _mm256_blendv_ps(cr, _mm256_add_ps(cr, _mm256_mul_ps(_mm256_set1_ps(sc.c.x), fall)), near);
        cg = _mm256_blendv_ps(cg, _mm256_add_ps(cg, _mm256_mul_ps(_mm256_set1_ps(sc.c.y), fall)), near);
        cb = _mm256_blendv_ps(cb, _mm256_add_ps(cb, _mm256_mul_ps(_mm256_set1_ps(sc.c.z), fall)), near);
      }
    }
  }

  // Clamped to at most 1 (min2(c, 1) is min_ps(1, c)), truncated, low eight bits.
  cr = _mm256_min_ps(one, cr);
  cg = _mm256_min_ps(one, cg);
  cb = _mm256_min_ps(one, cb);
  const unsigned write =
      overwrite ? 0xffu
                : static_cast<unsigned>(_mm256_movemask_ps(
                      _mm256_cmp_ps(_mm256_add_ps(_mm256_add_ps(cr, cg), cb), zero, _CMP_NEQ_UQ)));
  if (!write) return;
  const __m256 scale = _mm256_set1_ps(255.0f);
  alignas(32) std::int32_t br[8], bg[8], bb[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(br), _mm256_cvttps_epi32(_mm256_mul_ps(cr, scale)));
  _mm256_store_si256(reinterpret_cast<__m256i*>(bg), _mm256_cvttps_epi32(_mm256_mul_ps(cg, scale)));
  _mm256_store_si256(reinterpret_cast<__m256i*>(bb), _mm256_cvttps_epi32(_mm256_mul_ps(cb, scale)));
  for (unsigned b = write; b; b &= b - 1) {
    const int l = __builtin_ctz(b);
    std::uint8_t* q = px + l * 3;
    q[0] = static_cast<std::uint8_t>(bb[l] & 0xff);
    q[1] = static_cast<std::uint8_t>(bg[l] & 0xff);
    q[2] = static_cast<std::uint8_t>(br[l] & 0xff);
  }
}

// The flare sample of the glowing lanes (sample_grey at the texel finish8 found)
// added to their fall-off, and the glow added to their colours.
void Tracer::flare8(Group8& g) const {
  const Scene& sc = *scene_;
  const std::uint8_t* texels = flare_w_ > 0 ? flare_->pixels.data() : nullptr;
  for (unsigned b = g.glowing; b; b &= b - 1) {
    const int l = __builtin_ctz(b);
    float grey = 0.0f;
    if (texels) {
      int x = g.tex_x[l], y = g.tex_y[l];
      if (static_cast<unsigned>(x) >= static_cast<unsigned>(flare_w_)) {
        x %= flare_w_;
        if (x < 0) x += flare_w_;
      }
      if (static_cast<unsigned>(y) >= static_cast<unsigned>(flare_h_)) {
        y %= flare_h_;
        if (y < 0) y += flare_h_;
      }
      grey = static_cast<float>(
                 texels[static_cast<std::size_t>((std::int64_t{y} * flare_w_ + x) * flare_channels_)]) *
             kByteScale;
    }
    const float f = g.fall[l] + grey;
    g.red[l] = g.red[l] + sc.c.x * f;
    g.green[l] = g.green[l] + sc.c.y * f;
    g.blue[l] = g.blue[l] + sc.c.z * f;
  }
  g.glow_done = true;
}

#endif

// ---- Shading ----

Float3 Tracer::shadow_transmission(const Ray& ray, float max_dist) const {
  return shadow(ray, max_dist, 0);
}

Float3 Tracer::shadow(const Ray& ray, float max_dist, int layers) const {
  return shadow_behind(ray, max_dist, walk_cells(ray, max_dist), layers);
}

Float3 Tracer::shadow_behind(const Ray& ray, float max_dist, const Hit& h, int layers) const {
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
  return shade(ray, walk_cells(ray, kInfinity), depth, layers);
}

Float3 Tracer::shade(const Ray& ray, const Hit& h, int depth, int layers) const {
  const Scene& sc = *scene_;
  Float3 colour{0.0f, 0.0f, 0.0f};
  if (h.triangle >= 0) colour = surface(ray, h, depth, layers);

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

Float3 Tracer::normal_at(const Triangle& tri, const ShadeMaterial& sm, float u, float v, float w,
                         float tu, float tv) const {
  if (sm.normal_from_tex) return sample_color(sm.normal_tex, tu, tv);
  return {w * tri.normal0.x + u * tri.normal1.x + v * tri.normal2.x,
          w * tri.normal0.y + u * tri.normal1.y + v * tri.normal2.y,
          w * tri.normal0.z + u * tri.normal1.z + v * tri.normal2.z};
}

bool Tracer::light_ray(Float3 P, Float3 N, Ray& to_light, float& dist) const {
  const Scene& sc = *scene_;
  const Float3 L = sub(sc.p, P);
  dist = length(L);
  if (!(sc.r > dist)) return false;
  Float3 Ldir{0.0f, 0.0f, 0.0f};
  if (dist != 0.0f) Ldir = mul(L, 1.0f / dist);
  if (sc.a != 0.0f && !(dot(sc.spot_axis, Ldir) > sc.a)) return false;
  to_light = make_ray(madd(P, N, 0.001f), Ldir);
  return true;
}

unsigned Tracer::hit_needs(const Ray& ray, const Hit& h, int depth, Float3& P, Float3& N,
                           Ray& mirror) const {
  const std::size_t ti = static_cast<std::size_t>(h.triangle);
  const ShadeMaterial& sm = materials_[static_cast<std::size_t>(tri_material_[ti])];
  const Material& mat = sm.mat;
  const bool reflects = (mat.illum & 4) != 0 && depth < 2;
  if ((mat.illum & 2) == 0 && !reflects) return 0;
  const Triangle& tri = scene_->triangles[ti];
  P = madd(ray.origin, ray.dir, h.distance);
  const float u = h.u, v = h.v, w = 1.0f - u - v;
  const float tu = w * tri.uv0.u + u * tri.uv1.u + v * tri.uv2.u;
  const float tv = w * tri.uv0.v + u * tri.uv1.v + v * tri.uv2.v;
  N = normal_at(tri, sm, u, v, w, tu, tv);
  if (dot(ray.dir, N) > 0.0f) N = neg(N);
  unsigned needs = (mat.illum & 2) != 0 ? kNeedsLight : 0;
  if (reflects) {
    Float3 K = mat.specular;
    if (sm.specular_used) K = mul(K, sample_color(sm.specular_tex, tu, tv));
    if (dot(K, K) > 0.001f) {
      const float s2 = 2.0f * dot(ray.dir, N);
      mirror = make_ray(madd(P, N, 0.001f), sub(ray.dir, mul(N, s2)));
      needs |= kNeedsMirror;
    }
  }
  return needs;
}

Float3 Tracer::surface(const Ray& ray, const Hit& h, int depth, int layers,
                       const LightPath* known, const Hit* mirror_hit) const {
  const Scene& sc = *scene_;
  const Float3 P = madd(ray.origin, ray.dir, h.distance);
  const std::size_t ti = static_cast<std::size_t>(h.triangle);
  const Triangle& tri = sc.triangles[ti];
  const ShadeMaterial& sm = materials_[static_cast<std::size_t>(tri_material_[ti])];
  const Material& mat = sm.mat;
  const float u = h.u, v = h.v, w = 1.0f - u - v;
  const float tu = w * tri.uv0.u + u * tri.uv1.u + v * tri.uv2.u;
  const float tv = w * tri.uv0.v + u * tri.uv1.v + v * tri.uv2.v;

  Float3 N = normal_at(tri, sm, u, v, w, tu, tv);
  Float3 K = mat.specular;
  if (sm.specular_used) K = mul(K, sample_color(sm.specular_tex, tu, tv));
  const bool back = dot(ray.dir, N) > 0.0f;

  Float3 colour = mat.ambient;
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
    const Float3 seen =
        mirror_hit ? shade(mirror, *mirror_hit, depth + 1, 0) : trace(mirror, depth + 1, 0);
    colour = add(colour, mul(K, seen));
  }

  // The light path is read in place, not copied: a copy made of wide moves and read
  // back field by field would wait for the moves to reach the cache.
  LightPath own;
  Ray own_ray;
  const LightPath* path = &own;
  if ((mat.illum & 2) != 0) {
    if (known) {
      path = known;
    } else if (light_ray(P, N, own_ray, own.dist)) {
      own.reaches = true;
      own.to_light = &own_ray;
      own.through = shadow(own_ray, own.dist, 0);
    }
  }
  if (path->reaches) {
    const float dist = path->dist;
    const Ray& to_light = *path->to_light;
    const Float3 S = path->through;
    if (dot(S, S) > 0.001f) {
      const float a1 = 1.0f - dist / sc.r;
      const float att = a1 * a1;
      Float3 D = mat.diffuse;
      if (sm.diffuse_used) D = mul(D, sample_color(sm.diffuse_tex, tu, tv));
      const float nl = max2(0.0f, dot(N, to_light.dir));
      // powf(x, 1) is x and powf(x, 0) is 1 for every x from +0 to +infinity (checked
      // for every such float against the library's powf), and nl is never below +0
      // or NaN: the two common exponents need no call.
      const float ns = mat.shininess;
      const float sp = ns == 1.0f ? nl : ns == 0.0f ? 1.0f : std::pow(nl, ns);
      colour.x = colour.x + (K.x * sp + D.x * nl) * sc.c.x * att * S.x;
      colour.y = colour.y + (K.y * sp + D.y * nl) * sc.c.y * att * S.y;
      colour.z = colour.z + (K.z * sp + D.z * nl) * sc.c.z * att * S.z;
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
      for (int g0 = c0; g0 < c1; g0 += 8) {
        const int count = std::min(8, c1 - g0);
#if defined(__x86_64__) || defined(__i386__)
        if (count == 8 && use_packets_) {
          render_group8(pr, basis, xs + (g0 - c0), sin_theta + (g0 - c0), cos_theta + (g0 - c0),
                        {y, sin_phi, cos_phi},
                        pixels + (static_cast<std::size_t>(row) * width + g0) * 3, overwrite);
          continue;
        }
#endif
        Ray rays[8];
        Hit hits[8];
        for (int i = 0; i < count; ++i) {
          const int k = g0 + i - c0;
          rays[i] = make_ray(sc.eye, camera_direction(pr, basis, xs[k], y, sin_theta[k],
                                                      cos_theta[k], sin_phi, cos_phi));
        }
        for (int i = 0; i < count; ++i) hits[i] = walk_cells(rays[i], kInfinity);
        for (int i = 0; i < count; ++i) {
          const int col = g0 + i;
          Float3 c = shade(rays[i], hits[i], 0, 0);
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
}

}  // namespace bw
