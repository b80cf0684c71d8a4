// Camera basis, primary directions, the triangle test and the grid walk. Every walk is
// run through the production tracer and the plain reference; both must agree exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>

#include "cpu/cpu.h"
#include "render/vec.h"
#include "tests/render/render_fixture.h"

namespace bw::test {
namespace {

const float kInf = std::numeric_limits<float>::infinity();

void expect_same(const Hit& a, const Hit& b, const char* what) {
  EXPECT_EQ(a.triangle, b.triangle) << what;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a.distance), std::bit_cast<std::uint32_t>(b.distance))
      << what;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a.u), std::bit_cast<std::uint32_t>(b.u)) << what;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a.v), std::bit_cast<std::uint32_t>(b.v)) << what;
}

// Walks with both tracers, checks they agree, returns the production hit.
Hit walk_both(World& w, Scene& s, const Ray& ray, float max_dist, const char* what = "") {
  w.hook(s);
  Tracer tr;
  tr.prepare(s);
  Hit fast = tr.walk_grid(ray, max_dist);
  Hit plain = ref::walk_grid(s, ray, max_dist);
  expect_same(fast, plain, what);
  return fast;
}

TEST(Camera, LookAtBasis) {
  CameraBasis b = look_at_basis(F(1, 1, 1), F(1, 1, 3), F(0, 5, 0));
  EXPECT_EQ(b.forward, F(0, 0, 1));
  EXPECT_EQ(b.right, F(-1, 0, 0));
  EXPECT_EQ(b.upv, F(0, 1, 0));
  // Degenerate: target on the eye, or up along the view.
  CameraBasis z = look_at_basis(F(1, 1, 1), F(1, 1, 1), F(0, 1, 0));
  EXPECT_EQ(z.forward, F(0, 0, 0));
  EXPECT_EQ(z.right, F(0, 0, 0));
  CameraBasis p = look_at_basis(F(0, 0, 0), F(0, 2, 0), F(0, 1, 0));
  EXPECT_EQ(p.forward, F(0, 1, 0));
  EXPECT_EQ(p.right, F(0, 0, 0));
  EXPECT_EQ(p.upv, F(0, 0, 0));
}

TEST(Camera, PrimaryDirections) {
  Scene s;
  set_camera(s, F(0, 0, 0), F(0, 0, 1), F(0, 1, 0), 1.0f, 0.0f);
  CameraBasis b = look_at_basis(s.eye, s.tgt, s.up);
  // Pinhole, square image: the top-left pixel looks along right + upv + forward.
  Float3 d = primary_direction(s, b, 8, 8, 0, 0);
  const float third = 1.0f / std::sqrt(3.0f);
  EXPECT_FLOAT_EQ(d.x, -third);
  EXPECT_FLOAT_EQ(d.y, third);
  EXPECT_FLOAT_EQ(d.z, third);
  // Fisheye, middle row: column 0 looks 1.57 radians to the right.
  s.m = 1.0f;
  d = primary_direction(s, b, 8, 6, 0, 3);
  EXPECT_FLOAT_EQ(d.x, -std::sin(1.57f));
  EXPECT_EQ(d.y, 0.0f);
  EXPECT_NEAR(d.z, 0.0008f, 0.00001f);
  // Halfway between: k = 1.285 f.
  Projection pr(8, 8, 2.0f, 0.5f);
  EXPECT_FLOAT_EQ(pr.k, 2.57f);
  // The last column and the bottom row: no half-pixel offset.
  Projection q(4, 2, 1.0f, 0.0f);
  EXPECT_EQ(q.column_x(3), -0.5f);
  EXPECT_EQ(q.row_y(0), 0.5f);
  EXPECT_EQ(q.row_y(1), 0.0f);
}

