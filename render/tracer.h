// The production tracer: grid walk, shadow walk, shading and the pixel loop over one
// prepared scene.
//
// prepare() turns the scene into flat hot data: the materials with their textures
// already looked up (every frame), and (only when the scene's geometry revision
// changed) each cell's triangles packed as first corner and two edges in blocks of
// eight lanes for the SIMD cell test, plus a map of empty 4 x 4 x 4 blocks of cells
// that the walk crosses in one go (tracer.cpp). The plain pipeline is in
// trace_scalar.cpp. Above the plain tier (cpu/cpu.h) the pixel loop takes eight
// pixels of a row at a time, one per lane, in one AVX2 register or two SSE2 halves
// (trace_packet.cpp): their primary
// directions, their grid walks and every walk their shading needs (to the light, past
// see-through surfaces, into mirrors), the glow and the pixel bytes go side by side,
// and only the shading of each hit runs lane after lane. Both pipelines build on the same
// steps (render/steps.inc), so their results are the same bits. Every query after
// prepare() only reads, so all render threads share one Tracer. Tests hold a literal
// implementation beside this one and compare every pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/mesh.h"
#include "render/cell_kernel.h"
#include "render/trace.h"

namespace bw {

struct Image;
struct Scene;

// See-through surfaces stacked deeper than this along one ray are treated as the end
// of the ray (trace: nothing more behind; shadow: no light through), so a pathological
// pile of layers cannot exhaust a thread's stack. Ordinary scenes never get near it.
inline constexpr int kMaxSeeThroughLayers = 256;

// Nearest texel, wrapped in both directions, v = 0 the first row in memory:
// (red, green, blue) = (byte 2, byte 1, byte 0) / 255. An image without pixels (or
// null) gives black; a 1-channel image gives its grey value on all three channels.
Float3 sample_color(const Image* img, float u, float v);
// The first byte of the nearest texel / 255; 0 for an image without pixels.
float sample_grey(const Image* img, float u, float v);

// An image as the shading samples it, checked once per frame; no pixels (a null or
// empty image, or one with fewer bytes than its size says) samples as black.
struct Texels {
  const std::uint8_t* pixels = nullptr;
  int width = 0, height = 0, channels = 0;
  bool operator==(const Texels&) const = default;
};
Texels texels_of(const Image* img);
// sample_color() of the image the texels come from.
Float3 sample_color(const Texels& img, float u, float v);

class Tracer {
 public:
  // Takes the scene's geometry, light and camera and resolves its hooks. The scene,
  // its tables and images must stay unchanged until the last query.
  void prepare(const Scene& scene);

  // Nearest hit along the ray, accepted only in the cell being walked (up to 0.001
  // past its far side); the walk stops before the cell in which max_dist falls.
  Hit walk_grid(const Ray& ray, float max_dist) const;
  // Eight walks with no distance limit at once: hits[i] is walk_grid(rays[i], +inf).
  void walk_grid8(const Ray* rays, Hit* hits) const;
  // Eight walks at once: hits[i] is walk_grid(rays[i], max_dist[i]).
  void walk_grid8(const Ray* rays, const float* max_dist, Hit* hits) const;
  // Light passing along the ray over max_dist, per channel: see-through surfaces
  // multiply their transmittance in, anything else blocks.
  Float3 shadow_transmission(const Ray& ray, float max_dist) const;
  // Eight of them at once, as the pixel loop walks its shadow rays: through[l] is
  // shadow_transmission(rays[l], max_dist[l]) for each lane l in `lanes` (rays made by
  // make_ray); the other lanes are left alone.
  void shadow_transmission8(const Ray* rays, const float* max_dist, unsigned lanes,
                            Float3* through) const;
  // Colour along the ray: ambient, see-through, mirror, direct light, glow.
  Float3 trace_ray(const Ray& ray, int depth) const;

