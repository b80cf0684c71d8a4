// Frame rendering: the tile split, the render pool and the `render` operation.
//
// A frame is cut into tiles of (W / 20) x (H / 10) pixels (at least 1 x 1), queued
// row of tiles by row of tiles from the top, left to right. The pool has one worker
// thread fewer than the hardware reports; the calling thread renders tiles too, so a
// frame uses every core.
//
// Locking protocol: the pool's queue mutex is held by the thread that started the
// pool whenever no render runs, so idle workers block on it and cost nothing between
// frames. `render` fills the queue, releases the mutex, takes tiles itself until a
// counter says every tile is done, and takes the mutex back. Workers read the scene,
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
  int last_job_count() const { return static_cast<int>(jobs_.size()); }
  // The tracer every render uses (tests pick its cell kernel).
  Tracer& tracer() { return tracer_; }

 private:
  void worker_loop();
  void run_next_job();
  void take_locked_job();  // with queue_mutex_ held; releases it
  void render_job(const TileJob& job);

  std::mutex queue_mutex_;
  std::vector<TileJob> jobs_;  // this frame's queue; storage reused across frames
  std::size_t next_job_ = 0;   // front of the queue, guarded by queue_mutex_
  std::atomic<int> completed_jobs_{0};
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