TEST(Intersect, Table) {
  const Triangle t = tri(F(0, 0, 0), F(2, 0, 0), F(0, 2, 0));
  struct Case {
    const char* what;
    Ray ray;
    float t, u, v;
  } cases[] = {
      {"straight on", make_ray(F(0.5f, 0.5f, -1), F(0, 0, 1)), 1.0f, 0.25f, 0.25f},
      {"from behind", make_ray(F(0.5f, 0.5f, 3), F(0, 0, -1)), 3.0f, 0.25f, 0.25f},
      {"on the hypotenuse", make_ray(F(1, 1, -1), F(0, 0, 1)), 1.0f, 0.5f, 0.5f},
      {"on a corner", make_ray(F(2, 0, -1), F(0, 0, 1)), 1.0f, 1.0f, 0.0f},
      {"beside", make_ray(F(1.5f, 1.5f, -1), F(0, 0, 1)), kInf, 0, 0},
      {"parallel", make_ray(F(0.5f, 0.5f, 1), F(1, 0, 0)), kInf, 0, 0},
      {"behind the origin", make_ray(F(0.5f, 0.5f, 1), F(0, 0, 1)), kInf, 0, 0},
      {"at distance zero", make_ray(F(0.5f, 0.5f, 0), F(0, 0, 1)), kInf, 0, 0},
      {"at distance 1e-5", make_ray(F(0.5f, 0.5f, -0.00001f), F(0, 0, 1)), kInf, 0, 0},
      {"at distance 2e-5", make_ray(F(0.5f, 0.5f, -0.00002f), F(0, 0, 1)), 0.00002f, 0.25f, 0.25f},
  };
  // The production test is reached through the cell kernel of each tier, with the
  // triangle in an upper lane of an otherwise empty block.
  auto kernel_hit = [](cpu::Tier tier, const Triangle& shape, const Ray& ray) {
    const cpu::ScopedTier pin(tier);
    detail::TriBlock block;
    detail::clear_block(block);
    detail::set_lane(block, 5, 0, shape.p0, rv::sub(shape.p1, shape.p0),
                     rv::sub(shape.p2, shape.p0));
    Hit hit;
    detail::cell_test()(&block, 1, ray, kInf, hit);
    return hit;
  };
  const cpu::Tier tiers[] = {cpu::Tier::kPlain, cpu::Tier::kBaseline, cpu::Tier::kAvx2,
                             cpu::Tier::kAvx512};
  for (const Case& c : cases) {
    float u = -1, v = -1;
    EXPECT_EQ(ref::intersect_triangle(t, c.ray, u, v), c.t) << c.what;
    if (c.t != kInf) {
      EXPECT_EQ(u, c.u) << c.what;
      EXPECT_EQ(v, c.v) << c.what;
    }
    for (cpu::Tier tier : tiers) {
      const Hit h = kernel_hit(tier, t, c.ray);
      EXPECT_EQ(h.distance, c.t) << c.what << ", tier " << static_cast<int>(tier);
      EXPECT_EQ(h.triangle, c.t != kInf ? 0 : -1) << c.what;
      if (c.t != kInf) {
        EXPECT_EQ(h.u, c.u) << c.what;
        EXPECT_EQ(h.v, c.v) << c.what;
      }
    }
  }
  // A sliver whose determinant is below 1e-5 is never hit.
  Triangle sliver = tri(F(0, 0, 0), F(1, 0, 0), F(0, 0.000001f, 0));
  for (cpu::Tier tier : tiers) {
    EXPECT_EQ(kernel_hit(tier, sliver, make_ray(F(0.1f, 0, -1), F(0, 0, 1))).triangle, -1);
  }
}

