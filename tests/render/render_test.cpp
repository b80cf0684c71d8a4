// Frame rendering: tiles, the pool, pixel writes, and whole frames of random scenes
// compared byte for byte with the plain reference.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <random>
#include <set>

#include "cpu/cpu.h"
#include "data/datastore.h"
#include "image/netpbm.h"
#include "render/schedule.h"
#include "render/vec.h"
#include "tests/render/render_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/testsupport.h"

namespace bw::test {
namespace {

TEST(Tiles, Split) {
  struct Case {
    int w, h, jobs, per_row;
    TileJob last;
  } cases[] = {
      {640, 360, 200, 20, {608, 640, 324, 360}},
      {650, 365, 231, 21, {640, 650, 360, 365}},
      {39, 5, 195, 39, {38, 39, 4, 5}},  // under 20 x 10: tiles of one pixel
      {1, 1, 1, 1, {0, 1, 0, 1}},
      {0, 10, 0, 0, {}},
      {10, -1, 0, 0, {}},
  };
  std::vector<TileJob> jobs;
  for (const Case& c : cases) {
    make_tiles(c.w, c.h, 1.5f, true, nullptr, nullptr, jobs);
    ASSERT_EQ(static_cast<int>(jobs.size()), c.jobs) << c.w << "x" << c.h;
    if (jobs.empty()) continue;
    int per_row = 0;
    for (const TileJob& j : jobs) per_row += j.y0 == 0;
    EXPECT_EQ(per_row, c.per_row);
    EXPECT_EQ(jobs.back().x0, c.last.x0);
    EXPECT_EQ(jobs.back().x1, c.last.x1);
    EXPECT_EQ(jobs.back().y0, c.last.y0);
    EXPECT_EQ(jobs.back().y1, c.last.y1);
    // Row of tiles by row of tiles, left to right, covering every pixel once.
    std::vector<int> covered(static_cast<std::size_t>(c.w) * c.h);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (i > 0) {
        EXPECT_TRUE(jobs[i].y0 > jobs[i - 1].y0 ||
                    (jobs[i].y0 == jobs[i - 1].y0 && jobs[i].x0 == jobs[i - 1].x1));
      }
      for (int y = jobs[i].y0; y < jobs[i].y1; ++y)
        for (int x = jobs[i].x0; x < jobs[i].x1; ++x)
          ++covered[static_cast<std::size_t>(y) * c.w + x];
    }
    for (int n : covered) EXPECT_EQ(n, 1);
  }
  EXPECT_EQ(jobs.front().time, 1.5f);
  EXPECT_TRUE(jobs.front().o);
}

// A camera looking down +z at a wall that fills the view.
class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    s = w.scenes.create_empty_scene(F(-40, -40, 0), F(40, 40, 8), 8.0f);
    w.scenes.camera(s, F(0, 0, 0), F(0, 0, 1), F(0, 1, 0), 1.0f, 0.0f);
  }
  void wall(Float3 ambient) {
    int m = w.material(plain_material(ambient));
    w.scenes.merge(w.meshes, s, w.object({tri(F(-50, -50, 5), F(50, -50, 5), F(0, 50, 5), m)}));
  }
  Image& img(int handle) { return *w.images.image(handle); }

  World w;
  RenderPool pool;
  int s = 0;
};

TEST_F(Frame, ColourClampAndWrap) {
  wall(F(2.0f, 0.5f, -0.1f));
  int target = w.image(4, 3, 1, 2, 3);
  render(pool, w.scenes, w.images, w.meshes, 0.0f, target, s, false);
  for (std::size_t i = 0; i < img(target).pixels.size(); i += 3) {
    EXPECT_EQ(img(target).pixels[i], 231);  // low eight bits of trunc(-25.5)
    EXPECT_EQ(img(target).pixels[i + 1], 127);
    EXPECT_EQ(img(target).pixels[i + 2], 255);
  }
  // Not a number and huge values: the conversion's INT_MIN, low bits 0.
  Scene& sc = w.scene(s);
  restore_scene(sc);
  wall(F(std::nanf(""), -1e20f, 0.5f));
  render(pool, w.scenes, w.images, w.meshes, 0.0f, target, s, false);
  EXPECT_EQ(img(target).pixels[0], 127);
  EXPECT_EQ(img(target).pixels[1], 0);
  EXPECT_EQ(img(target).pixels[2], 0);
}

