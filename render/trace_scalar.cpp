// The plain pipeline: the samplers, the grid walk one ray at a time, the shadow walk,
// shading and the pixel loop. Every step with a vector twin comes from
// render/steps.inc (lanes::plain), so trace_packet.cpp's lanes repeat it exactly.
#include <algorithm>
#include <cmath>

#include "image/image.h"
#include "render/scene.h"
#include "render/steps.h"
#include "render/tracer.h"
#include "render/vec.h"

namespace bw {

using namespace rv;

// ---- Samplers ----

Texels texels_of(const Image* img) {
  if (!img || img->width <= 0 || img->height <= 0 || img->channels <= 0) return {};
  const std::int64_t needed = std::int64_t{img->width} * img->height * img->channels;
  if (static_cast<std::int64_t>(img->pixels.size()) < needed) return {};
  return {img->pixels.data(), img->width, img->height, img->channels};
}

namespace {

// The nearest texel's first byte, wrapped; null for an image without pixels.
const std::uint8_t* texel(const Texels& img, float u, float v) {
  if (!img.pixels) return nullptr;
  const int x = lanes::texel_index(u, img.width);
  const int y = lanes::texel_index(v, img.height);
  return img.pixels + (std::int64_t{y} * img.width + x) * img.channels;
}

// The colour of texel px of img (null: black).
Float3 texel_color(const Texels& img, const std::uint8_t* px) {
  if (!px) return {0.0f, 0.0f, 0.0f};
  if (img.channels < 3) {
    float g = static_cast<float>(px[0]) * kByteScale;
    return {g, g, g};
  }
  return {static_cast<float>(px[2]) * kByteScale, static_cast<float>(px[1]) * kByteScale,
          static_cast<float>(px[0]) * kByteScale};
}

}  // namespace

Float3 sample_color(const Texels& img, float u, float v) {
  return texel_color(img, texel(img, u, v));
}

Float3 sample_color(const Image* img, float u, float v) {
  return sample_color(texels_of(img), u, v);
}

float sample_grey(const Image* img, float u, float v) {
  const std::uint8_t* px = texel(texels_of(img), u, v);
  return px ? static_cast<float>(px[0]) * kByteScale : 0.0f;
}

// ---- The grid walk ----

Hit Tracer::walk_grid(const Ray& ray, float max_dist) const { return walk_cells(ray, max_dist); }

// Entry into the grid and the per-axis set-up of the walk; false when the ray does
// not enter the box (no hit).
bool Tracer::start_walk(const Ray& ray, WalkStart& w) const {
  const SceneGrid& g = scene_->grid;
  const Float3 bmin = g.bounds.min;
  const Float3 bmax = g.bounds.max;
  const Float3 o = ray.origin;
  const Float3 d = ray.dir;

  // Entry point: the origin when inside (faces included), else the slab test.
  Float3 entry = o;
  if (!(bmin.x <= o.x && o.x <= bmax.x && bmin.y <= o.y && o.y <= bmax.y && bmin.z <= o.z &&
        o.z <= bmax.z)) {
    float te;
    if (lanes::plain::box_entry(bmin.x, bmin.y, bmin.z, bmax.x, bmax.y, bmax.z, o.x, o.y, o.z,
                                1.0f / d.x, 1.0f / d.y, 1.0f / d.z, d.x >= 0.0f, d.y >= 0.0f,
                                d.z >= 0.0f, te))
      return false;
    entry = madd(o, d, te);
  }

  const int nx = g.nx, ny = g.ny, nz = g.nz;
  w.ix = cell_index(lanes::plain::grid_coord(entry.x, bmin.x, bmax.x, nx), nx);
  w.iy = cell_index(lanes::plain::grid_coord(entry.y, bmin.y, bmax.y, ny), ny);
  w.iz = cell_index(lanes::plain::grid_coord(entry.z, bmin.z, bmax.z, nz), nz);

  const Float3 cs = g.cell_size;
  const Float3 inv = ray.inv;
  auto setup = [](float dir, int i, float lo, float orig, float size, float rcp, int& step,
                  float& tmax, float& delta) {
    const bool up = dir >= 0.0f;
    step = up ? 1 : -1;
    lanes::plain::axis_setup(up, static_cast<float>(i), lo, orig, size, rcp, tmax, delta);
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
    const float exit = lanes::plain::cell_exit(tx, ty, tz);
    if (exit > max_dist) break;
    const std::int32_t first = cell_block[cell], last = cell_block[cell + 1];
    if (first != last) {
      cell_test_(blocks + first, last - first, ray, exit, hit);
      // The first cell that accepts a hit ends the walk.
      if (hit.distance != kInfinity) break;
    }
    bool mx, my;
    lanes::plain::step_axis(tx, ty, tz, mx, my);
    if (mx) {
      ix += sx;
      if (ix == ex) break;
      tx += dx;
      cell += sx;
    } else if (my) {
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
  // Moves an axis on by c cells, to the boundary c of its sequence.
  auto advance = [](int& i, int step, float& t, const float* seq, int c) {
    i += step * c;
    t = seq[c];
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
        advance(ix, sx, tx, qx, kx);
        if (ix == (sx > 0 ? nx : -1)) return hit;
        advance(iy, sy, ty, qy, count_before(qy, 1, te, pe));
        advance(iz, sz, tz, qz, count_before(qz, 0, te, pe));
      } else if (e == 1) {
        advance(iy, sy, ty, qy, ky);
        if (iy == (sy > 0 ? ny : -1)) return hit;
        advance(ix, sx, tx, qx, count_before(qx, 2, te, pe));
        advance(iz, sz, tz, qz, count_before(qz, 0, te, pe));
      } else {
        advance(iz, sz, tz, qz, kz);
        if (iz == (sz > 0 ? nz : -1)) return hit;
        advance(ix, sx, tx, qx, count_before(qx, 2, te, pe));
        advance(iy, sy, ty, qy, count_before(qy, 1, te, pe));
      }
      continue;
    }

    // A block with triangles: plain steps until the walk leaves it.
    int rx = kx - 1, ry = ky - 1, rz = kz - 1;  // steps left inside the block
    int cell = (iz * ny + iy) * nx + ix;
    for (;;) {
      const float exit = lanes::plain::cell_exit(tx, ty, tz);
      if (exit > max_dist) return hit;
      if ((cell_bits[cell >> 5] >> (cell & 31)) & 1) {
        const std::int32_t first = cell_block[cell], last = cell_block[cell + 1];
        cell_test_(blocks + first, last - first, ray, exit, hit);
        if (hit.distance != kInfinity) return hit;
      }
      bool mx, my;
      lanes::plain::step_axis(tx, ty, tz, mx, my);
      if (mx) {
        ix += sx;
        if (ix == (sx > 0 ? nx : -1)) return hit;
        tx += dx;
        cell += sx;
        if (rx-- == 0) break;
      } else if (my) {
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

// ---- Shading ----

namespace {

// The hit's weights of the triangle's corners (w = 1 - u - v, u, v) and its texture
// coordinates.
struct HitWeights {
  float u, v, w, tu, tv;
};
HitWeights hit_weights(const Triangle& tri, const Hit& h) {
  const float u = h.u, v = h.v, w = 1.0f - u - v;
  return {u, v, w, w * tri.uv0.u + u * tri.uv1.u + v * tri.uv2.u,
          w * tri.uv0.v + u * tri.uv1.v + v * tri.uv2.v};
}

// A material colour, times its texture's sample where the slot is used.
Float3 textured(Float3 colour, bool used, const Texels& tex, const HitWeights& at) {
  return used ? mul(colour, sample_color(tex, at.tu, at.tv)) : colour;
}

// The normal the surface is shaded with, before it is turned towards the ray.
Float3 normal_at(const Triangle& tri, bool from_tex, const Texels& tex, const HitWeights& at) {
  if (from_tex) return sample_color(tex, at.tu, at.tv);
  return {at.w * tri.normal0.x + at.u * tri.normal1.x + at.v * tri.normal2.x,
          at.w * tri.normal0.y + at.u * tri.normal1.y + at.v * tri.normal2.y,
          at.w * tri.normal0.z + at.u * tri.normal1.z + at.v * tri.normal2.z};
}

// The reflected ray at P (normal N facing the incoming ray).
Ray mirror_ray(const Ray& ray, Float3 P, Float3 N) {
  const float s2 = 2.0f * dot(ray.dir, N);
  return make_ray(madd(P, N, 0.001f), sub(ray.dir, mul(N, s2)));
}

}  // namespace

Float3 Tracer::shadow_transmission(const Ray& ray, float max_dist) const {
  return shadow(ray, max_dist, 0);
}

Float3 Tracer::shadow(const Ray& ray, float max_dist, int layers) const {
  return shadow_behind(ray, max_dist, walk_cells(ray, max_dist), layers);
}

bool Tracer::shadow_step(const Ray& ray, float max_dist, const Hit& h, int layers, Float3& end,
                         Float3& filter, Ray& next, float& remaining) const {
  if (h.triangle < 0) {
    end = {1.0f, 1.0f, 1.0f};
    return false;
  }
  const std::size_t ti = static_cast<std::size_t>(h.triangle);
  const ShadeMaterial& sm = materials_[static_cast<std::size_t>(tri_material_[ti])];
  if ((sm.mat.illum & 1) == 0 || layers >= kMaxSeeThroughLayers) {
    end = {0.0f, 0.0f, 0.0f};
    return false;
  }
  filter = sm.transmittance_used
               ? textured(sm.mat.transmittance, true, sm.transmittance_tex,
                          hit_weights(scene_->triangles[ti], h))
               : sm.mat.transmittance;
  next = {madd(ray.origin, ray.dir, h.distance + 0.01f), ray.dir, ray.inv};
  remaining = max_dist - h.distance - 0.01f;
  return true;
}

Float3 Tracer::shadow_behind(const Ray& ray, float max_dist, const Hit& h, int layers) const {
  Float3 end, filter;
  Ray next;
  float remaining;
  if (!shadow_step(ray, max_dist, h, layers, end, filter, next, remaining)) return end;
  return mul(filter, shadow(next, remaining, layers + 1));
}

Float3 Tracer::trace_ray(const Ray& ray, int depth) const { return trace(ray, depth, 0); }

Float3 Tracer::trace(const Ray& ray, int depth, int layers) const {
  return shade(ray, walk_cells(ray, kInfinity), depth, layers);
}

Float3 Tracer::shade(const Ray& ray, const Hit& h, int depth, int layers) const {
  Float3 colour{0.0f, 0.0f, 0.0f};
  if (h.triangle >= 0) colour = surface(ray, h, depth, layers);
  return glow(ray, h.distance, colour);
}

Float3 Tracer::glow(const Ray& ray, float hit_dist, Float3 colour) const {
  const Scene& sc = *scene_;
  // Closest approach to the light, in front of whatever the ray hits.
  const Float3 o = ray.origin, d = ray.dir;
  float tc, qx, qy, qz, g;
  if (lanes::plain::glow_reach(sc.p, o.x, o.y, o.z, d.x, d.y, d.z, hit_dist, tc) &&
      lanes::plain::glow_falloff(sc.p, sc.s, o.x, o.y, o.z, d.x, d.y, d.z, tc, qx, qy, qz, g)) {
    if (sc.t > 0) {
      float fu, fv;
      lanes::plain::flare_coords(sc.p, sc.s, sc.up, d.x, d.y, d.z, qx, qy, qz, fu, fv);
      g += sample_grey(flare_, fu, fv);
    }
    colour = add(colour, mul(sc.c, g));
  }
  return colour;
}

bool Tracer::light_ray(Float3 P, Float3 N, Ray& to_light, float& dist) const {
  const Scene& sc = *scene_;
  Float3 Ldir;
  if (!lanes::plain::light_reach(sc.p, sc.r, sc.spot_axis, sc.a, P.x, P.y, P.z, dist, Ldir.x,
                                 Ldir.y, Ldir.z))
    return false;
  to_light = make_ray(madd(P, N, 0.001f), Ldir);
  return true;
}

void Tracer::hit_terms(const Ray& ray, const Hit& h, int layers, HitTerms& out) const {
  const std::size_t ti = static_cast<std::size_t>(h.triangle);
  const Triangle& tri = scene_->triangles[ti];
  const ShadeMaterial& sm = materials_[static_cast<std::size_t>(tri_material_[ti])];
  const Material& mat = sm.mat;
  const HitWeights at = hit_weights(tri, h);
  out.P = madd(ray.origin, ray.dir, h.distance);
  out.N = normal_at(tri, sm.normal_from_tex, sm.normal_tex, at);
  if (dot(ray.dir, out.N) > 0.0f) out.N = neg(out.N);
  out.K = textured(mat.specular, sm.specular_used, sm.specular_tex, at);
  out.T = (mat.illum & 1) != 0 && layers < kMaxSeeThroughLayers
              ? textured(mat.transmittance, sm.transmittance_used, sm.transmittance_tex, at)
              : Float3{0.0f, 0.0f, 0.0f};
  out.tu = at.tu;
  out.tv = at.tv;
  // The ambient texel is read by surface(), after this hit's walks: asked for now, it
  // is in the first-level cache by then.
  out.ambient_px = sm.ambient_used ? texel(sm.ambient_tex, at.tu, at.tv) : nullptr;
  if (out.ambient_px) __builtin_prefetch(out.ambient_px);
}

unsigned Tracer::hit_needs(const Ray& ray, const Hit& h, const HitTerms& terms, int depth,
                           Ray& mirror, Ray& through) const {
  const std::size_t ti = static_cast<std::size_t>(h.triangle);
  const Material& mat = materials_[static_cast<std::size_t>(tri_material_[ti])].mat;
  unsigned needs = 0;
  if (dot(terms.T, terms.T) > 0.001f) {
    through = {madd(terms.P, ray.dir, 0.01f), ray.dir, ray.inv};
    needs |= kNeedsThrough;
  }
  if ((mat.illum & 2) != 0) needs |= kNeedsLight;
  if ((mat.illum & 4) != 0 && depth < 2 && dot(terms.K, terms.K) > 0.001f) {
    mirror = mirror_ray(ray, terms.P, terms.N);
    needs |= kNeedsMirror;
  }
  return needs;
}

Float3 Tracer::surface(const Ray& ray, const Hit& h, int depth, int layers, const HitTerms* terms,
                       const LightPath* known, const Float3* mirror_seen,
                       const Float3* through_seen) const {
  const Scene& sc = *scene_;
  HitTerms own_terms;
  if (!terms) {
    hit_terms(ray, h, layers, own_terms);
    terms = &own_terms;
  }
  const Float3 P = terms->P, N = terms->N, K = terms->K;
  const std::size_t ti = static_cast<std::size_t>(h.triangle);
  const ShadeMaterial& sm = materials_[static_cast<std::size_t>(tri_material_[ti])];
  const Material& mat = sm.mat;
  const HitWeights at{0.0f, 0.0f, 0.0f, terms->tu, terms->tv};

  Float3 ambient_texel;
  if (sm.ambient_used) ambient_texel = texel_color(sm.ambient_tex, terms->ambient_px);
  Float3 colour = sm.ambient_used ? mul(mat.ambient, ambient_texel) : mat.ambient;

  const Float3 T = terms->T;
  if (dot(T, T) > 0.001f) {
    Float3 behind;
    if (through_seen) {
      behind = *through_seen;
    } else {
      const Ray through{madd(P, ray.dir, 0.01f), ray.dir, ray.inv};
      behind = trace(through, depth, layers + 1);
    }
    colour = add(colour, mul(T, behind));
  }

  if ((mat.illum & 4) != 0 && depth < 2 && dot(K, K) > 0.001f) {
    const Float3 seen = mirror_seen ? *mirror_seen : trace(mirror_ray(ray, P, N), depth + 1, 0);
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
      const Float3 D = sm.diffuse_as_ambient
                           ? mul(mat.diffuse, ambient_texel)
                           : textured(mat.diffuse, sm.diffuse_used, sm.diffuse_tex, at);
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
#if BW_SSE2
        if (count == 8 && packets_ != Packets::kNone) {
          const RowAngles angles{y, sin_phi, cos_phi};
          std::uint8_t* at = pixels + (static_cast<std::size_t>(row) * width + g0) * 3;
          const int k = g0 - c0;
#if BW_X86
          if (packets_ == Packets::kAvx2) {
            render_group8<true>(pr, basis, xs + k, sin_theta + k, cos_theta + k, angles, at,
                                overwrite);
            continue;
          }
#endif
          render_group8<false>(pr, basis, xs + k, sin_theta + k, cos_theta + k, angles, at,
                               overwrite);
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