// A 4 x 4 x 4 grid of unit cells over (0,0,0)..(4,4,4).
class Walk : public ::testing::Test {
 protected:
  int make(const std::vector<Triangle>& tris) {
    int s = w.scenes.create_empty_scene(F(0, 0, 0), F(4, 4, 4), 1.25f);
    w.scenes.merge(w.meshes, s, w.object(tris));
    return s;
  }
  Hit walk(int s, Float3 o, Float3 d, float max_dist = kInf, const char* what = "") {
    return walk_both(w, w.scene(s), make_ray(o, d), max_dist, what);
  }
  World w;
  // The plane z = 2.5 across the whole box.
  Triangle floor_ = tri(F(-1, -1, 2.5f), F(9, -1, 2.5f), F(-1, 9, 2.5f));
};

TEST_F(Walk, EntryRules) {
  int s = make({floor_});
  ASSERT_EQ(w.scene(s).grid.nx, 4);
  struct Case {
    const char* what;
    Float3 o, d;
    int triangle;
    float distance;
  } cases[] = {
      {"starting on the box face", F(1, 1, 0), F(0, 0, 1), 0, 2.5f},
      {"starting on a box edge", F(0, 0, 0), F(0.6f, 0.8f, 0), -1, kInf},
      {"entering from below", F(1, 1, -1), F(0, 0, 1), 0, 3.5f},
      // Enters at x = 0 above the plane, yet the plane's hit at x = -0.25 (outside the
      // box, before the entry) lies within the entry cell's exit and is taken.
      {"entering from a side, slanted", F(-1, 1, 1.5f), F(0.6f, 0, 0.8f), 0, 1.25f},
      {"line missing the box", F(10, 10, -1), F(0, 0, 1), -1, kInf},
      {"pointing away", F(1, 1, -1), F(0, 0, -1), -1, kInf},
      {"outside, going along a face plane", F(1, 5, 0), F(0, -1, 0), -1, kInf},
      {"zero direction inside", F(1, 1, 1), F(0, 0, 0), -1, kInf},
      {"zero direction outside", F(1, 1, -1), F(0, 0, 0), -1, kInf},
      // -0 steps forward but its reciprocal is -infinity, so the x and y boundaries sit
      // at -infinity and no cell ever accepts a hit: the rules miss this plane.
      {"negative zero components", F(1, 1, 3), F(-0.0f, -0.0f, -1), -1, kInf},
      {"positive zero components", F(1, 1, 3), F(0.0f, 0.0f, -1), 0, 0.5f},
  };
  for (const Case& c : cases) {
    Hit h = walk(s, c.o, c.d, kInf, c.what);
    EXPECT_EQ(h.triangle, c.triangle) << c.what;
    EXPECT_FLOAT_EQ(h.distance, c.distance) << c.what;
  }
}

TEST_F(Walk, TiesGoToTheLowerIndex) {
  // The same triangle twice, corners in another order: every value below is exact.
  Triangle a = tri(F(0, 0, 1.5f), F(4, 0, 1.5f), F(0, 4, 1.5f));
  Triangle b = tri(F(0, 0, 1.5f), F(0, 4, 1.5f), F(4, 0, 1.5f));
  int s = make({floor_, a, b});
  Hit h = walk(s, F(1, 2, 0.5f), F(0, 0, 1));
  EXPECT_EQ(h.triangle, 1);
  EXPECT_EQ(h.distance, 1.0f);
  EXPECT_EQ(h.u, 0.25f);
  EXPECT_EQ(h.v, 0.5f);
  // Merged in the other order, the other one wins.
  int s2 = make({floor_, b, a});
  h = walk(s2, F(1, 2, 0.5f), F(0, 0, 1));
  EXPECT_EQ(h.triangle, 1);
  EXPECT_EQ(h.u, 0.5f);
  EXPECT_EQ(h.v, 0.25f);
}

