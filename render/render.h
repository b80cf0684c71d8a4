// Frame rendering: the tile split, the render pool and the `render` operation.
//
// A frame is cut into tiles of (W / 20) x (H / 10) pixels (at least 1 x 1), queued
// row of tiles by row of tiles from the top, left to right. The pool has one worker
// thread fewer than the hardware reports; the calling thread renders tiles too, so a
// frame uses every core.
//
// Each tile is queued as one or more jobs: bands of its rows, top to bottom, so a few
// expensive tiles near the end of the queue do not leave the other threads idle. A
// band runs the same pixel loop over the same columns as the whole tile would, so the
// split never changes a pixel.
//
// Locking protocol: the pool's queue mutex is held by the thread that started the
// pool whenever no render runs, so idle workers block on it and cost nothing between
// frames. `render` fills the queue, releases the mutex, takes jobs itself until a
// counter says every job is done, and takes the mutex back. A worker passes the mutex
// once per frame (counted in `active_` while it holds it) and then takes jobs from an
// atomic counter, so small jobs cost no lock each; the render waits for every worker
// to have left the queue before it fills the next one. Workers read the scene,
// materials and images without locks and write disjoint pixels.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "render/tracer.h"

namespace bw {

class ImageModule;
class MeshModule;
class RenderModule;
struct Image;
struct Scene;

struct TileJob {
  std::int32_t x0 = 0, x1 = 0;  // columns [x0, x1)
  std::int32_t y0 = 0, y1 = 0;  // rows [y0, y1)
  float time = 0.0f;            // carried, not used by the pixel loop
  bool o = false;               // overwrite: write black pixels too
  Image* image = nullptr;
  const Scene* scene = nullptr;
};

// The tiles of a width x height frame, in queue order (none when either is <= 0).
void make_tiles(int width, int height, float time, bool o, Image* image, const Scene* scene,
                std::vector<TileJob>& out);

// The jobs of `tiles`, in their order: each tile cut into `bands` bands of rows as
// even as whole rows allow (top to bottom; a tile of fewer rows gives one band per
// row). bands <= 1 keeps one job per tile.
void split_tiles(const std::vector<TileJob>& tiles, int bands, std::vector<TileJob>& out);

class RenderPool {
 public:
  RenderPool() = default;
  ~RenderPool();  // stops the pool when still running
  RenderPool(const RenderPool&) = delete;
  RenderPool& operator=(const RenderPool&) = delete;

  // Start-up: takes the queue mutex and starts `workers` threads (negative: the
  // hardware's thread count minus one; 0 or fewer: none, the caller renders alone).
  // Must be called by the thread that will call render and stop.
  void start(int workers = -1);
  // Teardown (not during a render): releases the workers and joins them.
  void stop();

  bool running() const { return running_; }
  int worker_count() const { return static_cast<int>(workers_.size()); }

  // Renders `scene` into the 3-channel `target` (other targets are left alone):
  // sets the scene's lookup hooks to `images` and `meshes`, then runs every tile.
  // Works without start() too, on the calling thread alone.
  void render(Scene& scene, Image& target, const ImageModule& images, const MeshModule& meshes,
              float time, bool o);

  // Tiles of the last render (for tests).
  int last_job_count() const { return static_cast<int>(tiles_.size()); }
  // Jobs of the last render: its tiles cut into bands.
  int last_queue_length() const { return total_jobs_; }

  // Bands each tile is cut into (split_tiles); at least 1. Set between renders.
  void set_bands(int bands) { bands_ = bands < 1 ? 1 : bands; }
  int bands() const { return bands_; }

  // Cost measurement, off (null) by default: each render then appends to `log` one
  // list with every job's steady-clock time in nanoseconds, in queue order, measured
  // on the thread that ran the job. Set between renders; the log must outlive them.
  void set_cost_log(std::vector<std::vector<std::int64_t>>* log) { cost_log_ = log; }
  // The tracer every render uses (tests pick its cell kernel).
  Tracer& tracer() { return tracer_; }

 private:
  void worker_loop();
  void run_jobs();  // takes jobs until the queue is empty
  void render_job(const TileJob& job);

  std::mutex queue_mutex_;
  std::vector<TileJob> tiles_;    // this frame's tiles; storage reused across frames
  std::vector<TileJob> jobs_;     // this frame's queue; storage reused across frames
  int total_jobs_ = 0;            // jobs_.size(), read by workers inside the queue
  std::atomic<int> next_job_{0};  // front of the queue
  std::atomic<int> completed_jobs_{0};
  std::atomic<int> active_{0};  // workers that passed the mutex and may still take jobs
  // Six bands of six rows at 640 x 360: 1200 jobs, enough for 32 threads to end a
  // frame together, while each band still spans the tile's columns in eight-pixel
  // packets and costs a few microseconds of set-up at most.
  int bands_ = 6;
  std::vector<std::vector<std::int64_t>>* cost_log_ = nullptr;
  std::int64_t* costs_ = nullptr;  // this render's list in cost_log_, or null
  std::atomic<bool> stop_flag_{false};
  std::vector<std::thread> workers_;
  bool running_ = false;
  Tracer tracer_;
};

// The `render` native's operation behind handles: does nothing when `img` or `scene`
// is not in its table or the image is not 3-channel.
void render(RenderPool& pool, RenderModule& scenes, ImageModule& images, const MeshModule& meshes,
            float time, int img, int scene, bool o);

}  // namespace bw
