// The eight-lane pipeline: eight rays side by side, one per lane, for the primary
// rays of eight pixels of a row, the walks of their shading (to the light and past
// see-through surfaces on the way, into mirrors, through see-through surfaces), glow
// and pixel bytes.
// Every lane performs the plain pipeline's operations (trace_scalar.cpp), from the
// same steps of render/steps.inc, so the bytes are the same. The vector steps are
// written once (trace_packet.inc) and built twice: for AVX2, eight lanes in one
// register, and for the baseline tier, eight lanes as two SSE2 halves (which is also
// what a WebAssembly build runs, on its 128-bit vectors).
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
  switch (packets_) {
#if BW_X86
    case Packets::kAvx2: walk_packet8(rays, max_dist, hits); return;
#endif
#if BW_SSE2
    case Packets::kPairs: walk_packet8_pairs(rays, max_dist, hits); return;
#endif
    default: break;
  }
  for (int i = 0; i < 8; ++i) hits[i] = walk_cells(rays[i], max_dist[i]);
}

#if BW_X86
#define BW_PK_SET lanes::Avx2Set
#define BW_PK_STEPS lanes::avx2
#define BW_PK_TARGET BW_TARGET_AVX2
#define BW_PK(name) name
#include "render/trace_packet.inc"
#endif

#if BW_SSE2
#define BW_PK_SET lanes::PairSet
#define BW_PK_STEPS lanes::plain
#define BW_PK_TARGET
#define BW_PK(name) name##_pairs
#include "render/trace_packet.inc"
#endif

#if BW_SSE2

// Eight pixels of one row: camera_direction and make_ray lane by lane, the walks side
// by side, then the shading (shade_group), the glow and the pixel bytes, every
// operation the scalar one in the scalar order. The lane-wise steps are separate AVX
// functions and the per-lane shading runs between them in plain code, so no SSE code
// ever runs with the upper halves of the AVX registers in use (which costs dearly on
// some processors).
template <bool kAvx2>
void Tracer::render_group8(const Projection& pr, const CameraBasis& basis, const float* xs,
                           const float* sin_theta, const float* cos_theta, RowAngles row,
                           std::uint8_t* px, bool overwrite) const {
  Group8 g;
  if constexpr (kAvx2) {
    primary8(pr, basis, xs, sin_theta, cos_theta, row, g);
  } else {
    primary8_pairs(pr, basis, xs, sin_theta, cos_theta, row, g);
  }
  shade_group<kAvx2>(g, 0xffu, 0, 0);
  auto finish = [&] {
    if constexpr (kAvx2) {
      finish8(g, px, overwrite);
    } else {
      finish8_pairs(g, px, overwrite);
    }
  };
  finish();
  if (g.glowing) {
    flare8(g);
    finish();
  }
}

template <bool kAvx2>
void Tracer::walk_group(Group8& g, unsigned lanes) const {
  // Every ray walked here was made by make_ray or carries such a ray's reciprocals.
  if constexpr (kAvx2) {
    walk_soa8(g.primary, g.rays.v, g.hits.v, lanes, true);
  } else {
    walk_soa8_pairs(g.primary, g.rays.v, g.hits.v, lanes, true);
  }
}

template <bool kAvx2>
void Tracer::shade_group(Group8& g, unsigned lanes, int depth, int layers) const {
  // The reflected rays and the rays through see-through surfaces, as groups of their
  // own; lanes without such a ray hold one that is never walked.
  Group8 mirror, through;
  const Ray idle{{}, {}, {kInfinity, kInfinity, kInfinity}};
  unsigned mirrors = 0, throughs = 0;
  Lanes8<HitTerms> terms;  // of the lanes that hit
  for (int l = 0; l < 8; ++l) {
    const unsigned bit = 1u << l;
    unsigned needs = 0;
    if ((lanes & bit) && g.hits[l].triangle >= 0) {
      hit_terms(g.rays[l], g.hits[l], layers, terms[l]);
      needs = hit_needs(g.rays[l], g.hits[l], terms[l], depth, mirror.rays[l], through.rays[l]);
    }
    const bool lit = (needs & kNeedsLight) != 0;
    if (lit) g.lit |= bit;
    lanes::put_lanes(g.px, g.py, g.pz, l, lit ? terms[l].P : Float3{});
    lanes::put_lanes(g.nx, g.ny, g.nz, l, lit ? terms[l].N : Float3{});
    if (needs & kNeedsMirror) mirrors |= bit;
    if ((needs & kNeedsThrough) && layers < kPacketLayers) throughs |= bit;
  }
  for (int l = 0; mirrors && l < 8; ++l) {
    mirror.primary.set(l, (mirrors >> l) & 1 ? mirror.rays[l] : idle, kInfinity);
  }
  for (int l = 0; throughs && l < 8; ++l) {
    through.primary.set(l, (throughs >> l) & 1 ? through.rays[l] : idle, kInfinity);
  }
  if (g.lit) {
    if constexpr (kAvx2) {
      light8(g);
    } else {
      light8_pairs(g);
    }
  }
  Lanes8<Float3> passed;  // what the light's path lets through, for the lanes it reaches
  if (g.reaches) shadow_chain8<kAvx2>(g, passed.v);

  // What the reflected rays and the rays through see: shade() of their walks.
  Lanes8<Float3> mirror_seen, through_seen;
  if (mirrors) {
    walk_group<kAvx2>(mirror, mirrors);
    shade_group<kAvx2>(mirror, mirrors, depth + 1, 0);
    for (unsigned b = mirrors; b; b &= b - 1) {
      const int l = __builtin_ctz(b);
      mirror_seen[l] = glow(mirror.rays[l], mirror.hits[l].distance,
                            {mirror.red[l], mirror.green[l], mirror.blue[l]});
    }
  }
  if (throughs) {
    walk_group<kAvx2>(through, throughs);
    shade_group<kAvx2>(through, throughs, depth, layers + 1);
    for (unsigned b = throughs; b; b &= b - 1) {
      const int l = __builtin_ctz(b);
      through_seen[l] = glow(through.rays[l], through.hits[l].distance,
                             {through.red[l], through.green[l], through.blue[l]});
    }
  }

  for (int l = 0; l < 8; ++l) {
    const unsigned bit = 1u << l;
    Float3 c{0.0f, 0.0f, 0.0f};
    if ((lanes & bit) && g.hits[l].triangle >= 0) {
      LightPath path;  // the light does not reach this lane's hit
      if (g.reaches & bit) {
        path.reaches = true;
        path.dist = g.shadow.max_dist[l];
        path.to_light = &g.to_light[l];
        path.through = passed[l];
      }
      c = surface(g.rays[l], g.hits[l], depth, layers, &terms[l], &path,
                  mirrors & bit ? &mirror_seen[l] : nullptr,
                  throughs & bit ? &through_seen[l] : nullptr);
    }
    g.red[l] = c.x;
    g.green[l] = c.y;
    g.blue[l] = c.z;
  }
}