TEST_F(Walk, AHitCountsOnlyInTheCellItLiesIn) {
  // far: the plane x - 10 y = -1.5, listed in cell (0,0,0) but hit by the ray along
  // y = z = 0.5 at x = 3.5; near: the plane x = 1.5, listed after it.
  Triangle far = tri(F(-1.5f, 0, -5), F(-1.5f, 0, 5), F(8.5f, 1, 0));
  Triangle near = tri(F(1.5f, 0, 0), F(1.5f, 1, 0), F(1.5f, 0.5f, 1));
  int s = make({far, near});
  ASSERT_GT(w.scene(s).grid.cell(0, 0, 0).count, 0);
  Hit h = walk(s, F(0.05f, 0.5f, 0.5f), F(1, 0, 0));
  EXPECT_EQ(h.triangle, 1);
  EXPECT_FLOAT_EQ(h.distance, 1.45f);
  // Without the near one, far is found when the walk reaches its cell.
  int s2 = make({far});
  h = walk(s2, F(0.05f, 0.5f, 0.5f), F(1, 0, 0));
  EXPECT_EQ(h.triangle, 0);
  EXPECT_FLOAT_EQ(h.distance, 3.45f);
}

TEST_F(Walk, MaxDistanceEndsBeforeTheLastCell) {
  int s = make({floor_});
  // From z = 2.1 (cell 2) the plane is 0.4 away, in the same cell, whose far side is
  // 0.9 away: the cell is tested only when max_dist reaches past 0.901.
  struct Case {
    float max_dist;
    int triangle;
  } cases[] = {{kInf, 0}, {1.0f, 0}, {0.902f, 0}, {0.9f, -1}, {0.5f, -1}, {0.0f, -1}};
  for (const Case& c : cases) {
    Hit h = walk(s, F(1, 1, 2.1f), F(0, 0, 1), c.max_dist);
    EXPECT_EQ(h.triangle, c.triangle) << c.max_dist;
  }
  // From z = 0.5 the walk tests cells 0, 1 and 2 when max_dist is 2.6.
  EXPECT_EQ(walk(s, F(1, 1, 0.5f), F(0, 0, 1), 2.6f).triangle, 0);
  EXPECT_EQ(walk(s, F(1, 1, 0.5f), F(0, 0, 1), 2.4f).triangle, -1);
}

// A limit exactly at the start cell's exit still tests that cell; one step below it
// does not. Eight such rays at once too, most of them walked side by side.
TEST_F(Walk, LimitExactlyAtTheExit) {
  int s = make({floor_});
  Scene& sc = w.scene(s);
  w.hook(sc);
  Tracer tr;
  tr.prepare(sc);
  const Float3 o = F(1.2f, 1.3f, 2.1f);  // cell (1, 1, 2) of unit cells
  Ray rays[8];
  float limits[8];
  for (int k = 0; k < 8; ++k) {
    rays[k] = make_ray(o, rv::normalize_or_zero(F(0.01f * static_cast<float>(k), 0.02f, 1)));
    // The exit as the walk forms it; every step is upwards.
    const float tx = ((0.0f - o.x) + 1.0f * 1.0f + 1.0f) * rays[k].inv.x;
    const float ty = ((0.0f - o.y) + 1.0f * 1.0f + 1.0f) * rays[k].inv.y;
    const float tz = ((0.0f - o.z) + 1.0f * 2.0f + 1.0f) * rays[k].inv.z;
    const float exit = rv::min2(rv::min2(tx, ty), tz) + 0.001f;
    limits[k] = (k % 2) ? exit : std::nextafter(exit, 0.0f);
  }
  Hit eight[8];
  tr.walk_grid8(rays, limits, eight);
  for (int k = 0; k < 8; ++k) {
    Hit h = walk_both(w, sc, rays[k], limits[k], "limit at the exit");
    EXPECT_EQ(h.triangle, (k % 2) ? 0 : -1) << k;
    expect_same(eight[k], h, "eight at once");
  }
}

class WalkKernels : public Walk, public ::testing::WithParamInterface<cpu::Tier> {};

