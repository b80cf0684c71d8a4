// Frames at 640 x 360 of four scenes, on all cores through the render pool, against
// the plain reference tracer on one core and against Embree tracing the same primary
// rays on the same cores. A summary at the end gives the rates side by side.
//
//   floor20k:  ~20k triangles: eight spheres over a lit, shadowed, textured floor, a
//              mirror wall behind them and one glass sphere
//   model100k: ~100k triangles: one bumpy sphere over a floor
//   glow:      a mostly empty scene with the light in view, glow and a flare
//   fine90k:   90k small triangles of a displaced sphere that fills the frame
//
// After the summary:
// - ours against Embree, primary rays and primary rays plus one shadow ray per hit
//   towards the light, every core, each tracer at its best: ours over a few grid
//   cell sizes, Embree at its medium and high build quality (best of each, taken
//   as the fastest single pass, so other work on the machine counts less; the two
//   best settings are then timed in turns, so a drift in the machine's speed falls
//   on both);
// - the projected schedule: every render job's cost, measured on one thread, replayed
//   on 4 to 32 simulated threads (bench/schedule_table.h), with one job per tile and
//   with the pool's bands.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/schedule_table.h"
#include "cpu/cpu.h"
#include "image/image.h"
#include "mesh/mesh.h"
#include "render/render.h"
#include "render/scene.h"
#include "render/tracer.h"
#include "tests/render/reference.h"

#if BW_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

namespace {

using namespace bw;

constexpr int kWidth = 640;
constexpr int kHeight = 360;

struct World {
  ImageModule images;
  MeshModule meshes;
  RenderModule scenes;
  int scene = 0;
  int target = 0;
  double rays_per_frame = 0;  // every walk of one frame (primary, shadow, mirror, glass)
  double cells_per_ray = 0;   // grid cells those walks visit, on average
};

Triangle make_tri(Float3 a, Float3 b, Float3 c, Float3 na, Float3 nb, Float3 nc, TexCoord ta,
                  TexCoord tb, TexCoord tc, int material) {
  Triangle t;
  t.p0 = a;
  t.p1 = b;
  t.p2 = c;
  t.normal0 = na;
  t.normal1 = nb;
  t.normal2 = nc;
  t.uv0 = ta;
  t.uv1 = tb;
  t.uv2 = tc;
  t.material = material;
  return t;
}

// A quad a-b-c-d with one normal, uv over [0, rep]^2.
void quad(std::vector<Triangle>& out, Float3 a, Float3 b, Float3 c, Float3 d, Float3 n, float rep,
          int material) {
  out.push_back(make_tri(a, b, c, n, n, n, {0, 0}, {rep, 0}, {rep, rep}, material));
  out.push_back(make_tri(a, c, d, n, n, n, {0, 0}, {rep, rep}, {0, rep}, material));
}

// A UV sphere of 2 * rings * segments triangles; `bump` ripples its radius.
void sphere(std::vector<Triangle>& out, Float3 centre, float radius, int rings, int segments,
            float bump, int material) {
  auto point = [&](int i, int j, Float3& p, Float3& n) {
    float th = 3.14159265f * static_cast<float>(i) / static_cast<float>(rings);
    float ph = 6.28318531f * static_cast<float>(j) / static_cast<float>(segments);
    n = {std::sin(th) * std::cos(ph), std::cos(th), std::sin(th) * std::sin(ph)};
    float r = radius * (1.0f + bump * std::sin(7.0f * th) * std::sin(5.0f * ph));
    p = {centre.x + n.x * r, centre.y + n.y * r, centre.z + n.z * r};
  };
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      Float3 p00, p01, p10, p11, n00, n01, n10, n11;
      point(i, j, p00, n00);
      point(i, j + 1, p01, n01);
      point(i + 1, j, p10, n10);
      point(i + 1, j + 1, p11, n11);
      TexCoord t{0, 0};
      out.push_back(make_tri(p00, p10, p11, n00, n10, n11, t, t, t, material));
      out.push_back(make_tri(p00, p11, p01, n00, n11, n01, t, t, t, material));
    }
  }
}

Bounds bounds_of(const std::vector<Triangle>& tris) {
  Bounds b;
  b.min = {1e30f, 1e30f, 1e30f};
  b.max = {-1e30f, -1e30f, -1e30f};
  for (const Triangle& t : tris) {
    for (Float3 p : {t.p0, t.p1, t.p2}) {
      b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y), std::min(b.min.z, p.z)};
      b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y), std::max(b.max.z, p.z)};
    }
  }
  b.min = {b.min.x - 0.001f, b.min.y - 0.001f, b.min.z - 0.001f};
  b.max = {b.max.x + 0.001f, b.max.y + 0.001f, b.max.z + 0.001f};
  b.center = {(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f};
  b.half_size = {(b.max.x - b.min.x) * 0.5f, (b.max.y - b.min.y) * 0.5f,
                 (b.max.z - b.min.z) * 0.5f};
  return b;
}

