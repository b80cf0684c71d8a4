// Scene store and uniform grid: cell counts, binning, mark / merge / restore.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "tests/render/render_fixture.h"

namespace bw::test {
namespace {

// Every (cell index, entries) of a grid, for whole-grid comparisons.
std::vector<std::vector<int>> contents(const SceneGrid& g) {
  std::vector<std::vector<int>> out;
  // Copies only the first count entries of each cell. The restore tests below show a cell's
  // storage outliving a restore, so entries past count are not part of the grid's contents.
  for (const GridCell& c : g.cells) out.emplace_back(c.items.begin(), c.items.begin() + c.count);
  return out;
}

// The table implies that cell_count gives floor(2 * half / bsize) + 1 when that quotient is finite
// and non-negative and the result fits an int, and 1 otherwise. For example, half 3 and bsize 2
// give 6 / 2 = 3, so 4 cells.
TEST(CellCount, Table) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float half, bsize;
    int cells;
  } cases[] = {
      {3.0f, 3.0f, 3},   // 6 wide, cells of 2: the edge is at most bsize
      {3.0f, 10.0f, 1},  //
      {3.0f, 0.0f, 1},   // q infinite
      {3.0f, -1.0f, 1},  // q negative
      {3.0f, 2.0f, 4},   // q = 3 exactly: floor + 1
      {0.0f, 1.0f, 1},   //
      {3.0f, nan, 1},    //
      {inf, 1.0f, 1},    // does not fit an int32
      {-inf, 1.0f, 1},   // an object without triangles has an inverted box
      {1e10f, 1.0f, 1},  //
      {1e9f, 1.0f, 1},   // 2e9 + 1 does not fit either: 2e9 fits, +1 fits too
  };
  for (const Case& c : cases) {
    int expected = c.cells;
    // The table's entry for 1e9 is replaced here: 2 * 1e9 / 1 = 2e9, which is exact in float, and
    // plus one gives 2000000001, still below the int32 maximum of 2147483647.
    if (c.half == 1e9f) expected = 2000000001;
    EXPECT_EQ(cell_count(c.half, c.bsize), expected) << c.half << " " << c.bsize;
  }
}