TEST_F(Frame, OverwriteFlagAndAccumulation) {
  int target = w.image(20, 10, 128, 128, 128);
  render(pool, w.scenes, w.images, w.meshes, 0.0f, target, s, false);
  for (std::uint8_t b : img(target).pixels) EXPECT_EQ(b, 128);
  // A black wall keeps the background too; glow paints over it.
  wall(F(0, 0, 0));
  w.scenes.light(s, F(0, 0, 2), F(1, 1, 1), 0.0f, 0, 0.5f);
  render(pool, w.scenes, w.images, w.meshes, 0.0f, target, s, false);
  int grey = 0, painted = 0;
  for (std::size_t i = 0; i < img(target).pixels.size(); i += 3) {
    if (img(target).pixels[i] == 128) ++grey;
    else ++painted;
  }
  EXPECT_GT(grey, 100);
  EXPECT_GT(painted, 0);
  // The next render without the glow changes nothing; with o it makes all black.
  std::vector<std::uint8_t> before = img(target).pixels;
  w.scenes.light(s, F(0, 0, 2), F(1, 1, 1), 0.0f, 0, 0.0f);
  render(pool, w.scenes, w.images, w.meshes, 0.0f, target, s, false);
  EXPECT_EQ(img(target).pixels, before);
  render(pool, w.scenes, w.images, w.meshes, 0.0f, target, s, true);
  for (std::uint8_t b : img(target).pixels) EXPECT_EQ(b, 0);
}

TEST_F(Frame, TargetsAndHandlesThatAreLeftAlone) {
  wall(F(1, 1, 1));
  int grey = w.images.create_image(8, 8, 1);
  render(pool, w.scenes, w.images, w.meshes, 0.0f, grey, s, true);
  for (std::uint8_t b : img(grey).pixels) EXPECT_EQ(b, 0);
  int target = w.image(8, 8, 5, 5, 5);
  render(pool, w.scenes, w.images, w.meshes, 0.0f, target, s + 1, true);
  render(pool, w.scenes, w.images, w.meshes, 0.0f, target, -1, true);
  render(pool, w.scenes, w.images, w.meshes, 0.0f, 999, s, true);
  render(pool, w.scenes, w.images, w.meshes, 0.0f, 0, s, true);  // the empty image
  for (std::uint8_t b : img(target).pixels) EXPECT_EQ(b, 5);
  render(pool, w.scenes, w.images, w.meshes, 0.0f, target, s, true);
  for (std::uint8_t b : img(target).pixels) EXPECT_EQ(b, 255);
}

TEST_F(Frame, BeforeTheCameraIsSet) {
  wall(F(1, 1, 1));
  w.scenes.camera(s, F(0, 0, 0), F(0, 0, 0), F(0, 0, 0), 0.0f, 0.0f);
  int target = w.image(20, 10, 9, 9, 9);
  render(pool, w.scenes, w.images, w.meshes, 0.0f, target, s, false);
  Image expected = img(target);
  Scene& sc = w.scene(s);
  ref::render_image(sc, expected, w.images, w.meshes, false);
  EXPECT_EQ(img(target).pixels, expected.pixels);
}

// The same frame from pools of every size, the calling thread alone included.
TEST_F(Frame, PoolSizes) {
  wall(F(0.2f, 0.4f, 0.6f));
  w.scenes.light(s, F(1, 0, 3), F(1, 1, 1), 0.0f, 0, 2.0f);
  int reference = w.image(65, 37, 0, 0, 0);
  render(pool, w.scenes, w.images, w.meshes, 0.0f, reference, s, true);
  EXPECT_EQ(pool.last_job_count(), 22 * 13);  // tiles of 3 x 3
  for (int workers : {0, 1, 3}) {
    RenderPool p;
    p.start(workers);
    EXPECT_EQ(p.worker_count(), workers);
    for (int frame = 0; frame < 3; ++frame) {
      int target = w.image(65, 37, 1, 1, 1);
      render(p, w.scenes, w.images, w.meshes, 0.0f, target, s, true);
      EXPECT_EQ(img(target).pixels, img(reference).pixels) << workers;
    }
    p.stop();
    EXPECT_FALSE(p.running());
  }
  RenderPool hw;
  hw.start();
  EXPECT_EQ(hw.worker_count(),
            std::max(0, static_cast<int>(std::thread::hardware_concurrency()) - 1));
  // Destroyed while running: stops itself.
}