  // The unclamped colour of pixel (col, row) of a width x height target.
  Float3 render_pixel(int width, int height, int col, int row) const;
  // The pixel loop of one tile of a 3-channel target: clamp to at most 1, write
  // trunc(v * 255) (low eight bits) as blue, green, red when `overwrite` or the
  // clamped channels do not sum to 0.
  void render_tile(Image& target, int x0, int x1, int y0, int y1, bool overwrite) const;

 private:
  struct ShadeMaterial {
    Material mat;
    Texels ambient_tex;  // no pixels where the slot is not used
    Texels diffuse_tex;
    Texels specular_tex;
    Texels transmittance_tex;
    Texels normal_tex;
    bool normal_from_tex = false;  // normal_tex > 0 (samples even an unknown handle as black)
    bool ambient_used = false, diffuse_used = false, specular_used = false,
         transmittance_used = false;
    // The diffuse slot samples the ambient slot's image (makers often give both one
    // texture): the ambient sample serves both.
    bool diffuse_as_ambient = false;
  };

  Float3 trace(const Ray& ray, int depth, int layers) const;
  Float3 shade(const Ray& ray, const Hit& hit, int depth, int layers) const;
  // `colour` plus the glow of the light along the ray, whose hit lies at hit_dist
  // (shade()'s last step).
  Float3 glow(const Ray& ray, float hit_dist, Float3 colour) const;
  // The direct light's path to a hit point: whether the light reaches it (in range,
  // inside the spot cone), the ray towards the light, its length, and what the
  // shadow walk along it lets through.
  struct LightPath {
    bool reaches = false;
    float dist = 0.0f;
    const Ray* to_light = nullptr;
    Float3 through;
  };
  // What the shading reads of a hit, formed once by hit_terms(): the point, the
  // normal turned to face the ray, the specular colour, the transmittance (zero unless
  // the material lets light through and layers are left), the texture coordinates and
  // the ambient slot's texel (null where the slot is unused or its image is empty).
  struct HitTerms {
    Float3 P, N, K, T;
    float tu, tv;
    const std::uint8_t* ambient_px;
  };
  void hit_terms(const Ray& ray, const Hit& hit, int layers, HitTerms& out) const;
  // What shade() adds before the glow, for a ray that hit something. `terms`, when
  // given, are hit_terms() of this hit; `known`, the light path of this hit, already
  // traced; `mirror_seen` and `through_seen`, what its reflected ray and the ray
  // through it see (shade() of their walks).
  Float3 surface(const Ray& ray, const Hit& hit, int depth, int layers,
                 const HitTerms* terms = nullptr, const LightPath* known = nullptr,
                 const Float3* mirror_seen = nullptr, const Float3* through_seen = nullptr) const;
  // The ray towards the light from P (normal N facing the ray) and its length, when
  // the light can reach P: in range and inside the spot cone.
  bool light_ray(Float3 P, Float3 N, Ray& to_light, float& dist) const;
  // Which walks surface() makes for this hit (`terms`: its hit_terms()): the light's
  // (kNeedsLight; from the terms' P and N), the mirror's (kNeedsMirror; the reflected
  // ray) and the one through a see-through surface (kNeedsThrough; its ray).
  static constexpr unsigned kNeedsLight = 1, kNeedsMirror = 2, kNeedsThrough = 4;
  unsigned hit_needs(const Ray& ray, const Hit& hit, const HitTerms& terms, int depth,
                     Ray& mirror, Ray& through) const;
  // Eight rays side by side (origins, directions, reciprocals, distance limits), one
  // per lane.
  struct alignas(32) Packet8 {
    float ox[8], oy[8], oz[8], dx[8], dy[8], dz[8], ix[8], iy[8], iz[8], max_dist[8];
    // Lane l takes the ray and its distance limit.
    void set(int l, const Ray& r, float limit) {
      ox[l] = r.origin.x;
      oy[l] = r.origin.y;
      oz[l] = r.origin.z;
      dx[l] = r.dir.x;
      dy[l] = r.dir.y;
      dz[l] = r.dir.z;
      ix[l] = r.inv.x;
      iy[l] = r.inv.y;
      iz[l] = r.inv.z;
      max_dist[l] = limit;
    }
  };
  // The eight-lane steps come twice (trace_packet.inc): for AVX2, and with the suffix
  // _pairs for the baseline tier's two SSE2 halves.
  void walk_packet8(const Ray* rays, const float* max_dist, Hit* hits) const;
  void walk_packet8_pairs(const Ray* rays, const float* max_dist, Hit* hits) const;
  // walk_grid of each lane named in `lanes`; the other lanes' hits are left as no hit.
  // `made_here`: the rays' reciprocals are exactly 1 / dir (as make_ray forms them).
  void walk_soa8(const Packet8& p, const Ray* rays, Hit* hits, unsigned lanes,
                 bool made_here) const;
  void walk_soa8_pairs(const Packet8& p, const Ray* rays, Hit* hits, unsigned lanes,
                       bool made_here) const;
  // Eight neighbouring pixels of one row, from the primary directions to the bytes
  // at `px` (the first of the eight pixels), with the AVX2 steps or the pairs.
  struct RowAngles {
    float y, sin_phi, cos_phi;
  };
  template <bool kAvx2>
  void render_group8(const Projection& pr, const CameraBasis& basis, const float* xs,
                     const float* sin_theta, const float* cos_theta, RowAngles row,
                     std::uint8_t* px, bool overwrite) const;
  // Eight records left unconstructed until a step writes them.
  template <typename T>
  struct Lanes8 {
    Lanes8() {}
    union {
      T v[8];
    };
    T& operator[](int i) { return v[i]; }
    const T& operator[](int i) const { return v[i]; }
  };
  // What the steps of render_group8 hand on to each other, for the primary rays and
  // for each set of rays walked for their shading (in `primary` and `rays`).
  struct Group8 {
    Packet8 primary, shadow;
    Lanes8<Ray> rays, to_light;
    Lanes8<Hit> hits, blockers;
    // Filled lane by lane as the steps go (no bulk clearing: it costs more than a
    // group's shading in an empty part of the frame).
    alignas(32) float px[8], py[8], pz[8], nx[8], ny[8], nz[8];
    alignas(32) float red[8], green[8], blue[8], fall[8];
    alignas(32) std::int32_t tex_x[8], tex_y[8];
    unsigned lit = 0;      // lanes that hit a lit material
    unsigned reaches = 0;  // lanes the light reaches (before shadows)
    unsigned glowing = 0;  // lanes waiting for a flare sample
    bool glow_done = false;
  };
  void primary8(const Projection& pr, const CameraBasis& basis, const float* xs,
                const float* sin_theta, const float* cos_theta, RowAngles row, Group8& g) const;
  void primary8_pairs(const Projection& pr, const CameraBasis& basis, const float* xs,
                      const float* sin_theta, const float* cos_theta, RowAngles row,
                      Group8& g) const;
  // The lanes in `lanes` of a group whose rays have been walked: g.red, g.green and
  // g.blue take surface() of each lane that hit (zero for the others), with every
  // walk it needs made eight lanes at a time beforehand: the light's and those past
  // see-through surfaces on its way, the mirror's and, up to kPacketLayers, the one
  // through a see-through surface (deeper ones go one ray at a time). A walk depends
  // on its ray alone, so each lane's colour is the plain pipeline's.
  static constexpr int kPacketLayers = 4;
  template <bool kAvx2>
  void shade_group(Group8& g, unsigned lanes, int depth, int layers) const;
  // The walk of the lanes in `lanes` of a group's rays (g.primary, g.rays) into g.hits.
  template <bool kAvx2>
  void walk_group(Group8& g, unsigned lanes) const;
  // shadow_behind() of each lane the light reaches (g.reaches), from its first blocker
  // (g.blockers): the walks past see-through blockers go eight lanes at a time.
  template <bool kAvx2>
  void shadow_chain8(const Group8& g, Float3* through) const;
  void light8(Group8& g) const;
  void light8_pairs(Group8& g) const;
  void finish8(Group8& g, std::uint8_t* px, bool overwrite) const;
  void finish8_pairs(Group8& g, std::uint8_t* px, bool overwrite) const;
  void flare8(Group8& g) const;
  Float3 shadow(const Ray& ray, float max_dist, int layers) const;
  // One step of the shadow walk at its hit h (`layers` see-through surfaces behind
  // it): false where the walk ends here, with `end` what it lets through (all of the
  // light when nothing was hit; none at an opaque surface or past the layer limit);
  // else true, with the see-through surface's `filter` and the walk that goes on
  // beyond it (`next` over `remaining`).
  bool shadow_step(const Ray& ray, float max_dist, const Hit& h, int layers, Float3& end,
                   Float3& filter, Ray& next, float& remaining) const;
  // shadow() once its walk has found `hit`.
  Float3 shadow_behind(const Ray& ray, float max_dist, const Hit& hit, int layers) const;
  struct WalkStart {  // where a walk begins: cell, steps, next boundaries, increments
    int ix, iy, iz, sx, sy, sz;
    float tx, ty, tz, dx, dy, dz;
    bool finite;  // every boundary and increment finite (no axis-parallel component)
  };
  bool start_walk(const Ray& ray, WalkStart& w) const;
  Hit walk_cells(const Ray& ray, float max_dist) const;
  Hit walk_skipping(const Ray& ray, float max_dist, int ix, int iy, int iz, int sx, int sy, int sz,
                    float tx, float ty, float tz, float dx, float dy, float dz, Hit hit) const;
  void pack_cells(const Scene& scene);