TEST_P(WalkKernels, RandomRaysAgree) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(-1.0f, 5.0f);
  std::uniform_real_distribution<float> dir(-1.0f, 1.0f);
  std::vector<Triangle> tris;
  for (int i = 0; i < 150; ++i) {
    Float3 a = F(pos(rng), pos(rng), pos(rng));
    tris.push_back(tri(a, F(a.x + dir(rng), a.y + dir(rng), a.z + dir(rng)),
                       F(a.x + dir(rng), a.y + dir(rng), a.z + dir(rng))));
  }
  int s = make(tris);
  w.hook(w.scene(s));
  const cpu::ScopedTier pin(GetParam());
  Tracer tr;
  tr.prepare(w.scene(s));
  int hits = 0;
  for (int i = 0; i < 4000; ++i) {
    Float3 o = F(pos(rng), pos(rng), pos(rng));
    Float3 d = rv::normalize_or_zero(F(dir(rng), dir(rng), dir(rng)));
    if (i % 7 == 0) d.x = 0.0f;  // axis-parallel components
    float max_dist = (i % 3 == 0) ? pos(rng) + 1.0f : kInf;
    Ray ray = make_ray(o, d);
    Hit a = tr.walk_grid(ray, max_dist);
    Hit b = ref::walk_grid(w.scene(s), ray, max_dist);
    expect_same(a, b, "random");
    if (a.triangle >= 0) ++hits;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(hits, 300);
}

// A fine grid with a few small triangles: mostly empty blocks of cells, which the
// walk crosses in one go, and rays along every kind of direction.
TEST(WalkSparse, RandomRaysAgree) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pos(0.0f, 8.0f);
  std::uniform_real_distribution<float> off(-1.0f, 1.0f);
  World w;
  std::vector<Triangle> tris;
  for (int i = 0; i < 150; ++i) {
    Float3 a = F(pos(rng), pos(rng), pos(rng));
    tris.push_back(tri(a, F(a.x + off(rng), a.y + off(rng), a.z + off(rng)),
                       F(a.x + off(rng), a.y + off(rng), a.z + off(rng))));
  }
  // Axis-aligned ones on cell boundaries, for ties between the axes' boundaries.
  tris.push_back(tri(F(2, 2, 2), F(6, 2, 2), F(2, 6, 2)));
  tris.push_back(tri(F(4, 0, 0), F(4, 8, 0), F(4, 0, 8)));
  int s = w.scenes.create_empty_scene(F(0, 0, 0), F(8, 8, 8), 0.254f);  // cells of 0.25
  w.scenes.merge(w.meshes, s, w.object(tris));
  Scene& sc = w.scene(s);
  ASSERT_EQ(sc.grid.nx, 32);
  w.hook(sc);
  Tracer tr;
  tr.prepare(sc);
  std::uniform_real_distribution<float> dir(-1.0f, 1.0f);
  int hits = 0;
  Ray rays8[8];
  float limits8[8];
  for (int i = 0; i < 20000; ++i) {
    Float3 o = (i % 2) ? F(pos(rng), pos(rng), pos(rng))
                       : F(pos(rng) * 2 - 4, pos(rng) * 2 - 4, pos(rng) * 2 - 4);
    Float3 d = F(dir(rng), dir(rng), dir(rng));
    if (i % 5 == 0) d = F(1, 1, 1);  // equal boundary distances on all axes
    if (i % 5 == 1) d = F(0.5f, -0.5f, 0.25f);
    if (i % 11 == 0) d.y = 0.0f;
    d = rv::normalize_or_zero(d);
    if (i % 5 == 0) o = F(static_cast<float>(i % 8) * 0.25f, 0.25f, 0);  // on cell corners
    float max_dist = (i % 3 == 0) ? pos(rng) : kInf;
    Ray ray = make_ray(o, d);
    Hit a = tr.walk_grid(ray, max_dist);
    Hit b = ref::walk_grid(sc, ray, max_dist);
    expect_same(a, b, "sparse");
    // Eight at a time, mixing finite and axis-parallel rays, with and without a
    // distance limit.
    rays8[i % 8] = ray;
    limits8[i % 8] = max_dist;
    if (i % 8 == 7) {
      Hit got[8];
      tr.walk_grid8(rays8, got);
      for (int k = 0; k < 8; ++k) expect_same(got[k], ref::walk_grid(sc, rays8[k], kInf), "eight");
      tr.walk_grid8(rays8, limits8, got);
      for (int k = 0; k < 8; ++k) {
        expect_same(got[k], ref::walk_grid(sc, rays8[k], limits8[k]), "eight, limited");
      }
    }
    if (a.triangle >= 0) ++hits;
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "ray " << i;
      break;
    }
  }
  EXPECT_GT(hits, 1000);
}