// ---- Random scenes, production against reference ----

struct RandomScene {
  World w;
  int scene = 0;
};

void random_scene(RandomScene& rs, std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto uni = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  World& w = rs.w;

  // Textures: random colour images, a grey one, an empty one, an unknown handle.
  std::vector<int> tex = {-1, 0, 12345};
  for (int i = 0; i < 3; ++i) {
    int h = w.images.create_image(1 + pick(7), 1 + pick(7), 3);
    for (std::uint8_t& b : w.images.image(h)->pixels) b = static_cast<std::uint8_t>(pick(256));
    tex.push_back(h);
  }
  int grey = w.images.create_image(3, 2, 1);
  for (std::uint8_t& b : w.images.image(grey)->pixels) b = static_cast<std::uint8_t>(pick(256));
  tex.push_back(grey);
  tex.push_back(w.images.create_image(0, 0, 3));
  auto any_tex = [&] {
    return pick(3) == 0 ? tex[static_cast<std::size_t>(pick(static_cast<int>(tex.size())))] : -1;
  };
  auto colour = [&](float hi) { return F(uni(0, hi), uni(0, hi), uni(0, hi)); };

  std::vector<int> mats;
  for (int i = 0; i < 6; ++i) {
    Material m;
    m.ambient = colour(0.6f);
    m.diffuse = colour(1.0f);
    m.specular = pick(2) ? colour(1.0f) : F(0, 0, 0);
    m.transmittance = pick(2) ? colour(1.0f) : F(0.02f, 0.02f, 0.02f);
    const float exponents[] = {0.0f, 1.0f, 6.0f, 18.0f};  // 0 and 1 skip powf
    m.shininess = exponents[pick(4)];
    m.illum = pick(8);
    m.ambient_tex = any_tex();
    m.diffuse_tex = any_tex();
    m.specular_tex = any_tex();
    m.transmittance_tex = any_tex();
    m.normal_tex = pick(6) == 0 ? any_tex() : -1;
    mats.push_back(w.material(m));
  }
  mats.push_back(777);  // not in the table

  auto random_object = [&](int n, float lo, float hi) {
    std::vector<Triangle> tris;
    for (int i = 0; i < n; ++i) {
      Float3 a = F(uni(lo, hi), uni(lo, hi), uni(lo, hi));
      float size = uni(0.2f, 2.5f);
      Triangle t = tri(a, F(a.x + uni(-size, size), a.y + uni(-size, size), a.z + uni(-size, size)),
                       F(a.x + uni(-size, size), a.y + uni(-size, size), a.z + uni(-size, size)),
                       mats[static_cast<std::size_t>(pick(static_cast<int>(mats.size())))]);
      t.normal0 = F(uni(-1, 1), uni(-1, 1), uni(-1, 1));
      t.normal1 = F(uni(-1, 1), uni(-1, 1), uni(-1, 1));
      t.normal2 = pick(2) ? t.normal0 : F(uni(-1, 1), uni(-1, 1), uni(-1, 1));
      t.uv0 = {uni(-2, 2), uni(-2, 2)};
      t.uv1 = {uni(-2, 2), uni(-2, 2)};
      t.uv2 = {uni(-2, 2), uni(-2, 2)};
      tris.push_back(t);
    }
    // An axis-aligned floor now and then: exact ties and boundary cases.
    if (pick(2)) {
      int m = mats[static_cast<std::size_t>(pick(static_cast<int>(mats.size())))];
      tris.push_back(tri(F(-4, -1, -4), F(4, -1, -4), F(-4, -1, 4), m, F(0, 1, 0)));
      tris.push_back(tri(F(4, -1, -4), F(4, -1, 4), F(-4, -1, 4), m, F(0, 1, 0)));
    }
    return w.object(tris);
  };

  const float bsize = uni(0.3f, 3.0f);
  if (pick(2)) {
    rs.scene = w.scenes.create_scene(w.meshes, random_object(5 + pick(30), -3, 3), bsize);
  } else {
    rs.scene = w.scenes.create_empty_scene(F(-4, -3, -4), F(4, 3, 4), bsize);
  }
  w.scenes.merge(w.meshes, rs.scene, random_object(pick(20), -4, 4));
  w.scenes.mark(rs.scene);
  w.scenes.merge(w.meshes, rs.scene, random_object(pick(20), -6, 6));  // partly outside
  if (pick(2)) {
    w.scenes.restore(rs.scene);
    w.scenes.merge(w.meshes, rs.scene, random_object(pick(20), -4, 4));
  }

  // Flares: colour and grey images, the empty image, an unknown handle, none.
  const int flare = pick(2) ? tex[static_cast<std::size_t>(1 + pick(7))] : 0;
  w.scenes.light(rs.scene, F(uni(-4, 4), uni(-3, 3), uni(-4, 4)), colour(1.5f), uni(0, 12), flare,
                 pick(3) ? uni(0, 3) : 0.0f);
  if (pick(2)) {
    w.scenes.spot(rs.scene, rv::normalize_or_zero(F(uni(-1, 1), uni(-1, 1), uni(-1, 1))),
                  uni(-0.5f, 0.9f));
  }
  const float ms[] = {0.0f, 1.0f, 0.5f, uni(0, 1)};
  Float3 eye = pick(3) ? F(uni(-9, 9), uni(-9, 9), uni(-9, 9))
                       : F(uni(-2, 2), uni(-2, 2), uni(-2, 2));
  // Now and then looking away from everything: whole groups of rays miss the grid.
  Float3 target = F(uni(-1, 1), uni(-1, 1), uni(-1, 1));
  if (pick(6) == 0) target = rv::add(eye, rv::sub(eye, target));
  w.scenes.camera(rs.scene, eye, target,
                  pick(4) ? F(0, 1, 0) : F(uni(-1, 1), uni(-1, 1), uni(-1, 1)), uni(0.4f, 2.0f),
                  ms[pick(4)]);
}

