// The eight-lane pipeline (AVX2): eight rays side by side, one per lane, for the
// primary rays of eight pixels of a row, their shadow and mirror walks, glow and pixel
// bytes. Every lane performs the plain pipeline's operations (trace_scalar.cpp), from
// the same steps of render/steps.inc (lanes::avx2), so the bytes are the same.
#include <cstddef>

#include "image/image.h"
#include "render/scene.h"
#include "render/steps.h"
#include "render/tracer.h"
#include "render/vec.h"

namespace bw {

using namespace rv;

void Tracer::walk_grid8(const Ray* rays, Hit* hits) const {
  const float unlimited[8] = {kInfinity, kInfinity, kInfinity, kInfinity,
                              kInfinity, kInfinity, kInfinity, kInfinity};
  walk_grid8(rays, unlimited, hits);
}

void Tracer::walk_grid8(const Ray* rays, const float* max_dist, Hit* hits) const {
#if BW_X86
  if (use_packets_) {
    walk_packet8(rays, max_dist, hits);
    return;
  }
#endif
  for (int i = 0; i < 8; ++i) hits[i] = walk_cells(rays[i], max_dist[i]);
}

// ---- Primary rays eight at a time ----

#if BW_X86

BW_TARGET_AVX2 void Tracer::walk_packet8(const Ray* rays, const float* max_dist, Hit* hits) const {
  Packet8 p;
  for (int l = 0; l < 8; ++l) p.set(l, rays[l], max_dist[l]);
  walk_soa8(p, rays, hits, 0xffu, false);
}

namespace {

using lanes::F8;
using lanes::M8;

// A packet's directions and their reciprocals (exactly 1 / dir, as make_ray forms them).
template <class Packet>
BW_LANES8 void store_directions8(Packet& p, F8 dx, F8 dy, F8 dz) {
  const F8 one(1.0f);
  dx.store(p.dx);
  dy.store(p.dy);
  dz.store(p.dz);
  (one / dx).store(p.ix);
  (one / dy).store(p.iy);
  (one / dz).store(p.iz);
}

// One axis of start_walk's set-up on eight lanes (lanes::axis_setup). Clears `finite`
// in lanes where the boundary or the increment is infinite or NaN.
BW_LANES8 void axis_setup8(M8 ge, __m256i i, F8 lo, F8 o, float size, const float* inv, F8& tmax,
                           F8& delta, M8& finite) {
  lanes::avx2::axis_setup(ge, F8(_mm256_cvtepi32_ps(i)), lo, o, F8(size), F8::load(inv), tmax,
                          delta);
  const F8 inf(kInfinity);
  finite = finite & (lanes::abs(tmax) < inf) & (delta < inf);
}

// Cells left to walk along an axis: n - 1 - i stepping up, i stepping down.
BW_LANES8 __m256i cells_left8(M8 ge, __m256i i, int n) {
  return _mm256_blendv_epi8(i, _mm256_sub_epi32(_mm256_set1_epi32(n - 1), i),
                            _mm256_castps_si256(ge.m));
}

// +1 where stepping up, else -1.
BW_LANES8 __m256i step8(M8 ge) {
  return _mm256_blendv_epi8(_mm256_set1_epi32(-1), _mm256_set1_epi32(1), _mm256_castps_si256(ge.m));
}

}  // namespace

// Eight walks side by side, one per lane. The entry into the grid and the set-up of
// every axis are start_walk's steps (render/steps.inc) on eight lanes. In the walk
// each lane performs exactly the plain walk's operations (the step masks select the
// axis by the same comparisons; adding a masked-out increment adds +0, which changes
// no later comparison); the lanes only share the instruction stream, so the chain of
// dependent steps of one ray no longer sets the pace. Rays whose walk is not all
// finite take the plain walk, and the lanes that reach a cell with triangles have it
// tested one lane after the other.
BW_TARGET_AVX2 void Tracer::walk_soa8(const Packet8& p, const Ray* rays, Hit* hits, unsigned lanes,
                                      bool made_here) const {
  const SceneGrid& g = scene_->grid;
  const int nx = g.nx, ny = g.ny, nz = g.nz;
  for (int l = 0; l < 8; ++l) hits[l] = Hit{};

  const F8 ox = F8::load(p.ox), oy = F8::load(p.oy), oz = F8::load(p.oz);
  const F8 dx = F8::load(p.dx), dy = F8::load(p.dy), dz = F8::load(p.dz);
  const F8 zero(0.0f);
  const F8 lox(g.bounds.min.x), loy(g.bounds.min.y), loz(g.bounds.min.z);
  const F8 hix(g.bounds.max.x), hiy(g.bounds.max.y), hiz(g.bounds.max.z);

  // Entry point: the origin when inside (faces included), else the slab test.
  const M8 inside = (lox <= ox) & (ox <= hix) & (loy <= oy) & (oy <= hiy) & (loz <= oz) &
                    (oz <= hiz);
  const M8 gex = dx >= zero, gey = dy >= zero, gez = dz >= zero;
  F8 ex = ox, ey = oy, ez = oz;
  M8 entered = inside;
  if (lanes::bits(inside) != 0xff) {
    // Rays made here carry exactly 1 / dir already; others get it formed anew.
    const F8 one(1.0f);
    const F8 rx = made_here ? F8::load(p.ix) : one / dx;
    const F8 ry = made_here ? F8::load(p.iy) : one / dy;
    const F8 rz = made_here ? F8::load(p.iz) : one / dz;
    F8 te;
    const M8 missed = lanes::avx2::box_entry(lox, loy, loz, hix, hiy, hiz, ox, oy, oz, rx, ry, rz,
                                             gex, gey, gez, te);
    ex = lanes::select(inside, ox, ox + dx * te);
    ey = lanes::select(inside, oy, oy + dy * te);
    ez = lanes::select(inside, oz, oz + dz * te);
    entered = inside | lanes::inverse(missed);
  }
  unsigned active = lanes::bits(entered) & lanes;
  if (!active) return;

  const __m256i cix = lanes::cell_index(lanes::avx2::grid_coord(ex, lox, hix, nx), nx);
  const __m256i ciy = lanes::cell_index(lanes::avx2::grid_coord(ey, loy, hiy, ny), ny);
  const __m256i ciz = lanes::cell_index(lanes::avx2::grid_coord(ez, loz, hiz, nz), nz);

  M8 finite{_mm256_castsi256_ps(_mm256_set1_epi32(-1))};
  F8 vtx, vty, vtz, vdx, vdy, vdz;
  axis_setup8(gex, cix, lox, ox, g.cell_size.x, p.ix, vtx, vdx, finite);
  axis_setup8(gey, ciy, loy, oy, g.cell_size.y, p.iy, vty, vdy, finite);
  axis_setup8(gez, ciz, loz, oz, g.cell_size.z, p.iz, vtz, vdz, finite);

  // Walks with an infinite or NaN boundary take the plain walk.
  unsigned odd = active & ~lanes::bits(finite);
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
  const F8 vmax = F8::load(p.max_dist);
  const __m256i lane_bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const int* cell_block = cell_block_.data();
  const std::uint32_t* cell_bits = cell_bits_.data();
  const detail::TriBlock* blocks = blocks_.data();
  const std::uint8_t* cell_slots = cell_slots_.data();
  constexpr int kFewSlots = 4;

  while (active) {
    const F8 exit = lanes::avx2::cell_exit(vtx, vty, vtz);
    // A walk ends before the cell in which its distance limit falls.
    active &= ~lanes::bits(exit > vmax);
    if (!active) break;
    // Which lanes' cells have triangles, from the bit map (one gather, from the first
    // level cache); only those lanes read their cell's list.
    const __m256i on = _mm256_cmpeq_epi32(
        _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(active)), lane_bits), lane_bits);
    const __m256i words = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(),
                                                      reinterpret_cast<const int*>(cell_bits),
                                                      _mm256_srli_epi32(vcell, 5), on, 4);
    const __m256i bit = _mm256_and_si256(
        _mm256_srlv_epi32(words, _mm256_and_si256(vcell, _mm256_set1_epi32(31))),
        _mm256_set1_epi32(1));
    unsigned busy = active & static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(
                                 _mm256_cmpeq_epi32(bit, _mm256_set1_epi32(1)))));
    if (busy) {
      alignas(32) std::int32_t cells[8];
      alignas(32) float exits[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(cells), vcell);
      exit.store(exits);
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
        cell_lanes_(blocks, firsts, few, slots, p.ox, p.oy, p.oz, p.dx, p.dy, p.dz, exits, hits);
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
    // Every lane steps, the ended ones too (nothing reads them again): keeping the
    // active set out of the step leaves the boundaries' chain of dependent operations
    // free of the round trip through the scalar mask.
    M8 mx, my;
    lanes::avx2::step_axis(vtx, vty, vtz, mx, my);
    const M8 mz = lanes::inverse(mx | my);
    // A lane whose counter of cells left goes negative has reached its stop value.
    vlx = _mm256_add_epi32(vlx, _mm256_castps_si256(mx.m));
    vly = _mm256_add_epi32(vly, _mm256_castps_si256(my.m));
    vlz = _mm256_add_epi32(vlz, _mm256_castps_si256(mz.m));
    const unsigned ended = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(_mm256_or_si256(vlx, vly), vlz))));
    active &= ~ended;
    // Adding a masked-out increment adds +0.
    vtx = vtx + F8(_mm256_and_ps(vdx.v, mx.m));
    vty = vty + F8(_mm256_and_ps(vdy.v, my.m));
    vtz = vtz + F8(_mm256_and_ps(vdz.v, mz.m));
    vcell = _mm256_add_epi32(
        vcell, _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(vcsx, _mm256_castps_si256(mx.m)),
                                               _mm256_and_si256(vcsy, _mm256_castps_si256(my.m))),
                               _mm256_and_si256(vcsz, _mm256_castps_si256(mz.m))));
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
    const unsigned needs = g.hits[l].triangle >= 0
                               ? hit_needs(g.rays[l], g.hits[l], 0, P, N, g.mirror_rays[l])
                               : 0;
    const bool lit = (needs & kNeedsLight) != 0;
    if (lit) g.lit |= 1u << l;
    lanes::put_lanes(g.px, g.py, g.pz, l, lit ? P : Float3{});
    lanes::put_lanes(g.nx, g.ny, g.nz, l, lit ? N : Float3{});
    if (needs & kNeedsMirror) {
      g.mirrors |= 1u << l;
      g.mirror.set(l, g.mirror_rays[l], kInfinity);
    } else {
      g.mirror.set(l, Ray{{}, {}, {kInfinity, kInfinity, kInfinity}}, kInfinity);
    }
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
BW_TARGET_AVX2 void Tracer::primary8(const Projection& pr, const CameraBasis& basis,
                                     const float* xs, const float* sin_theta,
                                     const float* cos_theta, RowAngles row, Group8& g) const {
  const Scene& sc = *scene_;
  F8 dx, dy, dz;
  lanes::avx2::camera_direction(pr, basis, F8(_mm256_loadu_ps(xs)), F8(row.y),
                                F8(_mm256_loadu_ps(sin_theta)), F8(_mm256_loadu_ps(cos_theta)),
                                F8(row.sin_phi), F8(row.cos_phi), dx, dy, dz);

  Packet8& p = g.primary;
  F8(sc.eye.x).store(p.ox);
  F8(sc.eye.y).store(p.oy);
  F8(sc.eye.z).store(p.oz);
  store_directions8(p, dx, dy, dz);
  F8(kInfinity).store(p.max_dist);
  for (int l = 0; l < 8; ++l) {
    g.rays[l] = {sc.eye, {p.dx[l], p.dy[l], p.dz[l]}, {p.ix[l], p.iy[l], p.iz[l]}};
  }
  walk_soa8(p, g.rays.v, g.hits.v, 0xffu, true);
}