int add_object(World& w, std::vector<Triangle> tris) {
  MeshObject& o = w.meshes.object_table.emplace_back();
  o.bounds = bounds_of(tris);
  o.triangles = tris;
  o.base_triangles = std::move(tris);
  return w.meshes.object_count() - 1;
}

int add_material(World& w, Float3 ka, Float3 kd, Float3 ks, float ns, int illum,
                 int diffuse_tex = -1, Float3 tf = {0, 0, 0}) {
  Material m;
  m.ambient = ka;
  m.diffuse = kd;
  m.specular = ks;
  m.shininess = ns;
  m.illum = illum;
  m.diffuse_tex = diffuse_tex;
  m.transmittance = tf;
  w.meshes.material_table.push_back(m);
  return w.meshes.material_count() - 1;
}

int checker(World& w, int size, int cells) {
  int h = w.images.create_image(size, size, 3);
  Image& img = *w.images.image(h);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      bool dark = ((x * cells / size) + (y * cells / size)) % 2;
      std::uint8_t* p = &img.pixels[static_cast<std::size_t>(y * size + x) * 3];
      p[0] = dark ? 60 : 230;
      p[1] = dark ? 70 : 220;
      p[2] = dark ? 90 : 200;
    }
  }
  return h;
}

void finish(World& w, int obj, float bsize) {
  w.scene = w.scenes.create_scene(w.meshes, obj, bsize);
  w.target = w.images.create_image(kWidth, kHeight, 3);
}

World& floor20k() {
  static World w;
  if (w.target) return w;
  int tex = checker(w, 64, 8);
  int floor = add_material(w, {0.05f, 0.05f, 0.05f}, {0.9f, 0.9f, 0.9f}, {0.1f, 0.1f, 0.1f}, 4, 2,
                           tex);
  int mirror = add_material(w, {0.02f, 0.02f, 0.03f}, {0, 0, 0}, {0.7f, 0.7f, 0.7f}, 0, 4);
  int glass = add_material(w, {0.02f, 0, 0}, {0.2f, 0.1f, 0.1f}, {0.2f, 0.2f, 0.2f}, 20, 3, -1,
                           {0.6f, 0.8f, 0.8f});
  std::vector<int> shiny;
  for (int i = 0; i < 4; ++i) {
    shiny.push_back(add_material(w, {0.05f, 0.03f, 0.02f},
                                 {0.3f + 0.15f * i, 0.6f - 0.1f * i, 0.2f + 0.1f * i},
                                 {0.4f, 0.4f, 0.4f}, 16, 2));
  }
  std::vector<Triangle> tris;
  quad(tris, {-10, 0, -10}, {10, 0, -10}, {10, 0, 10}, {-10, 0, 10}, {0, 1, 0}, 4, floor);
  quad(tris, {-10, 0, 8}, {10, 0, 8}, {10, 6, 8}, {-10, 6, 8}, {0, 0, -1}, 1, mirror);
  for (int i = 0; i < 8; ++i) {
    float x = -7.0f + 2.0f * static_cast<float>(i);
    float z = (i % 2) ? 2.5f : -1.0f;
    sphere(tris, {x, 1.0f, z}, 0.9f, 35, 36, 0.0f,
           i == 5 ? glass : shiny[static_cast<std::size_t>(i % 4)]);
  }
  finish(w, add_object(w, tris), 0.35f);
  set_camera(*w.scenes.scene(w.scene), {0, 4, -14}, {0, 1, 1}, {0, 1, 0}, 1.2f, 0.0f);
  set_light(*w.scenes.scene(w.scene), {2, 7, -4}, {1, 0.95f, 0.9f}, 25, 0, 0.0f);
  return w;
}

World& model100k() {
  static World w;
  if (w.target) return w;
  int tex = checker(w, 32, 4);
  int floor = add_material(w, {0.05f, 0.05f, 0.05f}, {0.8f, 0.8f, 0.8f}, {0, 0, 0}, 1, 2, tex);
  int body = add_material(w, {0.04f, 0.04f, 0.06f}, {0.5f, 0.6f, 0.8f}, {0.5f, 0.5f, 0.5f}, 24, 2);
  std::vector<Triangle> tris;
  quad(tris, {-6, -3.2f, -6}, {6, -3.2f, -6}, {6, -3.2f, 6}, {-6, -3.2f, 6}, {0, 1, 0}, 3, floor);
  sphere(tris, {0, 0, 0}, 3.0f, 224, 224, 0.03f, body);
  finish(w, add_object(w, tris), 0.15f);
  set_camera(*w.scenes.scene(w.scene), {0, 2, -8}, {0, 0, 0}, {0, 1, 0}, 1.0f, 0.0f);
  set_light(*w.scenes.scene(w.scene), {-4, 6, -6}, {1, 1, 1}, 30, 0, 0.0f);
  return w;
}

