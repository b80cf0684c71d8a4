// Preparation: the materials resolved every frame, and the packing of the scene's
// geometry for the walk whenever its revision changes.
#include "render/tracer.h"

#include "cpu/cpu.h"
#include "image/image.h"
#include "render/scene.h"
#include "render/vec.h"

namespace bw {

using namespace rv;

// ---- Preparation ----

void Tracer::prepare(const Scene& scene) {
  scene_ = &scene;
  cell_test_ = detail::cell_test();
  cell_test2_ = detail::cell_test2();
  cell_lanes_ = detail::cell_lanes_test();
  packets_ = cell_lanes_ == nullptr ? Packets::kNone
             : cpu::use_avx2()      ? Packets::kAvx2
                                    : Packets::kPairs;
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
    auto texels = [&](bool used, int handle) {
      return used ? texels_of(lookup_image(scene, handle)) : Texels{};
    };
    sm.ambient_tex = texels(sm.ambient_used, m.ambient_tex);
    sm.diffuse_tex = texels(sm.diffuse_used, m.diffuse_tex);
    sm.specular_tex = texels(sm.specular_used, m.specular_tex);
    sm.transmittance_tex = texels(sm.transmittance_used, m.transmittance_tex);
    sm.normal_tex = texels(sm.normal_from_tex, m.normal_tex);
    sm.diffuse_as_ambient =
        sm.ambient_used && sm.diffuse_used && sm.diffuse_tex == sm.ambient_tex;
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
  const Texels flare = texels_of(flare_);
  flare_w_ = flare.width;
  flare_h_ = flare.height;
  flare_channels_ = flare.channels;
}

// Copies every cell's entries, in list order, into blocks of eight lanes (first
// corner and the edges p1 - p0, p2 - p0); padding lanes never hit.
void Tracer::pack_cells(const Scene& scene) {
  const std::size_t n = scene.triangles.size();
  const std::vector<GridCell>& cells = scene.grid.cells;
  cell_block_.resize(cells.size() + 1);
  std::int32_t blocks = 0;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    cell_block_[c] = blocks;
    blocks += (cells[c].count + detail::kBlockLanes - 1) / detail::kBlockLanes;
  }
  cell_block_[cells.size()] = blocks;
  cell_bits_.assign(cells.size() / 32 + 1, 0);  // bit cells.size() exists and stays clear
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
      // a padding lane keeps a damaged cell from reading outside the triangles.
      if (k < 0 || static_cast<std::size_t>(k) >= n) continue;
      const Triangle& t = scene.triangles[static_cast<std::size_t>(k)];
      detail::set_lane(b[j / detail::kBlockLanes], lane, k, t.p0, sub(t.p1, t.p0), sub(t.p2, t.p0));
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

}  // namespace bw
