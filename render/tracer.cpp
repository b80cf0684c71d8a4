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
#if defined(__x86_64__) || defined(__i386__)
  if (use_packets_) {
    walk_packet8(rays, hits);
    return;
  }
#endif
  for (int i = 0; i < 8; ++i) hits[i] = walk_cells(rays[i], kInfinity);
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
      const std::int32_t first = cell_block[cell], last = cell_block[cell + 1];
      if (first != last) {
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

// Eight walks side by side, one per lane, for rays with no distance limit. Each lane
// performs exactly the plain walk's operations (the step masks select the axis by
// the same comparisons; adding a masked-out increment adds +0, which changes no
// later comparison); the lanes only share the instruction stream, so the chain of
// dependent steps of one ray no longer sets the pace. Rays whose walk is not all
// finite, and lanes that reach a cell with triangles, go through the scalar code.
__attribute__((target("avx2"))) void Tracer::walk_packet8(const Ray* rays, Hit* hits) const {
  const SceneGrid& g = scene_->grid;
  const int nx = g.nx, ny = g.ny;
  alignas(32) float tx[8], ty[8], tz[8], dx[8], dy[8], dz[8];
  alignas(32) std::int32_t lx[8], ly[8], lz[8], cell[8], csx[8], csy[8], csz[8];
  unsigned active = 0;
  for (int l = 0; l < 8; ++l) {
    hits[l] = Hit{};
    tx[l] = ty[l] = tz[l] = dx[l] = dy[l] = dz[l] = 0.0f;
    lx[l] = ly[l] = lz[l] = cell[l] = csx[l] = csy[l] = csz[l] = 0;
    WalkStart w;
    if (!start_walk(rays[l], w)) continue;
    if (!w.finite) {
      hits[l] = walk_cells(rays[l], kInfinity);
      continue;
    }
    tx[l] = w.tx;
    ty[l] = w.ty;
    tz[l] = w.tz;
    dx[l] = w.dx;
    dy[l] = w.dy;
    dz[l] = w.dz;
    lx[l] = w.sx > 0 ? g.nx - 1 - w.ix : w.ix;
    ly[l] = w.sy > 0 ? g.ny - 1 - w.iy : w.iy;
    lz[l] = w.sz > 0 ? g.nz - 1 - w.iz : w.iz;
    cell[l] = (w.iz * ny + w.iy) * nx + w.ix;
    csx[l] = w.sx;
    csy[l] = w.sy * nx;
    csz[l] = w.sz * nx * ny;
    active |= 1u << l;
  }
  if (!active) return;

  __m256 vtx = _mm256_load_ps(tx), vty = _mm256_load_ps(ty), vtz = _mm256_load_ps(tz);
  const __m256 vdx = _mm256_load_ps(dx), vdy = _mm256_load_ps(dy), vdz = _mm256_load_ps(dz);
  __m256i vlx = _mm256_load_si256(reinterpret_cast<const __m256i*>(lx));
  __m256i vly = _mm256_load_si256(reinterpret_cast<const __m256i*>(ly));
  __m256i vlz = _mm256_load_si256(reinterpret_cast<const __m256i*>(lz));
  __m256i vcell = _mm256_load_si256(reinterpret_cast<const __m256i*>(cell));
  const __m256i vcsx = _mm256_load_si256(reinterpret_cast<const __m256i*>(csx));
  const __m256i vcsy = _mm256_load_si256(reinterpret_cast<const __m256i*>(csy));
  const __m256i vcsz = _mm256_load_si256(reinterpret_cast<const __m256i*>(csz));
  const __m256 step_eps = _mm256_set1_ps(0.001f);
  const __m256i lane_bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const int* cell_block = cell_block_.data();
  const detail::TriBlock* blocks = blocks_.data();

  while (active) {
    // Lane masks from the active bits.
    const __m256i on = _mm256_cmpeq_epi32(
        _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(active)), lane_bits), lane_bits);
    const __m256 exit =
        _mm256_add_ps(_mm256_min_ps(vtz, _mm256_min_ps(vty, vtx)), step_eps);  // min2 order
    const __m256i first = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), cell_block, vcell,
                                                      on, 4);
    const __m256i last = _mm256_mask_i32gather_epi32(
        _mm256_setzero_si256(), cell_block + 1, vcell, on, 4);
    unsigned busy = static_cast<unsigned>(_mm256_movemask_ps(
                        _mm256_castsi256_ps(_mm256_andnot_si256(_mm256_cmpeq_epi32(first, last), on)))) &
                    active;
    if (busy) {
      alignas(32) float ex[8];
      alignas(32) std::int32_t f[8], e[8];
      _mm256_store_ps(ex, exit);
      _mm256_store_si256(reinterpret_cast<__m256i*>(f), first);
      _mm256_store_si256(reinterpret_cast<__m256i*>(e), last);
      while (busy) {
        const int l = __builtin_ctz(busy);
        busy &= busy - 1;
        cell_test_(blocks + f[l], e[l] - f[l], rays[l], ex[l], hits[l]);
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

#endif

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
  return shade(ray, walk_cells(ray, kInfinity), depth, layers);
}

Float3 Tracer::shade(const Ray& ray, const Hit& h, int depth, int layers) const {
  const Scene& sc = *scene_;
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
      for (int g0 = c0; g0 < c1; g0 += 8) {
        const int count = std::min(8, c1 - g0);
        Ray rays[8];
        Hit hits[8];
        for (int i = 0; i < count; ++i) {
          const int k = g0 + i - c0;
          rays[i] = make_ray(sc.eye, camera_direction(pr, basis, xs[k], y, sin_theta[k],
                                                      cos_theta[k], sin_phi, cos_phi));
        }
#if defined(__x86_64__) || defined(__i386__)
        if (count == 8 && use_packets_) {
          walk_packet8(rays, hits);
        } else
#endif
        {
          for (int i = 0; i < count; ++i) hits[i] = walk_cells(rays[i], kInfinity);
        }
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