World& glow() {
  static World w;
  if (w.target) return w;
  int flare = w.images.create_image(64, 64, 1);
  Image& f = *w.images.image(flare);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      float dx = static_cast<float>(x) - 31.5f, dy = static_cast<float>(y) - 31.5f;
      float ring = std::fabs(std::sqrt(dx * dx + dy * dy) - 20.0f);
      f.pixels[static_cast<std::size_t>(y * 64 + x)] = static_cast<std::uint8_t>(
          ring < 3.0f ? 120 : (dx * dy > 0 ? 20 : 0));
    }
  }
  int dim = add_material(w, {0.05f, 0.05f, 0.1f}, {0.3f, 0.3f, 0.4f}, {0, 0, 0}, 1, 2);
  std::vector<Triangle> tris;
  quad(tris, {-20, -4, -20}, {20, -4, -20}, {20, -4, 20}, {-20, -4, 20}, {0, 1, 0}, 1, dim);
  finish(w, add_object(w, tris), 4.0f);
  set_camera(*w.scenes.scene(w.scene), {0, 0, -10}, {0, 0, 0}, {0, 1, 0}, 1.0f, 0.3f);
  set_light(*w.scenes.scene(w.scene), {1, 1, 0}, {1, 0.8f, 0.5f}, 20, flare, 4.0f);
  return w;
}

// A sphere of 2 * 200 * 225 small triangles, its radius displaced by a few octaves of
// ripples, seen from close by so that it fills the frame.
World& fine90k() {
  static World w;
  if (w.target) return w;
  int body = add_material(w, {0.04f, 0.03f, 0.03f}, {0.8f, 0.6f, 0.5f}, {0.3f, 0.3f, 0.3f}, 12, 2);
  constexpr int kRings = 200, kSegments = 225;
  auto point = [](int i, int j) {
    const float th = 3.14159265f * static_cast<float>(i) / kRings;
    const float ph = 6.28318531f * static_cast<float>(j % kSegments) / kSegments;
    const Float3 n = {std::sin(th) * std::cos(ph), std::cos(th), std::sin(th) * std::sin(ph)};
    const float r = 3.0f * (1.0f + 0.05f * std::sin(9.0f * th) * std::sin(7.0f * ph) +
                            0.025f * std::sin(23.0f * th + 1.0f) * std::sin(19.0f * ph) +
                            0.012f * std::sin(61.0f * th) * std::sin(53.0f * ph + 2.0f));
    return std::pair<Float3, Float3>{{n.x * r, n.y * r, n.z * r}, n};
  };
  std::vector<Triangle> tris;
  for (int i = 0; i < kRings; ++i) {
    for (int j = 0; j < kSegments; ++j) {
      auto [p00, n00] = point(i, j);
      auto [p01, n01] = point(i, j + 1);
      auto [p10, n10] = point(i + 1, j);
      auto [p11, n11] = point(i + 1, j + 1);
      TexCoord t{0, 0};
      tris.push_back(make_tri(p00, p10, p11, n00, n10, n11, t, t, t, body));
      tris.push_back(make_tri(p00, p11, p01, n00, n11, n01, t, t, t, body));
    }
  }
  finish(w, add_object(w, tris), 0.1f);
  set_camera(*w.scenes.scene(w.scene), {0.5f, 1.0f, -4.6f}, {0, 0, 0}, {0, 1, 0}, 1.0f, 0.0f);
  set_light(*w.scenes.scene(w.scene), {-3, 5, -7}, {1, 1, 1}, 30, 0, 0.0f);
  return w;
}

constexpr int kScenes = 4;
World& scene_by_index(int i) {
  if (i == 0) return floor20k();
  if (i == 1) return model100k();
  if (i == 2) return glow();
  return fine90k();
}
const char* kNames[] = {"floor20k", "model100k", "glow", "fine90k"};
// The cell sizes the side-by-side tries for our grid: the scene's own times these.
constexpr float kCellScales[] = {0.5f, 0.7f, 1.0f, 1.4f, 2.0f, 2.8f};

struct Rates {
  double ms_all = 0, mrays_all = 0;         // production, every core
  double ms_one = 0;                        // production, one core
  double ms_ref = 0, mrays_ref = 0;         // reference, one core
  double mprim_ours = 0, mprim_embree = 0;  // primary rays only, every core
};
std::map<int, Rates> g_rates;

RenderPool& pool() {
  static RenderPool p;
  if (!p.running()) p.start();
  return p;
}