TEST(SceneCreate, GridOfSixCubeAndHandles) {
  World w;
  Bounds b;
  b.min = F(0, 0, 0);
  b.max = F(6, 6, 6);
  b.center = F(3, 3, 3);
  b.half_size = F(3, 3, 3);
  int obj = w.object({tri(F(1, 1, 1), F(5, 1, 1), F(1, 5, 1))}, b);
  // Scenes get indices in creation order, 0, 1, 2. An object index that is negative or past the
  // object table gives -1.
  EXPECT_EQ(w.scenes.create_scene(w.meshes, obj, 3.0f), 0);
  EXPECT_EQ(w.scenes.create_scene(w.meshes, obj, 10.0f), 1);
  EXPECT_EQ(w.scenes.create_scene(w.meshes, obj, 0.0f), 2);
  EXPECT_EQ(w.scenes.create_scene(w.meshes, 99, 1.0f), -1);
  EXPECT_EQ(w.scenes.create_scene(w.meshes, -1, 1.0f), -1);
  const SceneGrid& g = w.scene(0).grid;
  // Half size 3 and bsize 3 give floor(6 / 3) + 1 = 3 cells per axis, each 6 / 3 = 2 wide, so 27
  // cells. Bsize 10 and bsize 0 both fall to one cell per axis.
  EXPECT_EQ(g.nx, 3);
  EXPECT_EQ(g.ny, 3);
  EXPECT_EQ(g.nz, 3);
  EXPECT_EQ(g.cell_size, F(2, 2, 2));
  EXPECT_EQ(g.cells.size(), 27u);
  EXPECT_EQ(w.scene(1).grid.cells.size(), 1u);
  EXPECT_EQ(w.scene(2).grid.cells.size(), 1u);
  // The triangle at z = 1 spans x, y in 1..5: cells 0..2 on x and y, z index 0, but
  // the corner cell (2, 2) lies beyond the hypotenuse x + y = 6.
  std::set<int> listed;
  // The expected set only fits an order where z varies slowest. Indices 0 to 8 then form the z = 0
  // layer, and the missing 8 is the corner cell (2, 2).
  for (int i = 0; i < 27; ++i) {
    if (g.cells[static_cast<std::size_t>(i)].count) listed.insert(i);
  }
  EXPECT_EQ(listed, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(SceneCreate, EmptyObjectAndEmptyBox) {
  World w;
  int empty = w.scenes.create_scene(w.meshes, 0, 1.0f);  // object 0 has no triangles
  ASSERT_EQ(empty, 0);
  // Binning no triangles still builds the full grid, just with every count at zero.
  for (const GridCell& c : w.scene(0).grid.cells) EXPECT_EQ(c.count, 0);
  // Bounds come from the two corners: center (0, 0, 2) and half size (2, 1, 2). With bsize 1 the
  // counts are floor(4) + 1 = 5, floor(2) + 1 = 3 and 5.
  int box = w.scenes.create_empty_scene(F(-2, -1, 0), F(2, 1, 4), 1.0f);
  const Scene& s = w.scene(box);
  EXPECT_EQ(s.bounds.center, F(0, 0, 2));
  EXPECT_EQ(s.bounds.half_size, F(2, 1, 2));
  EXPECT_EQ(s.grid.nx, 5);
  EXPECT_EQ(s.grid.ny, 3);
  EXPECT_EQ(s.grid.nz, 5);
  EXPECT_TRUE(s.triangles.empty());
  // A reversed box gives one cell per axis with negative cell sizes.
  const Scene& rev = w.scene(w.scenes.create_empty_scene(F(1, 1, 1), F(0, 0, 0), 0.25f));
  EXPECT_EQ(rev.grid.cells.size(), 1u);
  // Half size is -0.5 per axis, so 2 * half / bsize = -4 is negative and gives one cell. The cell
  // size is then the whole signed extent, -1 / 1.
  EXPECT_EQ(rev.grid.cell_size, F(-1, -1, -1));
}

TEST(SceneCreate, HugeGridIsCoarsened) {
  World w;
  // 1000 / 0.001 asks for about a million cells per axis, far over kMaxGridCells in total. The
  // counts are reduced while cell_size stays exactly extent / count.
  int s = w.scenes.create_empty_scene(F(0, 0, 0), F(1000, 1000, 1000), 0.001f);
  const SceneGrid& g = w.scene(s).grid;
  EXPECT_LE(static_cast<std::int64_t>(g.nx) * g.ny * g.nz, kMaxGridCells);
  EXPECT_GE(g.nx, 100);
  EXPECT_EQ(g.cell_size.x, 1000.0f / static_cast<float>(g.nx));
}

// Cells along x span [0, 2), [2, 4), [4, 6).
TEST(BinTriangles, CellBoundaries) {
  struct Case {
    const char* what;
    Triangle t;
    std::set<int> x_cells;
  } cases[] = {
      {"in the plane x = 2", tri(F(2, 0.5f, 0.5f), F(2, 1.5f, 0.5f), F(2, 0.5f, 1.5f)), {1}},
      {"spanning 1.5..2", tri(F(1.5f, 0.5f, 0.5f), F(2, 0.5f, 0.5f), F(2, 1.5f, 0.5f)), {0, 1}},
      {"inside cell 2", tri(F(4.5f, 0.5f, 0.5f), F(5, 0.5f, 0.5f), F(5, 1.5f, 0.5f)), {2}},
      {"left of the box", tri(F(-9, 0.5f, 0.5f), F(-8, 0.5f, 0.5f), F(-8, 1.5f, 0.5f)), {}},
      {"crossing the box", tri(F(-9, 0.5f, 0.5f), F(9, 0.5f, 0.5f), F(9, 1.5f, 0.5f)), {0, 1, 2}},
  };
  for (const Case& c : cases) {
    World w;
    // A 6 x 2 x 2 box with bsize 3 gives floor(6 / 3) + 1 = 3 cells of width 2 along x, and
    // floor(2 / 3) + 1 = 1 cell along y and z.
    int s = w.scenes.create_empty_scene(F(0, 0, 0), F(6, 2, 2), 3.0f);
    SceneGrid& g = w.scene(s).grid;
    ASSERT_EQ(g.nx, 3);
    ASSERT_EQ(g.ny, 1);
    // A triangle in no cell is never seen: the count of those is what the merge reports.
    EXPECT_EQ(bin_triangles(g, &c.t, 1, 7), c.x_cells.empty() ? 1 : 0) << c.what;
    std::set<int> got;
    for (int ix = 0; ix < 3; ++ix) {
      const GridCell& cell = g.cell(ix, 0, 0);
      if (cell.count) {
        EXPECT_EQ(cell.count, 1);
        EXPECT_EQ(cell.items[0], 7);
        got.insert(ix);
      }
    }
    EXPECT_EQ(got, c.x_cells) << c.what;
  }
}

TEST(BinTriangles, FarOutsideLandsInBorderCellsItOverlapsOnly) {
  World w;
  // This is floor(4 / 1.25) + 1 = floor(3.2) + 1 = 4 cells per axis, each 4 / 4 = 1 wide.
  int s = w.scenes.create_empty_scene(F(0, 0, 0), F(4, 4, 4), 1.25f);  // cells of 1
  auto listed = [&] {
    std::vector<std::array<int, 4>> out;  // ix, iy, iz, last entry
    SceneGrid& g = w.scene(s).grid;
    for (int iz = 0; iz < 4; ++iz)
      for (int iy = 0; iy < 4; ++iy)
        for (int ix = 0; ix < 4; ++ix)
          if (const GridCell& c = g.cell(ix, iy, iz); c.count)
            out.push_back({ix, iy, iz, c.items[static_cast<std::size_t>(c.count - 1)]});
    return out;
  };
  // In the plane z = 100: its clamped range is the top layer, and the plane test
  // separates it from every cell there.
  EXPECT_EQ(w.scenes.merge(w.meshes, s,
                           w.object({tri(F(-50, -50, 100), F(50, -50, 100), F(-50, 50, 100))})),
            1);
  // In the plane x = 10: clamped to the x = 3 layer, separated by the plane test too.
  EXPECT_EQ(
      w.scenes.merge(w.meshes, s,
                     w.object({tri(F(10, 0.5f, 0.5f), F(10, 3.5f, 0.5f), F(10, 0.5f, 3.5f))})),
      1);
  EXPECT_TRUE(listed().empty());
  // Mostly outside, in the plane y = 0.5, reaching into the x = 3 layer at z 0.5..1.5:
  // kept, so not counted as dropped.
  EXPECT_EQ(
      w.scenes.merge(w.meshes, s,
                     w.object({tri(F(3.5f, 0.5f, 0.5f), F(9, 0.5f, 0.5f), F(3.5f, 0.5f, 1.5f))})),
      0);
  // Entry 2 appears because the two dropped triangles were still appended to the scene's triangle
  // list, taking indices 0 and 1, as the size check below confirms.
  EXPECT_EQ(listed(), (std::vector<std::array<int, 4>>{{3, 0, 0, 2}, {3, 0, 1, 2}}));
  EXPECT_EQ(w.scene(s).triangles.size(), 3u);
}

TEST(TriangleOverlapsBox, Table) {
  const Float3 c = F(0, 0, 0), h = F(1, 1, 1);
  struct Case {
    const char* what;
    Triangle t;
    bool overlaps;
  } cases[] = {
      {"inside", tri(F(-0.5f, -0.5f, 0), F(0.5f, -0.5f, 0), F(0, 0.5f, 0)), true},
      {"touching a face", tri(F(1, -0.5f, 0), F(2, -0.5f, 0), F(1, 0.5f, 0)), true},
      {"touching a corner with its edge", tri(F(2, 0, 0), F(0, 2, 0), F(3, 3, 0)), true},
      {"cut off by an edge axis", tri(F(2.1f, 0, 0), F(0, 2.1f, 0), F(3, 3, 0)), false},
      {"plane above", tri(F(-5, -5, 1.5f), F(5, -5, 1.5f), F(0, 5, 1.5f)), false},
      {"plane through", tri(F(-5, -5, 0.5f), F(5, -5, 0.5f), F(0, 5, 0.5f)), true},
      {"slanted plane missing the corner", tri(F(3, 0, 0), F(0, 3, 0), F(0, 0, 3.01f)), false},
      {"slanted plane touching the corner", tri(F(3, 0, 0), F(0, 3, 0), F(0, 0, 3)), true},
  };
  // Every touching case counts as an overlap, so the test treats the box as closed. The slanted
  // plane x + y + z = 3 meets the corner (1, 1, 1) exactly, and 3.01 moves it just past.
  for (const Case& k : cases) EXPECT_EQ(triangle_overlaps_box(k.t, c, h), k.overlaps) << k.what;
}

class MarkRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    base = w.object({tri(F(0.5f, 0.5f, 0.5f), F(3.5f, 0.5f, 0.5f), F(0.5f, 3.5f, 0.5f))});
    a = w.object({tri(F(0.5f, 0.5f, 3.5f), F(3.5f, 0.5f, 3.5f), F(0.5f, 3.5f, 3.5f)),
                  tri(F(2.5f, 2.5f, 2.5f), F(3.5f, 2.5f, 2.5f), F(2.5f, 3.5f, 2.5f))});
    b = w.object({tri(F(0.2f, 3.2f, 1.5f), F(0.8f, 3.2f, 1.5f), F(0.2f, 3.8f, 1.5f))});
    // Bsize 1 over a 4-wide box gives floor(4) + 1 = 5 cells of 0.8 per axis. The z values 0.5,
    // 1.5, 2.5 and 3.5 then put base, b and a's two triangles in four different z layers.
    s = w.scenes.create_empty_scene(F(0, 0, 0), F(4, 4, 4), 1.0f);
  }
  // The grid a fresh scene gets from binning these objects' triangles in order.
  std::vector<std::vector<int>> fresh(std::initializer_list<int> objs) {
    // This builds a separate scene in the same world with the same bounds and bsize. Its grid is
    // therefore what plain binning gives, with no mark or restore in between.
    int t = w.scenes.create_empty_scene(F(0, 0, 0), F(4, 4, 4), 1.0f);
    for (int o : objs) w.scenes.merge(w.meshes, t, o);
    return contents(w.scene(t).grid);
  }
  Scene& scene() { return w.scene(s); }
  World w;
  int base = 0, a = 0, b = 0, s = 0;
};

