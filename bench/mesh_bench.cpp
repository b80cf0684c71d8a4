// Mesh objects: loading a 100k-triangle OBJ, and posing it per frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "data/datastore.h"
#include "image/image.h"
#include "mesh/mesh.h"

namespace {

namespace fs = std::filesystem;

// A wavy grid of 224 x 224 quads (100352 triangles) with texture coordinates and
// normals on every corner, written as a modelling tool would, in a data folder.
class GridModel {
 public:
  // 224 * 224 = 50176 quads, two triangles each: kTriangles = 100352.
  static constexpr int kCells = 224;
  static constexpr long kTriangles = 2L * kCells * kCells;

  // Writes the model under a temp folder named by process id, then opens the store on it;
  // data/main.js is written empty.
  GridModel() {
    dir_ = fs::temp_directory_path() / ("bw_mesh_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "data");
    std::ofstream(dir_ / "data/main.js") << "";
    std::ofstream obj(dir_ / "data/grid.obj");
    obj << "mtllib grid.mtl\no Grid\n";
    // 225 corners per row bound 224 cells, so there are 225 * 225 = 50625 v lines and as many vt
    // lines.
    const int n = kCells + 1;
    char line[128];
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // Height is 0.05 * ((7x + 3y) % 11), from 0 to 0.5; x = y = 1 gives 10 % 11 = 10, so 0.5.
        std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", x * 0.01, y * 0.01,
                      0.05 * ((x * 7 + y * 3) % 11));
        obj << line;
      }
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        std::snprintf(line, sizeof line, "vt %.6f %.6f\n", x / double(kCells), y / double(kCells));
        obj << line;
      }
    // Faces alternate between these two normals in a checkerboard, by (x + y) % 2.
    obj << "vn 0.0000 0.0000 1.0000\nvn 0.0000 0.7071 0.7071\n";
    obj << "usemtl Grid\ns 1\n";
    for (int y = 0; y < kCells; ++y)
      for (int x = 0; x < kCells; ++x) {
        // OBJ indices start at 1; cell (0, 0) gives a = 1, b = 2, c = 227, d = 226, going round
        // the quad. Positions and texture coordinates share one index since both lists are laid
        // out alike.
        int a = y * n + x + 1, b = a + 1, c = a + n + 1, d = a + n;
        int vn = 1 + (x + y) % 2;
        std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, vn, b, b,
                      vn, c, c, vn, d, d, vn);
        obj << line;
      }
    std::ofstream(dir_ / "data/grid.mtl") << "newmtl Grid\nKd 0.8 0.8 0.8\nNs 20\nillum 2\n";
    store_ok_ = store.open(dir_.string() + "/");
  }
  // The error_code overload reports failure instead of throwing from the destructor.
  ~GridModel() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool ok() const { return store_ok_; }

  bw::DataStore store;

 private:
  fs::path dir_;
  bool store_ok_ = false;
};

// Function-local static: the files are written on first use, shared by all benchmarks and removed
// at exit.
GridModel& grid() {
  static GridModel model;
  return model;
}

void BM_LoadObj(benchmark::State& state) {
  GridModel& g = grid();
  bw::ImageModule images;
  bw::MeshModule mod;
  for (auto _ : state) {
    int h = bw::load_object(mod, images, g.store, "grid");
    // The triangle count is checked against kTriangles, so each four-corner face line must load as
    // two triangles.
    if (h < 0 ||
        mod.object(h)->triangles.size() != static_cast<std::size_t>(GridModel::kTriangles)) {
      state.SkipWithError("grid did not load");
      break;
    }
    // Only load_object is timed; releasing and replacing the module restores an empty one for the
    // next load.
    state.PauseTiming();
    mod.release();
    mod = bw::MeshModule();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * GridModel::kTriangles);
  state.SetLabel("triangles");
}
BENCHMARK(BM_LoadObj)->Unit(benchmark::kMillisecond);

// A loaded grid to pose.
struct Posed {
  bw::ImageModule images;
  bw::MeshModule mod;
  int handle = -1;
  Posed() { handle = bw::load_object(mod, images, grid().store, "grid"); }
};

void BM_Transform(benchmark::State& state) {
  // Poses the same loaded object every iteration, with no reset in between.
  Posed p;
  if (p.handle < 0) return state.SkipWithError("grid did not load");
  bw::MeshObject& obj = *p.mod.object(p.handle);
  for (auto _ : state) {
    bw::transform_object(obj, {0.01f, -0.02f, 0.03f}, {0.3f, -0.2f, 0.1f}, 1.0f);
    // Keep the triangle writes from being optimised away.
    benchmark::DoNotOptimize(obj.triangles.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * GridModel::kTriangles);
  state.SetLabel("triangles");
}
BENCHMARK(BM_Transform)->Unit(benchmark::kMillisecond);

void BM_Wobble(benchmark::State& state) {
  Posed p;
  if (p.handle < 0) return state.SkipWithError("grid did not load");
  bw::MeshObject& obj = *p.mod.object(p.handle);
  float t = 0.0f;
  for (auto _ : state) {
    bw::wobble_object(obj, t, {3.0f, 2.0f, 1.0f}, {0.02f, 0.01f, 0.03f});
    benchmark::DoNotOptimize(obj.triangles.data());
    benchmark::ClobberMemory();
    // t advances 0.016 per call; the reset is paused so only the wobble is timed.
    t += 0.016f;
    state.PauseTiming();
    bw::reset_object(obj);  // a frame poses from the loaded geometry
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * GridModel::kTriangles);
  state.SetLabel("triangles");
}
BENCHMARK(BM_Wobble)->Unit(benchmark::kMillisecond);

// The per-frame pattern of a script: reset, then transform.
void BM_ResetAndTransform(benchmark::State& state) {
  Posed p;
  if (p.handle < 0) return state.SkipWithError("grid did not load");
  bw::MeshObject& obj = *p.mod.object(p.handle);
  for (auto _ : state) {
    // Here the reset is timed along with the transform.
    bw::reset_object(obj);
    bw::transform_object(obj, {0.0f, 0.0f, 5.0f}, {0.3f, -0.2f, 0.1f}, 2.0f);
    benchmark::DoNotOptimize(obj.triangles.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * GridModel::kTriangles);
  state.SetLabel("triangles");
}
BENCHMARK(BM_ResetAndTransform)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
