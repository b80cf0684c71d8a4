// The production tracer: grid walk, shadow walk, shading and the pixel loop over one
// prepared scene.
//
// prepare() turns the scene into flat hot data: the materials with their textures
// already looked up (every frame), and (only when the scene's geometry revision
// changed) each cell's triangles packed as first corner and two edges in blocks of
// eight lanes for the SIMD cell test, plus a map of empty 4 x 4 x 4 blocks of cells
// that the walk crosses in one go. The pixel loop walks primary rays eight at a
// time (one per AVX2 lane) when the processor has AVX2. Every query afterwards only
// reads, so all render threads share one Tracer. The results are exactly those of
// the plain formulas in trace.h and the shading rules written beside each member:
// tests hold a literal implementation beside this one and compare every pixel.
#pragma once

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
  // Light passing along the ray over max_dist, per channel: see-through surfaces
  // multiply their transmittance in, anything else blocks.
  Float3 shadow_transmission(const Ray& ray, float max_dist) const;
  // Colour along the ray: ambient, see-through, mirror, direct light, glow.
  Float3 trace_ray(const Ray& ray, int depth) const;

  // The unclamped colour of pixel (col, row) of a width x height target.
  Float3 render_pixel(int width, int height, int col, int row) const;
  // The pixel loop of one tile of a 3-channel target: clamp to at most 1, write
  // trunc(v * 255) (low eight bits) as blue, green, red when `overwrite` or the
  // clamped channels do not sum to 0.
  void render_tile(Image& target, int x0, int x1, int y0, int y1, bool overwrite) const;

  // One ray/triangle test of the compact record: the hit distance or +infinity.
  float intersect(std::int32_t tri, const Ray& ray, float& u, float& v) const;

  // Which cell kernel to use (default: the best the processor runs). Takes effect
  // at once; not while a frame renders.
  void use_kernel(detail::CellKernel kernel) {
    cell_test_ = detail::cell_test_for(kernel);
    use_packets_ = kernel != detail::CellKernel::kScalar && kernel != detail::CellKernel::kSse2 &&
                   detail::cell_kernel_has_avx2();
  }

 private:
  struct TriRecord {  // what the intersection test reads
    Float3 p0, e1, e2;
  };
  struct ShadeMaterial {
    Material mat;
    const Image* ambient_tex = nullptr;  // null: slot not used
    const Image* diffuse_tex = nullptr;
    const Image* specular_tex = nullptr;
    const Image* transmittance_tex = nullptr;
    const Image* normal_tex = nullptr;
    bool normal_from_tex = false;  // normal_tex > 0 (samples even an unknown handle as black)
    bool ambient_used = false, diffuse_used = false, specular_used = false,
         transmittance_used = false;
  };

  Float3 trace(const Ray& ray, int depth, int layers) const;
  Float3 shade(const Ray& ray, const Hit& hit, int depth, int layers) const;
  void walk_packet8(const Ray* rays, Hit* hits) const;
  Float3 shadow(const Ray& ray, float max_dist, int layers) const;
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
  std::vector<TriRecord> tris_;
  std::vector<detail::TriBlock> blocks_;     // every cell's triangles, cell after cell
  std::vector<std::int32_t> cell_block_;     // cell c owns blocks [cell_block_[c], cell_block_[c + 1])
  static constexpr int kMacroShift = 2;
  static constexpr int kMacroSize = 1 << kMacroShift;
  std::vector<std::uint8_t> macro_empty_;    // per block of 4 x 4 x 4 cells: no triangle in it
  int macro_nx_ = 0, macro_ny_ = 0;
  detail::CellTest cell_test_ = detail::cell_test_for(detail::CellKernel::kBest);
  bool use_packets_ = detail::cell_kernel_has_avx2();  // primary rays eight at a time
  std::vector<std::int32_t> tri_material_;  // index into materials_
  std::vector<ShadeMaterial> materials_;
  std::vector<std::int32_t> material_slot_;  // material_table index -> materials_ index
  const Image* flare_ = nullptr;
};

}  // namespace bw
