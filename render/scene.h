// Scenes: a private copy of triangles, the uniform grid over them, one light with an
// optional spot cone and one camera. Scripts hold scenes by handle into scene_table.
//
// The script natives are thin wrappers: read the arguments, turn handles into records
// with RenderModule::scene and MeshModule::object (null: do nothing; Scene.create
// gives -1), call the operation; a bad handle, and triangles a merge drops, are said
// on stderr.
//
// Cells and triangle storage only ever grow: Scene.mark / Scene.restore are counter
// copies, so a frame that restores and merges the same moving objects again costs
// their binning only and, once the capacities have grown, no allocation.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "mesh/float3.h"
#include "mesh/mesh.h"

namespace bw {

class ImageModule;
struct Image;

// One grid cell: the indices (into the scene's triangles) of the triangles that
// overlap it, ascending. Entries past `count` are stale leftovers of a restore.
struct GridCell {
  std::int32_t count = 0;
  std::int32_t mark_count = 0;
  std::int32_t capacity = 0;
  std::vector<std::int32_t> items;  // always `capacity` entries
};

struct SceneGrid {
  std::int32_t nx = 1, ny = 1, nz = 1;
  Bounds bounds;                // the scene's box when the grid was built; rays use this copy
  Float3 cell_size;             // (max - min) / n per axis
  std::vector<GridCell> cells;  // (iz * ny + iy) * nx + ix

  GridCell& cell(int ix, int iy, int iz) {
    return cells[static_cast<std::size_t>((iz * ny + iy) * nx + ix)];
  }
};

// Grids never get more cells than this; a finer request is coarsened (every axis
// scaled down alike) so a tiny cell size cannot exhaust memory.
inline constexpr std::int64_t kMaxGridCells = std::int64_t{1} << 22;

struct Scene {
  Bounds bounds;
  std::int32_t mark_count = 0;
  std::vector<Triangle> triangles;  // cells refer to these by index, never by address
  SceneGrid grid;

  // Light, spot and camera; all zero until the script sets them.
  Float3 p;            // light position
  Float3 c;            // light colour
  float r = 0.0f;      // range
  float s = 0.0f;      // glow radius
  std::int32_t t = 0;  // flare image handle (used when > 0)
  float a = 0.0f;      // spot threshold (0: no cone)
  Float3 spot_axis;    // the spot direction, negated
  Float3 eye, tgt, up;
  float f = 0.0f;  // zoom
  float m = 0.0f;  // fisheye mix

  // Lookup hooks, set by every render: image handles and material indices.
  const ImageModule* image_lookup = nullptr;
  const MeshModule* material_lookup = nullptr;

  // A stamp, unique across all scenes, renewed by every operation that changes the
  // geometry (create, merge, restore): the tracer keeps its packed copy of the grid
  // while the stamp stays. Change triangles and cells only through the operations.
  std::uint64_t revision = 0;
};

// A fresh geometry stamp.
std::uint64_t next_revision();

// The image a texture or flare handle names, or null (no hook, not in the table).
const Image* lookup_image(const Scene& scene, int handle);
// The material a triangle names; the default material (ambient magenta, unlit) when
// the index is not in the table or no hook is set.
const Material& lookup_material(const Scene& scene, int index);

// ---- Grid construction ----

// Cells along one axis for a box of half-size `half` and a wanted cell edge `bsize`:
// max(1, floor((half + half) * (1 / bsize)) + 1), so cells are never wider than bsize.
int cell_count(float half, float bsize);

// Sets up the grid over the scene's bounds with cells of at most `bsize` and bins the
// `count` triangles of `tri` under indices 0.. (they must be the scene's triangles).
// Returns how many of them landed in no cell (see bin_triangles).
int build_grid(Scene& scene, const Triangle* tri, int count, float bsize);

// Adds triangle i of `tri` to every cell it overlaps, under index offset + i. Each
// triangle's box picks a cell range (clamped into the grid, so outside triangles land
// in border cells) and the separating-axis test picks cells within it. Returns how
// many triangles overlap no cell at all: rays meet triangles only through the cells,
// so these are never seen. They all lie wholly outside the grid's box.
int bin_triangles(SceneGrid& grid, const Triangle* tri, int count, int offset);

// Triangle/box overlap by separating axes: the nine edge-cross-axis tests and the
// plane test, but not the three box-face axes (the caller's cell range covers those).
// Touching counts as overlapping.
bool triangle_overlaps_box(const Triangle& tri, Float3 center, Float3 half);

// ---- Scene operations ----

// Scene.create's record: the object's bounds and triangles, a grid of `bsize` cells.
// Returns how many triangles landed in no cell (moved out of the box by a transform).
int init_scene(Scene& scene, const MeshObject& obj, float bsize);
// Scene.create_empty's record: the box bmin..bmax, no triangles.
void init_empty_scene(Scene& scene, Float3 bmin, Float3 bmax, float bsize);
// Scene.merge: appends the object's triangles and bins them; the grid stays as built.
// Returns how many of them landed in no cell (they lie outside the scene's box).
int merge_scene(Scene& scene, const MeshObject& obj);
// Scene.mark: the current triangles and cell contents become the restore point.
void mark_scene(Scene& scene);
// Scene.restore: back to the last mark (to nothing when never marked). Storage kept.
void restore_scene(Scene& scene);

// Scene.camera, Scene.light, Scene.spot: store their arguments.
void set_camera(Scene& scene, Float3 eye, Float3 tgt, Float3 up, float f, float m);
void set_light(Scene& scene, Float3 p, Float3 c, float r, int t, float s);
void set_spot(Scene& scene, Float3 d, float a);

// Owns scene_table. Records never move (deque storage), also past the 1024 scenes
// scripts are promised; and nothing inside a scene refers to its triangles by address.
class RenderModule {
 public:
  RenderModule() = default;

  // Teardown: releases every scene.
  void release();

  Scene* scene(int handle);
  int scene_count() const { return static_cast<int>(scene_table.size()); }

  // Scene.create / Scene.create_empty: the new handle (the first scene is 0), or -1
  // when `obj` is not an object. `dropped`, when given, gets init_scene's count.
  int create_scene(MeshModule& meshes, int obj, float bsize, int* dropped = nullptr);
  int create_empty_scene(Float3 bmin, Float3 bmax, float bsize);

  // The other five natives behind handles: invalid handles do nothing. merge
  // returns merge_scene's count of dropped triangles (0 when nothing was merged).
  int merge(MeshModule& meshes, int scene, int obj);
  void mark(int scene);
  void restore(int scene);
  void camera(int scene, Float3 eye, Float3 tgt, Float3 up, float f, float m);
  void light(int scene, Float3 p, Float3 c, float r, int t, float s);
  void spot(int scene, Float3 d, float a);

  std::deque<Scene> scene_table;
};

}  // namespace bw