// Each kernel tier in turn, pinned for the whole test (a tier the processor lacks
// gives the best it has).
class RandomScenes : public ::testing::TestWithParam<cpu::Tier> {};

TEST_P(RandomScenes, EveryPixelMatchesTheReference) {
  const cpu::ScopedTier pin(GetParam());
  RenderPool pool;
  pool.start(2);
  int compared = 0, lit = 0;
  for (std::uint32_t seed = 1; seed <= 120; ++seed) {
    RandomScene rs;
    random_scene(rs, seed);
    World& w = rs.w;
    std::mt19937 rng(seed * 31);
    // Every other frame is wide enough for tiles of eight columns and more, where
    // primary rays, their shadow rays, glow and pixel bytes go eight at a time.
    const bool wide = seed % 2 == 0;
    const int width = wide ? 160 + static_cast<int>(rng() % 200) : 8 + static_cast<int>(rng() % 33);
    const int height = wide ? 10 + static_cast<int>(rng() % 10) : 6 + static_cast<int>(rng() % 25);
    const bool o = rng() % 2;
    int fast = w.images.create_image(width, height, 3);
    for (std::uint8_t& b : w.images.image(fast)->pixels) b = static_cast<std::uint8_t>(rng());
    Image plain = *w.images.image(fast);
    render(pool, w.scenes, w.images, w.meshes, 0.0f, fast, rs.scene, o);
    ref::render_image(*w.scenes.scene(rs.scene), plain, w.images, w.meshes, o);
    const Image& got = *w.images.image(fast);
    ASSERT_EQ(got.pixels.size(), plain.pixels.size());
    for (std::size_t i = 0; i < got.pixels.size(); i += 3) {
      const int px = static_cast<int>(i / 3);
      ASSERT_TRUE(got.pixels[i] == plain.pixels[i] && got.pixels[i + 1] == plain.pixels[i + 1] &&
                  got.pixels[i + 2] == plain.pixels[i + 2])
          << "seed " << seed << " pixel (" << px % width << ", " << px / width << ")";
      lit += got.pixels[i] != 0;
    }
    // One pixel alone gives what the frame gave.
    Tracer tr;
    tr.prepare(*w.scenes.scene(rs.scene));
    const int col = static_cast<int>(rng() % static_cast<unsigned>(width));
    const int row = static_cast<int>(rng() % static_cast<unsigned>(height));
    Float3 a = tr.render_pixel(width, height, col, row);
    Float3 b = ref::render_pixel(*w.scenes.scene(rs.scene), width, height, col, row);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.x), std::bit_cast<std::uint32_t>(b.x)) << seed;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.y), std::bit_cast<std::uint32_t>(b.y)) << seed;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.z), std::bit_cast<std::uint32_t>(b.z)) << seed;
    ++compared;
  }
  EXPECT_EQ(compared, 120);
  EXPECT_GT(lit, 1000);
}