void count_rays(World& w) {
  if (w.rays_per_frame > 0) return;
  ref::walk_count = 0;
  ref::step_count = 0;
  Image scratch = *w.images.image(w.target);
  ref::render_image(*w.scenes.scene(w.scene), scratch, w.images, w.meshes, true);
  w.rays_per_frame = static_cast<double>(ref::walk_count);
  w.cells_per_ray = static_cast<double>(ref::step_count) / w.rays_per_frame;
}

void BM_Render(benchmark::State& state) {
  const int i = static_cast<int>(state.range(0));
  World& w = scene_by_index(i);
  count_rays(w);
  RenderPool& p = pool();
  for (auto _ : state) {
    render(p, w.scenes, w.images, w.meshes, 0.0f, w.target, w.scene, true);
  }
  state.counters["Mrays/s"] = benchmark::Counter(w.rays_per_frame * 1e-6 * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  state.counters["rays/frame"] = w.rays_per_frame;
  state.counters["cells/ray"] = w.cells_per_ray;
  state.SetLabel(std::string(kNames[i]) + ", " + std::to_string(p.worker_count() + 1) + " threads");
}

// The production path on the calling thread alone: the per-core comparison.
void BM_RenderOneThread(benchmark::State& state) {
  const int i = static_cast<int>(state.range(0));
  World& w = scene_by_index(i);
  count_rays(w);
  static RenderPool alone;  // never started: the caller renders every tile
  for (auto _ : state) {
    render(alone, w.scenes, w.images, w.meshes, 0.0f, w.target, w.scene, true);
  }
  state.counters["Mrays/s"] = benchmark::Counter(w.rays_per_frame * 1e-6 * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  state.SetLabel(std::string(kNames[i]) + ", 1 thread");
}

// One thread at each kernel tier the processor has (-1 plain, 0 baseline SSE2, 1 AVX2,
// 2 AVX-512): what a processor without the wider tiers, or a WebAssembly build (the
// baseline tier on 128-bit vectors), gets from each.
void BM_RenderTier(benchmark::State& state) {
  const int i = static_cast<int>(state.range(0));
  const auto tier = static_cast<cpu::Tier>(state.range(1));
  if (tier > cpu::best_tier()) {
    state.SkipWithError("the processor lacks this tier");
    return;
  }
  World& w = scene_by_index(i);
  count_rays(w);
  const cpu::ScopedTier pin(tier);
  static RenderPool alone;  // never started: the caller renders every tile
  for (auto _ : state) {
    render(alone, w.scenes, w.images, w.meshes, 0.0f, w.target, w.scene, true);
  }
  state.counters["Mrays/s"] = benchmark::Counter(w.rays_per_frame * 1e-6 * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  static const char* const kTierNames[] = {"plain", "sse2", "avx2", "avx512"};
  state.SetLabel(std::string(kNames[i]) + ", 1 thread, " + kTierNames[state.range(1) + 1]);
}

void BM_Reference(benchmark::State& state) {
  const int i = static_cast<int>(state.range(0));
  World& w = scene_by_index(i);
  count_rays(w);
  Image scratch = *w.images.image(w.target);
  for (auto _ : state) {
    ref::render_image(*w.scenes.scene(w.scene), scratch, w.images, w.meshes, true);
  }
  state.counters["Mrays/s"] = benchmark::Counter(w.rays_per_frame * 1e-6 * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  state.SetLabel(std::string(kNames[i]) + ", 1 thread");
}

// Primary rays only, split by rows over every core, the way the Embree run does it.
template <typename Fn>
void parallel_rows(Fn fn) {
  const int n = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  std::atomic<int> next{0};
  auto body = [&] {
    for (int row; (row = next.fetch_add(1)) < kHeight;) fn(row);
  };
  for (int t = 1; t < n; ++t) threads.emplace_back(body);
  body();
  for (std::thread& t : threads) t.join();
}

void primary_rays(const Scene& sc, std::vector<Ray>& rays) {
  rays.resize(static_cast<std::size_t>(kWidth) * kHeight);
  CameraBasis basis = look_at_basis(sc.eye, sc.tgt, sc.up);
  for (int row = 0; row < kHeight; ++row) {
    for (int col = 0; col < kWidth; ++col) {
      rays[static_cast<std::size_t>(row * kWidth + col)] = make_ray(
          sc.eye, primary_direction(sc, basis, kWidth, kHeight, col, row));
    }
  }
}

void BM_PrimaryOurs(benchmark::State& state) {
  const int i = static_cast<int>(state.range(0));
  World& w = scene_by_index(i);
  Scene& sc = *w.scenes.scene(w.scene);
  sc.image_lookup = &w.images;
  sc.material_lookup = &w.meshes;
  Tracer tr;
  tr.prepare(sc);
  std::vector<Ray> rays;
  primary_rays(sc, rays);
  std::vector<int> hits(rays.size());
  for (auto _ : state) {
    parallel_rows([&](int row) {
      Hit eight[8];
      for (int col = 0; col < kWidth; col += 8) {
        std::size_t k = static_cast<std::size_t>(row * kWidth + col);
        tr.walk_grid8(&rays[k], eight);
        for (int lane = 0; lane < 8; ++lane)
          hits[k + static_cast<std::size_t>(lane)] = eight[lane].triangle;
      }
    });
  }
  state.counters["Mrays/s"] = benchmark::Counter(1e-6 * kWidth * kHeight * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  state.SetLabel(kNames[i]);
}

#if BW_HAVE_EMBREE
// The scene's triangles in an Embree scene of one geometry, built at `quality`.
struct EmbreeScene {
  RTCDevice device = nullptr;
  RTCScene scene = nullptr;
  EmbreeScene(const Scene& sc, RTCBuildQuality quality) {
    device = rtcNewDevice(nullptr);
    scene = rtcNewScene(device);
    rtcSetSceneBuildQuality(scene, quality);
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetGeometryBuildQuality(geom, quality);
    const std::size_t n = sc.triangles.size();
    auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(
        geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 3 * n));
    auto* idx = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), n));
    for (std::size_t t = 0; t < n; ++t) {
      const Triangle& tri = sc.triangles[t];
      const Float3 p[3] = {tri.p0, tri.p1, tri.p2};
      for (std::size_t c = 0; c < 3; ++c) {
        v[(3 * t + c) * 3 + 0] = p[c].x;
        v[(3 * t + c) * 3 + 1] = p[c].y;
        v[(3 * t + c) * 3 + 2] = p[c].z;
        idx[3 * t + c] = static_cast<unsigned>(3 * t + c);
      }
    }
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    rtcReleaseGeometry(geom);
    rtcCommitScene(scene);
  }
  ~EmbreeScene() {
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
  }
  EmbreeScene(const EmbreeScene&) = delete;
  EmbreeScene& operator=(const EmbreeScene&) = delete;

  // Nearest hit along the ray: its distance and triangle, or -1.
  int intersect(RTCIntersectContext& ctx, const Ray& ray, float& t) const {
    RTCRayHit rh;
    rh.ray.org_x = ray.origin.x;
    rh.ray.org_y = ray.origin.y;
    rh.ray.org_z = ray.origin.z;
    rh.ray.dir_x = ray.dir.x;
    rh.ray.dir_y = ray.dir.y;
    rh.ray.dir_z = ray.dir.z;
    rh.ray.tnear = 0.00001f;
    rh.ray.tfar = std::numeric_limits<float>::infinity();
    rh.ray.mask = ~0u;
    rh.ray.flags = 0;
    rh.ray.time = 0;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &ctx, &rh);
    t = rh.ray.tfar;
    return rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1 : static_cast<int>(rh.hit.primID);
  }
  // Whether anything lies along the ray before max_dist.
  bool occluded(RTCIntersectContext& ctx, const Ray& ray, float max_dist) const {
    RTCRay r;
    r.org_x = ray.origin.x;
    r.org_y = ray.origin.y;
    r.org_z = ray.origin.z;
    r.dir_x = ray.dir.x;
    r.dir_y = ray.dir.y;
    r.dir_z = ray.dir.z;
    r.tnear = 0.0f;
    r.tfar = max_dist;
    r.mask = ~0u;
    r.flags = 0;
    r.time = 0;
    rtcOccluded1(scene, &ctx, &r);
    return r.tfar < 0.0f;
  }
};