// Several rays testing single-block cells side by side, against each ray testing its
// own block alone: random small blocks (shared by all lanes or one per lane), rays
// aimed at the triangles, limits right at the hit distances, earlier hits, repeated
// triangles (equal distances: the earlier slot keeps the hit), idle lanes, and slot
// counts from the largest block's (as the walk passes them) to four. Each tier with
// such a test: the baseline's two SSE2 halves, AVX2.
class CellLanes : public ::testing::TestWithParam<cpu::Tier> {};

TEST_P(CellLanes, AgreeWithOneRayAtATime) {
  if (GetParam() > cpu::best_tier()) GTEST_SKIP() << "the processor lacks this tier";
  detail::CellLanesTest lanes8;
  {
    const cpu::ScopedTier pin(GetParam());
    lanes8 = detail::cell_lanes_test();
  }
  ASSERT_NE(lanes8, nullptr);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> pos(-2.0f, 2.0f);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  detail::CellTest one;
  {
    const cpu::ScopedTier plain(cpu::Tier::kPlain);
    one = detail::cell_test();
  }
  std::vector<detail::TriBlock> blocks(16);
  int hits = 0, shared = 0;
  std::vector<int> counts(blocks.size());
  for (int round = 0; round < 3000; ++round) {
    std::vector<Float3> p0s, e1s, e2s;
    for (detail::TriBlock& b : blocks) {
      detail::clear_block(b);
      const int n = 1 + static_cast<int>(rng() % 4);
      counts[static_cast<std::size_t>(&b - blocks.data())] = n;
      for (int j = 0; j < n; ++j) {
        Float3 p0 = F(pos(rng), pos(rng), pos(rng)), e1 = F(pos(rng), pos(rng), pos(rng)),
               e2 = F(pos(rng), pos(rng), pos(rng));
        if (j > 0 && rng() % 4 == 0) {  // the same triangle again
          p0 = F(b.p0x[0], b.p0y[0], b.p0z[0]);
          e1 = F(b.e1x[0], b.e1y[0], b.e1z[0]);
          e2 = F(b.e2x[0], b.e2y[0], b.e2z[0]);
        }
        if (rng() % 8 == 0) e2 = e1;  // degenerate
        detail::set_lane(b, j, static_cast<std::int32_t>(j * 100 + round % 100), p0, e1, e2);
      }
    }
    const bool same = round % 2 == 0;
    shared += same;
    alignas(32) std::int32_t first[8];
    alignas(32) float ox[8], oy[8], oz[8], dx[8], dy[8], dz[8], exits[8];
    Hit got[8], want[8];
    unsigned lanes = rng() % 256;
    if (round % 5 == 0) lanes = 0xffu;
    for (int l = 0; l < 8; ++l) {
      first[l] = same ? 3 : static_cast<std::int32_t>(rng() % blocks.size());
      const detail::TriBlock& b = blocks[static_cast<std::size_t>(first[l])];
      // Aim at a point of one of the first two triangles (or anywhere).
      const int j = static_cast<int>(rng() % 2);
      const float a = unit(rng), c = unit(rng) * (1.0f - a);
      Float3 at = F(b.p0x[j] + a * b.e1x[j] + c * b.e2x[j], b.p0y[j] + a * b.e1y[j] + c * b.e2y[j],
                    b.p0z[j] + a * b.e1z[j] + c * b.e2z[j]);
      if (rng() % 6 == 0) at = F(pos(rng), pos(rng), pos(rng));
      const Float3 o = F(pos(rng) * 3, pos(rng) * 3, pos(rng) * 3);
      Ray ray = make_ray(o, rv::normalize_or_zero(rv::sub(at, o)));
      if (rng() % 10 == 0) ray.dir.y = 0.0f;
      ox[l] = ray.origin.x, oy[l] = ray.origin.y, oz[l] = ray.origin.z;
      dx[l] = ray.dir.x, dy[l] = ray.dir.y, dz[l] = ray.dir.z;
      // The limit: none, the hit distance itself, just below it, or some value.
      Hit probe;
      one(&b, 1, ray, kInf, probe);
      const int kind = static_cast<int>(rng() % 4);
      exits[l] = kind == 0   ? kInf
                 : kind == 1 ? probe.distance
                 : kind == 2 ? std::nextafter(probe.distance, 0.0f)
                             : unit(rng) * 8.0f;
      want[l] = got[l] = Hit{};
      if (rng() % 5 == 0) want[l] = got[l] = Hit{unit(rng) * 6.0f, 9999, 0.25f, 0.5f};
      if (lanes >> l & 1u) one(&b, 1, ray, exits[l], want[l]);
    }
    int slots = 1;
    for (int l = 0; l < 8; ++l) {
      if (lanes >> l & 1u) slots = std::max(slots, counts[static_cast<std::size_t>(first[l])]);
    }
    if (round % 3 == 0) slots = 4;
    lanes8(blocks.data(), first, lanes, slots, ox, oy, oz, dx, dy, dz, exits, got);
    for (int l = 0; l < 8; ++l) {
      expect_same(got[l], want[l], same ? "shared block" : "own blocks");
      hits += (lanes >> l & 1u) && want[l].triangle >= 0 && want[l].triangle != 9999;
    }
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "round " << round;
      break;
    }
  }
  EXPECT_GT(hits, 2000);
  EXPECT_GT(shared, 1000);
}