INSTANTIATE_TEST_SUITE_P(Kernels, RandomScenes,
                         ::testing::Values(cpu::Tier::kPlain, cpu::Tier::kBaseline,
                                           cpu::Tier::kAvx2, cpu::Tier::kAvx512),
                         tier_name);

// Cutting tiles into bands of rows changes which thread renders a pixel, never its
// bytes: frames with one job per tile and with several bands per tile, on pools of
// one and of three threads, and the pixel loop over rectangles cut anywhere, from the
// same starting bytes. The cost log holds one
// list per render with a time for every job.
TEST(Bands, SameBytesAsWholeTiles) {
  RenderPool whole, banded;
  whole.set_bands(1);
  banded.start(2);
  std::vector<std::vector<std::int64_t>> costs;
  banded.set_cost_log(&costs);
  for (std::uint32_t seed = 200; seed < 240; ++seed) {
    RandomScene rs;
    random_scene(rs, seed);
    World& w = rs.w;
    std::mt19937 rng(seed);
    const int width = 16 + static_cast<int>(rng() % 300);
    const int height = 20 + static_cast<int>(rng() % 120);  // tiles of two rows or more
    const bool o = rng() % 2;
    const int bands = 2 + static_cast<int>(rng() % 9);
    banded.set_bands(bands);
    const int a = w.images.create_image(width, height, 3);
    for (std::uint8_t& b : w.images.image(a)->pixels) b = static_cast<std::uint8_t>(rng());
    const std::vector<std::uint8_t> start = w.images.image(a)->pixels;
    const int b = w.images.create_image(width, height, 3);
    w.images.image(b)->pixels = start;
    render(whole, w.scenes, w.images, w.meshes, 0.0f, a, rs.scene, o);
    render(banded, w.scenes, w.images, w.meshes, 0.0f, b, rs.scene, o);
    ASSERT_EQ(w.images.image(a)->pixels, w.images.image(b)->pixels)
        << "seed " << seed << ", " << width << " x " << height << ", " << bands << " bands";
    // The pixel loop itself on a random grid of rectangles, cut at any column (packets
    // of eight then start anywhere) and any row: the same bytes again.
    const int c = w.images.create_image(width, height, 3);
    Image& cut = *w.images.image(c);
    cut.pixels = start;
    Tracer tr;
    tr.prepare(*w.scenes.scene(rs.scene));
    for (int y0 = 0, y1; y0 < height; y0 = y1) {
      y1 = std::min(height, y0 + 1 + static_cast<int>(rng() % 40));
      for (int x0 = 0, x1; x0 < width; x0 = x1) {
        x1 = std::min(width, x0 + 1 + static_cast<int>(rng() % 70));
        tr.render_tile(cut, x0, x1, y0, y1, o);
      }
    }
    ASSERT_EQ(cut.pixels, w.images.image(a)->pixels) << "seed " << seed << ", cut anywhere";
    EXPECT_EQ(whole.last_queue_length(), whole.last_job_count());
    EXPECT_GT(banded.last_queue_length(), banded.last_job_count()) << seed;
    ASSERT_EQ(costs.size(), static_cast<std::size_t>(seed - 199));
    EXPECT_EQ(static_cast<int>(costs.back().size()), banded.last_queue_length());
    for (std::int64_t ns : costs.back()) EXPECT_GE(ns, 0);
  }
}