void BM_PrimaryEmbree(benchmark::State& state) {
  const int i = static_cast<int>(state.range(0));
  World& w = scene_by_index(i);
  const Scene& sc = *w.scenes.scene(w.scene);
  const EmbreeScene es(sc, RTC_BUILD_QUALITY_MEDIUM);
  std::vector<Ray> rays;
  primary_rays(sc, rays);
  std::vector<int> hits(rays.size());
  for (auto _ : state) {
    parallel_rows([&](int row) {
      RTCIntersectContext ctx;
      rtcInitIntersectContext(&ctx);
      for (int col = 0; col < kWidth; ++col) {
        std::size_t k = static_cast<std::size_t>(row * kWidth + col);
        float t;
        hits[k] = es.intersect(ctx, rays[k], t);
      }
    });
  }
  state.counters["Mrays/s"] = benchmark::Counter(1e-6 * kWidth * kHeight * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  state.SetLabel(kNames[i]);
}
#endif

// ---- Side by side: ours and Embree at their best ----

// The ray from a primary hit towards the light: from the hit point moved 0.001 off
// the surface along the triangle's plane normal (facing the ray), as the shading
// does, with the light's distance. False when the light sits on the point.
bool shadow_ray(const Scene& sc, const Ray& ray, float t, int triangle, Ray& out, float& dist) {
  const Triangle& tri = sc.triangles[static_cast<std::size_t>(triangle)];
  const Float3 p = {ray.origin.x + ray.dir.x * t, ray.origin.y + ray.dir.y * t,
                    ray.origin.z + ray.dir.z * t};
  const Float3 e1 = {tri.p1.x - tri.p0.x, tri.p1.y - tri.p0.y, tri.p1.z - tri.p0.z};
  const Float3 e2 = {tri.p2.x - tri.p0.x, tri.p2.y - tri.p0.y, tri.p2.z - tri.p0.z};
  Float3 n = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
  float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  if (len > 0) n = {n.x / len, n.y / len, n.z / len};
  if (n.x * ray.dir.x + n.y * ray.dir.y + n.z * ray.dir.z > 0) n = {-n.x, -n.y, -n.z};
  const Float3 o = {p.x + n.x * 0.001f, p.y + n.y * 0.001f, p.z + n.z * 0.001f};
  Float3 d = {sc.p.x - o.x, sc.p.y - o.y, sc.p.z - o.z};
  dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  if (!(dist > 0)) return false;
  d = {d.x / dist, d.y / dist, d.z / dist};
  out = make_ray(o, d);
  return true;
}

// The fastest of repeated passes of `pass` (each returning the rays it traced) over
// at least a quarter of a second: rays per second in millions.
template <typename Pass>
double best_rate(Pass pass) {
  using Clock = std::chrono::steady_clock;
  double best = 0;
  const auto until = Clock::now() + std::chrono::milliseconds(250);
  for (int n = 0; n < 3 || Clock::now() < until; ++n) {
    const auto t0 = Clock::now();
    const double rays = pass();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (s > 0) best = std::max(best, rays * 1e-6 / s);
  }
  return best;
}

// One pass of ours: primary rays eight at a time; with `shadows`, the production
// shadow walk for every hit, eight rays side by side as the pixel loop walks them.
// Returns the rays traced.
double pass_ours(const Scene& sc, const Tracer& tr, const std::vector<Ray>& rays, bool shadows) {
  std::atomic<long> traced{0};
  parallel_rows([&](int row) {
    Hit eight[8];
    long n = 0;
    float lit = 0;
    for (int col = 0; col < kWidth; col += 8) {
      const std::size_t k = static_cast<std::size_t>(row * kWidth + col);
      tr.walk_grid8(&rays[k], eight);
      n += 8;
      if (!shadows) continue;
      // The shadow rays of the eight, walked side by side as the pixel loop walks them.
      Ray to_light[8];
      float dist[8];
      unsigned lanes = 0;
      for (int lane = 0; lane < 8; ++lane) {
        if (eight[lane].triangle < 0) continue;
        if (!shadow_ray(sc, rays[k + static_cast<std::size_t>(lane)], eight[lane].distance,
                        eight[lane].triangle, to_light[lane], dist[lane]))
          continue;
        lanes |= 1u << lane;
        ++n;
      }
      Float3 through[8];
      tr.shadow_transmission8(to_light, dist, lanes, through);
      for (unsigned b = lanes; b; b &= b - 1) lit += through[__builtin_ctz(b)].x;
    }
    traced.fetch_add(n + (lit < 0 ? 1 : 0));
  });
  return static_cast<double>(traced.load());
}

#if BW_HAVE_EMBREE
double pass_embree(const Scene& sc, const EmbreeScene& es, const std::vector<Ray>& rays,
                   bool shadows) {
  std::atomic<long> traced{0};
  parallel_rows([&](int row) {
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    long n = 0, blocked = 0;
    for (int col = 0; col < kWidth; ++col) {
      const Ray& ray = rays[static_cast<std::size_t>(row * kWidth + col)];
      float t;
      const int tri = es.intersect(ctx, ray, t);
      ++n;
      if (!shadows || tri < 0) continue;
      Ray to_light;
      float dist;
      if (!shadow_ray(sc, ray, t, tri, to_light, dist)) continue;
      blocked += es.occluded(ctx, to_light, dist);
      ++n;
    }
    traced.fetch_add(n + (blocked < 0 ? 1 : 0));
  });
  return static_cast<double>(traced.load());
}
#endif

struct SideBySide {
  std::size_t triangles = 0;
  double hit_share = 0;                         // primary rays that hit something
  double ours[2] = {0, 0}, embree[2] = {0, 0};  // Mrays/s: primary, primary + shadow
  float cell[2] = {0, 0};                       // our best cell size for each
  int cells[2] = {0, 0};                        // and the grid's cell count
  const char* quality[2] = {"", ""};            // Embree's best build quality
};

// The machine's speed drifts while the table is made (on a shared virtual machine one
// core can run at half the other's speed for a while), so the two tracers are not
// measured one after the other: first each one's best setting is picked (our cell
// size, Embree's build quality), then the two are timed in turns, a few rounds of
// each, and the best pass of each is kept. Both see the same fast and slow stretches.
constexpr int kRounds = 5;

SideBySide side_by_side(int i) {
  World& w = scene_by_index(i);
  SideBySide r;
  const Scene& base = *w.scenes.scene(w.scene);
  r.triangles = base.triangles.size();
  std::vector<Ray> rays;
  primary_rays(base, rays);
  // The scene's own cell size: its box over its cell count, the widest axis.
  const float own = std::max({base.grid.cell_size.x, base.grid.cell_size.y, base.grid.cell_size.z});
  int best_scene[2] = {-1, -1};
  for (float scale : kCellScales) {
    const int h = w.scenes.create_scene(w.meshes, w.meshes.object_count() - 1, own * scale);
    Scene& sc = *w.scenes.scene(h);
    set_camera(sc, base.eye, base.tgt, base.up, base.f, base.m);
    set_light(sc, base.p, base.c, base.r, base.t, base.s);
    sc.image_lookup = &w.images;
    sc.material_lookup = &w.meshes;
    Tracer tr;
    tr.prepare(sc);
    for (int kind = 0; kind < 2; ++kind) {
      const double rate = best_rate([&] { return pass_ours(sc, tr, rays, kind == 1); });
      if (rate > r.ours[kind]) {
        r.ours[kind] = rate;
        r.cell[kind] = own * scale;
        r.cells[kind] = sc.grid.nx * sc.grid.ny * sc.grid.nz;
        best_scene[kind] = h;
      }
    }
  }
  {
    Tracer tr;
    Scene& sc = *w.scenes.scene(w.scene);
    sc.image_lookup = &w.images;
    sc.material_lookup = &w.meshes;
    tr.prepare(sc);
    long hits = 0;
    for (const Ray& ray : rays) hits += tr.walk_grid(ray, kInfinity).triangle >= 0;
    r.hit_share = static_cast<double>(hits) / static_cast<double>(rays.size());
  }
#if BW_HAVE_EMBREE
  const std::pair<RTCBuildQuality, const char*> qualities[] = {{RTC_BUILD_QUALITY_MEDIUM, "medium"},
                                                               {RTC_BUILD_QUALITY_HIGH, "high"}};
  RTCBuildQuality best_quality[2] = {RTC_BUILD_QUALITY_MEDIUM, RTC_BUILD_QUALITY_MEDIUM};
  for (const auto& [quality, name] : qualities) {
    const EmbreeScene es(base, quality);
    for (int kind = 0; kind < 2; ++kind) {
      const double rate = best_rate([&] { return pass_embree(base, es, rays, kind == 1); });
      if (rate > r.embree[kind]) {
        r.embree[kind] = rate;
        r.quality[kind] = name;
        best_quality[kind] = quality;
      }
    }
  }
  // The two best settings in turns.
  for (int kind = 0; kind < 2; ++kind) {
    const Scene& sc = *w.scenes.scene(best_scene[kind]);
    Tracer tr;
    tr.prepare(sc);
    const EmbreeScene es(base, best_quality[kind]);
    for (int round = 0; round < kRounds; ++round) {
      r.ours[kind] =
          std::max(r.ours[kind], best_rate([&] { return pass_ours(sc, tr, rays, kind == 1); }));
      r.embree[kind] = std::max(
          r.embree[kind], best_rate([&] { return pass_embree(base, es, rays, kind == 1); }));
    }
  }
#endif
  return r;
}

void print_side_by_side() {
  auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
  std::printf(
      "\nOurs against Embree, %u threads, best pass of each: primary rays, then primary rays\n"
      "plus one shadow ray per hit towards the light (ours: the production shadow walk,\n"
      "eight rays side by side, which carries on through see-through surfaces; Embree:\n"
      "rtcOccluded1). Ours at its best cell size of %zu tried, Embree at its best build\n"
      "quality, the two then timed in turns. Mrays/s.\n",
      std::max(1u, std::thread::hardware_concurrency()), std::size(kCellScales));
  std::printf("%-10s %7s %5s | %7s %7s %7s %6s %-6s | %7s %7s %7s %6s %-6s\n", "scene", "tris",
              "hit", "primary", "embree", "ratio", "cell", "build", "+shadow", "embree", "ratio",
              "cell", "build");
  for (int i = 0; i < kScenes; ++i) {
    const SideBySide r = side_by_side(i);
    std::printf(
        "%-10s %7zu %4.0f%% | %7.2f %7.2f %6.2fx %6.3f %-6s | %7.2f %7.2f %6.2fx %6.3f %-6s\n",
        kNames[i], r.triangles, 100 * r.hit_share, r.ours[0], r.embree[0],
        ratio(r.ours[0], r.embree[0]), r.cell[0], r.quality[0], r.ours[1], r.embree[1],
        ratio(r.ours[1], r.embree[1]), r.cell[1], r.quality[1]);
    std::printf("%-10s %7s %5s   %7s %7s %7s %6d %-6s   %7s %7s %7s %6d\n", "", "", "", "", "",
                "cells", r.cells[0], "", "", "", "cells", r.cells[1]);
  }
}

// ---- The projected schedule ----

// Every job's cost in a frame of the scene rendered on the calling thread alone with
// `bands` bands per tile: the least of a few renders for each job, so a job that the
// machine's other work interrupted once still shows its own cost.
bench::RenderCosts job_costs(World& w, int bands) {
  RenderPool alone;
  alone.set_bands(bands);
  std::vector<std::vector<std::int64_t>> log;
  alone.set_cost_log(&log);
  for (int r = 0; r < 5; ++r)
    render(alone, w.scenes, w.images, w.meshes, 0.0f, w.target, w.scene, true);
  std::vector<std::int64_t> best = log.front();
  for (const auto& costs : log)
    for (std::size_t j = 0; j < best.size(); ++j) best[j] = std::min(best[j], costs[j]);
  return {best};
}

void print_schedule() {
  const int bands = RenderPool().bands();
  std::printf(
      "\nProjected schedule of one frame: each job's cost measured on one thread (least of\n"
      "5 renders), replayed in queue order on N threads. x: speed-up (one-thread time over\n"
      "the replayed frame's), eff: x / N; \"<\" under 0.9 up to 16 threads. One job per\n"
      "tile, then the pool's %d bands per tile.\n",
      bands);
  bench::print_schedule_header(stdout, "scene");
  for (int i = 0; i < kScenes; ++i) {
    for (int b : {1, bands})
      bench::print_schedule_row(stdout, kNames[i], b, 1, job_costs(scene_by_index(i), b));
  }
}

// Collects the rates for the summary.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      const int scene = std::atoi(r.run_name.args.c_str());
      if (scene < 0 || scene >= kScenes || r.run_name.args.empty()) continue;
      Rates& rate = g_rates[scene];
      const double ms = r.GetAdjustedRealTime() *
                        (r.time_unit == benchmark::kMillisecond ? 1.0 : 1e-6);
      auto it = r.counters.find("Mrays/s");
      const double mrays = it == r.counters.end() ? 0 : it->second.value;
      if (name.rfind("BM_Render/", 0) == 0) {
        rate.ms_all = ms;
        rate.mrays_all = mrays;
      } else if (name.rfind("BM_RenderOneThread/", 0) == 0) {
        rate.ms_one = ms;
      } else if (name.rfind("BM_Reference/", 0) == 0) {
        rate.ms_ref = ms;
        rate.mrays_ref = mrays;
      } else if (name.rfind("BM_PrimaryOurs/", 0) == 0) {
        rate.mprim_ours = mrays;
      } else if (name.rfind("BM_PrimaryEmbree/", 0) == 0) {
        rate.mprim_embree = mrays;
      }
    }
  }
};

}  // namespace

