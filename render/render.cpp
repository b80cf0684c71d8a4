#include "render/render.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "image/image.h"
#include "render/scene.h"

namespace bw {

void make_tiles(int width, int height, float time, bool o, Image* image, const Scene* scene,
                std::vector<TileJob>& out) {
  out.clear();
  if (width <= 0 || height <= 0) return;
  // Narrow or low images would get zero-sized tiles that never advance.
  const int tw = std::max(1, width / 20);
  const int th = std::max(1, height / 10);
  for (int y0 = 0; y0 < height; y0 += th) {
    for (int x0 = 0; x0 < width; x0 += tw) {
      out.push_back(
          {x0, std::min(x0 + tw, width), y0, std::min(y0 + th, height), time, o, image, scene});
    }
  }
}

void split_tiles(const std::vector<TileJob>& tiles, int bands, std::vector<TileJob>& out) {
  out.clear();
  for (const TileJob& tile : tiles) {
    const int rows = tile.y1 - tile.y0;
    const int n = std::max(1, std::min(bands, rows));
    // Band b covers rows [y0 + rows * b / n, y0 + rows * (b + 1) / n).
    for (int b = 0; b < n; ++b) {
      TileJob job = tile;
      job.y0 = tile.y0 + rows * b / n;
      job.y1 = tile.y0 + rows * (b + 1) / n;
      out.push_back(job);
    }
  }
}

RenderPool::~RenderPool() {
  if (running_) stop();
}

void RenderPool::start(int workers) {
  if (running_) return;
  stop_flag_.exchange(false);
  queue_mutex_.lock();
  running_ = true;
  int n = workers;
  if (n < 0) n = static_cast<int>(std::thread::hardware_concurrency()) - 1;
  // A system that refuses more threads (a web page without shared memory) keeps
  // the workers it got, none at worst: the calling thread renders every tile then.
  try {
    for (int i = 0; i < n; ++i) workers_.emplace_back([this] { worker_loop(); });
  } catch (const std::system_error&) {
  }
}

void RenderPool::stop() {
  if (!running_) return;
  stop_flag_.exchange(true);
  queue_mutex_.unlock();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  running_ = false;
}

void RenderPool::worker_loop() {
  while (!stop_flag_.load()) {
    // Between frames the main thread holds the mutex. Blocking on it at once would put
    // the core to sleep, and waking it costs a good part of a short frame, so the
    // worker first keeps trying for a moment: back-to-back frames find it awake, and
    // a pool left idle still ends up blocked, costing nothing.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (!queue_mutex_.try_lock()) {
      if (std::chrono::steady_clock::now() >= give_up) {
        queue_mutex_.lock();
        break;
      }
      std::this_thread::yield();
    }
    // Counted while the mutex is held: once the render has the mutex back, no worker
    // enters the queue, and the count says when the last one has left it.
    active_.fetch_add(1);
    queue_mutex_.unlock();
    run_jobs();
    active_.fetch_sub(1);
    // With the queue empty the worker yields instead of sleeping, so it is back the
    // moment the next frame's jobs arrive.
    std::this_thread::yield();
  }
}

void RenderPool::run_jobs() {
  for (;;) {
    // Workers come back to an empty queue again and again while the last jobs run:
    // a look first keeps the counter from growing without bound over a long frame.
    if (next_job_.load() >= total_jobs_) return;
    const int i = next_job_.fetch_add(1);
    if (i >= total_jobs_) return;
    const TileJob& job = jobs_[static_cast<std::size_t>(i)];
    if (costs_) {
      const auto t0 = std::chrono::steady_clock::now();
      render_job(job);
      costs_[i] = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now() - t0)
                      .count();
    } else {
      render_job(job);
    }
    completed_jobs_.fetch_add(1);
  }
}

void RenderPool::render_job(const TileJob& job) {
  tracer_.render_tile(*job.image, job.x0, job.x1, job.y0, job.y1, job.o);
}

void RenderPool::render(Scene& scene, Image& target, const ImageModule& images,
                        const MeshModule& meshes, float time, bool o) {
  if (target.channels != 3 || !well_formed(target)) return;
  scene.image_lookup = &images;
  scene.material_lookup = &meshes;
  tracer_.prepare(scene);

  // The whole queue is filled before the mutex is released, so no worker finds it
  // empty at the start of a frame.
  make_tiles(target.width, target.height, time, o, &target, &scene, tiles_);
  split_tiles(tiles_, bands_, jobs_);
  total_jobs_ = static_cast<int>(jobs_.size());
  costs_ = nullptr;
  if (cost_log_) {
    cost_log_->emplace_back(jobs_.size(), 0);
    costs_ = cost_log_->back().data();
  }
  completed_jobs_.store(0);
  next_job_.store(0);
  if (!running_) {
    run_jobs();
    return;
  }
  queue_mutex_.unlock();
  run_jobs();
  while (completed_jobs_.load() < total_jobs_) std::this_thread::yield();
  queue_mutex_.lock();
  // A worker that passed the mutex late may still be about to find the queue empty;
  // the next render must not refill it under that worker.
  while (active_.load() > 0) std::this_thread::yield();
}

void render(RenderPool& pool, RenderModule& scenes, ImageModule& images, const MeshModule& meshes,
            float time, int img, int scene, bool o) {
  Image* target = images.image(img);
  Scene* sc = scenes.scene(scene);
  if (!target || !sc) return;
  pool.render(*sc, *target, images, meshes, time, o);
}

}  // namespace bw