INSTANTIATE_TEST_SUITE_P(Kernels, CellLanes,
                         ::testing::Values(cpu::Tier::kBaseline, cpu::Tier::kAvx2), tier_name);
INSTANTIATE_TEST_SUITE_P(Kernels, WalkKernels,
                         ::testing::Values(cpu::Tier::kPlain, cpu::Tier::kBaseline,
                                           cpu::Tier::kAvx2, cpu::Tier::kAvx512),
                         tier_name);

// The sixteen-lane kernels against the plain one: one ray over two blocks at a time,
// and two rays over a list each. Lists of zero to five random blocks (an odd count
// leaves the last pair one block; unequal counts run the shorter list out), rays aimed
// at the triangles, limits right at the hit distances, earlier hits, repeated
// triangles (equal distances: the earlier entry keeps the hit) and degenerate ones.
TEST(CellPairs, AgreeWithThePlainKernel) {
  if (cpu::best_tier() < cpu::Tier::kAvx512) GTEST_SKIP() << "the processor lacks AVX-512";
  detail::CellTest one, pair;
  detail::CellTest2 two;
  {
    const cpu::ScopedTier plain(cpu::Tier::kPlain);
    one = detail::cell_test();
  }
  {
    const cpu::ScopedTier pin(cpu::Tier::kAvx512);
    pair = detail::cell_test();
    two = detail::cell_test2();
  }
  ASSERT_NE(two, nullptr);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pos(-2.0f, 2.0f);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  auto random_list = [&](std::vector<detail::TriBlock>& list, int round) {
    list.resize(rng() % 6);
    for (std::size_t k = 0; k < list.size(); ++k) {
      detail::TriBlock& b = list[k];
      detail::clear_block(b);
      const int n = 1 + static_cast<int>(rng() % 8);
      for (int j = 0; j < n; ++j) {
        Float3 p0 = F(pos(rng), pos(rng), pos(rng)), e1 = F(pos(rng), pos(rng), pos(rng)),
               e2 = F(pos(rng), pos(rng), pos(rng));
        if (rng() % 4 == 0) {  // a triangle seen before, in this block or an earlier one
          const detail::TriBlock& s = list[rng() % (k + 1)];
          p0 = F(s.p0x[0], s.p0y[0], s.p0z[0]);
          e1 = F(s.e1x[0], s.e1y[0], s.e1z[0]);
          e2 = F(s.e2x[0], s.e2y[0], s.e2z[0]);
        }
        if (rng() % 8 == 0) e2 = e1;  // degenerate
        detail::set_lane(b, j, static_cast<std::int32_t>(k * 1000 + j * 100 + round % 100), p0,
                         e1, e2);
      }
    }
  };
  // A ray aimed at a triangle of the list (or anywhere), its limit and its hit so far.
  auto random_ray = [&](const std::vector<detail::TriBlock>& list, Ray& ray, float& exit,
                        Hit& start) {
    Float3 at = F(pos(rng), pos(rng), pos(rng));
    if (!list.empty() && rng() % 6 != 0) {
      const detail::TriBlock& b = list[rng() % list.size()];
      const int j = static_cast<int>(rng() % 2);
      const float a = unit(rng), c = unit(rng) * (1.0f - a);
      at = F(b.p0x[j] + a * b.e1x[j] + c * b.e2x[j], b.p0y[j] + a * b.e1y[j] + c * b.e2y[j],
             b.p0z[j] + a * b.e1z[j] + c * b.e2z[j]);
    }
    const Float3 o = F(pos(rng) * 3, pos(rng) * 3, pos(rng) * 3);
    ray = make_ray(o, rv::normalize_or_zero(rv::sub(at, o)));
    Hit probe;
    one(list.data(), static_cast<int>(list.size()), ray, kInf, probe);
    const int kind = static_cast<int>(rng() % 4);
    exit = kind == 0   ? kInf
           : kind == 1 ? probe.distance
           : kind == 2 ? std::nextafter(probe.distance, 0.0f)
                       : unit(rng) * 8.0f;
    start = Hit{};
    if (rng() % 5 == 0) start = Hit{unit(rng) * 6.0f, 9999, 0.25f, 0.5f};
  };
  std::vector<detail::TriBlock> a, b;
  int hits = 0;
  for (int round = 0; round < 4000; ++round) {
    random_list(a, round);
    random_list(b, round);
    Ray ra, rb;
    float exit_a, exit_b;
    Hit start_a, start_b;
    random_ray(a, ra, exit_a, start_a);
    random_ray(b, rb, exit_b, start_b);
    const int na = static_cast<int>(a.size()), nb = static_cast<int>(b.size());
    Hit want_a = start_a, want_b = start_b;
    one(a.data(), na, ra, exit_a, want_a);
    one(b.data(), nb, rb, exit_b, want_b);
    Hit got_a = start_a, got_b = start_b;
    two(a.data(), na, ra, exit_a, got_a, b.data(), nb, rb, exit_b, got_b);
    expect_same(got_a, want_a, "first of two rays");
    expect_same(got_b, want_b, "second of two rays");
    Hit alone = start_a;
    pair(a.data(), na, ra, exit_a, alone);
    expect_same(alone, want_a, "one ray, two blocks at a time");
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "round " << round;
      break;
    }
    hits += (want_a.triangle >= 0 && want_a.triangle != 9999) +
            (want_b.triangle >= 0 && want_b.triangle != 9999);
  }
  EXPECT_GT(hits, 2000);
}

}  // namespace
}  // namespace bw::test