TEST_F(MarkRestore, RestoreWithoutMarkEmptiesEverything) {
  w.scenes.merge(w.meshes, s, base);
  w.scenes.merge(w.meshes, s, a);
  // With no mark taken, the restore point is the start, so every merged triangle goes.
  w.scenes.restore(s);
  EXPECT_TRUE(scene().triangles.empty());
  for (const GridCell& c : scene().grid.cells) EXPECT_EQ(c.count, 0);
}

TEST_F(MarkRestore, MergeAfterRestoreReplacesTheMovingSet) {
  w.scenes.merge(w.meshes, s, base);
  w.scenes.mark(s);
  w.scenes.merge(w.meshes, s, a);
  EXPECT_EQ(contents(scene().grid), fresh({base, a}));
  w.scenes.restore(s);
  w.scenes.merge(w.meshes, s, b);
  // restore cut the triangle list back to base's single triangle, so b's triangle is appended at
  // index 1.
  ASSERT_EQ(scene().triangles.size(), 2u);
  EXPECT_EQ(scene().triangles[1].p0, F(0.2f, 3.2f, 1.5f));
  EXPECT_EQ(contents(scene().grid), fresh({base, b}));
}

TEST_F(MarkRestore, SecondMarkWins) {
  w.scenes.merge(w.meshes, s, base);
  w.scenes.mark(s);
  w.scenes.merge(w.meshes, s, a);
  w.scenes.mark(s);
  w.scenes.merge(w.meshes, s, b);
  w.scenes.restore(s);
  // 3 is base's one triangle plus a's two, which is the count at the second mark.
  EXPECT_EQ(scene().mark_count, 3);
  EXPECT_EQ(contents(scene().grid), fresh({base, a}));
}

