// Frames at 640 x 360 of three scenes, on all cores through the render pool, against
// the plain reference tracer on one core and against Embree tracing the same primary
// rays on the same cores. A summary at the end gives the rates side by side.
//
//   floor20k:  ~20k triangles: eight spheres over a lit, shadowed, textured floor, a
//              mirror wall behind them and one glass sphere
//   model100k: ~100k triangles: one bumpy sphere over a floor
//   glow:      a mostly empty scene with the light in view, glow and a flare
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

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

World& scene_by_index(int i) {
  if (i == 0) return floor20k();
  if (i == 1) return model100k();
  return glow();
}
const char* kNames[] = {"floor20k", "model100k", "glow"};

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
void BM_PrimaryEmbree(benchmark::State& state) {
  const int i = static_cast<int>(state.range(0));
  World& w = scene_by_index(i);
  const Scene& sc = *w.scenes.scene(w.scene);
  RTCDevice device = rtcNewDevice(nullptr);
  RTCScene scene = rtcNewScene(device);
  RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  const std::size_t n = sc.triangles.size();
  auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(
      geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 3 * n));
  auto* idx = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
      geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), n));
  for (std::size_t t = 0; t < n; ++t) {
    const Triangle& tri = sc.triangles[t];
    const Float3 p[3] = {tri.p0, tri.p1, tri.p2};
    for (int c = 0; c < 3; ++c) {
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
  std::vector<Ray> rays;
  primary_rays(sc, rays);
  std::vector<unsigned> hits(rays.size());
  for (auto _ : state) {
    parallel_rows([&](int row) {
      RTCIntersectContext ctx;
      rtcInitIntersectContext(&ctx);
      for (int col = 0; col < kWidth; ++col) {
        std::size_t k = static_cast<std::size_t>(row * kWidth + col);
        RTCRayHit rh;
        rh.ray.org_x = rays[k].origin.x;
        rh.ray.org_y = rays[k].origin.y;
        rh.ray.org_z = rays[k].origin.z;
        rh.ray.dir_x = rays[k].dir.x;
        rh.ray.dir_y = rays[k].dir.y;
        rh.ray.dir_z = rays[k].dir.z;
        rh.ray.tnear = 0.00001f;
        rh.ray.tfar = std::numeric_limits<float>::infinity();
        rh.ray.mask = ~0u;
        rh.ray.flags = 0;
        rh.ray.time = 0;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &ctx, &rh);
        hits[k] = rh.hit.primID;
      }
    });
  }
  rtcReleaseScene(scene);
  rtcReleaseDevice(device);
  state.counters["Mrays/s"] = benchmark::Counter(1e-6 * kWidth * kHeight * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  state.SetLabel(kNames[i]);
}
#endif

// Collects the rates for the summary.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      const int scene = std::atoi(r.run_name.args.c_str());
      if (scene < 0 || scene > 2 || r.run_name.args.empty()) continue;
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

BENCHMARK(BM_Render)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderOneThread)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Reference)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_PrimaryOurs)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
#if BW_HAVE_EMBREE
BENCHMARK(BM_PrimaryEmbree)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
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
  benchmark::Shutdown();
  return 0;
}
