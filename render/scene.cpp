/*
 * Keeps scenes: a copy of an object's triangles plus a uniform grid over a box, where each cell
 * lists the indices of the triangles that overlap it. build_grid sizes the cells from the box and
 * bsize. bin_triangles narrows each triangle to the cells under its bounding box and keeps the
 * cells that pass the exact triangle-box overlap test. Merging appends triangles and bins them
 * with an index offset into the existing grid. mark and restore record and cut back per-cell
 * counts and the triangle count so merges can be undone. Geometry changes draw a new revision from
 * a process-wide counter. RenderModule maps integer handles to scenes and ignores unknown ones.
 */
#include "render/scene.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "image/image.h"
#include "render/vec.h"

namespace bw {

using namespace rv;

const Image* lookup_image(const Scene& scene, int handle) {
  if (!scene.image_lookup) return nullptr;
  // The image table's own lookup is not const; the tracer only reads.
  return const_cast<ImageModule*>(scene.image_lookup)->image(handle);
}

// The static fallback lets a valid reference come back even when there is no hook or the index
// finds no material.
const Material& lookup_material(const Scene& scene, int index) {
  static const Material fallback = default_material();
  if (!scene.material_lookup) return fallback;
  const Material* m = scene.material_lookup->material(index);
  return m ? *m : fallback;
}

std::uint64_t next_revision() {
  // The counter is shared by all scenes and threads, so every revision is distinct; the first call
  // returns 1.
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

// ---- Grid construction ----

int cell_count(float half, float bsize) {
  // q is the box's full width in cells. For half 5 and bsize 2, q is 5.0 and n is 6, so cells come
  // out slightly smaller than bsize. An inverted box gives a negative q and ends at 1.
  float q = (half + half) * (1.0f / bsize);
  // to_int32 gives INT_MIN when floor(q) does not fit, which leaves n below 1.
  int n = to_int32(std::floor(q)) + 1;
  return std::max(1, n);
}

namespace {

// Coarsens a grid that would exceed kMaxGridCells by halving its longest axis.
void limit_cells(int& nx, int& ny, int& nz) {
  auto total = [&] { return std::int64_t{nx} * ny * nz; };
  // Ties go to x, then y, then z. (n + 1) / 2 rounds up, so 5 becomes 3 and a 1 stays 1.
  while (total() > kMaxGridCells) {
    int* longest = &nx;
    if (ny > *longest) longest = &ny;
    if (nz > *longest) longest = &nz;
    *longest = (*longest + 1) / 2;
  }
}

void setup_grid(Scene& scene, float bsize) {
  SceneGrid& g = scene.grid;
  const Bounds& b = scene.bounds;
  g.nx = cell_count(b.half_size.x, bsize);
  g.ny = cell_count(b.half_size.y, bsize);
  g.nz = cell_count(b.half_size.z, bsize);
  limit_cells(g.nx, g.ny, g.nz);
  g.bounds = b;
  // For a box 10 wide with 6 cells, each cell is about 1.667. Once limit_cells has halved an axis,
  // its cells can exceed bsize.
  g.cell_size = {(b.max.x - b.min.x) / static_cast<float>(g.nx),
                 (b.max.y - b.min.y) / static_cast<float>(g.ny),
                 (b.max.z - b.min.z) / static_cast<float>(g.nz)};
  // clear before resize resets every cell, so a rebuilt grid keeps no items from earlier.
  g.cells.clear();
  g.cells.resize(static_cast<std::size_t>(g.nx) * g.ny * g.nz);
}

void append_item(GridCell& cell, std::int32_t index) {
  if (cell.count == cell.capacity) {
    // Capacity goes 4, 8, 16 and so on. restore only lowers count, so later appends reuse the old
    // storage and overwrite it.
    cell.capacity = cell.capacity == 0 ? 4 : cell.capacity * 2;
    cell.items.resize(static_cast<std::size_t>(cell.capacity));
  }
  cell.items[static_cast<std::size_t>(cell.count)] = index;
  ++cell.count;
}

// Cell range of [lo, hi] along one axis of the grid.
void axis_range(float lo, float hi, float gmin, float gmax, int n, int& first, int& last) {
  // Positions are scaled into cell units. With gmin 0, gmax 10 and n 6, a value of 5 becomes 3.0
  // before cell_index turns it into an index.
  float scale = 1.0f / (gmax - gmin);
  float fn = static_cast<float>(n);
  first = cell_index((lo - gmin) * fn * scale, n);
  last = cell_index((hi - gmin) * fn * scale, n);
}

}  // namespace

int build_grid(Scene& scene, const Triangle* tri, int count, float bsize) {
  setup_grid(scene, bsize);
  // Offset 0, because these triangles start the scene's list.
  return bin_triangles(scene.grid, tri, count, 0);
}

int bin_triangles(SceneGrid& grid, const Triangle* tri, int count, int offset) {
  int dropped = 0;
  const Float3 gmin = grid.bounds.min;
  const Float3 gmax = grid.bounds.max;
  const Float3 cs = grid.cell_size;
  for (int i = 0; i < count; ++i) {
    const Triangle& t = tri[i];
    // The bounding box only picks candidate cells; each one is then tested exactly, so a thin
    // diagonal triangle skips the corner cells it misses.
    float bx0 = std::min(t.p0.x, std::min(t.p1.x, t.p2.x));
    float by0 = std::min(t.p0.y, std::min(t.p1.y, t.p2.y));
    float bz0 = std::min(t.p0.z, std::min(t.p1.z, t.p2.z));
    float bx1 = std::max(t.p0.x, std::max(t.p1.x, t.p2.x));
    float by1 = std::max(t.p0.y, std::max(t.p1.y, t.p2.y));
    float bz1 = std::max(t.p0.z, std::max(t.p1.z, t.p2.z));
    int x0, x1, y0, y1, z0, z1;
    axis_range(bx0, bx1, gmin.x, gmax.x, grid.nx, x0, x1);
    axis_range(by0, by1, gmin.y, gmax.y, grid.ny, y0, y1);
    axis_range(bz0, bz1, gmin.z, gmax.z, grid.nz, z0, z1);
    bool binned = false;
    for (int iz = z0; iz <= z1; ++iz) {
      for (int iy = y0; iy <= y1; ++iy) {
        for (int ix = x0; ix <= x1; ++ix) {
          Float3 cmin = {gmin.x + static_cast<float>(ix) * cs.x,
                         gmin.y + static_cast<float>(iy) * cs.y,
                         gmin.z + static_cast<float>(iz) * cs.z};
          Float3 cmax = add(cmin, cs);
          Float3 center = mul(add(cmax, cmin), 0.5f);
          Float3 half = mul(sub(cmax, cmin), 0.5f);
          if (triangle_overlaps_box(t, center, half)) {
            // offset + i is the triangle's position in the scene's triangles, so merged ones
            // number after the existing ones.
            append_item(grid.cell(ix, iy, iz), offset + i);
            binned = true;
          }
        }
      }
    }
    // A triangle overlapping no cell stays in the triangle list but is reachable from no cell.
    if (!binned) ++dropped;
  }
  return dropped;
}

// The nine edge axes follow the published separating-axis test term by term: each
// projects the two corners that differ on that axis and rejects only on strict
// separation, so touching is overlap and NaN never rejects.
bool triangle_overlaps_box(const Triangle& tri, Float3 center, Float3 half) {
  // Shifting to the box centre makes the box symmetric about the origin with half-extents half,
  // which the projections below assume.
  const Float3 v0 = sub(tri.p0, center);
  const Float3 v1 = sub(tri.p1, center);
  const Float3 v2 = sub(tri.p2, center);
  const Float3 e0 = sub(v1, v0);
  const Float3 e1 = sub(v2, v1);
  const Float3 e2 = sub(v0, v2);

  auto separated = [](float pa, float pb, float rad) {
    float lo, hi;
    if (pa < pb) {
      lo = pa;
      hi = pb;
    } else {
      lo = pb;
      hi = pa;
    }
    return lo > rad || hi < -rad;
  };
  // Axis x cross edge: projections a*v.y - b*v.z.
  auto test_x = [&](float a, float b, float fa, float fb, Float3 va, Float3 vb) {
    return separated(a * va.y - b * va.z, a * vb.y - b * vb.z, fa * half.y + fb * half.z);
  };
  auto test_y = [&](float a, float b, float fa, float fb, Float3 va, Float3 vb) {
    return separated(-a * va.x + b * va.z, -a * vb.x + b * vb.z, fa * half.x + fb * half.z);
  };
  // The published Z12 test orders its pair (p2, p1), which matters for NaN: keep it.
  auto test_z = [&](float a, float b, float fa, float fb, Float3 va, Float3 vb) {
    return separated(a * va.x - b * va.y, a * vb.x - b * vb.y, fa * half.x + fb * half.y);
  };

  float fex = std::fabs(e0.x), fey = std::fabs(e0.y), fez = std::fabs(e0.z);
  if (test_x(e0.z, e0.y, fez, fey, v0, v2)) return false;
  if (test_y(e0.z, e0.x, fez, fex, v0, v2)) return false;
  if (test_z(e0.y, e0.x, fey, fex, v2, v1)) return false;

  fex = std::fabs(e1.x), fey = std::fabs(e1.y), fez = std::fabs(e1.z);
  if (test_x(e1.z, e1.y, fez, fey, v0, v2)) return false;
  if (test_y(e1.z, e1.x, fez, fex, v0, v2)) return false;
  if (test_z(e1.y, e1.x, fey, fex, v0, v1)) return false;

  fex = std::fabs(e2.x), fey = std::fabs(e2.y), fez = std::fabs(e2.z);
  if (test_x(e2.z, e2.y, fez, fey, v0, v1)) return false;
  if (test_y(e2.z, e2.x, fez, fex, v0, v1)) return false;
  if (test_z(e2.y, e2.x, fey, fex, v2, v1)) return false;

  // Plane of the triangle against the box.
  const Float3 normal = cross(e0, e1);
  // vmin and vmax are the box corners nearest to and farthest from the plane along the normal,
  // taken relative to v0.
  Float3 vmin, vmax;
  auto plane_axis = [&](float n, float h, float v, float& lo, float& hi) {
    // A zero normal component takes the else branch; its product in the dot products below is zero
    // either way.
    if (n > 0.0f) {
      lo = -h - v;
      hi = h - v;
    } else {
      lo = h - v;
      hi = -h - v;
    }
  };
  plane_axis(normal.x, half.x, v0.x, vmin.x, vmax.x);
  plane_axis(normal.y, half.y, v0.y, vmin.y, vmax.y);
  plane_axis(normal.z, half.z, v0.z, vmin.z, vmax.z);
  // The nearest corner is strictly in front of the plane, so the whole box is on one side.
  if (dot(normal, vmin) > 0.0f) return false;
  // Otherwise the farthest corner must reach the plane; a corner exactly on it counts as overlap.
  return dot(normal, vmax) >= 0.0f;
}

// ---- Scene operations ----

int init_scene(Scene& scene, const MeshObject& obj, float bsize) {
  scene.bounds = obj.bounds;
  scene.mark_count = 0;
  // The grid is built over the scene's own copy, so indices refer to scene.triangles.
  scene.triangles = obj.triangles;
  const int dropped = build_grid(scene, scene.triangles.data(),
                                 static_cast<int>(scene.triangles.size()), bsize);
  // A new scene starts with the spot cleared.
  scene.a = 0.0f;
  scene.spot_axis = {};
  scene.revision = next_revision();
  return dropped;
}

void init_empty_scene(Scene& scene, Float3 bmin, Float3 bmax, float bsize) {
  scene.bounds.min = bmin;
  scene.bounds.max = bmax;
  // setup_grid reads half_size, so it is derived here from the two corners.
  scene.bounds.center = mul(add(bmin, bmax), 0.5f);
  scene.bounds.half_size = mul(sub(bmax, bmin), 0.5f);
  // mark_count 0 means a restore before any mark empties the triangle list.
  scene.mark_count = 0;
  scene.triangles.clear();
  // With no triangles nothing is binned, so the dropped count is always 0 and is ignored.
  build_grid(scene, nullptr, 0, bsize);
  scene.revision = next_revision();
}

int merge_scene(Scene& scene, const MeshObject& obj) {
  // old is the index of the first appended triangle, handed to bin_triangles as the offset.
  const int old = static_cast<int>(scene.triangles.size());
  const int added = static_cast<int>(obj.triangles.size());
  // Merging a scene's own source twice is fine: obj never aliases scene storage.
  scene.triangles.insert(scene.triangles.end(), obj.triangles.begin(), obj.triangles.end());
  // The grid is not resized: triangles outside the scene's grid box are dropped from the cells
  // though kept in the list.
  const int dropped = bin_triangles(scene.grid, obj.triangles.data(), added, old);
  scene.revision = next_revision();
  return dropped;
}

void mark_scene(Scene& scene) {
  scene.mark_count = static_cast<std::int32_t>(scene.triangles.size());
  // Cells only append in order, so the counts recorded here are exactly the prefix that a restore
  // keeps.
  for (GridCell& cell : scene.grid.cells) cell.mark_count = cell.count;
}

void restore_scene(Scene& scene) {
  // Cutting count back drops just the items appended since the mark; their storage stays for
  // reuse.
  for (GridCell& cell : scene.grid.cells) cell.count = cell.mark_count;
  scene.triangles.resize(static_cast<std::size_t>(scene.mark_count));
  scene.revision = next_revision();
}

void set_camera(Scene& scene, Float3 eye, Float3 tgt, Float3 up, float f, float m) {
  scene.eye = eye;
  scene.tgt = tgt;
  scene.up = up;
  scene.f = f;
  scene.m = m;
}

void set_light(Scene& scene, Float3 p, Float3 c, float r, int t, float s) {
  scene.p = p;
  scene.c = c;
  scene.r = r;
  scene.t = t;
  scene.s = s;
}

void set_spot(Scene& scene, Float3 d, float a) {
  // The stored axis points opposite d, so d (0, -1, 0) gives (0, 1, 0).
  scene.spot_axis = neg(d);
  scene.a = a;
}

// ---- The table ----

void RenderModule::release() {
  scene_table.clear();
  // shrink_to_fit asks for the storage to be returned as well as emptied.
  scene_table.shrink_to_fit();
}

Scene* RenderModule::scene(int handle) {
  if (handle < 0 || handle >= scene_count()) return nullptr;
  return &scene_table[static_cast<std::size_t>(handle)];
}

int RenderModule::create_scene(MeshModule& meshes, int obj, float bsize, int* dropped) {
  const MeshObject* o = meshes.object(obj);
  if (!o) return -1;
  // The handle is read before emplace_back, so it is the new scene's index.
  const int handle = scene_count();
  // When the object is missing the scene is never added, and -1 leaves the table unchanged.
  const int lost = init_scene(scene_table.emplace_back(), *o, bsize);
  if (dropped) *dropped = lost;
  return handle;
}

int RenderModule::create_empty_scene(Float3 bmin, Float3 bmax, float bsize) {
  const int handle = scene_count();
  init_empty_scene(scene_table.emplace_back(), bmin, bmax, bsize);
  return handle;
}

int RenderModule::merge(MeshModule& meshes, int scene_handle, int obj) {
  Scene* s = scene(scene_handle);
  const MeshObject* o = meshes.object(obj);
  // A missing scene or object merges nothing and reports 0 dropped.
  return s && o ? merge_scene(*s, *o) : 0;
}

void RenderModule::mark(int handle) {
  // These setters do nothing for unknown handles, with no error.
  if (Scene* s = scene(handle)) mark_scene(*s);
}

void RenderModule::restore(int handle) {
  if (Scene* s = scene(handle)) restore_scene(*s);
}

void RenderModule::camera(int handle, Float3 eye, Float3 tgt, Float3 up, float f, float m) {
  if (Scene* s = scene(handle)) set_camera(*s, eye, tgt, up, f, m);
}

void RenderModule::light(int handle, Float3 p, Float3 c, float r, int t, float s) {
  if (Scene* sc = scene(handle)) set_light(*sc, p, c, r, t, s);
}

void RenderModule::spot(int handle, Float3 d, float a) {
  if (Scene* s = scene(handle)) set_spot(*s, d, a);
}

}  // namespace bw