TEST_F(MarkRestore, FramesReuseStorage) {
  w.scenes.merge(w.meshes, s, base);
  w.scenes.mark(s);
  w.scenes.merge(w.meshes, s, a);
  w.scenes.restore(s);
  // Pointers are taken after a's first merge and restore, when the storage has already grown to
  // hold a. Later restore and merge rounds of the same set are expected to reuse it.
  std::vector<const std::int32_t*> items;
  for (const GridCell& c : scene().grid.cells) items.push_back(c.items.data());
  const Triangle* tris = scene().triangles.data();
  for (int frame = 0; frame < 5; ++frame) {
    w.scenes.restore(s);
    w.scenes.merge(w.meshes, s, a);
  }
  EXPECT_EQ(scene().triangles.data(), tris);
  for (std::size_t i = 0; i < items.size(); ++i)
    EXPECT_EQ(scene().grid.cells[i].items.data(), items[i]);
  EXPECT_EQ(contents(scene().grid), fresh({base, a}));
}

TEST(SceneTable, RecordsStayPutPastTheReservedRoom) {
  World w;
  int first = w.scenes.create_empty_scene(F(0, 0, 0), F(1, 1, 1), 1.0f);
  Scene* p = w.scenes.scene(first);
  // 1100 more scenes are created after the first, and the first one's address must not move.
  for (int i = 0; i < 1100; ++i) w.scenes.create_empty_scene(F(0, 0, 0), F(1, 1, 1), 1.0f);
  EXPECT_EQ(w.scenes.scene(first), p);
  EXPECT_EQ(w.scenes.scene(1100), &w.scenes.scene_table.back());
  // Indices run 0 to 1100 for the 1101 scenes, so 1101 is past the end.
  EXPECT_EQ(w.scenes.scene(1101), nullptr);
  // Invalid handles do nothing.
  w.scenes.mark(-3);
  w.scenes.restore(5000);
  // merge is called with an unknown scene, then with a valid scene and an unknown object.
  w.scenes.merge(w.meshes, 5000, 0);
  w.scenes.merge(w.meshes, 0, 5000);
  w.scenes.camera(5000, F(0, 0, 0), F(0, 0, 1), F(0, 1, 0), 1, 0);
  w.scenes.light(-1, F(0, 0, 0), F(1, 1, 1), 1, 0, 1);
  w.scenes.spot(-1, F(0, 0, 1), 0.5f);
}