TEST(Bands, Split) {
  struct Case {
    int y0, y1, bands;
    std::vector<int> edges;  // y0 of every band, then the last y1
  } cases[] = {
      {0, 36, 4, {0, 9, 18, 27, 36}},
      {324, 360, 1, {324, 360}},
      {5, 15, 4, {5, 7, 10, 12, 15}},
      {0, 3, 4, {0, 1, 2, 3}},  // fewer rows than bands: a band per row
      {0, 3, 0, {0, 3}},
      {0, 3, -2, {0, 3}},
  };
  for (const Case& c : cases) {
    const std::vector<TileJob> tiles = {{3, 8, c.y0, c.y1, 0.5f, true, nullptr, nullptr},
                                        {8, 9, c.y0, c.y1, 0.5f, true, nullptr, nullptr}};
    std::vector<TileJob> jobs;
    split_tiles(tiles, c.bands, jobs);
    const std::size_t n = c.edges.size() - 1;
    ASSERT_EQ(jobs.size(), 2 * n) << c.y0 << ".." << c.y1 << " in " << c.bands;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      EXPECT_EQ(jobs[i].x0, i < n ? 3 : 8);
      EXPECT_EQ(jobs[i].x1, i < n ? 8 : 9);
      EXPECT_EQ(jobs[i].y0, c.edges[i % n]);
      EXPECT_EQ(jobs[i].y1, c.edges[i % n + 1]);
    }
  }
}

TEST(Schedule, ListMakespans) {
  struct Case {
    std::vector<std::int64_t> costs;
    int workers;
    std::int64_t makespan;
  } cases[] = {
      {{}, 4, 0},
      {{5}, 32, 5},
      {{3, 3, 3, 3}, 2, 6},
      {{3, 3, 3, 3}, 0, 12},  // no workers counts as one
      {{3, 3, 3, 3}, 3, 6},
      {{1, 1, 1, 1, 8}, 2, 10},  // the expensive job last keeps one worker busy alone
      {{8, 1, 1, 1, 1}, 2, 8},
      {{1, 1, 1, 1, 8}, 4, 9},
      {{4, 1, 2, 7, 3, 3}, 3, 8},  // free at 4, 1, 2: the 7 from 1, a 3 from 2 and
                                   // one from 4
  };
  for (const Case& c : cases) EXPECT_EQ(list_makespan(c.costs, c.workers), c.makespan);
  // Renders of one frame follow each other.
  const std::vector<std::vector<std::int64_t>> frame = {{1, 1, 1, 1, 8}, {3, 3, 3, 3}};
  EXPECT_EQ(frame_makespan(frame, 2), 16);
  EXPECT_EQ(projected_speedup(frame, 2), 24.0 / 16.0);
  EXPECT_EQ(projected_speedup(frame, 1), 1.0);
  EXPECT_EQ(projected_speedup({}, 8), 1.0);
}

// ---- From files made by real tools ----

