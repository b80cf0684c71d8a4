// The eight-lane pipeline: eight rays side by side, one per lane, for the primary
// rays of eight pixels of a row, their shadow and mirror walks, glow and pixel bytes.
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
// by side, the surfaces of the lanes that hit one by one (their shadow and mirror
// walks side by side again beforehand), then the glow and the pixel bytes lane by
// lane, every operation the scalar one in the scalar order. The lane-wise steps are
// separate AVX functions and the per-lane shading runs between them in plain code, so
// no SSE code ever runs with the upper halves of the AVX registers in use (which
// costs dearly on some processors).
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
  if (g.lit) {
    if constexpr (kAvx2) {
      light8(g);
    } else {
      light8_pairs(g);
    }
  }
  // The reflected rays of mirrors hit at depth 0, walked side by side as well.
  if (g.mirrors) {
    if constexpr (kAvx2) {
      walk_soa8(g.mirror, g.mirror_rays.v, g.mirror_hits.v, g.mirrors, true);
    } else {
      walk_soa8_pairs(g.mirror, g.mirror_rays.v, g.mirror_hits.v, g.mirrors, true);
    }
  }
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

}  // namespace bw