// light_ray for the lit lanes, then their shadow walks.
BW_TARGET_AVX2 void Tracer::light8(Group8& g) const {
  const Scene& sc = *scene_;
  const F8 lpx = lanes::load_lanes(g.px), lpy = lanes::load_lanes(g.py),
           lpz = lanes::load_lanes(g.pz);
  F8 ldist, ldx, ldy, ldz;
  const M8 reach = lanes::avx2::light_reach(sc.p, sc.r, sc.spot_axis, sc.a, lpx, lpy, lpz, ldist,
                                            ldx, ldy, ldz);
  g.reaches = g.lit & lanes::bits(reach);
  if (!g.reaches) return;
  Packet8& sp = g.shadow;
  const F8 off(0.001f);
  (lpx + lanes::load_lanes(g.nx) * off).store(sp.ox);
  (lpy + lanes::load_lanes(g.ny) * off).store(sp.oy);
  (lpz + lanes::load_lanes(g.nz) * off).store(sp.oz);
  store_directions8(sp, ldx, ldy, ldz);
  ldist.store(sp.max_dist);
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
BW_TARGET_AVX2 void Tracer::finish8(Group8& g, std::uint8_t* px, bool overwrite) const {
  const Scene& sc = *scene_;
  const Packet8& p = g.primary;
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  __m256 cr = lanes::load_lanes(g.red).v, cg = lanes::load_lanes(g.green).v,
         cb = lanes::load_lanes(g.blue).v;
  if (!g.glow_done) {
    const F8 ox = F8::load(p.ox), oy = F8::load(p.oy), oz = F8::load(p.oz);
    const F8 dx = F8::load(p.dx), dy = F8::load(p.dy), dz = F8::load(p.dz);
    alignas(32) float dist[8];
    for (int l = 0; l < 8; ++l) dist[l] = g.hits[l].distance;
    // Closest approach to the light, in front of whatever the ray hits.
    F8 tc;
    M8 near = lanes::avx2::glow_reach(sc.p, ox, oy, oz, dx, dy, dz, lanes::load_lanes(dist), tc);
    if (lanes::bits(near)) {
      F8 qx, qy, qz, fall;
      near = near &
             lanes::avx2::glow_falloff(sc.p, sc.s, ox, oy, oz, dx, dy, dz, tc, qx, qy, qz, fall);
      const unsigned glowing = lanes::bits(near);
      if (glowing) {
        if (sc.t > 0) {
          F8 fu, fv;
          lanes::avx2::flare_coords(sc.p, sc.s, sc.up, dx, dy, dz, qx, qy, qz, fu, fv);
          fall.store(g.fall);
          _mm256_store_si256(reinterpret_cast<__m256i*>(g.tex_x),
                             lanes::floor_to_int32(fu * F8(static_cast<float>(flare_w_))));
          _mm256_store_si256(reinterpret_cast<__m256i*>(g.tex_y),
                             lanes::floor_to_int32(fv * F8(static_cast<float>(flare_h_))));
          g.glowing = glowing;
          return;
        }
        const F8 r(cr), gr(cg), bl(cb);
        cr = lanes::select(near, r + F8(sc.c.x) * fall, r).v;
        cg = lanes::select(near, gr + F8(sc.c.y) * fall, gr).v;
        cb = lanes::select(near, bl + F8(sc.c.z) * fall, bl).v;
      }
    }
  }

  // Clamped to at most 1 (min2(c, 1) is min_ps(1, c)), truncated, low eight bits.
  cr = _mm256_min_ps(one, cr);
  cg = _mm256_min_ps(one, cg);
  cb = _mm256_min_ps(one, cb);
  const unsigned write = overwrite
                             ? 0xffu
                             : static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(
                                   _mm256_add_ps(_mm256_add_ps(cr, cg), cb), zero, _CMP_NEQ_UQ)));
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
      const int x = lanes::wrap_texel(g.tex_x[l], flare_w_);
      const int y = lanes::wrap_texel(g.tex_y[l], flare_h_);
      grey = static_cast<float>(texels[static_cast<std::size_t>((std::int64_t{y} * flare_w_ + x) *
                                                                flare_channels_)]) *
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

}  // namespace bw