TEST(EndToEnd, LoadedModelWithTexturesMatchesTheReference) {
  TempDir dir;
  auto put = [&](const std::string& name, const std::string& text) {
    write_file(dir / ("data/" + name), text);
  };
  put("main.js", "");
  RunResult checker = run_program("/usr/bin/ppmpat", {"-g2", "-randomseed=3", "16", "16"});
  ASSERT_EQ(checker.exit_code, 0) << checker.err;
  put("check.ppm", checker.out);
  RunResult flare = run_program("/usr/bin/ppmmake", {"rgb:80/80/80", "4", "4"});
  ASSERT_EQ(flare.exit_code, 0) << flare.err;
  put("flare.ppm", flare.out);
  // A lit floor textured as makers often do (one image for the ambient and the diffuse
  // colour), a mirror wall and a glass pane.
  put("room.obj",
      "mtllib room.mtl\n"
      "v -4 0 -4\nv 4 0 -4\nv 4 0 4\nv -4 0 4\n"
      "v -4 0 3\nv 4 0 3\nv 4 4 3\nv -4 4 3\n"
      "v -1 0.5 0\nv 1 0.5 0\nv 1 2.5 0\nv -1 2.5 0\n"
      "vt 0 0\nvt 2 0\nvt 2 2\nvt 0 2\n"
      "vn 0 1 0\nvn 0 0 -1\n"
      "usemtl floor\nf 1/1/1 2/2/1 3/3/1 4/4/1\n"
      "usemtl mirror\nf 5/1/2 6/2/2 7/3/2 8/4/2\n"
      "usemtl glass\nf 9/1/2 10/2/2 11/3/2 12/4/2\n");
  put("room.mtl",
      "newmtl floor\nKa 0.1 0.1 0.1\nKd 0.8 0.8 0.8\nKs 0.2 0.2 0.2\nNs 8\nillum 2\n"
      "map_Ka check.ppm\nmap_Kd check.ppm\n"
      "newmtl mirror\nKa 0.02 0.02 0.05\nKd 0 0 0\nKs 0.7 0.7 0.7\nillum 6\n"
      "newmtl glass\nKa 0.05 0 0\nKd 0.3 0.1 0.1\nKs 0 0 0\nTf 0.6 0.9 0.9\nillum 3\n");
  DataStore store;
  ASSERT_TRUE(store.open(dir.slash()));
  World w;
  int obj = load_object(w.meshes, w.images, store, "room");
  ASSERT_GT(obj, 0);
  ASSERT_GT(w.meshes.object(obj)->triangles.size(), 0u);
  int flare_img = load_image(w.images, store, "flare.ppm");
  ASSERT_GT(flare_img, 0);
  int s = w.scenes.create_scene(w.meshes, obj, 0.75f);
  // The loader negates z: the mirror stands at z = -3, the glass at z = 0.
  w.scenes.camera(s, F(0.5f, 2, 3.9f), F(0, 1, -2), F(0, 1, 0), 1.2f, 0.2f);
  w.scenes.light(s, F(1.5f, 3, 1), F(1, 0.9f, 0.8f), 12.0f, flare_img, 0.6f);

  RenderPool pool;
  pool.start();
  int target = w.image(80, 45, 0, 0, 0);
  render(pool, w.scenes, w.images, w.meshes, 0.0f, target, s, true);
  Image expected = *w.images.image(target);
  ref::render_image(*w.scenes.scene(s), expected, w.images, w.meshes, true);
  EXPECT_EQ(w.images.image(target)->pixels, expected.pixels);
  // Something of every kind shows: not one flat colour.
  std::set<std::uint32_t> colours;
  const auto& px = expected.pixels;
  for (std::size_t i = 0; i < px.size(); i += 3)
    colours.insert(px[i] | px[i + 1] << 8 | px[i + 2] << 16);
  EXPECT_GT(colours.size(), 50u);

  // The same scene built and rendered by a script through capture gives the same frame.
  put("main.js",
      "var obj = Object.load(\"room\");\n"
      "var flare = Image.load(\"flare.ppm\");\n"
      "var s = Scene.create(obj, 0.75);\n"
      "Scene.camera(s, [0.5, 2, 3.9], [0, 1, -2], [0, 1, 0], 1.2, 0.2);\n"
      "Scene.light(s, [1.5, 3, 1], [1, 0.9, 0.8], 12, flare, 0.6);\n"
      "Window.create(80, 45, 0);\n"
      "var img = Image.create(80, 45, 3);\n"
      "render(0, img, s, 1);\n"
      "Window.blit(img);\n"
      "print(obj + \" \" + flare + \" \" + s + \"\\n\");\n");
  RunResult captured = run_program(
      BW_CAPTURE, {"--format", "ppm", "--frames", (dir / "out").string(), dir.slash()});
  ASSERT_EQ(captured.exit_code, 0) << captured.err;
  EXPECT_EQ(captured.out, "1 2 0\n");
  const Bytes want_ppm = ppm_from_bgr(80, 45, px);
  EXPECT_TRUE(read_file(dir / "out/frame_000001.ppm") == want_ppm) << "the script's frame differs";

  if (const char* out = std::getenv("BW_RENDER_TEST_OUT")) write_file(out, want_ppm);
}

}  // namespace
}  // namespace bw::test