template <bool kAvx2>
void Tracer::shadow_chain8(const Group8& g, Float3* through) const {
  // Walks past this many see-through surfaces go side by side; a path past more
  // takes the rest one ray at a time.
  constexpr int kChain = 8;
  Group8 next;
  Lanes8<Float3> factor[kChain];  // the transmittances met, nearest first
  Lanes8<Float3> end;             // what the last walk lets through
  int met[8];
  unsigned going = 0;
  // shadow_behind's step at lane l after walk k (its layers) found h.
  auto behind = [&](int l, const Ray& ray, float max_dist, const Hit& h, int k) {
    Ray on;
    float remaining;
    if (!shadow_step(ray, max_dist, h, k, end[l], factor[k][l], on, remaining)) return;
    met[l] = k + 1;
    if (k + 1 < kChain) {
      next.rays[l] = on;
      next.primary.set(l, on, remaining);
      going |= 1u << l;
    } else {
      end[l] = shadow(on, remaining, k + 1);
    }
  };
  for (unsigned b = g.reaches; b; b &= b - 1) {
    const int l = __builtin_ctz(b);
    met[l] = 0;
    behind(l, g.to_light[l], g.shadow.max_dist[l], g.blockers[l], 0);
  }
  if (going) {
    const Ray idle{{}, {}, {kInfinity, kInfinity, kInfinity}};
    for (int l = 0; l < 8; ++l) {
      if (!((going >> l) & 1)) next.primary.set(l, idle, 0.0f);
    }
  }
  for (int k = 1; going; ++k) {
    const unsigned walking = going;
    going = 0;
    walk_group<kAvx2>(next, walking);
    for (unsigned b = walking; b; b &= b - 1) {
      const int l = __builtin_ctz(b);
      const Ray ray = next.rays[l];
      behind(l, ray, next.primary.max_dist[l], next.hits[l], k);
    }
  }
  for (unsigned b = g.reaches; b; b &= b - 1) {
    const int l = __builtin_ctz(b);
    Float3 acc = end[l];
    for (int j = met[l] - 1; j >= 0; --j) acc = mul(factor[j][l], acc);
    through[l] = acc;
  }
}

#if BW_X86
template void Tracer::render_group8<true>(const Projection&, const CameraBasis&, const float*,
                                          const float*, const float*, RowAngles, std::uint8_t*,
                                          bool) const;
#endif
template void Tracer::render_group8<false>(const Projection&, const CameraBasis&, const float*,
                                           const float*, const float*, RowAngles, std::uint8_t*,
                                           bool) const;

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

#endif  // BW_SSE2

void Tracer::shadow_transmission8(const Ray* rays, const float* max_dist, unsigned lanes,
                                  Float3* through) const {
  lanes &= 0xffu;
#if BW_SSE2
  if (packets_ != Packets::kNone && lanes) {
    // light8's walk and shadow_chain8, from the rays given.
    Group8 g;
    const Ray idle{{}, {}, {kInfinity, kInfinity, kInfinity}};
    for (int l = 0; l < 8; ++l) {
      const bool on = (lanes >> l) & 1u;
      g.to_light[l] = on ? rays[l] : idle;
      g.shadow.set(l, g.to_light[l], on ? max_dist[l] : 0.0f);
    }
    // shadow_chain8 writes the lanes the light reaches (g.reaches) and no others.
    g.reaches = lanes;
#if BW_X86
    if (packets_ == Packets::kAvx2) {
      walk_soa8(g.shadow, g.to_light.v, g.blockers.v, lanes, true);
      shadow_chain8<true>(g, through);
    } else
#endif
    {
      walk_soa8_pairs(g.shadow, g.to_light.v, g.blockers.v, lanes, true);
      shadow_chain8<false>(g, through);
    }
    return;
  }
#endif
  for (unsigned b = lanes; b; b &= b - 1) {
    const int l = __builtin_ctz(b);
    through[l] = shadow_transmission(rays[l], max_dist[l]);
  }
}

}  // namespace bw