BENCHMARK(BM_Render)->DenseRange(0, kScenes - 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderOneThread)
    ->DenseRange(0, kScenes - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RenderTier)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kScenes - 1, 1), {-1, 0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Reference)
    ->DenseRange(0, kScenes - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_PrimaryOurs)->DenseRange(0, kScenes - 1)->Unit(benchmark::kMillisecond)->UseRealTime();
#if BW_HAVE_EMBREE
BENCHMARK(BM_PrimaryEmbree)
    ->DenseRange(0, kScenes - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
  std::printf(
      "\nAll cores: ms/frame and Mrays/s of every ray. 1 core: the same path alone, and the\n"
      "plain reference. Primary rays only, all cores: ours against Embree.\n");
  std::printf("%-10s %9s %9s %9s %9s %8s %8s %10s %9s %7s\n", "scene", "ms/frame", "Mrays/s",
              "1core ms", "ref ms", "vs ref", "per core", "prim Mr/s", "embree", "ratio");
  for (const auto& [i, r] : g_rates) {
    std::printf("%-10s %9.2f %9.2f %9.1f %9.1f %7.1fx %7.1fx %10.2f %9.2f %6.2fx\n", kNames[i],
                r.ms_all, r.mrays_all, r.ms_one, r.ms_ref, ratio(r.ms_ref, r.ms_all),
                ratio(r.ms_ref, r.ms_one), r.mprim_ours, r.mprim_embree,
                ratio(r.mprim_ours, r.mprim_embree));
  }
  print_side_by_side();
  print_schedule();
  benchmark::Shutdown();
  return 0;
}