TEST(SceneSetters, StoreTheirArguments) {
  World w;
  int s = w.scenes.create_empty_scene(F(0, 0, 0), F(1, 1, 1), 1.0f);
  w.scenes.camera(s, F(1, 2, 3), F(4, 5, 6), F(0, 1, 0), 1.5f, 0.25f);
  w.scenes.light(s, F(1, 1, 1), F(2, 2, 2), 5.0f, 3, 0.5f);
  // This second light call overwrites every value stored by the first.
  w.scenes.light(s, F(7, 8, 9), F(0.5f, 0.25f, 1), 4.0f, 2, 0.75f);
  w.scenes.spot(s, F(0, -1, 0), 0.9f);
  const Scene& sc = w.scene(s);
  EXPECT_EQ(sc.eye, F(1, 2, 3));
  EXPECT_EQ(sc.tgt, F(4, 5, 6));
  EXPECT_EQ(sc.f, 1.5f);
  EXPECT_EQ(sc.m, 0.25f);
  EXPECT_EQ(sc.p, F(7, 8, 9));
  EXPECT_EQ(sc.c, F(0.5f, 0.25f, 1));
  EXPECT_EQ(sc.r, 4.0f);
  EXPECT_EQ(sc.t, 2);
  EXPECT_EQ(sc.s, 0.75f);
  // The axis passed as (0, -1, 0) is expected back as (0, 1, 0), with its sign flipped.
  EXPECT_EQ(sc.spot_axis, F(0, 1, 0));
  EXPECT_EQ(sc.a, 0.9f);
}

}  // namespace
}  // namespace bw::test