  const Scene* scene_ = nullptr;
  // Geometry packed for the walk, kept while the scene's revision stays.
  std::uint64_t packed_revision_ = 0;
  std::vector<detail::TriBlock> blocks_;  // every cell's triangles, cell after cell
  std::vector<std::int32_t> cell_block_;  // cell c owns blocks [cell_block_[c], cell_block_[c + 1])
  // Bit c: cell c has triangles. Small enough to stay in the first-level cache, so
  // walks through empty cells do not wait on cell_block_. The bit past the last cell
  // exists and is clear.
  std::vector<std::uint32_t> cell_bits_;
  // Per cell: how many lanes of its one block to test when several rays test single-
  // block cells together; 0 when the cell has more blocks, or when the blocks are too
  // many for 32-bit gather offsets (the rays then test their cells one by one).
  std::vector<std::uint8_t> cell_slots_;
  static constexpr int kMacroShift = 2;
  static constexpr int kMacroSize = 1 << kMacroShift;
  std::vector<std::uint8_t> macro_empty_;  // per block of 4 x 4 x 4 cells: no triangle in it
  int macro_nx_ = 0, macro_ny_ = 0;
  // The kernels of the tier in use when the scene was prepared (cpu/cpu.h).
  detail::CellTest cell_test_ = nullptr;
  detail::CellTest2 cell_test2_ = nullptr;
  detail::CellLanesTest cell_lanes_ = nullptr;
  // Primary rays eight at a time: in one AVX2 register, as two SSE2 halves, or not.
  enum class Packets : std::uint8_t { kNone, kPairs, kAvx2 };
  Packets packets_ = Packets::kNone;
  std::vector<std::int32_t> tri_material_;  // index into materials_
  std::vector<ShadeMaterial> materials_;
  std::vector<std::int32_t> material_slot_;  // material_table index -> materials_ index
  const Image* flare_ = nullptr;
  int flare_w_ = 0, flare_h_ = 0, flare_channels_ = 0;  // 0: samples as black
};

}  // namespace bw
